// The map page at the demo center's --scale (9,898 riders, 30,000 shops spread over 20 by 20 km of
// inner Seoul, as its database has them): from the station's setAllMarkerHouse statement to the first
// frame that shows the shops, one zoom step of the operator's to its frame, and one redraw after a pan.
// Each also runs on a bare page (no markers at all), the floor that the statement's trip to the page,
// the frame and the benchmark's own polling cost. The page is the built demo page, served over HTTPS
// by the demo web host and shown in MapBrowser. Counters: median, fastest and slowest of the
// iterations (ms), the same inside the page from the step to the end of its frame's draw (page_*), and
// the page's own paint time of the frame (paint_ms, mean).
#include "bench/benchwait.h"
#include "map/mappage.h"
#include "mapview/mapbrowser.h"
#include "tests/support/demowebhost.h"
#include "tools/democenter/webhost.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWebEnginePage>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <vector>

using namespace tarnwick;
using tarnwick::bench::fail;
using tarnwick::bench::showMapPage;
using tarnwick::bench::spinUntil;

namespace {

constexpr int kShops = 30000;
constexpr int kRiders = 9898;

struct Fixture {
    std::unique_ptr<democenter::WebHost> host;
    std::unique_ptr<MapBrowser> browser;
    QStringList shops;  // X, Y, id, name
    QStringList riders; // X, Y, phone, name
};
Fixture* g = nullptr;

QVariant js(const QString& script) {
    return tarnwick::bench::js(*g->browser, script);
}

// Each call is a full round trip to the page, so the count is already a little old when it is
// compared.
int drawCount() {
    return js(QStringLiteral("__mapState(false).drawCount")).toInt();
}

void waitForDrawAfter(int count) {
    spinUntil([count] { return drawCount() > count; }, 60000, "the map page did not draw");
}

// Each step stamps the page with its number and the time (__stepId, __stepAt) in the script that
// makes it; a stamp is read back only once that script has run.
int g_step = 0;
QString stamp() {
    return QStringLiteral("window.__stepId = %1; window.__stepAt = performance.now();").arg(++g_step);
}

// The first frame drawn after the last stamp, with that many shops on the page.
void waitForFrameAfterStep(int shops) {
    const QString done = QStringLiteral("(function () { var s = __mapState(false); return window.__stepId === %1 &&"
                                        " s.lastDrawAt > window.__stepAt && s.lastDrawShops === %2; })()")
                             .arg(g_step)
                             .arg(shops);
    spinUntil([&] { return js(done).toBool(); }, 60000, "the map page did not draw the step");
}

// As the demo center's large database: positions evenly over 300000-320000 E, 540000-560000 N.
QStringList scaleLists(int n, bool riders) {
    static const char16_t* const kinds[] = {u"김밥천국", u"홍콩반점", u"치킨마루", u"국밥한그릇", u"버거하우스"};
    static const char16_t* const branches[] = {u"종로점", u"명동점", u"을지로점", u"광화문점", u"동대문점"};
    static const char16_t* const names[] = {u"김민준", u"이서연", u"박도윤", u"최지우", u"정하준"};
    std::mt19937 dice(riders ? 1 : 2);
    QString xs, ys, keys, labels;
    for (int i = 0; i < n; ++i) {
        xs += QString::number(300000 + dice() % 20001) + u'|';
        ys += QString::number(540000 + dice() % 20001) + u'|';
        if (riders) {
            keys += QStringLiteral("0102%1|").arg(1000000 + i);
            labels += QString::fromUtf16(names[dice() % 5]) + u'|';
        } else {
            keys += QString::number(i + 1) + u'|';
            labels += QString::fromUtf16(kinds[dice() % 5]) + u' ' + QString::fromUtf16(branches[dice() % 5]) + u'|';
        }
    }
    return {xs, ys, keys, labels};
}

void setScene(bool bare) {
    const int before = drawCount();
    if (bare) {
        RunPageFunction(*g->browser, QStringLiteral("setAllMarkerMan"), {"", "", "", ""});
        RunPageFunction(*g->browser, QStringLiteral("setAllMarkerHouse"), {"", "", "", ""});
    } else {
        RunPageFunction(*g->browser, QStringLiteral("setAllMarkerMan"), g->riders);
        RunPageFunction(*g->browser, QStringLiteral("setAllMarkerHouse"), g->shops);
    }
    RunPageFunction(*g->browser, QStringLiteral("setPointCenter"), {"310000", "550000", "", ""});
    waitForDrawAfter(before);
}

// Times of the iterations (ms), and inside the page from the stamp set with the step (__stepAt) to the
// end of the frame's draw, which leaves out the trips to and from the page; reported as counters.
struct Times {
    std::vector<double> ms;
    std::vector<double> inPage;
    double paint = 0;
    void add(benchmark::State& state, qint64 ns) {
        state.SetIterationTime(ns / 1e9);
        ms.push_back(ns / 1e6);
        const QVariantList v = js(QStringLiteral("(function () { var s = __mapState(false);"
                                                 " return [s.lastDrawMs, s.lastDrawAt - __stepAt]; })()"))
                                   .toList();
        paint += v.value(0).toDouble();
        inPage.push_back(v.value(1).toDouble());
    }
    static void counters(benchmark::State& state, std::vector<double>& v, const std::string& name) {
        std::sort(v.begin(), v.end());
        state.counters[name + "median_ms"] = v[v.size() / 2];
        state.counters[name + "min_ms"] = v.front();
        state.counters[name + "max_ms"] = v.back();
    }
    void report(benchmark::State& state) {
        if (ms.empty())
            return;
        counters(state, ms, "");
        counters(state, inPage, "page_");
        state.counters["paint_ms"] = paint / double(ms.size());
    }
};

// Full reload of the shops, riders shown; bare: a reload of an empty list on an empty page.
void BM_ReloadShops(benchmark::State& state) {
    const bool bare = state.range(0) == 0;
    setScene(bare);
    Times times;
    for (auto _ : state) {
        g->browser->RunScript(stamp());
        RunPageFunction(*g->browser, QStringLiteral("removeAllMarkerHouse"), {bare ? QString() : g->shops.at(2)});
        waitForFrameAfterStep(0);
        QElapsedTimer t;
        t.start();
        g->browser->RunScript(stamp());
        RunPageFunction(*g->browser, QStringLiteral("setAllMarkerHouse"),
                        bare ? QStringList{"", "", "", ""} : g->shops);
        waitForFrameAfterStep(bare ? 0 : kShops);
        times.add(state, t.nsecsElapsed());
    }
    times.report(state);
    state.counters["shops"] = js(QStringLiteral("__mapState(false).shopCount")).toInt();
}
BENCHMARK(BM_ReloadShops)
    ->ArgName("scale")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9);

// The operator's zoom buttons, one step at a time from the streets (zoom 17) out over the whole city
// (zoom 10) and back, so every step between is timed both ways.
void BM_ZoomStep(benchmark::State& state) {
    const bool bare = state.range(0) == 0;
    setScene(bare);
    js(QStringLiteral("(function () { var b = document.querySelector('.leaflet-control-zoom-in');"
                      " for (var i = 0; i < 20 && __mapState(false).zoom < 17; i++) b.click(); return 1; })()"));
    Times times;
    bool out = true;
    for (auto _ : state) {
        const int zoom = js(QStringLiteral("__mapState(false).zoom")).toInt();
        if (zoom <= 10)
            out = false;
        else if (zoom >= 17)
            out = true;
        QElapsedTimer t;
        t.start();
        g->browser->page()->runJavaScript(stamp() +
                                          QStringLiteral("document.querySelector('.leaflet-control-zoom-%1').click()")
                                              .arg(out ? QLatin1String("out") : QLatin1String("in")));
        waitForFrameAfterStep(bare ? 0 : kShops);
        times.add(state, t.nsecsElapsed());
    }
    times.report(state);
}
BENCHMARK(BM_ZoomStep)
    ->ArgName("scale")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(28);

// A pan at the page's start zoom (15) in the middle of the city.
void BM_PanFrame(benchmark::State& state) {
    const bool bare = state.range(0) == 0;
    setScene(bare);
    js(QStringLiteral("(function () { var b = document.querySelector('.leaflet-control-zoom-in');"
                      " var o = document.querySelector('.leaflet-control-zoom-out');"
                      " for (var i = 0; i < 20 && __mapState(false).zoom < 15; i++) b.click();"
                      " for (var j = 0; j < 20 && __mapState(false).zoom > 15; j++) o.click();"
                      " return 1; })()"));
    Times times;
    int step = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        g->browser->page()->runJavaScript(stamp() + QStringLiteral("__panBy(%1, 0)").arg(step++ % 2 ? -120 : 120));
        waitForFrameAfterStep(bare ? 0 : kShops);
        times.add(state, t.nsecsElapsed());
    }
    times.report(state);
}
BENCHMARK(BM_PanFrame)
    ->ArgName("scale")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Fixture f;
    g = &f;
    f.host = std::make_unique<tarnwick::testing::DemoWebHost>();
    f.browser =
        std::make_unique<MapBrowser>(f.host->webHostUrl().toString(), QList<QSslCertificate>{f.host->caCertificate()});
    showMapPage(*f.browser, QStringLiteral("310000"), QStringLiteral("550000"));
    f.shops = scaleLists(kShops, false);
    f.riders = scaleLists(kRiders, true);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g = nullptr;
    return 0;
}
