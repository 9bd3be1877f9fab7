// When a lost feed asks for the operator's attention and what the window title then says, on a
// clock the test sets.
#include "station/feedwatch.h"
#include "tests/support/scopedclock.h"

#include <QtTest>

#include <optional>

using namespace tarnwick;

namespace {

const QDateTime kStart(QDate(2024, 3, 1), QTime(14, 3, 0));
const QString kCaption = QStringLiteral("Tarnwick 1.0.0.0");

} // namespace

class TestFeedWatch : public QObject {
    Q_OBJECT

    std::optional<testing::ScopedClock> m_clock;
    void at(qint64 seconds) { m_clock->set(kStart.addSecs(seconds)); }

private slots:
    void init() { m_clock.emplace(kStart); }
    void cleanup() { m_clock.reset(); }

    // One part away for a while, asked once: nothing before the setting, then the whole minutes
    // (at least one) and the request for attention.
    void oneLossAgainstTheSetting_data() {
        QTest::addColumn<bool>("database");
        QTest::addColumn<int>("setting");
        QTest::addColumn<int>("away");
        QTest::addColumn<int>("minutes");
        QTest::newRow("link, a second short") << false << 60 << 59 << 0;
        QTest::newRow("link, at the setting") << false << 60 << 60 << 1;
        QTest::newRow("database, a second short") << true << 60 << 59 << 0;
        QTest::newRow("database, at the setting") << true << 60 << 60 << 1;
        QTest::newRow("just short of two minutes") << false << 60 << 119 << 1;
        QTest::newRow("two minutes") << false << 60 << 120 << 2;
        QTest::newRow("a short setting still says one minute") << false << 10 << 10 << 1;
        QTest::newRow("a long setting, a second short") << true << 300 << 299 << 0;
        QTest::newRow("a long setting reached") << true << 300 << 300 << 5;
        QTest::newRow("never, an hour away") << false << 0 << 3600 << 0;
        QTest::newRow("never, database a day away") << true << 0 << 86400 << 0;
    }
    void oneLossAgainstTheSetting() {
        QFETCH(bool, database);
        QFETCH(int, setting);
        QFETCH(int, away);
        QFETCH(int, minutes);
        FeedWatch watch(setting);
        if (database)
            watch.databaseLost();
        else
            watch.linkDown();
        at(away);
        const FeedWatch::Notice notice = watch.poll();
        QCOMPARE(notice.minutesAway, minutes);
        QCOMPARE(notice.askAttention, minutes > 0);
        QCOMPARE(FeedWatch::title(kCaption, notice),
                 minutes > 0 ? kCaption + QStringLiteral(" — 연결 끊김 %1분").arg(minutes) : kCaption);
    }

    // A loss told on every tick: attention asked once, the minutes growing, failed retries that
    // report it again keeping its start; back, the title is the caption again, and the next loss
    // asks again.
    void lossOverTime() {
        FeedWatch watch(60);
        watch.linkDown();
        at(30);
        watch.linkDown();
        QCOMPARE(watch.poll().minutesAway, 0);
        at(60);
        FeedWatch::Notice notice = watch.poll();
        QCOMPARE(notice.minutesAway, 1);
        QVERIFY(notice.askAttention);
        at(61);
        notice = watch.poll();
        QCOMPARE(notice.minutesAway, 1);
        QVERIFY(!notice.askAttention);
        at(185);
        notice = watch.poll();
        QCOMPARE(notice.minutesAway, 3);
        QVERIFY(!notice.askAttention);
        QCOMPARE(FeedWatch::title(kCaption, notice), kCaption + QStringLiteral(" — 연결 끊김 3분"));

        watch.linkUp();
        notice = watch.poll();
        QCOMPARE(notice.minutesAway, 0);
        QVERIFY(!notice.askAttention);
        QCOMPARE(FeedWatch::title(kCaption, notice), kCaption);

        at(200);
        watch.linkDown();
        at(259);
        QCOMPARE(watch.poll().minutesAway, 0);
        at(260);
        notice = watch.poll();
        QCOMPARE(notice.minutesAway, 1);
        QVERIFY(notice.askAttention);
    }

    // The feed is away while either part is: the link back with the database still away keeps the
    // loss from its start; only both back end it. Signing out ends it too.
    void eitherPartKeepsTheFeedAway_data() {
        QTest::addColumn<bool>("signOut");
        QTest::newRow("both come back") << false;
        QTest::newRow("signed out") << true;
    }
    void eitherPartKeepsTheFeedAway() {
        QFETCH(bool, signOut);
        FeedWatch watch(60);
        watch.linkDown();
        at(30);
        watch.databaseLost();
        at(40);
        watch.linkUp();
        at(60);
        QCOMPARE(watch.poll().minutesAway, 1);
        if (signOut)
            watch.stop();
        else
            watch.databaseConnected();
        QCOMPARE(watch.poll().minutesAway, 0);
        at(600);
        QCOMPARE(watch.poll().minutesAway, 0);
    }

    // A link up without a line: nothing before the setting, then the whole minutes (at least one);
    // quiet counts from the connect or the last line, whichever is later.
    void quietAgainstTheSetting_data() {
        QTest::addColumn<int>("setting");
        QTest::addColumn<int>("lineAt"); // -1: no line since the connect at 0
        QTest::addColumn<int>("now");
        QTest::addColumn<int>("minutes");
        QTest::newRow("no line, a second short") << 180 << -1 << 179 << 0;
        QTest::newRow("no line, at the setting") << 180 << -1 << 180 << 3;
        QTest::newRow("a line, a second short") << 180 << 100 << 279 << 0;
        QTest::newRow("a line, at the setting") << 180 << 100 << 280 << 3;
        QTest::newRow("a short setting still says one minute") << 30 << -1 << 30 << 1;
        QTest::newRow("an hour quiet") << 180 << -1 << 3600 << 60;
        QTest::newRow("never") << 0 << -1 << 86400 << 0;
    }
    void quietAgainstTheSetting() {
        QFETCH(int, setting);
        QFETCH(int, lineAt);
        QFETCH(int, now);
        QFETCH(int, minutes);
        FeedWatch watch(60, setting);
        watch.linkUp();
        if (lineAt >= 0) {
            at(lineAt);
            watch.lineIn();
        }
        at(now);
        QCOMPARE(watch.minutesQuiet(), minutes);
        const FeedWatch::Notice notice = watch.poll();
        QCOMPARE(notice.minutesQuiet, minutes);
        QCOMPARE(notice.minutesAway, 0);
        QVERIFY(!notice.askAttention); // quiet is told, never flashed
        QCOMPARE(FeedWatch::title(kCaption, notice),
                 minutes > 0 ? kCaption + QStringLiteral(" — 조용함 %1분").arg(minutes) : kCaption);
    }

    // Quiet only while the link is up: the next line ends it, a link that goes down is away rather
    // than quiet (the title says so), and one that comes back counts afresh; nothing before the
    // first connect or after signing out.
    void quietOnlyWhileUp() {
        FeedWatch watch(60, 180);
        at(500);
        QCOMPARE(watch.minutesQuiet(), 0);
        watch.linkUp();
        at(700);
        QCOMPARE(watch.minutesQuiet(), 3);
        watch.lineIn();
        QCOMPARE(watch.minutesQuiet(), 0);
        at(880);
        QCOMPARE(watch.minutesQuiet(), 3);
        // A repeated report of the connect does not restart the count.
        watch.linkUp();
        QCOMPARE(watch.minutesQuiet(), 3);

        watch.linkDown();
        QCOMPARE(watch.minutesQuiet(), 0);
        at(1000);
        FeedWatch::Notice notice = watch.poll();
        QCOMPARE(notice.minutesQuiet, 0);
        QCOMPARE(FeedWatch::title(kCaption, notice), kCaption + QStringLiteral(" — 연결 끊김 2분"));
        watch.linkUp();
        at(1179);
        QCOMPARE(watch.minutesQuiet(), 0);
        at(1180);
        QCOMPARE(watch.minutesQuiet(), 3);

        // The database away while the link is up and quiet: the title tells the loss.
        watch.databaseLost();
        at(1240);
        notice = watch.poll();
        QCOMPARE(notice.minutesQuiet, 4);
        QCOMPARE(FeedWatch::title(kCaption, notice), kCaption + QStringLiteral(" — 연결 끊김 1분"));

        watch.stop();
        QCOMPARE(watch.minutesQuiet(), 0);
    }
};

QTEST_GUILESS_MAIN(TestFeedWatch)
#include "test_feedwatch.moc"
