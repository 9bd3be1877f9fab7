// A map page stuck in an endless loop, in MapBrowser with the default hang bound: how long until the
// browser counts it as hung, and until the page has loaded again and asked for the whole picture.
//
//   bench_page_hang [RUNS]   RUNS hangs of each kind (default 5)
//
// Two kinds of hang: a statement the station gave that never ends, and a loop the page started on its
// own while nothing was asked of it (noticed by the browser's idle check). Both are timed from the
// moment the loop was given. Reports median and range of each. The bare figure is a plain reload of
// the page, the part of the time that is not waiting for the bound.
//
// Run it under QT_QPA_PLATFORM=offscreen with the WebEngine flags that cmake/TarnwickTest.cmake sets.
#include "bench/benchwait.h"
#include "map/mappage.h"
#include "mapview/mapbrowser.h"
#include "tests/support/demowebhost.h"
#include "tools/democenter/webhost.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWebEnginePage>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

using namespace tarnwick;
using bench::fail;
using bench::js;
using bench::showMapPage;
using bench::spinUntil;

namespace {

void medianAndRange(const char* what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::printf("%s: median %.0f ms, range %.0f to %.0f ms\n", what, v[v.size() / 2], v.front(), v.back());
}

struct Timing {
    double noticedMs = 0;
    double reloadedMs = 0;
};

// One hang: the page loaded and showing a rider, then the loop; until the page is back.
Timing hang(MapBrowser& browser, bool asStatement) {
    RunPageFunction(browser, QStringLiteral("setMarkerMan"), {"309947", "552096", "01020000007", "rider"});
    browser.flushStatements();
    js(browser, QStringLiteral("1"));
    std::optional<qint64> noticedNs, reloadedNs;
    QElapsedTimer t;
    const auto hung = QObject::connect(&browser, &MapBrowser::pageHung, [&] { noticedNs = t.nsecsElapsed(); });
    const auto full = QObject::connect(&browser, &MapBrowser::needsFullPicture, [&] { reloadedNs = t.nsecsElapsed(); });
    t.start();
    if (asStatement)
        browser.RunScript(QStringLiteral("for (;;) {}"));
    else
        js(browser, QStringLiteral("setTimeout(function () { for (;;) {} }, 0); 1"));
    spinUntil([&] { return reloadedNs.has_value(); }, 60000, "the hung page was not loaded again");
    QObject::disconnect(hung);
    QObject::disconnect(full);
    if (!noticedNs)
        fail("the page was loaded again without counting as hung");
    return {double(*noticedNs) / 1e6, double(*reloadedNs) / 1e6};
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 5;
    tarnwick::testing::DemoWebHost host;
    MapBrowser browser(host.webHostUrl().toString(), {host.caCertificate()});
    showMapPage(browser);

    // Bare: a reload asked for, to the page loaded and asking for the whole picture again.
    std::vector<double> bare;
    for (int i = 0; i < runs; ++i) {
        std::optional<qint64> reloadedNs;
        QElapsedTimer t;
        const auto full =
            QObject::connect(&browser, &MapBrowser::needsFullPicture, [&] { reloadedNs = t.nsecsElapsed(); });
        t.start();
        browser.page()->triggerAction(QWebEnginePage::Reload);
        spinUntil([&] { return reloadedNs.has_value(); }, 30000, "the page did not load again");
        QObject::disconnect(full);
        bare.push_back(double(*reloadedNs) / 1e6);
    }

    // Hangs come one right after another here, closer than the default wait before reloading a page
    // that lost its renderer again soon after the last loss; a shorter wait, still longer than the
    // time a renderer takes to report its end, keeps that wait out of the figures.
    MapBrowser::Limits limits = browser.limits();
    limits.loadRetryMs = 3000;
    browser.setLimits(limits);
    std::printf("hang bound %d ms (page_hang_seconds default), %d runs of each\n", browser.hangTimeoutMs(), runs);
    medianAndRange("bare: a reload to the whole picture asked for", bare);
    for (const bool asStatement : {true, false}) {
        std::vector<double> noticed, reloaded;
        for (int i = 0; i < runs; ++i) {
            const Timing timing = hang(browser, asStatement);
            noticed.push_back(timing.noticedMs);
            reloaded.push_back(timing.reloadedMs);
        }
        const char* kind = asStatement ? "loop in a statement" : "loop of the page's own";
        std::printf("%s:\n", kind);
        medianAndRange("  noticed after", noticed);
        medianAndRange("  loaded again, whole picture asked for, after", reloaded);
    }
    return 0;
}
