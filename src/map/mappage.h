#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>

namespace tarnwick {

// The map centre as the page wrote it into its first two "input" elements (texts, possibly empty).
struct PageCenter {
    QString x;
    QString y;
    friend bool operator==(const PageCenter&, const PageCenter&) = default;
};

// Receives the page's centre, or nullopt when the page could not be read.
using PageCenterCallback = std::function<void(std::optional<PageCenter>)>;
// Receives the value of a script expression the page worked out (an invalid QVariant for none).
using PageAnswer = std::function<void(const QVariant&)>;

// The only ways the station talks to the map page. MapBrowser is the real page; RecordingMapPage
// records the statements for logic tests.
class MapPage {
public:
    virtual ~MapPage() = default;
    // Runs one statement in the page; the result is ignored. Statements given before the page has
    // loaded run, in order, once it has.
    virtual void RunScript(const QString& statement) = 0;
    // Runs the statement BuildScriptStatement(function, args) would make; throws
    // std::invalid_argument as it does. A page may hand the name and arguments on as they are, so
    // that no statement text is built; the default builds it and runs it with RunScript.
    virtual void RunFunction(const QString& function, const QStringList& args);
    // Runs "getPointCenter2();" after every statement given before, then reads the first two "input"
    // elements. Calls `done` exactly once: with the centre, or with nullopt when the page has not
    // loaded, lacks the elements or does not answer within 2 s. `done` may run before this returns
    // (RecordingMapPage answers at once unless told to wait); MapBrowser always calls it later, from
    // the event loop. Callers set up whatever `done` relies on before calling.
    virtual void ReadPageCenterAsync(PageCenterCallback done) = 0;
    // Works out a script expression after every statement given before and hands its value to
    // `answer`, later, from the event loop; never when the page is not loaded or goes away first.
    virtual void RunQuery(const QString& expression, PageAnswer answer) = 0;
    // Told true when more statements wait for the page than it should be given ahead of it, false
    // once it has caught up: whoever feeds the page holds back meanwhile. A page that never falls
    // behind never tells.
    using BackPressure = std::function<void(bool Hold)>;
    virtual void setBackPressure(BackPressure hook) { (void)hook; }
};

// page.RunFunction(function, args).
void RunPageFunction(MapPage& page, const QString& function, const QStringList& args = {});

} // namespace tarnwick
