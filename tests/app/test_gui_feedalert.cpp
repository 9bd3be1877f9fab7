// The window asking for attention when its feed has been lost for longer than the deployment
// allows, on a clock the test sets: the title tells for how long, and both clear once it is back.
#include "app/mainu.h"
#include "app/messagebox.h"
#include "settings/deployment.h"
#include "tests/support/scopedclock.h"
#include "tests/support/stationrun.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

using namespace tarnwick;
using namespace tarnwick::testing;

namespace {

const QDateTime kStart(QDate(2024, 3, 1), QTime(14, 3, 0));

} // namespace

class TestFeedAlert : public QObject {
    Q_OBJECT

    std::optional<testing::ScopedClock> m_clock;

private slots:
    void initTestCase() { MessageBoxes::useTestAnswers(); }
    void init() { m_clock.emplace(kStart); }
    void cleanup() { m_clock.reset(); }

    void lostFeedAsksForAttention_data() {
        QTest::addColumn<bool>("database");
        QTest::addColumn<int>("setting");
        QTest::newRow("link lost") << false << 60;
        QTest::newRow("database lost") << true << 60;
        QTest::newRow("link lost, never told") << false << 0;
    }
    void lostFeedAsksForAttention() {
        QFETCH(bool, database);
        QFETCH(int, setting);
        DeploymentSettings deployment;
        deployment.feedAlertSeconds = setting;
        QTemporaryDir dir;
        Station s(deployment, dir.path());
        Tmainf& w = *s.mainf;
        int asked = 0;
        w.askAttention = [&asked] { ++asked; };
        const QString caption = w.windowTitle();
        w.FLogin = QStringLiteral("1");
        w.FDbIp = QStringLiteral("127.0.0.1");
        w.FDbPort = testing::freePort();

        // The database retry that finds no server, or the link's failed attempt.
        if (database)
            w.Timer3Timer();
        else
            w.IPPort_MapError(10061, QStringLiteral("refused"));
        QTRY_VERIFY(w.centerDatabase().idle());
        QSignalSpy ticks(&w.StatusTimer, &QTimer::timeout);
        m_clock->set(kStart.addSecs(59));
        QTRY_VERIFY(ticks.count() >= 2);
        QCOMPARE(w.windowTitle(), caption);
        QCOMPARE(asked, 0);

        m_clock->set(kStart.addSecs(60));
        if (setting == 0) {
            m_clock->set(kStart.addSecs(3600));
            ticks.clear();
            QTRY_VERIFY(ticks.count() >= 2);
            QCOMPARE(w.windowTitle(), caption);
            QCOMPARE(asked, 0);
            return;
        }
        QTRY_COMPARE(w.windowTitle(), caption + QStringLiteral(" — 연결 끊김 1분"));
        QCOMPARE(asked, 1);
        m_clock->set(kStart.addSecs(185));
        QTRY_COMPARE(w.windowTitle(), caption + QStringLiteral(" — 연결 끊김 3분"));
        QCOMPARE(asked, 1);

        // The link back (no database server runs here to come back): the caption alone again.
        if (database)
            return;
        w.IPPort_MapConnected(0, QStringLiteral("connected"));
        QTRY_COMPARE(w.windowTitle(), caption);
        QCOMPARE(asked, 1);
    }
};

QTEST_MAIN(TestFeedAlert)
#include "test_gui_feedalert.moc"
