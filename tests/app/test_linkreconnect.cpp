// The link's "up again after a loss": told once per loss, never for the first connect, a save of the
// setup panel or a drop while nobody is signed in.
#include "common/stationfields.h"
#include "link/ipportmap.h"
#include "link/linkcontrol.h"

#include <QtTest>

using namespace tarnwick;

namespace {

// Stands in for the socket and leaves the outcome of an attempt to the test. SetConnected(true)
// changes nothing, since it only asks for a connection; the "ok" step raises up, and
// SetConnected(false) or the "lost" step lowers it.
class FakePort : public LinkPort {
public:
    bool up = false;
    void SetEOL(const QByteArray&) override {}
    void SetRemoteHost(const QString&) override {}
    void SetRemotePort(int) override {}
    void SetConnected(bool v) override {
        if (!v)
            up = false;
    }
    bool Connected() const override { return up; }
};

} // namespace

class TestLinkReconnect : public QObject {
    Q_OBJECT
private slots:
    // Steps: "start", "retry", "save" begin an attempt; "ok" and "refused" end it; "lost" and
    // "error" are the link going down; "signed out" and "close" as at the window's close.
    void reconnectedAfterALoss_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("reconnects");
        QTest::newRow("first connect") << QStringList{"start", "ok"} << 0;
        QTest::newRow("first connect after failed tries")
            << QStringList{"start", "refused", "retry", "refused", "retry", "ok"} << 0;
        QTest::newRow("server closed, back") << QStringList{"start", "ok", "lost", "retry", "ok"} << 1;
        QTest::newRow("link error, back after failed tries")
            << QStringList{"start", "ok", "error", "retry", "refused", "retry", "ok"} << 1;
        QTest::newRow("two losses") << QStringList{"start", "ok", "lost", "retry", "ok", "lost", "retry", "ok"} << 2;
        QTest::newRow("lost, back through the setup panel") << QStringList{"start", "ok", "lost", "save", "ok"} << 1;
        QTest::newRow("setup save while up") << QStringList{"start", "ok", "save", "ok"} << 0;
        // The drop comes while FLogin is "0", so it leaves nothing to report, even though the
        // retry connects again.
        QTest::newRow("drop while signed out") << QStringList{"start", "ok", "signed out", "lost", "retry", "ok"} << 0;
        // The close drops the pending loss, so the start that follows counts as a first connect.
        QTest::newRow("closed after a loss") << QStringList{"start", "ok", "lost", "close", "start", "ok"} << 0;
    }
    void reconnectedAfterALoss() {
        QFETCH(QStringList, steps);
        QFETCH(int, reconnects);
        FakePort port;
        TStationFields fields;
        fields.FLogin = QStringLiteral("1");
        fields.FTcpIp = QStringLiteral("127.0.0.1");
        fields.FTcpPort = 7077;
        // The steps change port and fields after link is built, so both are declared before it and
        // outlive it.
        LinkControl link(port, fields, LinkPanel{[] {}, [] {}, [] {}, [] { return true; }, [] {}});
        int told = 0;
        link.setReconnected([&] {
            // The port has to be up already when the callback runs. A failed QVERIFY returns from
            // the lambda only, so that call is not counted.
            QVERIFY(port.Connected());
            ++told;
        });
        // The steps call the link's handlers directly, so the test needs no real timer or socket
        // and no waiting. A misspelt step ends in QFAIL instead of being skipped.
        for (const QString& step : steps) {
            if (step == QLatin1String("start"))
                link.StartAfterSignIn();
            else if (step == QLatin1String("retry"))
                link.Timer2Timer();
            else if (step == QLatin1String("save"))
                link.SaveServer(QStringLiteral("127.0.0.1"), [](const QString&, int) { return true; });
            else if (step == QLatin1String("ok")) {
                // Raised before the handler, because the callback that may run inside it checks
                // Connected().
                port.up = true;
                link.IPPort_MapConnected(0, QString());
            } else if (step == QLatin1String("refused"))
                link.IPPort_MapConnected(LineClient::kTimedOut, QString());
            else if (step == QLatin1String("lost")) {
                port.up = false;
                link.IPPort_MapDisconnected(0, QString());
            } else if (step == QLatin1String("error"))
                link.IPPort_MapError(1, QString());
            else if (step == QLatin1String("signed out"))
                fields.FLogin = QStringLiteral("0");
            else if (step == QLatin1String("close"))
                link.CloseLink();
            else
                QFAIL(qPrintable(step));
        }
        // For "two losses" the count is 0 after the first "ok", 1 after the second and 2 after the
        // third.
        QCOMPARE(told, reconnects);
    }
};

// No widgets are used, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestLinkReconnect)
#include "test_linkreconnect.moc"
