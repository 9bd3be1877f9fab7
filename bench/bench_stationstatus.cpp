// The status bar with ten thousand riders listed: what feeding it one link line costs (100,000
// lines a run, on the real clock), and what one tick of the window's status timer costs: the six
// texts, and a recount of the riders on the map.
#include "map/sawonlistmodel.h"
#include "station/stationstatus.h"

#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <vector>

using namespace tarnwick;

namespace {

constexpr int kSawons = 10000;
constexpr int kLines = 100000;

// The model is a function-local static, filled on the first call and returned by reference
// afterwards, so the benchmarks share one list and the reference stays valid for the whole run.
// The fixed seed gives the same riders in each run.
SawonListModel& riders() {
    static SawonListModel model;
    if (model.rowCount() < kSawons) {
        QRandomGenerator rng(42);
        std::vector<SawonCells> rows;
        for (int i = 0; i < kSawons; ++i) {
            QString name;
            // Three random characters from the 11,172 precomposed Hangul syllables, U+AC00 to
            // U+D7A3.
            for (int k = 0; k < 3; ++k)
                name += QChar(char16_t(0xAC00 + rng.bounded(11172u)));
            rows.push_back({QString::number(1000 + i), name, QStringLiteral("010%1").arg(20000000 + i),
                            QString::number(rng.bounded(3u)), QString::number(300000 + rng.bounded(20000u)),
                            QString::number(540000 + rng.bounded(20000u)), QStringLiteral("2024-03-01 08:00:00"),
                            QStringLiteral("01")});
        }
        model.replaceAll(std::move(rows));
    }
    return model;
}

// The lines refer to riders that riders() lists, so the number bases 1000 and 20000000 must match
// there. Rider 42 is 1042 in a ZM5505 line and 01020000042 in a ZM5501 line. Every thousandth
// line, from i = 999 on, is a ZM5505: 100 of the 100,000.
std::vector<QString> lines() {
    QRandomGenerator rng(11);
    std::vector<QString> out;
    out.reserve(kLines);
    for (int i = 0; i < kLines; ++i) {
        const int rider = int(rng.bounded(quint32(kSawons)));
        if (i % 1000 == 999)
            out.push_back(QStringLiteral("ZM5505|%1").arg(1000 + rider));
        else
            out.push_back(QStringLiteral("ZM5501|010%1|%2|%3|%4|0")
                              .arg(20000000 + rider)
                              .arg(rng.bounded(3u))
                              .arg(300000 + rng.bounded(20000u))
                              .arg(540000 + rng.bounded(20000u)));
    }
    return out;
}

void BM_NoteLine_100000(benchmark::State& state) {
    // Read as the dispatcher reads them, once, before they reach the status bar.
    std::vector<LinkLine> all;
    for (const QString& line : lines())
        all.push_back(ReadLinkLine(line));
    // One status object takes the same lines on every pass, so its set-up is not timed.
    StationStatus status(SawonNamesOf(riders()));
    for (auto _ : state)
        for (const LinkLine& line : all)
            status.noteLine(line);
    state.SetItemsProcessed(state.iterations() * kLines);
    // Rate and invert together give seconds per line: 100,000 lines in 10 ms come to 1e-7, which
    // the console shows as 100n.
    state.counters["ns_per_line"] = benchmark::Counter(double(state.iterations() * kLines),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_NoteLine_100000)->Unit(benchmark::kMillisecond);

void BM_StatusTick_Texts(benchmark::State& state) {
    StationStatus status(SawonNamesOf(riders()));
    status.linkUp();
    status.setAccount(QStringLiteral("demo"), QStringLiteral("C001"));
    // Feeds all the lines before timing starts, so that texts() is measured on a status that has
    // already taken traffic.
    for (const QString& line : lines())
        status.noteLine(ReadLinkLine(line));
    for (auto _ : state)
        benchmark::DoNotOptimize(status.texts());
}
BENCHMARK(BM_StatusTick_Texts)->Unit(benchmark::kMicrosecond);

void BM_StatusTick_TallySawons_10000(benchmark::State& state) {
    // riders() is called inside the timed loop; once the list is filled, that adds only the row
    // count check.
    for (auto _ : state)
        benchmark::DoNotOptimize(TallySawons(riders(), true));
}
BENCHMARK(BM_StatusTick_TallySawons_10000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
