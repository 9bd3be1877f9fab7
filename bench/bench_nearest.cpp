// The nearest riders and the trails with ten thousand riders and no window. A rider line as the
// list applies it (the row's state, time and position, its sorted place), alone and with the five
// nearest to a selected shop kept live, with and without the trail and the page calls of a
// followed rider; the worst line (the nearest rider leaves for far away, a whole scan); selecting a
// shop; and the memory the trails hold after an hour of lines from every rider.
#include "map/nearestsawons.h"
#include "map/nearmarks.h"
#include "map/recordingmappage.h"
#include "map/sawonlistmodel.h"
#include "map/trails.h"
#include "tests/support/scopedclock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <vector>

using namespace tarnwick;

namespace {

constexpr int kSawons = 10000;
const QDateTime kNow(QDate(2026, 12, 15), QTime(18, 0, 0));
const QString kShopX = QStringLiteral("310000");
const QString kShopY = QStringLiteral("550000");

QString phoneOf(int i) {
    return QStringLiteral("0102%1").arg(i, 7, 10, QChar(u'0'));
}

// Riders spread over 20 km around the shop, all connected.
std::vector<SawonCells> makeSawons() {
    QRandomGenerator rng(7);
    std::vector<SawonCells> rows;
    rows.reserve(kSawons);
    for (int i = 0; i < kSawons; ++i)
        rows.push_back({QString::number(1000 + i), QStringLiteral("기사%1").arg(i), phoneOf(i),
                        rng.bounded(2u) ? QStringLiteral("1") : QStringLiteral("2"),
                        QString::number(300000 + rng.bounded(20000u)), QString::number(540000 + rng.bounded(20000u)),
                        kNow.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), QStringLiteral("01")});
    return rows;
}

// What the list does with a ZM5501 of a rider that has moved.
void applyLine(SawonListModel& model, int row, const QString& state, const QString& stamp, const QString& x,
               const QString& y) {
    model.setCell(row, SawonState, state);
    model.setCell(row, SawonDate, stamp);
    model.setCell(row, SawonX, x);
    model.setCell(row, SawonY, y);
    model.rowChanged(row);
    model.placeRow(row);
}

struct Lines {
    QRandomGenerator rng{11};
    QString stamp = kNow.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    std::vector<QString> xs;
    std::vector<QString> ys;
    Lines() {
        for (int i = 0; i < 4096; ++i) {
            xs.push_back(QString::number(300000 + rng.bounded(20000u)));
            ys.push_back(QString::number(540000 + rng.bounded(20000u)));
        }
    }
    size_t k = 0;
    void next(SawonListModel& model, QString* phone = nullptr) {
        const int row = int(rng.bounded(quint32(model.rowCount())));
        if (phone)
            *phone = model.cell(row, SawonPhone);
        applyLine(model, row, model.cell(row, SawonState), stamp, xs[k % xs.size()], ys[k % ys.size()]);
        ++k;
    }
};

// mode 0: the line alone; 1: with the five nearest to a shop kept live; 2: also the trail, a
// followed rider and the page calls.
void BM_Line(benchmark::State& state) {
    testing::ScopedClock clock(kNow);
    SawonListModel model;
    model.replaceAll(makeSawons());
    RecordingMapPage page;
    NearestSawons nearest(model, 300);
    NearMarks marks(nearest, model, page);
    marks.pageLoaded(PageExtras{true, true, true, true, true});
    const int mode = int(state.range(0));
    if (mode >= 1)
        nearest.setShop(QStringLiteral("1"), kShopX, kShopY);
    if (mode >= 2)
        marks.setFollowed(phoneOf(5));
    Lines lines;
    QString phone;
    const int scans = nearest.scanCount();
    for (auto _ : state) {
        lines.next(model, &phone);
        if (mode >= 2) {
            marks.sawonUpdated(phone);
            if (page.statements.size() > 10000)
                page.statements.clear();
        }
    }
    state.counters["scans_per_line"] =
        benchmark::Counter(double(nearest.scanCount() - scans) / double(state.iterations()));
}
BENCHMARK(BM_Line)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The worst line: the nearest rider moves far away, so the whole list is read again.
void BM_NearestLeaves(benchmark::State& state) {
    testing::ScopedClock clock(kNow);
    SawonListModel model;
    model.replaceAll(makeSawons());
    NearestSawons nearest(model, 300);
    nearest.setShop(QStringLiteral("1"), kShopX, kShopY);
    const QString stamp = kNow.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    bool out = true;
    for (auto _ : state) {
        const int row = model.firstRowWithPhone(nearest.sawons().front().phone);
        // Far away and back again next time, so the list stays as it was.
        applyLine(model, row, model.cell(row, SawonState), stamp, out ? QStringLiteral("400000") : kShopX,
                  out ? QStringLiteral("700000") : kShopY);
        out = !out;
    }
}
BENCHMARK(BM_NearestLeaves)->Unit(benchmark::kMicrosecond);

// Selecting a shop: the whole list read once.
void BM_SelectShop(benchmark::State& state) {
    SawonListModel model;
    model.replaceAll(makeSawons());
    NearestSawons nearest(model, 300);
    for (auto _ : state)
        nearest.setShop(QStringLiteral("1"), kShopX, kShopY);
}
BENCHMARK(BM_SelectShop)->Unit(benchmark::kMicrosecond);

// One position into a rider's trail, as each rider line brings it.
void BM_TrailRecord(benchmark::State& state) {
    TrailStore store;
    for (int i = 0; i < kSawons; ++i)
        store.record(phoneOf(i), 310000, 550000, kNow.toMSecsSinceEpoch());
    std::vector<QString> phones;
    for (int i = 0; i < kSawons; ++i)
        phones.push_back(phoneOf(i));
    qint64 at = kNow.toMSecsSinceEpoch();
    int i = 0;
    for (auto _ : state) {
        store.record(phones[size_t(i)], 310000 + (i & 255), 550000 + (at / 1000 & 255), at);
        i = (i + 7) % kSawons;
        at += 1;
    }
}
BENCHMARK(BM_TrailRecord);

// Every rider sends a new position every 5 seconds for an hour: the trails' size at the end, as
// counted by the store (points) and as the heap grew (everything, keys and table included).
void BM_TrailMemoryHour(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<QString> phones;
        for (int i = 0; i < kSawons; ++i)
            phones.push_back(phoneOf(i));
        malloc_trim(0);
        const size_t before = mallinfo2().uordblks;
        {
            TrailStore store;
            QRandomGenerator rng(3);
            std::vector<qint32> x(kSawons, 310000), y(kSawons, 550000);
            const qint64 start = kNow.toMSecsSinceEpoch();
            for (int second = 0; second < 3600; second += 5) {
                for (int i = 0; i < kSawons; ++i) {
                    x[size_t(i)] += qint32(rng.bounded(101u)) - 50;
                    y[size_t(i)] += qint32(rng.bounded(101u)) - 50;
                    store.record(phones[size_t(i)], x[size_t(i)], y[size_t(i)],
                                 start + qint64(second) * 1000 + rng.bounded(5000u));
                }
                if (second % 60 == 0)
                    store.prune(start + qint64(second) * 1000);
            }
            const size_t after = mallinfo2().uordblks;
            state.counters["trail_points_mb"] = double(store.pointBytes()) / (1024.0 * 1024.0);
            state.counters["trail_heap_mb"] = double(after - before) / (1024.0 * 1024.0);
            state.counters["riders"] = store.sawonCount();
            benchmark::DoNotOptimize(store.sawonCount());
        }
    }
}
BENCHMARK(BM_TrailMemoryHour)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

// The models' timers want an application object.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
