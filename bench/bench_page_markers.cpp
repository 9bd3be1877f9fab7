// The map page with 30,000 shops: from the station's setAllMarkerHouse statement to the first frame
// that shows them, and one redraw after the operator pans. The page is the built demo page, served
// over HTTPS by the demo web host and shown in MapBrowser.
#include "mapbrowser.h"
#include "mappage.h"
#include "webhost.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEnginePage>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

using namespace tarnwick;

namespace {

// Fills the grid in shopLists exactly: 200 columns by 150 rows.
constexpr int kShops = 30000;

// The order of the members matters: the browser is destroyed before the host it loads from, and
// the host before its data directory.
struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<democenter::WebHost> host;
    std::unique_ptr<MapBrowser> browser;
    QStringList lists; // X, Y, id, name
};
Fixture* g = nullptr;

void spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Blocks until the page answers, spinning the event loop because the answer arrives through it. It
// has no time limit of its own.
QVariant js(const QString& script) {
    auto result = std::make_shared<std::pair<bool, QVariant>>(false, QVariant());
    g->browser->page()->runJavaScript(script, [result](const QVariant& v) { *result = {true, v}; });
    while (!result->first)
        spin(1);
    return result->second;
}

// Each call is a full round trip to the page, so the count is already a little old when it is
// compared.
int drawCount() {
    return js(QStringLiteral("__mapState(false).drawCount")).toInt();
}

// Polls until the page has drawn at least once more than count. The caller must read count before
// it asks for the change; read afterwards, it could already include the awaited frame, and the
// wait would run on to the 60 s limit. The last poll's round trip is part of the measured time.
void waitForDrawAfter(int count) {
    QElapsedTimer t;
    t.start();
    while (drawCount() <= count) {
        if (t.elapsed() > 60000) {
            fprintf(stderr, "the map page did not draw\n");
            std::exit(1);
        }
        spin(1);
    }
}

// Shops on a 30 m grid around the centre, as the station's shop list would hand them over.
QStringList shopLists() {
    QString xs, ys, ids, names;
    for (int i = 0; i < kShops; ++i) {
        // Shop 201 is column 1 of row 1: x 306030, y 550030, id 100201. Every entry ends in "|",
        // the last one too.
        xs += QString::number(306000 + (i % 200) * 30) + u'|';
        ys += QString::number(550000 + (i / 200) * 30) + u'|';
        ids += QString::number(100000 + i) + u'|';
        names += QStringLiteral("가게 %1|").arg(i);
    }
    return {xs, ys, ids, names};
}

void BM_SetAllMarkerHouse30000(benchmark::State& state) {
    double paint = 0;
    for (auto _ : state) {
        const int cleared = drawCount();
        RunPageFunction(*g->browser, QStringLiteral("removeAllMarkerHouse"), {g->lists.at(2)});
        // The frame drawn for the removal has to be over before the next count is read, or it
        // would pass for the frame that shows the shops.
        waitForDrawAfter(cleared);
        const int before = drawCount();
        QElapsedTimer t;
        t.start();
        RunPageFunction(*g->browser, QStringLiteral("setAllMarkerHouse"), g->lists);
        // No flush is needed here: polling runs the event loop, which lets the batched call go
        // out.
        waitForDrawAfter(before);
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
        // The page's own figure for its last draw, fetched after the clock has stopped. The sum
        // becomes a mean per run below.
        paint += js(QStringLiteral("__mapState(false).lastDrawMs")).toDouble();
    }
    state.counters["paint_ms"] = benchmark::Counter(paint / state.iterations());
    state.counters["shops"] = js(QStringLiteral("__mapState(false).shopCount")).toInt();
}
BENCHMARK(BM_SetAllMarkerHouse30000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PanFrame30000(benchmark::State& state) {
    const int first = drawCount();
    // Puts the shops in place itself, so the benchmark does not depend on the one above having
    // run.
    RunPageFunction(*g->browser, QStringLiteral("setAllMarkerHouse"), g->lists);
    waitForDrawAfter(first);
    double paint = 0;
    int step = 0;
    for (auto _ : state) {
        const int before = drawCount();
        QElapsedTimer t;
        t.start();
        // Steps alternate between 120 and -120, so the map swings between two views instead of
        // drifting away from the shops over 20 runs.
        g->browser->page()->runJavaScript(QStringLiteral("__panBy(%1)").arg(step++ % 2 ? -120 : 120));
        waitForDrawAfter(before);
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
        paint += js(QStringLiteral("__mapState(false).lastDrawMs")).toDouble();
    }
    state.counters["paint_ms"] = benchmark::Counter(paint / state.iterations());
}
BENCHMARK(BM_PanFrame30000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Fixture f;
    g = &f;
    democenter::WebHostOptions o;
    o.dataDir = f.dir.path();
    o.signInPort = 0;
    o.webPort = 0;
    o.pageDir = QStringLiteral(TARNWICK_MAP_PAGE_DIR);
    f.host = std::make_unique<democenter::WebHost>(o);
    f.host->start();
    f.browser =
        std::make_unique<MapBrowser>(f.host->webHostUrl().toString(), QList<QSslCertificate>{f.host->caCertificate()});
    // A fixed size, so that the area to draw does not vary from run to run.
    f.browser->resize(1280, 800);
    f.browser->show();
    std::optional<bool> loaded;
    // Connected before Navigate so the signal cannot be missed. The optional stays empty until
    // then, which keeps "still loading" apart from "failed".
    QObject::connect(f.browser.get(), &MapBrowser::pageLoaded, [&](bool ok) { loaded = ok; });
    f.browser->Navigate(QStringLiteral("309947"), QStringLiteral("552096"));
    QElapsedTimer wait;
    wait.start();
    while (!loaded && wait.elapsed() < 30000)
        spin(10);
    if (!loaded.value_or(false)) {
        fprintf(stderr, "the map page did not load\n");
        return 1;
    }
    // Built once before the benchmarks, so that joining the long strings is not timed.
    f.lists = shopLists();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g = nullptr;
    return 0;
}
