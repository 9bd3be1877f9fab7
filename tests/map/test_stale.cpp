// Old rider positions: the tracker's rule with a set clock, what the page is told and when, and how
// the list shows a stale rider.
#include "map/recordingmappage.h"
#include "map/sawonlistmodel.h"
#include "map/stale.h"
#include "map/stalelook.h"
#include "map/stalemarkers.h"
#include "tests/support/scopedclock.h"

#include <QColor>
#include <QFont>
#include <QtTest>

using namespace tarnwick;

namespace {

const QDateTime kNoon(QDate(2026, 12, 15), QTime(12, 0, 0));

qint64 at(int secondsAfterNoon) {
    return kNoon.addSecs(secondsAfterNoon).toMSecsSinceEpoch();
}

SawonCells rider(const QString& code, const QString& phone, const QString& state, const QString& date) {
    return {code, QStringLiteral("기사") + code, phone, state, QStringLiteral("309947"), QStringLiteral("552096"),
            date, QStringLiteral("01")};
}

} // namespace

class TestStale : public QObject {
    Q_OBJECT
private slots:
    void stampTexts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("msecs");
        QTest::newRow("list time") << "2026-12-15 12:00:00" << at(0);
        QTest::newRow("seconds count") << "2026-12-15 12:01:05" << at(65);
        QTest::newRow("blank") << "" << qint64(-1);
        QTest::newRow("date only") << "2026-12-15" << qint64(-1);
        QTest::newRow("no such day") << "2026-02-30 12:00:00" << qint64(-1);
        QTest::newRow("no such hour") << "2026-12-15 24:00:00" << qint64(-1);
        QTest::newRow("letters") << "2026-12-15 1a:00:00" << qint64(-1);
        QTest::newRow("other separators") << "2026/12/15 12:00:00" << qint64(-1);
    }
    void stampTexts() {
        QFETCH(QString, text);
        QFETCH(qint64, msecs);
        QCOMPARE(StampMSecs(text), msecs);
    }

    void agoTexts_data() {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("just over five minutes") << qint64(301) << "5분 전";
        QTest::newRow("last minute of the hour") << qint64(3599) << "59분 전";
        QTest::newRow("an hour") << qint64(3600) << "1시간 전";
        QTest::newRow("a day and more") << qint64(2 * 86400 + 5) << "2일 전";
    }
    void agoTexts() {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(AgoText(seconds), text);
    }

    // One rider heard of at noon, with a five-minute threshold, swept at a time; news of it in
    // between when newsAt is set.
    void riderTurnsOldAndFresh_data() {
        QTest::addColumn<bool>("live");
        QTest::addColumn<int>("thresholdSeconds");
        QTest::addColumn<int>("newsAt"); // seconds after noon, -1 for none
        QTest::addColumn<int>("sweptAt");
        QTest::addColumn<bool>("stale");
        QTest::newRow("quiet for the threshold is not yet old") << true << 300 << -1 << 300 << false;
        QTest::newRow("quiet past the threshold is old") << true << 300 << -1 << 301 << true;
        QTest::newRow("news makes it fresh again") << true << 300 << 400 << 401 << false;
        QTest::newRow("old again after the news") << true << 300 << 400 << 701 << true;
        QTest::newRow("not connected never counts as old") << false << 300 << -1 << 4000 << false;
        QTest::newRow("threshold 0 marks nobody") << true << 0 << -1 << 4000 << false;
    }
    void riderTurnsOldAndFresh() {
        QFETCH(bool, live);
        QFETCH(int, thresholdSeconds);
        QFETCH(int, newsAt);
        QFETCH(int, sweptAt);
        QFETCH(bool, stale);
        StaleTracker t(thresholdSeconds);
        t.touch(QStringLiteral("01020000001"), at(0), live);
        t.sweep(at(sweptAt - 1));
        if (newsAt >= 0)
            t.touch(QStringLiteral("01020000001"), at(newsAt), live);
        t.sweep(at(sweptAt));
        QCOMPARE(t.isStale(QStringLiteral("01020000001")), stale);
        QCOMPARE(t.staleKeyList(), stale ? QStringLiteral("01020000001|") : QString());
        QCOMPARE(t.staleSeconds(QStringLiteral("01020000001")) >= 0, stale);
    }

    // News of a stale rider makes it fresh at once, before any sweep.
    void newsIsFreshBeforeTheSweep() {
        StaleTracker t(300);
        t.touch(QStringLiteral("a"), at(0), true);
        t.sweep(at(600));
        QVERIFY(t.isStale(QStringLiteral("a")));
        QCOMPARE(t.staleSeconds(QStringLiteral("a")), 600);
        t.touch(QStringLiteral("a"), at(610), true);
        QVERIFY(!t.isStale(QStringLiteral("a")));
        QCOMPARE(t.staleSeconds(QStringLiteral("a")), -1);
    }

    // A full reload times every rider by its "접속일시"; a rider without a readable time is left out.
    void reloadReadsTheListTimes() {
        SawonListModel model;
        model.replaceAll({rider("1", "01020000001", "1", "2026-12-15 11:50:00"),
                          rider("2", "01020000002", "2", "2026-12-15 11:58:00"), rider("3", "01020000003", "1", ""),
                          rider("4", "01020000004", "0", "2026-12-15 08:00:00")});
        StaleTracker t(300);
        t.resetFrom(model);
        QCOMPARE(t.trackedCount(), 3);
        t.sweep(at(0));
        QCOMPARE(t.staleKeyList(), QStringLiteral("01020000001|"));
        QCOMPARE(t.staleSeconds(QStringLiteral("01020000001")), 600);
    }

    // The page is told only when the set differs from what it was given; a reload makes what it
    // holds unknown, so the next sweep tells it again.
    void pageToldOfChangesOnly() {
        StaleTracker t(300);
        t.touch(QStringLiteral("a"), at(0), true);
        t.touch(QStringLiteral("b"), at(200), true);
        QVERIFY(t.sweep(at(10))); // nothing sent yet: unknown
        t.markSent();
        QVERIFY(!t.sweep(at(20)));
        QVERIFY(t.sweep(at(301)));
        QCOMPARE(t.staleKeyList(), QStringLiteral("a|"));
        t.markSent();
        QVERIFY(!t.sweep(at(400)));
        QVERIFY(t.sweep(at(501)));
        QCOMPARE(t.staleKeyList(), QStringLiteral("a|b|"));
        t.markSent();
        // News of "a": the page drops its flag itself along with the marker call, so does the tracker.
        t.touch(QStringLiteral("a"), at(510), true);
        QVERIFY(!t.sweep(at(520)));
        t.forget(QStringLiteral("b"));
        QVERIFY(!t.sweep(at(530)));
        QCOMPARE(t.staleKeyList(), QString());
        t.pageForgot();
        QVERIFY(t.sweep(at(540)));
    }

    // With the station's clock set: the set reaches the page in one call, only when it changed,
    // only on a page that offers the function; news and a reload are followed.
    void staleMarkersOnThePage() {
        testing::ScopedClock clock(kNoon);
        SawonListModel model;
        model.replaceAll({rider("1", "01020000001", "1", "2026-12-15 11:50:00"),
                          rider("2", "01020000002", "2", "2026-12-15 11:58:00"),
                          rider("3", "01020000003", "0", "2026-12-15 11:00:00")});
        RecordingMapPage page;
        StaleMarkers stale(model, page, 300);
        QVERIFY(stale.sweepTimer().isActive());
        stale.sweep();
        QVERIFY(page.statements.isEmpty()); // no page yet

        stale.pageLoaded(true);
        QCOMPARE(page.statements, QStringList{"setStaleMan( '01020000001|' );"});
        stale.sweep();
        QCOMPARE(page.statements.size(), 1);

        clock.set(kNoon.addSecs(181));
        stale.sweep();
        QCOMPARE(page.statements.last(), QStringLiteral("setStaleMan( '01020000001|01020000002|' );"));

        // A line about rider 1; one about a rider no longer listed.
        stale.sawonUpdated(QStringLiteral("01020000001"));
        stale.sawonUpdated(QStringLiteral("01099999999"));
        QVERIFY(!stale.tracker().isStale(QStringLiteral("01020000001")));
        stale.sweep();
        QCOMPARE(page.statements.size(), 2); // the page dropped that flag with the marker call

        // A reload: the markers go first, the set follows from the event loop.
        model.replaceAll({rider("1", "01020000001", "1", "2026-12-15 11:00:00")});
        QCOMPARE(page.statements.size(), 2);
        QTRY_COMPARE(page.statements.size(), 3);
        QCOMPARE(page.statements.last(), QStringLiteral("setStaleMan( '01020000001|' );"));

        // A page without the function is left alone.
        stale.pageLoaded(false);
        clock.set(kNoon.addSecs(3600));
        model.replaceAll({});
        stale.sweep();
        QTest::qWait(0);
        QCOMPARE(page.statements.size(), 3);
    }

    // The list shows a stale rider in grey italics and tells how long ago it was heard of; its cell stays as it was.
    void listShowsOldPositions() {
        testing::ScopedClock clock(kNoon);
        SawonListModel model;
        model.replaceAll({rider("1", "01020000001", "1", "2026-12-15 11:50:00"),
                          rider("2", "01020000002", "1", "2026-12-15 11:59:00")});
        RecordingMapPage page;
        StaleMarkers stale(model, page, 300);
        StaleLook look(stale.tracker(), SawonPhone, SawonDate);
        look.setSourceModel(&model);
        QSignalSpy repaint(&look, &QAbstractItemModel::dataChanged);
        connect(&stale, &StaleMarkers::swept, &look, &StaleLook::refresh);
        stale.sweep();
        QCOMPARE(repaint.size(), 1);

        const int oldRow = model.firstRowWithPhone(QStringLiteral("01020000001"));
        const int freshRow = model.firstRowWithPhone(QStringLiteral("01020000002"));
        QCOMPARE(look.index(oldRow, SawonDate).data().toString(), QStringLiteral("2026-12-15 11:50:00 10분 전"));
        QCOMPARE(look.index(oldRow, SawonName).data(Qt::ForegroundRole).value<QColor>(), StaleLook::staleTextColor());
        QVERIFY(look.index(oldRow, SawonName).data(Qt::FontRole).value<QFont>().italic());
        QCOMPARE(model.cell(oldRow, SawonDate), QStringLiteral("2026-12-15 11:50:00"));
        QCOMPARE(look.index(freshRow, SawonDate).data().toString(), QStringLiteral("2026-12-15 11:59:00"));
        QVERIFY(!look.index(freshRow, SawonName).data(Qt::ForegroundRole).isValid());
        QVERIFY(!look.index(freshRow, SawonName).data(Qt::FontRole).isValid());

        stale.sawonUpdated(QStringLiteral("01020000001"));
        QCOMPARE(look.index(oldRow, SawonDate).data().toString(), QStringLiteral("2026-12-15 11:50:00"));
        QVERIFY(!look.index(oldRow, SawonName).data(Qt::ForegroundRole).isValid());
        QVERIFY(!look.index(oldRow, SawonName).data(Qt::FontRole).isValid());
    }

    void pageExtrasAnswer_data() {
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<bool>("staleMan");
        QTest::addColumn<bool>("followMan");
        QTest::addColumn<bool>("mapMoved");
        QTest::newRow("all three") << QVariant(QVariantList{true, true, true}) << true << true << true;
        QTest::newRow("only the first") << QVariant(QVariantList{true, false, false}) << true << false << false;
        QTest::newRow("no answer") << QVariant() << false << false << false;
        QTest::newRow("texts are no yes") << QVariant(QVariantList{"true", "1", 1}) << false << false << false;
    }
    void pageExtrasAnswer() {
        QFETCH(QVariant, answer);
        QFETCH(bool, staleMan);
        QFETCH(bool, followMan);
        QFETCH(bool, mapMoved);
        const PageExtras e = PageExtrasFrom(answer);
        QCOMPARE(e.staleMan, staleMan);
        QCOMPARE(e.followMan, followMan);
        QCOMPARE(e.mapMoved, mapMoved);
    }
};

QTEST_GUILESS_MAIN(TestStale)
#include "test_stale.moc"
