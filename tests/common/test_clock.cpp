#include "common/clock.h"
#include "tests/support/scopedclock.h"

#include <QTest>

using namespace tarnwick;

class TestClock : public QObject {
    Q_OBJECT
private slots:
    // Runs after each test, so a failed comparison cannot leave a fixed time installed.
    void cleanup() { Clock::setForTests({}); }

    // The cached offset must give the same wall-clock fields as asking for the local time.
    void localFieldsMatchTheSystem() {
        for (int i = 0; i < 3; ++i) {
            const QDateTime before = QDateTime::currentDateTime();
            const QDateTime now = Clock::now();
            const QDateTime after = QDateTime::currentDateTime();
            QVERIFY(before.toMSecsSinceEpoch() <= now.toMSecsSinceEpoch());
            QVERIFY(now.toMSecsSinceEpoch() <= after.toMSecsSinceEpoch());
            QCOMPARE(now.offsetFromUtc(), after.offsetFromUtc());
            const QString fields = now.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
            // The minute may turn between readings, so either neighbour may match.
            QVERIFY(fields == before.toString(QStringLiteral("yyyy-MM-dd HH:mm")) ||
                    fields == after.toString(QStringLiteral("yyyy-MM-dd HH:mm")));
        }
    }

    // The coarse clock lags the real one by a tick at most, and answers what a test set too.
    void coarseClockKeepsUp() {
        for (int i = 0; i < 1000; ++i) {
            const qint64 before = QDateTime::currentMSecsSinceEpoch();
            const qint64 coarse = Clock::coarseNowMs();
            const qint64 after = QDateTime::currentMSecsSinceEpoch();
            QVERIFY2(coarse <= after && coarse >= before - 50, qPrintable(QString::number(before - coarse)));
        }
        const QDateTime fixed(QDate(2026, 1, 2), QTime(3, 4, 5));
        Clock::setForTests([fixed] { return fixed; });
        QCOMPARE(Clock::coarseNowMs(), fixed.toMSecsSinceEpoch());
    }

    void testsSetTheTime() {
        const QDateTime fixed(QDate(2026, 1, 2), QTime(3, 4, 5));
        Clock::setForTests([fixed] { return fixed; });
        QCOMPARE(Clock::now(), fixed);
        Clock::setForTests({});
        QVERIFY(qAbs(Clock::now().secsTo(QDateTime::currentDateTime())) <= 1);
    }

    // The tests' held clock answers the time it is set to and gives the real clock back when it goes.
    void heldClockGivesTheRealClockBack() {
        const QDateTime fixed(QDate(2026, 1, 2), QTime(3, 4, 5));
        {
            tarnwick::testing::ScopedClock clock(fixed);
            QCOMPARE(Clock::now(), fixed);
            clock.advance(90);
            QCOMPARE(Clock::now(), fixed.addSecs(90));
            QCOMPARE(Clock::nowMs(), fixed.addSecs(90).toMSecsSinceEpoch());
        }
        QVERIFY(qAbs(Clock::now().secsTo(QDateTime::currentDateTime())) <= 1);
    }
};

QTEST_GUILESS_MAIN(TestClock)
#include "test_clock.moc"
