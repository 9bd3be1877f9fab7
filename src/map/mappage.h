#pragma once

#include <QString>
#include <QStringList>

namespace tarnwick {

// The map centre as the page wrote it into its first two "input" elements (texts, possibly empty).
struct PageCenter {
    QString x;
    QString y;
    friend bool operator==(const PageCenter&, const PageCenter&) = default;
};

// The only two ways the station talks to the map page. MapBrowser is the real page; RecordingMapPage
// records the statements for logic tests.
class MapPage {
public:
    virtual ~MapPage() = default;
    // Runs one statement in the page; the result is ignored. Statements given before the page has
    // loaded run, in order, once it has.
    virtual void RunScript(const QString& statement) = 0;
    // Runs "getPointCenter2();" and reads the first two "input" elements. Throws std::runtime_error
    // when the page has not loaded, lacks the elements or does not answer in time.
    virtual PageCenter ReadPageCenter() = 0;
};

// RunScript of BuildScriptStatement(function, args).
void RunPageFunction(MapPage& page, const QString& function, const QStringList& args = {});

} // namespace tarnwick
