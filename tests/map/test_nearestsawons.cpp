// The riders nearest to a shop: order, distances and ages for a table of lists, the list followed
// live (cheaply) as riders move, checked against a plain recomputation under random changes, and
// the panel's model.
#include "common/clock.h"
#include "map/markerlist.h"
#include "map/nearestsawons.h"
#include "map/sawonlistmodel.h"
#include "map/stale.h"
#include "tests/support/scopedclock.h"

#include <QAbstractItemModelTester>
#include <QColor>
#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <cmath>

#include <optional>

using namespace tarnwick;

namespace {

// Builds small rider lists around a fixed shop and checks what NearestSawons reports for them
// through texts, phones, signals and scan counts. Table tests fill a SawonListModel, set a shop
// and compare the five. The live tests change the model afterwards through applyLine or direct row
// calls and expect the five to follow. The random test keeps its own copy of shop, switch and news
// times, and hands these to reference(), which recomputes the five from the model's rows. Ages on
// both sides come from a scoped clock that starts at kNow, so they change only when a test
// advances it.
const QDateTime kNow(QDate(2026, 12, 15), QTime(18, 0, 0));
// Cells hold coordinates as text, so the shop is kept as text too and turned into a number only
// where an offset is added.
const QString kShopX = QStringLiteral("310000");
const QString kShopY = QStringLiteral("550000");

// The index is padded to four digits, so phone(7) is "01010000007". Equal lengths make text order
// the same as index order, which the tie cases rely on when they expect the lower phone first.
QString phone(int i) {
    return QStringLiteral("0101000%1").arg(i, 4, 10, QChar(u'0'));
}

// A negative age yields an empty stamp, which is how a case describes a rider whose position time
// is unknown. The stamp counts back from kNow and not from the current clock, so it doesn't shift
// when a test advances the time.
QString stampAgo(int seconds) {
    return seconds < 0 ? QString() : kNow.addSecs(-seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The braces fill the cells by position, so the values must stay in the column order that
// SawonPhone, SawonState, SawonX and the others index.
SawonCells rider(const QString& phone, const QString& state, const QString& x, const QString& y, int secondsAgo = 0) {
    return {phone.right(4),      QStringLiteral("기사") + phone.right(4), phone, state, x, y, stampAgo(secondsAgo),
            QStringLiteral("01")};
}

// "phone,state,x,y,secondsAgo" with x and y in metres from the shop (plain texts when not numbers).
SawonCells sawonFrom(const QString& text) {
    // Empty parts are kept by split, so "phone,,30,0" gives a rider with an empty state and does
    // not shift the offsets.
    const QStringList f = text.split(u',');
    // A number is an offset from the shop: "-180" on x becomes "309820". Text that fails to parse
    // loses its first character and is used as it stands, so "'-5" becomes the coordinate "-5" and
    // a lone "'" an empty cell.
    const auto coord = [](const QString& offset, const QString& base) {
        bool ok = false;
        const int d = offset.toInt(&ok);
        return ok ? QString::number(base.toInt() + d) : offset.mid(1); // "'abc" is the text "abc"
    };
    // A missing fifth part means a position from this very moment, and -1 gives a rider without a
    // stamp.
    return rider(f[0], f[1], coord(f[2], kShopX), coord(f[3], kShopY), f.value(4, QStringLiteral("0")).toInt());
}

// Both separators are written even when the age is empty, so a rider without a time reads "400 m "
// with a trailing space, and expected texts must carry it.
QString entryText(const NearSawon& r) {
    return r.phone + u' ' + r.distanceText + u' ' + r.ageText + (r.old ? QStringLiteral(" old") : QString());
}

QStringList texts(const std::vector<NearSawon>& riders) {
    QStringList out;
    for (const NearSawon& r : riders)
        out << entryText(r);
    return out;
}

QStringList phones(const std::vector<NearSawon>& riders) {
    QStringList out;
    for (const NearSawon& r : riders)
        out << r.phone;
    return out;
}

// The five worked out from scratch: each phone with its first row, filtered, sorted, cut.
std::vector<NearSawon> reference(const SawonListModel& m, qint64 sx, qint64 sy, bool oneOnly, qint64 thresholdSeconds,
                                 const QHash<QString, qint64>& heard) {
    // Keeps the squared distance, which sorts the same way as the distance; the root is taken only
    // for the rows that are kept.
    struct Item {
        double d2;
        int row;
    };
    std::vector<Item> items;
    QSet<QString> seen;
    for (int row = 0; row < m.rowCount(); ++row) {
        const SawonCells& c = m.row(row);
        if (c[SawonPhone].isEmpty() || seen.contains(c[SawonPhone]))
            continue;
        // The phone is marked as seen before the state and position checks. If its first row is
        // then filtered out, a later row of the same phone must not take its place.
        seen.insert(c[SawonPhone]);
        const bool stateOk = oneOnly ? c[SawonState] == QLatin1String("1")
                                     : (c[SawonState] == QLatin1String("1") || c[SawonState] == QLatin1String("2"));
        if (!stateOk || !IsPositiveNumber(c[SawonX]) || !IsPositiveNumber(c[SawonY]))
            continue;
        const double dx = double(NumberOrZero(c[SawonX]) - sx);
        const double dy = double(NumberOrZero(c[SawonY]) - sy);
        items.push_back({dx * dx + dy * dy, row});
    }
    std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
        // Equal distances fall back to the phone, which gives a total order here because each
        // phone occurs only once in items.
        return a.d2 != b.d2 ? a.d2 < b.d2 : m.cell(a.row, SawonPhone) < m.cell(b.row, SawonPhone);
    });
    const qint64 now = Clock::now().toMSecsSinceEpoch();
    std::vector<NearSawon> out;
    for (size_t i = 0; i < items.size() && i < 5; ++i) {
        const SawonCells& c = m.row(items[i].row);
        NearSawon r;
        r.phone = c[SawonPhone];
        r.name = c[SawonName];
        r.state = c[SawonState];
        r.x = c[SawonX];
        r.y = c[SawonY];
        r.metres = std::sqrt(items[i].d2);
        r.distanceText = DistanceText(r.metres);
        // The later of the row's own stamp and the last news counts. A phone without news
        // contributes -1, so it can't override a real stamp.
        const qint64 at = std::max(StampMSecs(c[SawonDate]), heard.value(c[SawonPhone], -1));
        if (at >= 0) {
            r.ageText = PositionAgeText((now - at) / 1000);
            // The comparison is strict and in milliseconds: with a threshold of 300, an age of
            // exactly 300 s is not old and 301 s is. A threshold of zero or less marks nobody old.
            r.old = thresholdSeconds > 0 && now - at > thresholdSeconds * 1000;
        }
        out.push_back(r);
    }
    return out;
}

// A rider line as the list applies it: state and time, a valid position, then the row's place.
void applyLine(SawonListModel& m, const QString& phone, const QString& state, const QString& x, const QString& y) {
    // A line about a phone that is not in the list changes nothing; the random test sends such
    // lines on purpose.
    const int row = m.firstRowWithPhone(phone);
    if (row < 0)
        return;
    // An empty state means the line only carries a position, so the row keeps both its state and
    // its stamp.
    if (!state.isEmpty()) {
        m.setCell(row, SawonState, state);
        m.setCell(row, SawonDate, Clock::now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    }
    m.setPosition(row, x, y);
    m.rowChanged(row);
    // Placing comes last because it can move the row, after which the index may belong to another
    // rider.
    m.placeRow(row);
}

} // namespace

// Each test function sets up its own model and NearestSawons; only the clock is shared, and it is
// renewed around each run.
class TestNearestSawons : public QObject {
    Q_OBJECT

    std::optional<testing::ScopedClock> m_clock;
private slots:
    // Qt Test calls init and cleanup around each data row as well as each function, so time
    // advanced in one row does not leak into the next.
    void init() { m_clock.emplace(kNow); }
    void cleanup() { m_clock.reset(); }

    // The cases sit on the rounding edges. Metres are rounded before the unit is chosen: 999.4
    // stays "999 m", while 999.5 rounds to 1000 and so reads "1.0 km". Tenths of a kilometre round
    // at the half, with 1049 giving 1.0 and 1050 giving 1.1.
    void distanceTexts_data() {
        QTest::addColumn<double>("metres");
        QTest::addColumn<QString>("text");
        QTest::newRow("at the shop") << 0.0 << "0 m";
        QTest::newRow("metres rounded") << 849.5 << "850 m";
        QTest::newRow("last metre below a kilometre") << 999.4 << "999 m";
        QTest::newRow("rounds up to a kilometre") << 999.5 << "1.0 km";
        QTest::newRow("just below the next tenth") << 1049.0 << "1.0 km";
        QTest::newRow("the next tenth") << 1050.0 << "1.1 km";
        QTest::newRow("kilometres") << 2300.0 << "2.3 km";
        QTest::newRow("tens of kilometres") << 12345.0 << "12.3 km";
    }
    void distanceTexts() {
        QFETCH(double, metres);
        QFETCH(QString, text);
        QCOMPARE(DistanceText(metres), text);
    }

    // A list, a shop at (310000, 550000) and a five-minute threshold: the five as the panel shows them.
    void nearestOrder_data() {
        QTest::addColumn<QStringList>("riders"); // "phone,state,dx,dy,secondsAgo"
        QTest::addColumn<bool>("oneOnly");
        QTest::addColumn<QStringList>("expected");
        // Seven riders are given out of order; those at 600 m and 700 m fall off the end.
        QTest::newRow("closest first, five at most")
            << QStringList{phone(4) + ",1,400,0",  phone(7) + ",1,0,700", phone(1) + ",2,-100,0", phone(6) + ",1,600,0",
                           phone(2) + ",1,0,-200", phone(5) + ",2,500,0", phone(3) + ",1,300,0"}
            << false
            << QStringList{phone(1) + " 100 m 방금", phone(2) + " 200 m 방금", phone(3) + " 300 m 방금",
                           phone(4) + " 400 m 방금", phone(5) + " 500 m 방금"};
        // The offsets -180 and -240 also make 300 m, since 32400 + 57600 = 90000, so three riders
        // tie from different directions.
        QTest::newRow("equal distances: lower phone first")
            << QStringList{phone(9) + ",1,300,0", phone(2) + ",1,-180,-240", phone(5) + ",1,0,300"} << false
            << QStringList{phone(2) + " 300 m 방금", phone(5) + " 300 m 방금", phone(9) + " 300 m 방금"};
        // Each of the first five riders has one unusable coordinate (zero, empty, letters or
        // negative) beside one that lies exactly at the shop, so a single bad value is enough to
        // drop a rider.
        QTest::newRow("riders without a valid position left out")
            << QStringList{phone(1) + ",1,'0,0",  phone(2) + ",1,',0",  phone(3) + ",1,'abc,0",
                           phone(4) + ",1,0,'-5", phone(5) + ",1,0,'0", phone(6) + ",1,2300,0"}
            << false << QStringList{phone(6) + " 2.3 km 방금"};
        QTest::newRow("only states shown on the map")
            << QStringList{phone(1) + ",0,10,0", phone(2) + ",3,20,0", phone(3) + ",,30,0", phone(4) + ",2,850,0",
                           phone(5) + ",1,1500,0"}
            << false << QStringList{phone(4) + " 850 m 방금", phone(5) + " 1.5 km 방금"};
        // The same riders as in the case before: with the switch on, the state 2 rider at 850 m
        // drops out too.
        QTest::newRow("state 1 only") << QStringList{phone(1) + ",0,10,0", phone(2) + ",3,20,0", phone(3) + ",,30,0",
                                                     phone(4) + ",2,850,0", phone(5) + ",1,1500,0"}
                                      << true << QStringList{phone(5) + " 1.5 km 방금"};
        // At 59 s the age still reads as just now, and at 60 s as one minute. The rider without a
        // stamp keeps its place with an empty age and is not old.
        QTest::newRow("ages within and past the first minute")
            << QStringList{phone(1) + ",1,100,0,0", phone(2) + ",1,200,0,59", phone(3) + ",1,300,0,60",
                           phone(4) + ",1,400,0,-1"}
            << false
            << QStringList{phone(1) + " 100 m 방금", phone(2) + " 200 m 방금", phone(3) + " 300 m 1분 전",
                           phone(4) + " 400 m "};
        // Ages of 300 s and 301 s both show five minutes, but only the second is past the
        // threshold. Age has no influence on order or membership.
        QTest::newRow("old past the threshold, still listed")
            << QStringList{phone(1) + ",1,100,0,300", phone(2) + ",2,200,0,301", phone(3) + ",1,300,0,3600"} << false
            << QStringList{phone(1) + " 100 m 5분 전", phone(2) + " 200 m 5분 전 old",
                           phone(3) + " 300 m 1시간 전 old"};
        // State "2" sorts first in the list, so the far row is that phone's row.
        QTest::newRow("a phone on two rows counts with its first row")
            << QStringList{phone(1) + ",1,100,0", phone(1) + ",2,900,0", phone(2) + ",1,500,0"} << false
            << QStringList{phone(2) + " 500 m 방금", phone(1) + " 900 m 방금"};
    }
    void nearestOrder() {
        QFETCH(QStringList, riders);
        QFETCH(bool, oneOnly);
        QFETCH(QStringList, expected);
        std::vector<SawonCells> rows;
        for (const QString& text : riders)
            rows.push_back(sawonFrom(text));
        SawonListModel model;
        model.replaceAll(rows);
        NearestSawons nearest(model, 300);
        // The switch is set before there is a shop, so the first fill already has to respect it.
        nearest.setStateOneOnly(oneOnly);
        QVERIFY(nearest.setShop(QStringLiteral("77"), kShopX, kShopY));
        QCOMPARE(texts(nearest.sawons()), expected);
    }

    void shopWithoutPosition() {
        SawonListModel model;
        model.replaceAll({rider(phone(1), "1", "310000", "550100")});
        NearestSawons nearest(model, 300);
        QVERIFY(nearest.setShop(QStringLiteral("7"), kShopX, kShopY));
        QCOMPARE(nearest.sawons().size(), size_t(1));
        // Attached after the first shop is set, so the single signal counted below belongs to the
        // refused shop alone.
        QSignalSpy changed(&nearest, &NearestSawons::changed);
        // A zero coordinate is no position. The call returns false, and it also drops the earlier
        // shop and its riders instead of leaving them on show.
        QVERIFY(!nearest.setShop(QStringLiteral("8"), QStringLiteral("0"), kShopY));
        QVERIFY(!nearest.hasShop());
        QVERIFY(nearest.sawons().empty());
        QCOMPARE(changed.size(), 1);
    }

    // Riders p1..p7 at 100..700 m; one line about a rider. Which five, whether the panel changes and
    // whether the whole list had to be read again.
    void liveUpdate_data() {
        // "who" is the rider the line is about and "dx" its new distance in metres; "five" lists
        // rider indexes in the expected order.
        QTest::addColumn<int>("who");
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("dx");
        QTest::addColumn<QList<int>>("five");
        QTest::addColumn<bool>("changes");
        QTest::addColumn<bool>("rescans");
        QTest::newRow("rider outside moves, stays outside")
            << 7 << "1" << 690 << QList<int>{1, 2, 3, 4, 5} << false << false;
        QTest::newRow("rider outside comes first") << 7 << "1" << 50 << QList<int>{7, 1, 2, 3, 4} << true << false;
        // At 450 m rider 6 lands between rider 4 at 400 and rider 5 at 500. It takes the fifth
        // place from rider 5 without a look at the rest of the list.
        QTest::newRow("rider outside passes the fifth")
            << 6 << "1" << 450 << QList<int>{1, 2, 3, 4, 6} << true << false;
        // At 500 m both riders are equally far, and rider 5 stays because its phone is lower.
        QTest::newRow("rider outside ties the fifth, higher phone")
            << 6 << "1" << 500 << QList<int>{1, 2, 3, 4, 5} << false << false;
        // The new 250 m is still nearer than the fifth at 500 m, so nobody outside can come in and
        // reordering the five is enough.
        QTest::newRow("member moves past another") << 1 << "1" << 250 << QList<int>{2, 1, 3, 4, 5} << true << false;
        QTest::newRow("member moves, keeps its place") << 3 << "1" << 310 << QList<int>{1, 2, 3, 4, 5} << true << false;
        // Beyond the old fifth at 500 m, someone outside may now be nearer, here rider 6 at 600 m.
        // Only reading the list again can tell, hence the expected rescan.
        QTest::newRow("member moves past the fifth") << 2 << "1" << 650 << QList<int>{1, 3, 4, 5, 6} << true << true;
        // A member that leaves the shown states frees a place, and the rider to fill it has to be
        // searched for in the whole list.
        QTest::newRow("member disconnects") << 2 << "0" << 200 << QList<int>{1, 3, 4, 5, 6} << true << true;
        QTest::newRow("rider outside disconnects") << 7 << "0" << 700 << QList<int>{1, 2, 3, 4, 5} << false << false;
    }
    void liveUpdate() {
        QFETCH(int, who);
        QFETCH(QString, state);
        QFETCH(int, dx);
        QFETCH(QList<int>, five);
        QFETCH(bool, changes);
        QFETCH(bool, rescans);
        SawonListModel model;
        std::vector<SawonCells> rows;
        for (int i = 1; i <= 7; ++i)
            rows.push_back(rider(phone(i), "1", QString::number(310000 + 100 * i), kShopY));
        model.replaceAll(rows);
        NearestSawons nearest(model, 300);
        nearest.setShop(QStringLiteral("7"), kShopX, kShopY);
        QSignalSpy changed(&nearest, &NearestSawons::changed);
        // Taken after the shop is set, so the scan for the first fill is not counted.
        const int scans = nearest.scanCount();
        applyLine(model, phone(who), state, QString::number(310000 + dx), kShopY);
        QStringList expected;
        for (int i : five)
            expected << phone(i);
        QCOMPARE(phones(nearest.sawons()), expected);
        // No turn of the event loop runs in this test, so any change has to be told by the time
        // sawons() above has returned.
        QCOMPARE(changed.size() > 0, changes);
        QCOMPARE(nearest.scanCount() > scans, rescans);
    }

    // Random lines, row rewrites, removals, additions, reloads, switch flips and passing time
    // against the plain recomputation; every changed() brings something new.
    void matchesReference_data() {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>("riders");
        QTest::addColumn<int>("stepsPerTurn");
        // With 12 rows and repeated phones the five often run short, which exercises lists with
        // fewer than five valid riders.
        for (const quint32 seed : {1u, 7u, 2024u})
            QTest::addRow("seed %u, few riders", seed) << seed << 12 << 1;
        QTest::addRow("many riders") << 99u << 400 << 1;
        // Several steps in one turn of the event loop: what the panel is told at its end is what
        // telling each step would have left.
        for (const quint32 seed : {3u, 11u})
            QTest::addRow("seed %u, steps told per turn", seed) << seed << 12 << 9;
        QTest::addRow("many riders, steps told per turn") << 5u << 400 << 9;
    }
    void matchesReference() {
        QFETCH(quint32, seed);
        QFETCH(int, riders);
        QFETCH(int, stepsPerTurn);
        // The fixed seed makes the generator give the same numbers on each run, so the step number
        // printed on a failure can be used to find it again.
        QRandomGenerator rng(seed);
        // States 1 and 2 are entered twice, so four picks in seven give a rider that can be shown.
        const QStringList states{"0", "1", "2", "1", "2", "", "3"};
        const auto pick = [&](const QStringList& from) { return from.at(int(rng.bounded(quint32(from.size())))); };
        // Near the shop most of the time, so the five keep changing; now and then no position at all.
        const auto coord = [&](int base) {
            const quint32 k = rng.bounded(20u);
            if (k == 0)
                return QStringLiteral("0");
            if (k == 1)
                return QStringLiteral("abc");
            // Gives values from base - 1500 to base + 1499.
            return QString::number(base - 1500 + int(rng.bounded(3000u)));
        };
        // Phones repeat across rows so that the first row in list order decides.
        const auto randomSawon = [&]() {
            const QString p = phone(int(rng.bounded(quint32(riders))));
            // Values inside braces are evaluated from left to right, so the random draws for a
            // rider come in a fixed order. Stamps lie 0 to 899 s before kNow, on both sides of the
            // 300 s threshold.
            return SawonCells{p.right(4),
                              QStringLiteral("기사%1").arg(rng.bounded(50u)),
                              p,
                              pick(states),
                              coord(310000),
                              coord(550000),
                              stampAgo(int(rng.bounded(900u))),
                              QStringLiteral("01")};
        };
        std::vector<SawonCells> rows;
        for (int i = 0; i < riders; ++i)
            rows.push_back(randomSawon());

        // The model is declared first and so destroyed last; nearest and the panel are built on
        // it.
        SawonListModel model;
        model.replaceAll(rows);
        NearestSawons nearest(model, 300);
        NearestSawonsModel panel(nearest, model);
        // Checks the panel's row signals against its contents throughout the run and reports a
        // breach as a test failure.
        QAbstractItemModelTester tester(&panel, QAbstractItemModelTester::FailureReportingMode::QtTest);
        qint64 shopX = 310000;
        qint64 shopY = 550000;
        bool oneOnly = false;
        bool shop = true;
        // The time of the last news per phone, as nearest should remember it; reference() weighs
        // it against the row's stamp.
        QHash<QString, qint64> heard;
        nearest.setShop(QStringLiteral("1"), QString::number(shopX), QString::number(shopY));

        std::vector<NearSawon> last = nearest.sawons();
        int news = 0;
        bool repeated = false;
        bool toggling = false; // closing the panel is news even when no rider was shown
        // Keeps the five as they were at the latest signal. A signal that brings the same five
        // again sets repeated, unless the panel is just being opened or closed.
        connect(&nearest, &NearestSawons::changed, this, [&] {
            repeated |= !toggling && nearest.sawons() == last;
            last = nearest.sawons();
            ++news;
        });
        // Scans and lines are counted together for the cost check at the end: about 60 percent of
        // 4000 steps are lines, so roughly 2400 lines allow fewer than 600 scans.
        const int scansBefore = nearest.scanCount();
        int lines = 0;
        for (int step = 0; step < 4000; ++step) {
            const quint32 kind = rng.bounded(1000u);
            // The range goes two past the phones used for rows, so some lines and news concern
            // riders the list has never held.
            const QString p = phone(int(rng.bounded(quint32(riders + 2))));
            if (kind < 600) {
                // Three lines in four carry no state and only move the rider.
                applyLine(model, p, rng.bounded(4u) ? QString() : pick(states), coord(310000), coord(550000));
                ++lines;
            } else if (kind < 700) {
                nearest.sawonUpdated(p);
                // News of a phone that is not in the list must not be remembered, or it would make
                // the rider look fresh on joining later.
                if (model.firstRowWithPhone(p) >= 0)
                    heard.insert(p, m_clock->now().toMSecsSinceEpoch());
                else
                    heard.remove(p);
            } else if (kind < 800) {
                const int row = int(rng.bounded(quint32(model.rowCount())));
                model.setRow(row, randomSawon());
                model.placeRow(row);
            } else if (kind < 860) {
                model.deleteRow(int(rng.bounded(quint32(model.rowCount()))));
            } else if (kind < 920) {
                const int row = model.appendBlankRow();
                model.setRow(row, randomSawon());
                model.placeRow(row);
            } else if (kind < 970) {
                // Advances by 0 to 89 s. Time alone changes ages and old marks without any model
                // signal, so tick() has to bring them up to date.
                m_clock->advance(int(rng.bounded(90u)));
                nearest.tick();
            } else if (kind < 980) {
                oneOnly = !oneOnly;
                nearest.setStateOneOnly(oneOnly);
            } else if (kind < 985) {
                shopX = 309000 + rng.bounded(2000u);
                shopY = 549000 + rng.bounded(2000u);
                // Setting a shop also reopens a closed panel, so the test's own flag must follow.
                shop = true;
                nearest.setShop(QStringLiteral("2"), QString::number(shopX), QString::number(shopY));
            } else if (kind < 992) {
                // The panel closed, or opened again on the same shop after the list went on without it.
                shop = !shop;
                // Covers only the call itself, since a close or reopen may signal while the five
                // stay empty.
                toggling = true;
                if (shop)
                    nearest.setShop(QStringLiteral("3"), QString::number(shopX), QString::number(shopY));
                else
                    nearest.clearShop();
                toggling = false;
            } else {
                rows.clear();
                for (int i = 0; i < riders; ++i)
                    rows.push_back(randomSawon());
                model.replaceAll(rows);
            }
            // News is forgotten once the phone has left the list. This runs after each step and
            // not just before a check, because a phone may leave and come back within one turn and
            // must then start from its row's stamp.
            for (auto it = heard.begin(); it != heard.end();)
                it = model.firstRowWithPhone(it.key()) < 0 ? heard.erase(it) : std::next(it);
            // With 9 steps per turn the checks fall after steps 8, 17, 26 and so on; with 1 the
            // remainder is always 0 and each step is checked.
            if (step % stepsPerTurn != stepsPerTurn - 1)
                continue;
            const std::vector<NearSawon> want =
                shop ? reference(model, shopX, shopY, oneOnly, 300, heard) : std::vector<NearSawon>{};
            if (stepsPerTurn > 1) {
                // The turn ends: the panel is told by itself, before anyone reads the five.
                QCoreApplication::processEvents();
                QCOMPARE(last, want);
                QCOMPARE(panel.rowCount(), int(want.size()));
            }
            // Compared by hand first so that a failure prints its step and kind; the texts and
            // phones then show the difference readably, and QFAIL catches one in the other fields.
            if (nearest.sawons() != want) {
                qWarning() << "step" << step << "kind" << kind;
                QCOMPARE(texts(nearest.sawons()), texts(want));
                QCOMPARE(phones(nearest.sawons()), phones(want)); // names or states differ
                QFAIL("the five differ from the recomputation");
            }
            QCOMPARE(panel.rowCount(), int(want.size()));
            for (int i = 0; i < panel.rowCount(); ++i)
                QCOMPARE(panel.index(i).data(NearestSawonsModel::PhoneRole).toString(), want[size_t(i)].phone);
            // The five seen at the latest signal must equal the five now, so a change that was
            // never told fails here even when sawons() itself is right.
            QCOMPARE(last, want);
        }
        QVERIFY(!repeated);
        QVERIFY(news > 0);
        // With many riders most lines are answered without reading the whole list again.
        if (riders > 100)
            QVERIFY2(
                nearest.scanCount() - scansBefore < lines / 4,
                qPrintable(QStringLiteral("%1 scans for %2 lines").arg(nearest.scanCount() - scansBefore).arg(lines)));
    }

    // The panel's rows: the rider list's state colours, greyed when old, and the text shown.
    void panelRows() {
        SawonListModel model;
        // The distances are 100 m, 2300 m and 850 m, so the panel order is riders 1, 3, 2. Rider
        // 2's 400 s is past the threshold and shows as six minutes.
        model.replaceAll({rider(phone(1), "1", "310100", kShopY, 0), rider(phone(2), "2", "312300", kShopY, 400),
                          rider(phone(3), "1", "310000", "550850", 0)});
        NearestSawons nearest(model, 300);
        NearestSawonsModel panel(nearest, model);
        QAbstractItemModelTester tester(&panel, QAbstractItemModelTester::FailureReportingMode::QtTest);
        nearest.setShop(QStringLiteral("7"), kShopX, kShopY);
        QCOMPARE(panel.rowCount(), 3);
        // Reads the colour from the rider list itself, so the panel is held to whatever the list
        // shows and not to a copied value.
        const auto listColour = [&](const QString& p) {
            return model.index(model.firstRowWithPhone(p), SawonName).data(Qt::BackgroundRole);
        };
        QCOMPARE(panel.index(0).data().toString(), QStringLiteral("기사0001  100 m  방금"));
        QCOMPARE(panel.index(0).data(Qt::BackgroundRole), listColour(phone(1)));
        // A fresh rider gets no text colour at all, which leaves the view's default in place.
        QVERIFY(!panel.index(0).data(Qt::ForegroundRole).isValid());
        QCOMPARE(panel.index(1).data(NearestSawonsModel::DistanceRole).toString(), QStringLiteral("850 m"));
        QCOMPARE(panel.index(2).data().toString(), QStringLiteral("기사0002  2.3 km  6분 전"));
        QCOMPARE(panel.index(2).data(Qt::BackgroundRole), listColour(phone(2)));
        QVERIFY(panel.index(2).data(Qt::BackgroundRole) != panel.index(0).data(Qt::BackgroundRole));
        QCOMPARE(panel.index(2).data(Qt::ForegroundRole).value<QColor>(), QColor(0x80, 0x80, 0x80));
        QVERIFY(panel.index(2).data(NearestSawonsModel::OldRole).toBool());

        // News of the old rider: fresh again, in place.
        QSignalSpy changedRows(&panel, &QAbstractItemModel::dataChanged);
        // The list's row keeps its 400 s old stamp; the news time alone makes the rider fresh.
        nearest.sawonUpdated(phone(2));
        QCOMPARE(changedRows.size(), 0); // told when the turn ends
        QCoreApplication::processEvents();
        QCOMPARE(changedRows.size(), 1);
        QCOMPARE(panel.index(2).data(NearestSawonsModel::AgeRole).toString(), QStringLiteral("방금"));
        QVERIFY(!panel.index(2).data(NearestSawonsModel::OldRole).toBool());

        nearest.clearShop();
        // Closing takes effect at once, without waiting for the turn to end as the news above
        // does.
        QCOMPARE(panel.rowCount(), 0);
    }
};

// Runs on a QCoreApplication, so no display is needed; the models and colours used here work
// without one.
QTEST_GUILESS_MAIN(TestNearestSawons)
#include "test_nearestsawons.moc"
