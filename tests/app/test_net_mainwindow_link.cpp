// The main window's center link against the demo center's line server: the link start after the
// sign-in, the reconnect, and the server setup panel.
#include "app/advalert.h"
#include "app/mainu.h"
#include "app/messagebox.h"
#include "link/linkcontrol.h"
#include "settings/setupquery.h"
#include "settings/setuprows.h"
#include "tests/support/stationrun.h"
#include "tools/democenter/lineserver.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace tarnwick;
using namespace tarnwick::testing;

namespace {

const QString kWaiting = QStringLiteral("연결대기");

std::unique_ptr<democenter::LineServer> startLineServer(quint16 port = 0) {
    democenter::LineServerOptions o;
    o.port = port;
    o.controlPort = -1;
    o.scenarioRate = 0;
    auto server = std::make_unique<democenter::LineServer>(o);
    server->start();
    return server;
}

// VAL1 and INT1 of the settings row "tcp", or nothing when it is missing.
QVariantList tcpRow(Tdmf& dm) {
    const std::optional<ServerRow> row = ReadServerRow(dm, QStringLiteral("test:"));
    if (!row)
        return {};
    return {row->host, row->port};
}

QByteArray logText(const QString& folder) {
    QFile f(folder + QStringLiteral("/Info.log"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Opens the setup panel with its button, types the entry and saves it with the panel's button.
void saveServerEntry(Tmainf& w, const QString& entry) {
    if (!w.pnl_server_setup->isVisible())
        QTest::mouseClick(w.btn_server_setup, Qt::LeftButton);
    w.edt_server->clear();
    QTest::keyClicks(w.edt_server, entry);
    QTest::mouseClick(w.btn_server_setup_save, Qt::LeftButton);
}

} // namespace

class TestMainWindowLink : public QObject {
    Q_OBJECT
private:
    DeploymentSettings m_deployment;

    // A station signed in with the line server at 127.0.0.1:port and no database; the link is up.
    bool signInLinked(Station& s, quint16 port) {
        s.mainf->FTcpIp = QStringLiteral("127.0.0.1");
        s.mainf->FTcpPort = port;
        s.signInAs(QStringLiteral("127.0.0.1"));
        s.mainf->show();
        return QTest::qWaitFor([&] { return s.signIns == 1 && s.mainf->IPPort_Map->Connected(); }, 10000);
    }

private slots:
    void initTestCase() {
        MessageBoxes::useTestAnswers();
        // No map page here: the page's host refuses at once.
        m_deployment.webHost = QStringLiteral("https://127.0.0.1:%1").arg(testing::freePort());
    }

    void init() { MessageBoxes::takeAsked(); }

    // The link comes up after the sign-in; without the database the panel keeps its waiting look.
    // A line server that goes away is retried quietly until it is back.
    void lostLinkIsRetriedQuietly() {
        auto server = startLineServer();
        const quint16 port = server->port();
        QTemporaryDir dir;
        Station s(m_deployment, dir.path());
        Tmainf& w = *s.mainf;
        w.Timer2.setInterval(50);
        QVERIFY(signInLinked(s, port));
        QTRY_COMPARE(server->clientCount(), 1);
        QVERIFY(w.Timer3.isActive()); // the database retry, not the link's
        QVERIFY(!w.Timer2.isActive());
        QCOMPARE(w.pnl_server_connect->caption(), kWaiting);

        QSignalSpy lost(w.IPPort_Map, &LineClient::disconnected);
        QCOMPARE(server->dropAll(), 1);
        QVERIFY(lost.wait(5000));
        QVERIFY(w.Timer2.isActive());
        QCOMPARE(w.pnl_server_connect->caption(), kWaiting);
        QCOMPARE(w.pnl_server_connect->background(), QColor(0xFF, 0x00, 0x00));
        // The retry finds the server at once, as it still listens.
        QTRY_COMPARE(server->clientCount(), 1);
        QTRY_VERIFY(w.IPPort_Map->Connected());

        // Gone for a while: refused attempts keep Timer2 going, and the link returns with the server.
        QSignalSpy attempts(w.IPPort_Map, &LineClient::connected);
        server.reset();
        QTRY_VERIFY(attempts.size() >= 3);
        QVERIFY(!w.IPPort_Map->Connected());
        server = startLineServer(port);
        QTRY_COMPARE_WITH_TIMEOUT(server->clientCount(), 1, 10000);
        QTRY_VERIFY(w.IPPort_Map->Connected());
        QVERIFY(MessageBoxes::takeAsked().isEmpty());
        QVERIFY(w.AdvAlert->messages().isEmpty());

        // Closing the window drops the link without counting it as lost.
        MessageBoxes::setNextAnswer(QMessageBox::Yes);
        w.close();
        QTRY_VERIFY(!w.isVisible());
        QTRY_COMPARE(server->clientCount(), 0);
        QVERIFY(!w.Timer2.isActive());
    }

    // The setup panel opens under its button, inside the window, with the current address.
    void setupPanelOpensWithAddress() {
        QTemporaryDir dir;
        Station s(m_deployment, dir.path());
        Tmainf& w = *s.mainf;
        w.show();
        w.FTcpIp = QStringLiteral("10.1.2.3");
        QTest::mouseClick(w.btn_server_setup, Qt::LeftButton);
        QVERIFY(w.pnl_server_setup->isVisible());
        QCOMPARE(w.edt_server->text(), QStringLiteral("10.1.2.3"));
        const auto underTheButton = [&w] {
            return w.pnl_server_setup->geometry().left() == w.Panel1->mapTo(&w, QPoint(0, 0)).x() + 5 &&
                   w.pnl_server_setup->geometry().top() == 42 && w.rect().contains(w.pnl_server_setup->geometry());
        };
        QVERIFY(underTheButton());
        QTest::mouseClick(w.btn_server_setup, Qt::LeftButton);
        QVERIFY(!w.pnl_server_setup->isVisible());
        // A wider window moves the button; the panel opens under it again.
        w.resize(w.width() + 200, w.height());
        QTest::mouseClick(w.btn_server_setup, Qt::LeftButton);
        QVERIFY(underTheButton());
        w.edt_server->setText(QStringLiteral("10.9.9.9"));
        QTest::mouseClick(w.btn_server_setup_close, Qt::LeftButton);
        QVERIFY(!w.pnl_server_setup->isVisible());
        QCOMPARE(w.FTcpIp, QStringLiteral("10.1.2.3"));
    }

    void setupPanelSave_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("host"); // empty: refused
        QTest::newRow("three characters refused") << "abc" << QString();
        QTest::newRow("three characters between blanks refused") << "  abc \t" << QString();
        QTest::newRow("four characters stored") << "abcd"
                                                << "abcd";
        QTest::newRow("blanks trimmed") << "  127.0.0.9 "
                                        << "127.0.0.9";
    }
    void setupPanelSave() {
        QFETCH(QString, entry);
        QFETCH(QString, host);
        QTemporaryDir dir;
        Station s(m_deployment, dir.path());
        Tmainf& w = *s.mainf;
        w.show();
        const QString oldHost = w.FTcpIp;
        const QVariantList oldRow = tcpRow(*s.dmf);
        saveServerEntry(w, entry);
        if (host.isEmpty()) {
            QCOMPARE(w.AdvAlert->lastMessageHtml(),
                     AlertHtml(QStringLiteral("서버설정"), QStringLiteral("서버정보를 입력하세요.")));
            QVERIFY(w.pnl_server_setup->isVisible());
            QCOMPARE(w.FTcpIp, oldHost);
            QCOMPARE(tcpRow(*s.dmf), oldRow);
            QVERIFY(!w.IPPort_Map->connecting());
            return;
        }
        QVERIFY(w.AdvAlert->messages().isEmpty());
        QVERIFY(!w.pnl_server_setup->isVisible());
        QCOMPARE(w.FTcpIp, host);
        QCOMPARE(w.FTcpPort, 7077);
        QCOMPARE(tcpRow(*s.dmf), (QVariantList{host, qint64(7077)}));
        // Connected at once, to the new address.
        QCOMPARE(w.IPPort_Map->RemoteHost(), host);
        QCOMPARE(w.IPPort_Map->RemotePort(), 7077);
        QVERIFY(w.IPPort_Map->connecting() || w.IPPort_Map->Connected());
    }

    // Saving while the link is up closes it and connects to the new server, without a lost link.
    void saveWhileConnectedSwitchesServers() {
        QTcpServer next;
        if (!next.listen(QHostAddress(QStringLiteral("127.0.0.2")), 7077))
            QSKIP("127.0.0.2:7077 is not free here");
        auto server = startLineServer();
        QTemporaryDir dir;
        Station s(m_deployment, dir.path());
        Tmainf& w = *s.mainf;
        QVERIFY(signInLinked(s, server->port()));
        QTRY_COMPARE(server->clientCount(), 1);
        QSignalSpy accepted(&next, &QTcpServer::newConnection);
        saveServerEntry(w, QStringLiteral("127.0.0.2"));
        QTRY_COMPARE(server->clientCount(), 0);
        QVERIFY(accepted.size() == 1 || accepted.wait(5000));
        QTRY_VERIFY(w.IPPort_Map->Connected());
        QCOMPARE(w.IPPort_Map->RemoteHost(), QStringLiteral("127.0.0.2"));
        QVERIFY(!w.Timer2.isActive());
        QCOMPARE(w.pnl_server_connect->caption(), kWaiting);
    }

    // A store that fails says so, keeps the panel open and the link as it was; the new address
    // stays in memory only.
    void storeFailureAlerts() {
        auto server = startLineServer();
        QTemporaryDir dir;
        Station s(m_deployment, dir.path());
        Tmainf& w = *s.mainf;
        QVERIFY(signInLinked(s, server->port()));
        TSetupQuery drop(*s.dmf);
        drop.run(QStringLiteral("DROP TABLE SETUP;"), {});
        saveServerEntry(w, QStringLiteral("127.0.0.5"));
        QCOMPARE(w.AdvAlert->lastMessageHtml(),
                 AlertHtml(QStringLiteral("서버설정"), QStringLiteral("설정할 수 없습니다.")));
        QVERIFY(w.pnl_server_setup->isVisible());
        QCOMPARE(w.FTcpIp, QStringLiteral("127.0.0.5"));
        QCOMPARE(w.FTcpPort, 7077);
        QVERIFY(w.IPPort_Map->Connected());
        QCOMPARE(w.IPPort_Map->RemoteHost(), QStringLiteral("127.0.0.1"));
        QCOMPARE(server->clientCount(), 1);
        QVERIFY(logText(dir.path()).contains("btn_server_setup_saveClick: DELETE FROM SETUP"));
    }

    // An address of 4 characters is connected when saved but not at the next start.
    void storedShortAddressIsNotStarted() {
        QTemporaryDir dir;
        {
            Station s(m_deployment, dir.path());
            s.mainf->show();
            saveServerEntry(*s.mainf, QStringLiteral("abcd"));
            QCOMPARE(s.mainf->IPPort_Map->RemoteHost(), QStringLiteral("abcd"));
        }
        Station s(m_deployment, dir.path());
        Tmainf& w = *s.mainf;
        QCOMPARE(w.FTcpIp, QStringLiteral("abcd"));
        QCOMPARE(w.FTcpPort, 7077);
        s.signInAs(QStringLiteral("127.0.0.1"));
        w.show();
        QTRY_COMPARE(s.signIns, 1);
        QCOMPARE(w.FLogin, QStringLiteral("1"));
        QVERIFY(w.session().FGeoKatecToWgs); // the work did start
        QVERIFY(!w.IPPort_Map->connecting() && !w.IPPort_Map->Connected());
        QCOMPARE(w.IPPort_Map->RemoteHost(), QString());
        QVERIFY(!w.Timer2.isActive());
    }
};

QTEST_MAIN(TestMainWindowLink)
#include "test_net_mainwindow_link.moc"
