// The search over the rider list with ten thousand riders and no window: what one keystroke costs
// (every row tested again; a frame is 16 ms), and what a link update costs once the filter follows
// the list.
#include "common/stationfields.h"
#include "map/listfilter.h"
#include "map/recordingmappage.h"
#include "map/sawonlist.h"

#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace tarnwick;

namespace {

constexpr int kSawons = 10000;

class CountingMapPage : public RecordingMapPage {
public:
    void RunScript(const QString&) override {}
};

QString hangulName(QRandomGenerator& rng) {
    QString name;
    for (int i = 0; i < 3; ++i)
        name += QChar(char16_t(0xAC00 + rng.bounded(11172u)));
    return name;
}

std::vector<SawonRecord> makeSawons(int count, quint32 seed) {
    QRandomGenerator rng(seed);
    std::vector<SawonRecord> out;
    out.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        out.push_back({QString::number(1000 + i), hangulName(rng),
                       QStringLiteral("010-%1-%2").arg(2000 + i % 8000).arg(i, 4, 10, QChar(u'0')),
                       QString::number(rng.bounded(3u)), QString::number(300000 + rng.bounded(20000u)),
                       QString::number(540000 + rng.bounded(20000u)), QStringLiteral("2024-03-01 08:00:00"),
                       QStringLiteral("%1").arg(1 + rng.bounded(5u), 2, 10, QChar(u'0'))});
    return out;
}

struct Sawons {
    TStationFields fields;
    CountingMapPage page;
    std::vector<SawonRecord> table = makeSawons(kSawons, 42);
    SawonList list{fields, page, [this](const AgencyFilter&, qint64) { return table; }};
    ListFilter filter{SawonName, {SawonPhone}};

    Sawons() {
        fields.FLevel = 1;
        fields.FSawonView = QStringLiteral("1");
        list.LoadSawonList(QString());
        filter.setListModel(list.model());
    }
};

// An operator typing a name in initials, correcting it, then a phone number; each step is one
// keystroke and one full refilter.
const QStringList& keystrokes() {
    static const QStringList k{
        QStringLiteral("ㄱ"),     QStringLiteral("김"),     QStringLiteral("김ㅁ"),    QStringLiteral("김민"),
        QStringLiteral("김민ㅅ"), QStringLiteral("김민"),   QStringLiteral("김"),      QString(),
        QStringLiteral("0"),      QStringLiteral("01"),     QStringLiteral("010"),     QStringLiteral("010-"),
        QStringLiteral("010-2"),  QStringLiteral("010-23"), QStringLiteral("010-234"), QString()};
    return k;
}

void BM_Keystroke_10000Riders(benchmark::State& state) {
    Sawons r;
    // A selected row, as the view holds one, whose index follows every refilter.
    const QPersistentModelIndex selected(r.filter.index(kSawons / 2, SawonName));
    qsizetype i = 0;
    qint64 shown = 0;
    for (auto _ : state) {
        r.filter.setQuery(keystrokes()[i++ % keystrokes().size()]);
        shown += r.filter.rowCount();
    }
    state.counters["rows_shown_avg"] = double(shown) / double(state.iterations());
}
BENCHMARK(BM_Keystroke_10000Riders)->Unit(benchmark::kMillisecond);

// The same through the model's data(), as for a model whose cells cannot be read in place.
void BM_Keystroke_10000Riders_ThroughData(benchmark::State& state) {
    Sawons r;
    r.filter.setSourceModel(&r.list.model());
    qsizetype i = 0;
    for (auto _ : state)
        r.filter.setQuery(keystrokes()[i++ % keystrokes().size()]);
}
BENCHMARK(BM_Keystroke_10000Riders_ThroughData)->Unit(benchmark::kMillisecond);

// ZM5501 updates (row rewritten and moved to its sorted place), without and with a filter that
// shows some of the riders.
void linkUpdates(benchmark::State& state, const QString& query, bool attached) {
    Sawons r;
    if (attached)
        r.filter.setQuery(query);
    else
        r.filter.setSourceModel(nullptr);
    const QString states[] = {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")};
    size_t i = 0;
    for (auto _ : state) {
        const SawonRecord& rec = r.table[(i * 7919) % r.table.size()];
        r.list.UpdateSawonRow(QString(), rec.phone, states[i % 3], QStringLiteral("301234"), QStringLiteral("541234"));
        ++i;
    }
    state.counters["rows_shown"] = r.filter.rowCount();
}
void BM_LinkUpdate_NoFilter(benchmark::State& state) {
    linkUpdates(state, QString(), false);
}
void BM_LinkUpdate_EmptyQuery(benchmark::State& state) {
    linkUpdates(state, QString(), true);
}
void BM_LinkUpdate_InitialQuery(benchmark::State& state) {
    linkUpdates(state, QStringLiteral("ㄱ"), true);
}
BENCHMARK(BM_LinkUpdate_NoFilter)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LinkUpdate_EmptyQuery)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LinkUpdate_InitialQuery)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
