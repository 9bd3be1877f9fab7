// Old rider positions with ten thousand riders and no window: one sweep (every 15 s) when nobody,
// a tenth or everybody has gone quiet, with the page's set built when it changed; the reload that
// reads every rider's time; and the news of one rider as a link line brings it.
#include "map/sawonlistmodel.h"
#include "map/stale.h"

#include <QDateTime>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <vector>

using namespace tarnwick;

namespace {

constexpr int kSawons = 10000;
const QDateTime kNow(QDate(2026, 12, 15), QTime(18, 0, 0));

QString phoneOf(int i) {
    return QStringLiteral("0102%1").arg(i, 7, 10, QChar(u'0'));
}

// Riders heard of within the last hour, all connected; quietPercent of them more than five minutes ago.
std::vector<SawonCells> makeSawons(int quietPercent) {
    QRandomGenerator rng(7);
    std::vector<SawonCells> rows;
    rows.reserve(kSawons);
    for (int i = 0; i < kSawons; ++i) {
        const bool quiet = int(rng.bounded(100u)) < quietPercent;
        const int ago = quiet ? 301 + int(rng.bounded(3000u)) : int(rng.bounded(290u));
        rows.push_back({QString::number(1000 + i), QStringLiteral("기사%1").arg(i), phoneOf(i),
                        rng.bounded(2u) ? QStringLiteral("1") : QStringLiteral("2"), QStringLiteral("309947"),
                        QStringLiteral("552096"), kNow.addSecs(-ago).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                        QStringLiteral("01")});
    }
    return rows;
}

// One sweep; when the set changed, the "|"-list the page is given.
void BM_Sweep(benchmark::State& state) {
    SawonListModel model;
    model.replaceAll(makeSawons(int(state.range(0))));
    StaleTracker tracker(300);
    tracker.resetFrom(model);
    const qint64 now = kNow.toMSecsSinceEpoch();
    qint64 stale = 0;
    for (auto _ : state) {
        tracker.pageForgot(); // every sweep a change: the page's list is built each time
        if (tracker.sweep(now)) {
            benchmark::DoNotOptimize(tracker.staleKeyList());
            tracker.markSent();
        }
        stale = tracker.staleKeys().size();
    }
    state.counters["stale"] = double(stale);
}
BENCHMARK(BM_Sweep)->Arg(0)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

// A sweep that finds the same set as the last one: nothing to send.
void BM_SweepUnchanged(benchmark::State& state) {
    SawonListModel model;
    model.replaceAll(makeSawons(int(state.range(0))));
    StaleTracker tracker(300);
    tracker.resetFrom(model);
    const qint64 now = kNow.toMSecsSinceEpoch();
    tracker.sweep(now);
    tracker.markSent();
    for (auto _ : state)
        benchmark::DoNotOptimize(tracker.sweep(now));
}
BENCHMARK(BM_SweepUnchanged)->Arg(10)->Unit(benchmark::kMicrosecond);

// A full reload: every rider's "접속일시" read into the tracker.
void BM_ResetFromList(benchmark::State& state) {
    SawonListModel model;
    model.replaceAll(makeSawons(10));
    StaleTracker tracker(300);
    for (auto _ : state)
        tracker.resetFrom(model);
}
BENCHMARK(BM_ResetFromList)->Unit(benchmark::kMicrosecond);

// News of one rider, as each rider line brings it.
void BM_Touch(benchmark::State& state) {
    SawonListModel model;
    model.replaceAll(makeSawons(10));
    StaleTracker tracker(300);
    tracker.resetFrom(model);
    tracker.sweep(kNow.toMSecsSinceEpoch());
    const qint64 now = kNow.toMSecsSinceEpoch();
    int i = 0;
    for (auto _ : state) {
        tracker.touch(phoneOf(i), now, true);
        i = (i + 7) % kSawons;
    }
}
BENCHMARK(BM_Touch);

} // namespace

BENCHMARK_MAIN();
