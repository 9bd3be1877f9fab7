// The station's session without a window: what it asks of the view, the close decisions and the
// swallowed failures' trace. No database server runs here, so every connect fails.
#include "common/codepage.h"
#include "common/guard.h"
#include "common/stationfields.h"
#include "link/ipportmap.h"
#include "map/recordingmappage.h"
#include "settings/deployment.h"
#include "settings/dmu.h"
#include "settings/setuprows.h"
#include "station/stationsession.h"
#include "tests/support/ports.h"
#include "tests/support/scopedclock.h"

#include <QTemporaryDir>
#include <QtTest>

#include <stdexcept>

using namespace tarnwick;
using namespace tarnwick::testing;

namespace {

struct RecordingView : StationView {
    QStringList calls;
    void showLinkWaiting() override { calls << "showLinkWaiting"; }
    void showLinkConnected() override { calls << "showLinkConnected"; }
    void tickViewSwitches() override { calls << "tickViewSwitches"; }
    void navigateMap(const QString& x, const QString& y) override { calls << "navigateMap " + x + ' ' + y; }
    void armDatabaseRetry() override { calls << "armDatabaseRetry"; }
    void armLinkRetry() override { calls << "armLinkRetry"; }
    void hideServerSetup() override { calls << "hideServerSetup"; }
    void closeWindow() override { calls << "closeWindow"; }
};

struct Session {
    QTemporaryDir dir;
    CodePage codePage{"CP949"};
    TStationFields fields;
    Tdmf dm{dir.path(), fields, codePage, TdmfSeams{[] { return QStringList{"10.0.0.1"}; }, {}}};
    DeploymentSettings deployment;
    RecordingMapPage page;
    LineClient link;
    RecordingView view;
    StationSession session{fields, deployment, page, link, view};

    Session() {
        session.setDataModule(&dm);
        page.center = {QStringLiteral("309950"), QStringLiteral("552099")};
    }
    void signIn() {
        fields.FLogin = QStringLiteral("1");
        fields.FDbIp = QStringLiteral("127.0.0.1");
        fields.FDbPort = testing::freePort();
        fields.FMapX = QStringLiteral("309947");
        fields.FMapY = QStringLiteral("552096");
    }
};

} // namespace

class TestStationSession : public QObject {
    Q_OBJECT
private slots:
    // The status bar learns of a complete line from the dispatcher's reading of it, once.
    void statusLearnsOfEachCompleteLine() {
        Session s;
        s.session.lineIn(QStringLiteral("ZM5506|309950|552099"), false);
        QCOMPARE(s.session.status().linesPerMinute(), 0);
        s.session.lineIn(QStringLiteral("ZM5506|309950|552099"), true);
        QCOMPARE(s.session.status().linesPerMinute(), 1);
        QCOMPARE(s.session.status().texts()[StationStatus::EventPanel], QStringLiteral("센터 요청: 지도 이동"));
    }

    void failedSignInClosesTheWindow() {
        Session s;
        s.fields.FLogin = QStringLiteral("0");
        s.session.startWork();
        QCOMPARE(s.view.calls, QStringList{"closeWindow"});
    }

    void workStartsWithTheDatabaseAway() {
        Session s;
        s.signIn();
        s.session.startWork();
        // The map opens at the stored centre; the database retry is armed once the connect has
        // failed on the database thread; the lists wait for it.
        QCOMPARE(s.view.calls, QStringList{"navigateMap 309947 552096"});
        QTRY_VERIFY(s.session.centerDatabase().idle());
        QCOMPARE(s.view.calls.mid(0, 2), (QStringList{"navigateMap 309947 552096", "armDatabaseRetry"}));
        QVERIFY(s.session.FGeoKatecToWgs && s.session.FGeoWgsToKatec);
        QVERIFY(s.page.statements.isEmpty());

        // The retry finds it still away and arms itself again.
        s.view.calls.clear();
        s.session.retryDatabase();
        QTRY_VERIFY(s.session.centerDatabase().idle());
        QCOMPARE(s.view.calls, QStringList{"armDatabaseRetry"});

        // A link back after a loss reads nothing while the database is away.
        s.session.linkReconnected();
        QVERIFY(s.page.statements.isEmpty());

        s.session.closeDown();
        QCOMPARE(s.fields.FLogin, QStringLiteral("0"));
        QVERIFY(!s.session.FGeoKatecToWgs);
    }

    // The feed watch hears of the database that cannot be reached and of the link's failures; its
    // failed retries keep the loss's start; signing out ends it.
    void feedLossesReachTheWatch_data() {
        QTest::addColumn<bool>("database");
        QTest::newRow("database away at the work start") << true;
        QTest::newRow("link attempt failed") << false;
    }
    void feedLossesReachTheWatch() {
        QFETCH(bool, database);
        testing::ScopedClock clock(QDateTime(QDate(2024, 3, 1), QTime(14, 3, 0)));
        Session s;
        s.signIn();
        if (database)
            s.session.retryDatabase();
        else
            s.session.linkError(10061, QStringLiteral("refused"));
        QTRY_VERIFY(s.session.centerDatabase().idle());
        clock.advance(30);
        if (database)
            s.session.retryDatabase();
        else
            s.session.linkDisconnected(0, QString());
        QTRY_VERIFY(s.session.centerDatabase().idle());
        QCOMPARE(s.session.feedWatch().poll().minutesAway, 0);
        clock.advance(30);
        QCOMPARE(s.session.feedWatch().poll().minutesAway, 1);
        s.session.closeDown();
        QCOMPARE(s.session.feedWatch().poll().minutesAway, 0);
    }

    // A link up that brings nothing: after feed_quiet_seconds its panel says so, nothing is
    // reconnected, and the next whole line clears it.
    void quietFeedToldUntilTheNextLine() {
        testing::ScopedClock clock(QDateTime(QDate(2024, 3, 1), QTime(14, 3, 0)));
        Session s;
        s.signIn();
        s.session.linkConnected(0, QStringLiteral("connected"));
        const auto linkPanel = [&s] {
            return s.session.status().texts(s.session.feedWatch().minutesQuiet())[StationStatus::LinkPanel];
        };
        clock.advance(179);
        QCOMPARE(linkPanel(), QStringLiteral("연결 2분"));
        clock.advance(1);
        QCOMPARE(linkPanel(), QStringLiteral("조용함 3분"));
        QCOMPARE(s.session.feedWatch().poll().minutesQuiet, 3);
        s.session.lineIn(QStringLiteral("ZM6382|1,2"), false); // a piece is no line
        QCOMPARE(linkPanel(), QStringLiteral("조용함 3분"));
        s.session.lineIn(QStringLiteral("ZM6383"), true);
        QCOMPARE(linkPanel(), QStringLiteral("연결 3분"));
        QCOMPARE(s.session.feedWatch().poll().minutesQuiet, 0);
        QVERIFY(!s.view.calls.contains("armLinkRetry"));
    }

    void linesReachTheDispatcherAndTheStatus() {
        Session s;
        s.signIn();
        s.session.lineIn(QStringLiteral("ZM6383"), true);
        s.session.lineIn(QStringLiteral("ZM6382|1,2"), false); // no line yet
        QCOMPARE(s.page.statements, QStringList{"removePolygon();"});
    }

    // The link is read while neither the page nor the lines waiting behind a page read hold it back;
    // either alone stops it, and it reads on only once both have let go.
    void pageAndDispatcherHoldTheLink() {
        Session s;
        s.signIn();
        QVERIFY(s.page.backPressure);
        LinkDispatcher::Limits limits;
        limits.maxQueuedLines = 2;
        s.session.dispatcher().setLimits(limits);
        s.page.deferReads = true;
        s.page.backPressure(true);
        QVERIFY(s.link.readingPaused());
        s.session.lineIn(QStringLiteral("ZM6381"), true); // waits for the page
        s.session.lineIn(QStringLiteral("ZM6383"), true);
        s.session.lineIn(QStringLiteral("ZM6383"), true);
        QVERIFY(s.session.dispatcher().readingPaused());
        s.page.backPressure(false);
        QVERIFY(s.link.readingPaused()); // the dispatcher still holds it
        s.page.backPressure(true);
        s.page.completeRead();
        QVERIFY(!s.session.dispatcher().readingPaused());
        QVERIFY(s.link.readingPaused()); // the page still holds it
        s.page.backPressure(false);
        QVERIFY(!s.link.readingPaused());
    }

    // The page outlives the session: its hook goes with the session.
    void pageHookEndsWithTheSession() {
        Session s;
        RecordingMapPage page;
        {
            StationSession other(s.fields, s.deployment, page, s.link, s.view);
            QVERIFY(page.backPressure);
        }
        QVERIFY(!page.backPressure);
    }

    // What a close request gets, through a confirmed close and one abandoned.
    void closeDecisions() {
        Session s;
        QCOMPARE(s.session.closeQuery(), StationSession::CloseStep::Close); // not signed in
        s.signIn();
        QCOMPARE(s.session.closeQuery(), StationSession::CloseStep::Ask);

        s.page.deferReads = true;
        int closedAgain = 0;
        s.session.closeConfirmed([&] { ++closedAgain; });
        QVERIFY(s.session.closing());
        QCOMPARE(s.session.closeQuery(), StationSession::CloseStep::Refuse);
        s.page.completeRead();
        QCOMPARE(closedAgain, 1);
        QCOMPARE(s.session.closeQuery(), StationSession::CloseStep::Close);
        const std::optional<MapCenterRow> row = ReadMapCenterRow(s.dm, QStringLiteral("test:"));
        QVERIFY(row);
        QCOMPARE((QStringList{row->x, row->y}), (QStringList{"309950", "552099"}));

        s.session.closeAbandoned();
        QCOMPARE(s.session.closeQuery(), StationSession::CloseStep::Ask);
    }

    // A close without the question stores the centre and finishes once, whichever way it ends.
    void closeWithoutAsking_data() {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("pageAnswers");
        QTest::addColumn<bool>("secondSignal");
        QTest::addColumn<QString>("storedX");
        QTest::newRow("page answers") << true << true << false << "309950";
        QTest::newRow("page silent, the deadline ends it") << true << false << false << "";
        QTest::newRow("a second signal ends it at once") << true << false << true << "";
        QTest::newRow("not signed in: at once") << false << false << false << "";
    }
    void closeWithoutAsking() {
        QFETCH(bool, signedIn);
        QFETCH(bool, pageAnswers);
        QFETCH(bool, secondSignal);
        QFETCH(QString, storedX);
        Session s;
        if (signedIn)
            s.signIn();
        s.page.deferReads = true;
        int finished = 0;
        s.session.closeWithoutAsking([&] { ++finished; });
        if (secondSignal)
            s.session.closeWithoutAsking([&] { ++finished; });
        if (pageAnswers)
            s.page.completeRead();
        if (signedIn && !pageAnswers && !secondSignal) {
            QCOMPARE(finished, 0);
            QTRY_COMPARE_WITH_TIMEOUT(finished, 1, StationSession::kUnaskedCloseMs + 2000);
        }
        QCOMPARE(finished, 1);
        QCOMPARE(ReadMapCenterRow(s.dm, QStringLiteral("test:")).value_or(MapCenterRow{}).x, storedX);
        // A late answer finishes nothing a second time.
        if (!s.page.pendingReads.isEmpty())
            s.page.completeRead();
        QCOMPARE(finished, 1);
    }

    // A handler's swallowed failure leaves a line with the handler's name and the failure.
    void guardedFailuresLeaveATrace() {
        QTest::ignoreMessage(QtWarningMsg, "Timer3Timer: database gone");
        Guarded("Timer3Timer", [] { throw std::runtime_error("database gone"); });
        QTest::ignoreMessage(QtWarningMsg, "IPPort_MapDataIn: failed");
        Guarded("IPPort_MapDataIn", [] { throw 42; });
        bool ran = false;
        Guarded("FormShow", [&] { ran = true; });
        QVERIFY(ran);
    }
};

QTEST_GUILESS_MAIN(TestStationSession)
#include "test_stationsession.moc"
