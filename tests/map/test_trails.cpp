// Where riders have been: the ring's bound and window, the thinning for the page and the page
// call's lists.
#include "map/trails.h"

#include <QtTest>

using namespace tarnwick;

namespace {

const qint64 kT0 = 1'800'000'000'000; // ms since the epoch

} // namespace

class TestTrails : public QObject {
    Q_OBJECT
private slots:
    // n distinct positions a second apart: the ring keeps the last ones up to its bound, in order.
    void ringBound_data() {
        QTest::addColumn<int>("added");
        QTest::addColumn<int>("kept");
        QTest::newRow("one") << 1 << 1;
        QTest::newRow("one below the bound") << 119 << 119;
        QTest::newRow("the bound") << 120 << 120;
        QTest::newRow("one past the bound") << 121 << 120;
        QTest::newRow("many times the bound") << 1000 << 120;
    }
    void ringBound() {
        QFETCH(int, added);
        QFETCH(int, kept);
        TrailRing ring;
        for (int i = 0; i < added; ++i)
            ring.add(300000 + i, 550000, kT0 + i * 1000);
        QCOMPARE(ring.size(), kept);
        QVERIFY(ring.bytes() <= 120 * 12);
        for (int i = 0; i < kept; ++i)
            QCOMPARE(ring.at(i), (TrailPoint{300000 + added - kept + i, 550000, kT0 + (added - kept + i) * 1000}));
    }

    // A rider standing still renews its last point; moving on adds one.
    void standingStillAddsNothing() {
        TrailRing ring;
        ring.add(1, 2, kT0);
        ring.add(3, 4, kT0 + 5000);
        ring.add(3, 4, kT0 + 9000);
        QCOMPARE(ring.size(), 2);
        QCOMPARE(ring.at(1), (TrailPoint{3, 4, kT0 + 9000}));
        ring.add(1, 2, kT0 + 12000);
        QCOMPARE(ring.size(), 3);
    }

    // One point a second: a later position within the second replaces the last one, so that a
    // flood of lines leaves the minutes before it; a new second adds a point.
    void onePointASecond_data() {
        QTest::addColumn<int>("before"); // points a second apart first
        QTest::addColumn<int>("flood");  // then lines within the next second, each somewhere else
        QTest::addColumn<int>("kept");   // points after a line in the second after
        QTest::newRow("a few lines in a second") << 0 << 3 << 2;
        QTest::newRow("a flood after a full ring") << 120 << 10000 << 120;
        QTest::newRow("a flood after a few points") << 5 << 10000 << 7;
    }
    void onePointASecond() {
        QFETCH(int, before);
        QFETCH(int, flood);
        QFETCH(int, kept);
        TrailRing ring;
        for (int i = 0; i < before; ++i)
            ring.add(300000 + i, 550000, kT0 + qint64(i) * 1000);
        const qint64 second = kT0 + qint64(before) * 1000;
        for (int i = 0; i < flood; ++i)
            ring.add(310000 + i, 560000, second + qint64(i) * 999 / flood);
        QCOMPARE(ring.size(), std::min(before + 1, TrailRing::kMaxPoints));
        QCOMPARE(ring.at(ring.size() - 1), (TrailPoint{310000 + flood - 1, 560000, second}));
        ring.add(320000, 570000, second + 1000);
        QCOMPARE(ring.size(), kept);
        QCOMPARE(ring.at(kept - 2), (TrailPoint{310000 + flood - 1, 560000, second}));
        QCOMPARE(ring.at(kept - 1), (TrailPoint{320000, 570000, second + 1000}));
        if (before > 0)
            QCOMPARE(ring.at(0).x, 300000 + before - (kept - 2));
        QVERIFY(ring.bytes() <= TrailRing::kMaxPoints * 12);
    }

    // Only the last ten minutes count, for what is sent and what is kept; a rider with nothing left
    // goes at a prune.
    void tenMinuteWindow() {
        TrailStore store;
        const QString rider = QStringLiteral("01012345678");
        for (int i = 0; i <= 20; ++i) // a point a minute for twenty minutes
            store.record(rider, 300000 + i, 550000, kT0 + i * 60000);
        const qint64 now = kT0 + 20 * 60000;
        const std::vector<TrailPoint> recent = store.recent(rider, now);
        QCOMPARE(recent.size(), size_t(11)); // minutes 10 to 20
        QCOMPARE(recent.front().x, 300010);
        QCOMPARE(recent.back().x, 300020);
        QCOMPARE(store.ring(rider)->size(), 11);
        store.prune(now + 10 * 60000);
        QCOMPARE(store.ring(rider)->size(), 1);
        store.prune(now + 10 * 60000 + 1000);
        QCOMPARE(store.sawonCount(), 0);
        QVERIFY(store.recent(rider, now).empty());
    }

    // A line drops what has left the window though the ring never looks at its points for most
    // lines: after the full ring dropped its oldest points to make room, and after a rider stood
    // still for longer than the window (its one point renewed each time).
    void windowAfterFullRingOrStandingStill_data() {
        QTest::addColumn<int>("points");    // positions sent first
        QTest::addColumn<int>("stepSecs");  // between them
        QTest::addColumn<bool>("moving");   // each at a new position, or all at one
        QTest::addColumn<int>("laterSecs"); // the next position, after the last of them
        QTest::addColumn<int>("kept");
        QTest::addColumn<int>("oldestSecs"); // the oldest point kept, after the first position
        QTest::newRow("full ring, all out of the window") << 200 << 1 << true << 601 << 1 << 800;
        QTest::newRow("full ring, part out") << 200 << 1 << true << 500 << 102 << 99;
        QTest::newRow("full ring, none out") << 200 << 1 << true << 100 << 120 << 81;
        QTest::newRow("standing still past the window") << 16 << 60 << false << 60 << 2 << 900;
        QTest::newRow("standing still, then gone for longer") << 16 << 60 << false << 601 << 1 << 1501;
    }
    void windowAfterFullRingOrStandingStill() {
        QFETCH(int, points);
        QFETCH(int, stepSecs);
        QFETCH(bool, moving);
        QFETCH(int, laterSecs);
        QFETCH(int, kept);
        QFETCH(int, oldestSecs);
        TrailStore store;
        const QString rider = QStringLiteral("01012345678");
        for (int i = 0; i < points; ++i)
            QVERIFY(store.record(rider, 300000 + (moving ? i : 0), 550000, kT0 + qint64(i) * stepSecs * 1000));
        const qint64 last = kT0 + qint64(points - 1) * stepSecs * 1000;
        QVERIFY(store.record(rider, 310000, 560000, last + qint64(laterSecs) * 1000));
        QCOMPARE(store.ring(rider)->size(), kept);
        QCOMPARE(store.ring(rider)->at(0).atMs, kT0 + qint64(oldestSecs) * 1000);
        QCOMPARE(store.ring(rider)->at(kept - 1), (TrailPoint{310000, 560000, last + qint64(laterSecs) * 1000}));
    }

    // A handle kept beside a rider finds its trail only while it is that rider's: after its trail
    // went and its place was given to another rider, after a clear, or when it is another rider's,
    // the point still goes to the rider's own trail and no other trail changes.
    void handleOfAnotherRider_data() {
        QTest::addColumn<QString>("between");
        QTest::addColumn<int>("points"); // rider A's points after the second record
        QTest::newRow("still its rider") << "" << 2;
        QTest::newRow("forgotten, place given to another") << "forget" << 1;
        QTest::newRow("pruned, place given to another") << "prune" << 1;
        QTest::newRow("cleared") << "clear" << 1;
        QTest::newRow("the other rider's handle") << "swap" << 2;
    }
    void handleOfAnotherRider() {
        QFETCH(QString, between);
        QFETCH(int, points);
        // The same length and the same last digits: only a whole compare tells them apart.
        const QString a = QStringLiteral("01012345678");
        const QString b = QStringLiteral("01012945678");
        TrailStore store;
        int handleA = -1;
        QVERIFY(store.record(a, 300000, 550000, kT0, handleA));
        QVERIFY(handleA >= 0);
        int handleB = -1;
        qint64 at = kT0 + 1000;
        if (between == QLatin1String("forget")) {
            store.forget(a);
        } else if (between == QLatin1String("prune")) {
            at = kT0 + TrailStore::kWindowMs + 1000;
            store.prune(at);
        } else if (between == QLatin1String("clear")) {
            store.clear();
        }
        if (between != QLatin1String("clear"))
            QVERIFY(store.record(b, 310000, 560000, at, handleB));
        if (between == QLatin1String("forget") || between == QLatin1String("prune"))
            QCOMPARE(handleB, handleA); // the freed place went to rider B
        int handle = between == QLatin1String("swap") ? handleB : handleA;
        QVERIFY(store.record(a, 300100, 550100, at + 1000, handle));
        QVERIFY(store.ring(a));
        QCOMPARE(store.ring(a)->size(), points);
        QCOMPARE(store.ring(a)->at(points - 1), (TrailPoint{300100, 550100, at + 1000}));
        if (between != QLatin1String("clear")) {
            QVERIFY(store.ring(b));
            QCOMPARE(store.ring(b)->size(), 1);
            QCOMPARE(store.ring(b)->at(0), (TrailPoint{310000, 560000, at}));
        }
        QCOMPARE(store.sawonCount(), between == QLatin1String("clear") ? 1 : 2);
        // The handle names rider A's trail now: the next point goes there without a look-up.
        QVERIFY(store.record(a, 300200, 550200, at + 2000, handle));
        QCOMPARE(store.ring(a)->size(), points + 1);
    }

    void notATrailPoint_data() {
        QTest::addColumn<QString>("phone");
        QTest::addColumn<qint64>("x");
        QTest::addColumn<qint64>("y");
        QTest::addColumn<bool>("kept");
        QTest::newRow("a position") << "010" << qint64(309947) << qint64(552096) << true;
        QTest::newRow("zero") << "010" << qint64(0) << qint64(552096) << false;
        QTest::newRow("negative") << "010" << qint64(309947) << qint64(-1) << false;
        QTest::newRow("largest 32-bit") << "010" << qint64(2147483647) << qint64(1) << true;
        QTest::newRow("past 32 bits") << "010" << qint64(2147483648) << qint64(1) << false;
        QTest::newRow("no phone") << "" << qint64(309947) << qint64(552096) << false;
    }
    void notATrailPoint() {
        QFETCH(QString, phone);
        QFETCH(qint64, x);
        QFETCH(qint64, y);
        QFETCH(bool, kept);
        TrailStore store;
        QCOMPARE(store.record(phone, x, y, kT0), kept);
        QCOMPARE(store.sawonCount(), kept ? 1 : 0);
    }

    // Thinned for the page: never more than the limit, the first and last point kept, order kept,
    // and the points spread over the whole trail.
    void thinning_data() {
        QTest::addColumn<int>("points");
        QTest::addColumn<int>("sent");
        QTest::newRow("none") << 0 << 0;
        QTest::newRow("fewer than the limit") << 30 << 30;
        QTest::newRow("the limit") << 50 << 50;
        QTest::newRow("one past the limit") << 51 << 50;
        QTest::newRow("a full ring") << 120 << 50;
    }
    void thinning() {
        QFETCH(int, points);
        QFETCH(int, sent);
        std::vector<TrailPoint> trail;
        for (int i = 0; i < points; ++i)
            trail.push_back({i + 1, 1, kT0 + i});
        const std::vector<TrailPoint> thin = ThinTrail(trail, 50);
        QCOMPARE(int(thin.size()), sent);
        if (sent == 0)
            return;
        QCOMPARE(thin.front(), trail.front());
        QCOMPARE(thin.back(), trail.back());
        int widest = 0;
        for (size_t i = 1; i < thin.size(); ++i) {
            QVERIFY(thin[i].x > thin[i - 1].x);
            widest = std::max(widest, thin[i].x - thin[i - 1].x);
        }
        // Evenly spread: no gap more than one point wider than an even step.
        QVERIFY(widest <= (points - 1) / std::max(sent - 1, 1) + 1);
    }

    void pageCallLists() {
        TrailStore store;
        const QString rider = QStringLiteral("01012345678");
        store.record(rider, 309000, 552000, kT0);
        store.record(rider, 309100, 552050, kT0 + 90000);
        QCOMPARE(store.pageArgs(rider, kT0 + 120000),
                 (QStringList{rider, "309000|309100|", "552000|552050|", "120|30|"}));
        QCOMPARE(store.pageArgs(QStringLiteral("010"), kT0), (QStringList{"010", "", "", ""}));
        // Every number as its decimal text: zero, one digit, the ends of 32 bits, a sign.
        const std::vector<TrailPoint> points{
            {-5, 0, kT0}, {2147483647, -2147483647 - 1, kT0 - 9000}, {7, 10, kT0 - 10'000'000'000}};
        QCOMPARE(TrailCallArgs(QStringLiteral("k"), points, kT0),
                 (QStringList{"k", "-5|2147483647|7|", "0|-2147483648|10|", "0|9|10000000|"}));
    }
};

QTEST_GUILESS_MAIN(TestTrails)
#include "test_trails.moc"
