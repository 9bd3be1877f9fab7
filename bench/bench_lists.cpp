// The rider and shop lists under load, with no window: what a link message costs once ten thousand
// riders are listed, how many lines a second the lists keep up with, and how long a full load of
// both lists takes and how much memory they then hold.
#include "common/stationfields.h"
#include "map/companylist.h"
#include "map/recordingmappage.h"
#include "map/sawonlist.h"

#include <QFile>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace tarnwick;

namespace {

// Counts the statements and keeps none of them, so a burst measures the lists, not a growing log.
class CountingMapPage : public RecordingMapPage {
public:
    qint64 count = 0;
    void RunScript(const QString&) override { ++count; }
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
    for (int i = 0; i < count; ++i) {
        const bool placed = rng.bounded(10u) != 0;
        out.push_back(
            {QString::number(1000 + i), hangulName(rng), QStringLiteral("010%1").arg(20000000 + i),
             QString::number(rng.bounded(3u)), placed ? QString::number(300000 + rng.bounded(20000u)) : QString(),
             placed ? QString::number(540000 + rng.bounded(20000u)) : QString(), QStringLiteral("2024-03-01 08:00:00"),
             QStringLiteral("%1").arg(1 + rng.bounded(5u), 2, 10, QChar(u'0'))});
    }
    std::sort(out.begin(), out.end(), [](const SawonRecord& a, const SawonRecord& b) { return a.name < b.name; });
    return out;
}

std::vector<CompanyRecord> makeShops(int count, quint32 seed) {
    QRandomGenerator rng(seed);
    std::vector<CompanyRecord> out;
    out.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        out.push_back({QString::number(50000 + i), hangulName(rng) + QStringLiteral("식당"),
                       QStringLiteral("02-555-0100"), QStringLiteral("1"),
                       QString::number(300000 + rng.bounded(20000u)), QString::number(540000 + rng.bounded(20000u)),
                       QStringLiteral("010-5555-0100"), QStringLiteral("01")});
    return out;
}

struct Sawons {
    TStationFields fields;
    CountingMapPage page;
    std::vector<SawonRecord> table;
    SawonList list{fields, page, [this](const AgencyFilter&, qint64) { return table; }};

    explicit Sawons(int count) : table(makeSawons(count, 42)) {
        fields.FLevel = 1;
        fields.FSawonView = QStringLiteral("1");
        list.LoadSawonList(QString());
    }
};

std::vector<SawonCells> rowsInListOrder(const SawonListModel& model) {
    std::vector<SawonCells> rows;
    rows.reserve(size_t(model.rowCount()));
    for (int r = 0; r < model.rowCount(); ++r)
        rows.push_back(model.row(r));
    return rows;
}

bool lessRow(const SawonCells& a, const SawonCells& b) {
    return SawonListModel::compareRows(a, b) < 0;
}

// One update moves a rider to another state (so its row moves); the same update applied to a copy of
// the rows followed by a full stable sort must give the same order.
bool updateMatchesFullSort(Sawons& r, QRandomGenerator& rng) {
    std::vector<SawonCells> expected = rowsInListOrder(r.list.model());
    const int row = int(rng.bounded(quint32(expected.size())));
    const QString phone = expected[size_t(row)][SawonPhone];
    const QString state = QString::number((expected[size_t(row)][SawonState].toInt() + 1) % 3);
    r.list.UpdateSawonRow(QString(), phone, state, QString(), QString());
    expected[size_t(row)][SawonState] = state;
    expected[size_t(row)][SawonDate] = r.list.model().cell(r.list.model().firstRowWithPhone(phone), SawonDate);
    std::stable_sort(expected.begin(), expected.end(), lessRow);
    return expected == rowsInListOrder(r.list.model());
}

void BM_UpdateSawonRow_10000(benchmark::State& state) {
    Sawons r(10000);
    QRandomGenerator rng(7);
    for (int i = 0; i < 50; ++i)
        if (!updateMatchesFullSort(r, rng)) {
            state.SkipWithError("an update's order differs from a full stable sort");
            return;
        }
    std::vector<QString> phones;
    for (const SawonRecord& rec : r.table)
        phones.push_back(rec.phone);
    const QString states[] = {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")};
    size_t i = 0;
    for (auto _ : state) {
        r.list.UpdateSawonRow(QString(), phones[(i * 7919) % phones.size()], states[i % 3], QStringLiteral("301234"),
                              QStringLiteral("541234"));
        ++i;
    }
    if (!updateMatchesFullSort(r, rng))
        state.SkipWithError("an update's order differs from a full stable sort");
}
BENCHMARK(BM_UpdateSawonRow_10000)->Unit(benchmark::kMicrosecond);

// What every update would cost if it sorted the whole list again.
void BM_FullStableSort_10000(benchmark::State& state) {
    Sawons r(10000);
    const std::vector<SawonCells> listed = rowsInListOrder(r.list.model());
    QRandomGenerator rng(7);
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<SawonCells> rows = listed;
        SawonCells& changed = rows[rng.bounded(quint32(rows.size()))];
        changed[SawonState] = QString::number((changed[SawonState].toInt() + 1) % 3);
        state.ResumeTiming();
        std::stable_sort(rows.begin(), rows.end(), lessRow);
        benchmark::DoNotOptimize(rows.data());
    }
}
BENCHMARK(BM_FullStableSort_10000)->Unit(benchmark::kMicrosecond);

// ZM5501 lines as the link delivers them: the row update, then the marker.
void BM_LineBurst_2000Riders(benchmark::State& state) {
    constexpr int kLines = 100000;
    Sawons r(2000);
    struct Line {
        QString phone, state, x, y, count;
    };
    QRandomGenerator rng(11);
    std::vector<Line> lines;
    lines.reserve(kLines);
    for (int i = 0; i < kLines; ++i) {
        const SawonRecord& rec = r.table[rng.bounded(quint32(r.table.size()))];
        const bool placed = rng.bounded(20u) != 0;
        lines.push_back({rec.phone, QString::number(rng.bounded(3u)),
                         placed ? QString::number(300000 + rng.bounded(20000u)) : QStringLiteral("0"),
                         placed ? QString::number(540000 + rng.bounded(20000u)) : QStringLiteral("0"),
                         QString::number(rng.bounded(4u))});
    }
    for (auto _ : state) {
        for (const Line& l : lines) {
            r.list.UpdateSawonRow(QString(), l.phone, l.state, l.x, l.y);
            r.list.Process_ZM5501(l.phone, l.state, l.x, l.y, l.count);
        }
    }
    state.SetItemsProcessed(state.iterations() * kLines);
    state.counters["page_calls"] = double(r.page.count);
}
BENCHMARK(BM_LineBurst_2000Riders)->Unit(benchmark::kMillisecond)->Iterations(3);

qint64 residentKiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

struct BothLists {
    TStationFields fields;
    CountingMapPage page;
    std::vector<SawonRecord> riders = makeSawons(10002, 5);
    std::vector<CompanyRecord> shops = makeShops(30000, 6);
    SawonList sawons{fields, page, [this](const AgencyFilter&, qint64) { return riders; }};
    CompanyList companies{fields, page, [this](const AgencyFilter&) { return shops; }};
    BothLists() {
        fields.FLevel = 1;
        fields.FSawonView = QStringLiteral("1");
        fields.FCompanyView = QStringLiteral("1");
    }
};

void BM_LoadSawonList_10002(benchmark::State& state) {
    BothLists b;
    for (auto _ : state)
        b.sawons.LoadSawonList(QString());
    state.counters["rows"] = b.sawons.model().rowCount();
}
BENCHMARK(BM_LoadSawonList_10002)->Unit(benchmark::kMillisecond);

void BM_LoadCompanyList_30000(benchmark::State& state) {
    BothLists b;
    for (auto _ : state)
        b.companies.LoadCompanyList();
    state.counters["rows"] = b.companies.model().rowCount();
}
BENCHMARK(BM_LoadCompanyList_30000)->Unit(benchmark::kMillisecond);

// Resident memory of the process with both lists loaded, and what loading them added. The records
// are made inside the fetch, as the database read makes them, and are gone once the lists hold the
// rows. Run it alone (--benchmark_filter=Resident) for a figure untouched by the other benchmarks.
void BM_ResidentWithBothLoaded(benchmark::State& state) {
    const qint64 before = residentKiB();
    TStationFields fields;
    fields.FLevel = 1;
    fields.FSawonView = QStringLiteral("1");
    fields.FCompanyView = QStringLiteral("1");
    CountingMapPage page;
    SawonList sawons(fields, page, [](const AgencyFilter&, qint64) { return makeSawons(10002, 5); });
    CompanyList companies(fields, page, [](const AgencyFilter&) { return makeShops(30000, 6); });
    for (auto _ : state) {
        sawons.LoadSawonList(QString());
        companies.LoadCompanyList();
    }
    const qint64 after = residentKiB();
    state.counters["rss_MiB"] = double(after) / 1024.0;
    state.counters["added_MiB"] = double(after - before) / 1024.0;
    state.counters["rows"] = sawons.model().rowCount() + companies.model().rowCount();
}
BENCHMARK(BM_ResidentWithBothLoaded)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
