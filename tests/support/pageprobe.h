#pragma once

// Questions to the station's map page (MapBrowser) in a test, each waited for with a deadline. A page
// that gives no answer in time fails the running test: an empty answer never passes for the page's word.

#include "mapview/mapbrowser.h"
#include "tests/support/pagescript.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>

namespace tarnwick::testing {

// Runs a script in the page once the statements given to the browser so far have run (as evalInPage).
inline QVariant runInPage(MapBrowser& browser, const QString& script) {
    browser.flushStatements();
    return evalInPage(browser.page(), script);
}

// The demo page's own record of what it shows (__mapState), once the statements given so far have
// run; without the shops unless asked. Empty while the page has no such record (not loaded yet).
inline QJsonObject pageState(MapBrowser& browser, bool withShops = false) {
    const QString script = QStringLiteral("window.__mapState ? JSON.stringify(__mapState(%1)) : ''")
                               .arg(withShops ? QStringLiteral("true") : QStringLiteral("false"));
    return QJsonDocument::fromJson(runInPage(browser, script).toString().toUtf8()).object();
}

// Navigates to the map page centred at (x, y) and waits for it; true when it loaded.
inline bool loadAndWait(MapBrowser& browser, const QString& x, const QString& y) {
    QSignalSpy loaded(&browser, &MapBrowser::pageLoaded);
    browser.Navigate(x, y);
    return loaded.wait(30000) && loaded.last().first().toBool();
}

// The page's centre, read the way the station reads it; nothing when the page has none to tell. A
// page that does not answer at all fails the running test.
inline std::optional<PageCenter> readCentre(MapBrowser& browser) {
    auto answer = std::make_shared<std::optional<std::optional<PageCenter>>>();
    browser.ReadPageCenterAsync([answer](std::optional<PageCenter> centre) { *answer = centre; });
    if (!QTest::qWaitFor([&] { return answer->has_value(); }, kPageAnswerMs)) {
        QTest::qFail("the page gave no centre", __FILE__, __LINE__);
        return std::nullopt;
    }
    return answer->value_or(std::nullopt);
}

} // namespace tarnwick::testing
