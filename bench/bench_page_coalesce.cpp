// 100,000 rider moves (setMarkerMan over 2,000 riders) into the map page: each statement sent with its
// own runJavaScript, against MapBrowser's batches of one event-loop turn, as statements and as calls. Timed from the
// first statement to the page's answer to a script sent after the last; the riders the page then holds are checked. The
// page is the built demo page, served over HTTPS by the demo web host and shown in MapBrowser.
#include "map/mappage.h"
#include "map/mapscript.h"
#include "mapview/mapbrowser.h"
#include "tests/support/demowebhost.h"
#include "tools/democenter/webhost.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QWebEnginePage>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

using namespace tarnwick;

namespace {

// Compares three ways of sending one prepared list of moves to a live page. main waits for the
// page to load, fills a fixture that the benchmarks reach through a global pointer, then runs
// them. Each iteration empties the page's riders, starts the clock, sends every move, waits for
// the answer to a trailing script, stops the clock and checks the positions, so clearing and
// checking stay out of the measured time.
constexpr int kStatements = 100000;
constexpr int kSawons = 2000;

// Members are destroyed in reverse order, so the browser goes before the host that serves its
// page.
struct Fixture {
    std::unique_ptr<democenter::WebHost> host;
    std::unique_ptr<MapBrowser> browser;
    QStringList statements;
    std::vector<QStringList> calls; // the same moves as the arguments of setMarkerMan
};
// Points at main's local fixture. js and the benchmarks dereference it unchecked, so it must be
// set before any of them runs.
Fixture* g = nullptr;

// Runs a nested event loop instead of sleeping, because script results are delivered through this
// thread's events.
void spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Turns the asynchronous call into a blocking one. It goes straight to the page, past MapBrowser's
// batching, so batched statements must be flushed before it. The callback shares ownership of the
// result.
QVariant js(const QString& script) {
    auto result = std::make_shared<std::pair<bool, QVariant>>(false, QVariant());
    g->browser->page()->runJavaScript(script, [result](const QVariant& v) { *result = {true, v}; });
    while (!result->first)
        spin(1);
    return result->second;
}

// Rider i % 2000 moves to (300000 + i, 500000 + i): the last move of rider k is i = 98000 + k.
std::vector<QStringList> moveArgs() {
    std::vector<QStringList> out;
    out.reserve(kStatements);
    for (int i = 0; i < kStatements; ++i) {
        // Eleven digits: i = 2005 gives rider 5 and the key 01000000005.
        const QString key = QStringLiteral("010%1").arg(i % kSawons, 8, 10, QLatin1Char('0'));
        out.push_back({QString::number(300000 + i), QString::number(500000 + i), key,
                       QStringLiteral("기사 %1").arg(i % kSawons)});
    }
    return out;
}

QStringList moves(const std::vector<QStringList>& args) {
    QStringList out;
    out.reserve(kStatements);
    for (const QStringList& a : args)
        out << BuildScriptStatement(QStringLiteral("setMarkerMan"), a);
    return out;
}

void clearSawons() {
    // The trailing 1 is the script's result; waiting for it means the riders are cleared before
    // the clock starts.
    js(QStringLiteral("setAllMarkerMan('', '', '', ''); 1"));
}

void checkSawons() {
    const QJsonArray riders =
        QJsonDocument::fromJson(js(QStringLiteral("JSON.stringify(__markers(false).riders)")).toString().toUtf8())
            .array();
    // An answer that is not a JSON array parses to an empty one and fails here.
    bool ok = riders.size() == kSawons;
    for (int k = 0; ok && k < riders.size(); ++k) {
        const QJsonObject r = riders.at(k).toObject();
        // Dropping the 010 prefix leaves the rider number, so the page may list riders in any
        // order. Rider 5 must be at 398005, 598005. This holds because kStatements is a multiple
        // of kSawons.
        const int key = r.value(QStringLiteral("key")).toString().mid(3).toInt();
        ok = r.value(QStringLiteral("x")).toString() == QString::number(300000 + kStatements - kSawons + key) &&
             r.value(QStringLiteral("y")).toString() == QString::number(500000 + kStatements - kSawons + key);
    }
    if (!ok) {
        fprintf(stderr, "the page does not hold the last position of every rider\n");
        std::exit(1);
    }
}

// seconds and calls are totals over all iterations: 10 s over 5 iterations is 2 s each, or 50,000
// statements per second.
void report(benchmark::State& state, double seconds, int calls) {
    state.counters["statements_per_s"] = benchmark::Counter(kStatements / (seconds / state.iterations()));
    state.counters["js_calls"] = benchmark::Counter(double(calls) / state.iterations());
}

void BM_OneCallPerStatement(benchmark::State& state) {
    double seconds = 0;
    for (auto _ : state) {
        clearSawons();
        QElapsedTimer t;
        t.start();
        for (const QString& s : g->statements)
            g->browser->page()->runJavaScript(s);
        // The page runs scripts in the order sent, so this answer means that every move has run.
        js(QStringLiteral("1"));
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
        seconds += t.nsecsElapsed() / 1e9;
        checkSawons();
    }
    report(state, seconds, kStatements * int(state.iterations()));
}
BENCHMARK(BM_OneCallPerStatement)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_Coalesced(benchmark::State& state) {
    double seconds = 0;
    int calls = 0;
    for (auto _ : state) {
        clearSawons();
        // The browser keeps a running total, so the calls of one iteration are a difference.
        const int before = g->browser->scriptCallCount();
        QElapsedTimer t;
        t.start();
        for (const QString& s : g->statements)
            g->browser->RunScript(s);
        // Sends what is still batched; otherwise the script below could be answered before the
        // last moves ran.
        g->browser->flushStatements();
        js(QStringLiteral("1"));
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
        seconds += t.nsecsElapsed() / 1e9;
        calls += g->browser->scriptCallCount() - before;
        checkSawons();
    }
    report(state, seconds, calls);
}
BENCHMARK(BM_Coalesced)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The same moves given as calls by name and arguments, which travel to the page as data.
void BM_CoalescedCalls(benchmark::State& state) {
    double seconds = 0;
    int calls = 0;
    const QString function = QStringLiteral("setMarkerMan");
    for (auto _ : state) {
        clearSawons();
        const int before = g->browser->scriptCallCount();
        QElapsedTimer t;
        t.start();
        // Whatever RunPageFunction does with the arguments is timed here, while the other
        // benchmarks send text built beforehand.
        for (const QStringList& args : g->calls)
            RunPageFunction(*g->browser, function, args);
        g->browser->flushStatements();
        js(QStringLiteral("1"));
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
        seconds += t.nsecsElapsed() / 1e9;
        calls += g->browser->scriptCallCount() - before;
        checkSawons();
    }
    report(state, seconds, calls);
}
BENCHMARK(BM_CoalescedCalls)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Declared after app, so the browser is destroyed while the QApplication still exists.
    Fixture f;
    g = &f;
    f.host = std::make_unique<tarnwick::testing::DemoWebHost>();
    f.browser =
        std::make_unique<MapBrowser>(f.host->webHostUrl().toString(), QList<QSslCertificate>{f.host->caCertificate()});
    f.browser->resize(1280, 800);
    f.browser->show();
    // Empty until the page reports: a failed load ends the wait early, and a timeout leaves it
    // empty, which counts as failure below.
    std::optional<bool> loaded;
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
    f.calls = moveArgs();
    f.statements = moves(f.calls);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g = nullptr;
    return 0;
}
