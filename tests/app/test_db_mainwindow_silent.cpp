// The main window through a minute in which the center database accepts and then says nothing (a
// loopback proxy in front of the test run's Firebird server stops forwarding): every read and every
// retry waits on it until its deadline, on the database's own thread. The window, the map and the
// link go on meanwhile: centre requests are answered, also right behind a reload line, areas reach
// the page; once the server answers again the retry brings the connection and both lists back.
#include "app/mainu.h"
#include "app/messagebox.h"
#include "tests/support/fbtestenv.h"
#include "tests/support/signedinwindow.h"
#include "tests/support/stallproxy.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>

using namespace tarnwick;
using namespace tarnwick::testing;
using namespace tarnwick::centerdb;

class TestDbMainWindowSilent : public QObject {
    Q_OBJECT
private:
    DemoCenterRun m_center;

    // Asks for the centre; milliseconds until the reply, or -1 when none came within timeoutMs.
    qint64 centreReply(int timeoutMs) {
        QSignalSpy replied(m_center.lines.get(), &democenter::LineServer::centerReported);
        QElapsedTimer clock;
        clock.start();
        if (m_center.lines->requestCenter() != 1)
            return -1;
        if (!replied.wait(timeoutMs) && replied.isEmpty())
            return -1;
        return clock.elapsed();
    }

private slots:
    void initTestCase() {
        MessageBoxes::useTestAnswers();
        QString error;
        QVERIFY2(m_center.start(&error), qPrintable(error));
    }

    void windowGoesOnWhileTheDatabaseIsSilent() {
        testing::StallProxy proxy(quint16(m_center.db.port));
        QVERIFY(proxy.isListening());
        FbConnectParams db = m_center.db;
        db.port = proxy.port();
        SignedInWindow s(m_center, db, m_center.deploymentFor(db)); // the deadlines as deployed
        Tmainf& w = s.window();
        QVERIFY(s.signIn());
        QVERIFY(s.working());
        QTRY_COMPARE(w.pnl_server_connect->caption(), QStringLiteral("연결성공"));
        const int riders = w.sawonList().model().rowCount();
        const int shops = w.companyList().model().rowCount();
        QVERIFY(riders > 100 && shops > 100);
        QVERIFY(centreReply(5000) >= 0);

        proxy.setForwarding(false);
        proxy.resumeAfter(120000); // should the station hang on, the case ends all the same
        QList<qint64> replies;
        QElapsedTimer outage;
        outage.start();
        for (int i = 0; outage.elapsed() < 60000; ++i) {
            // Every third request right behind a reload line, whose reads wait on the silent server.
            if (i % 3 == 0)
                QCOMPARE(m_center.lines->sendLine(QStringLiteral("ZM6307|0")), 1);
            const qint64 ms = centreReply(5000);
            QVERIFY2(
                ms >= 0,
                qPrintable(
                    QStringLiteral("request %1 unanswered after %2 ms of the outage").arg(i).arg(outage.elapsed())));
            // Far below the database's deadline: no reply waited on a read.
            QVERIFY2(ms < 2000, qPrintable(QStringLiteral("request %1 answered after %2 ms").arg(i).arg(ms)));
            replies << ms;
            QTest::qWait(300);
        }
        std::sort(replies.begin(), replies.end());
        qInfo("centre replies during the silent minute: %d, median %lld ms, range %lld to %lld ms", int(replies.size()),
              replies.at(replies.size() / 2), replies.first(), replies.last());
        // The loss has been noticed and is being retried; the lists keep what they had.
        QCOMPARE(w.pnl_server_connect->caption(), QStringLiteral("연결대기"));
        QVERIFY(!w.centerDatabase().IsConnected());
        QCOMPARE(w.sawonList().model().rowCount(), riders);
        // The map still takes an area.
        const QString area = QStringLiteral("309000,552000;310000,552000;310000,553000");
        m_center.lines->sendLine(QStringLiteral("ZM6382|") + area);
        QTRY_COMPARE(pageState(*w.map_browser1).value(QStringLiteral("polygon"))[QStringLiteral("text")].toString(),
                     area);

        proxy.setForwarding(true);
        QTRY_VERIFY_WITH_TIMEOUT(w.centerDatabase().IsConnected(), 40000);
        QTRY_VERIFY_WITH_TIMEOUT(w.centerDatabase().idle(), 20000);
        QCOMPARE(w.pnl_server_connect->caption(), QStringLiteral("연결성공"));
        QCOMPARE(w.sawonList().model().rowCount(), riders);
        QCOMPARE(w.companyList().model().rowCount(), shops);
    }
};

QTEST_MAIN(TestDbMainWindowSilent)
#include "test_db_mainwindow_silent.moc"
