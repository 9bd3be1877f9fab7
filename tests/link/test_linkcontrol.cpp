/*
 * Checks when LinkControl opens, closes and retries the server link, and what it tells the window.
 * A fake port and a set of panel callbacks write down each request as text, so a test compares
 * whole sequences, including their order. The tests play the network themselves: they set the
 * port's state and then call the IPPort_Map handlers with a result. LinkControl reads and writes
 * the station fields it shares with the fixture, so a test can change the login or the address
 * between calls.
 */
#include "linkcontrol.h"

#include "ipportmap.h"
#include "stationfields.h"

#include <QtTest>

using namespace tarnwick;

namespace {

// The link as a list of what was asked of it.
class FakePort : public LinkPort {
public:
    QStringList calls;
    // What Connected() reports. Opening does not set it; a test does so when it wants the attempt
    // to have succeeded, just before it calls IPPort_MapConnected.
    bool up = false;
    // Percent encoding makes the line feed readable in the list, as %0A.
    void SetEOL(const QByteArray& t) override { calls.append("EOL " + QString::fromLatin1(t.toPercentEncoding())); }
    void SetRemoteHost(const QString& h) override { calls.append("host " + h); }
    void SetRemotePort(int p) override { calls.append("port " + QString::number(p)); }
    // Closing takes effect at once, while opening is only noted, like a connection attempt whose
    // result comes later.
    void SetConnected(bool v) override {
        calls.append(v ? "open" : "close");
        if (!v)
            up = false;
    }
    bool Connected() const override { return up; }
};

// A signed-in station with a server address and a working database. The callbacks capture this, so
// a Fixture must stay where it was built and must not be copied.
struct Fixture {
    FakePort port;
    TStationFields fields;
    QStringList panel; // what the window was told
    bool database = true;
    // link comes last because it is built from port and fields, and its callbacks use panel and
    // database. The callbacks are told apart by position only, so swapping two of the same type
    // would compile and mix up the recorded words.
    LinkControl link{port, fields,
                     LinkPanel{[this] { panel.append("arm Timer2"); }, [this] { panel.append("waiting"); },
                               [this] { panel.append("connected"); }, [this] { return database; },
                               [this] { panel.append("hide setup"); }}};
    Fixture() {
        // "1" stands for signed in, "0" for signed out in these tests.
        fields.FLogin = "1";
        fields.FTcpIp = "127.0.0.1";
        fields.FTcpPort = 7077;
    }
};

// A full connection attempt with the fixture's address. The close comes before the new host and
// port even when nothing is open.
const QStringList kConnectSteps{"EOL %0A", "close", "host 127.0.0.1", "port 7077", "open"};

} // namespace

class TestLinkControl : public QObject {
    Q_OBJECT
private slots:
    void startAfterSignIn_data();
    void startAfterSignIn();
    void failedAttemptArmsTimer2Only();
    void reconnectTickRefreshesOnSuccess();
    void lostLinkWhileSignedIn_data();
    void lostLinkWhileSignedIn();
    void saveServer_data();
    void saveServer();
    void saveWhileUpReconnectsWithoutTouchingThePanel();
    void failedStoreKeepsTheAddressInMemory();
    void closeIsQuiet();
};

// The limit after sign-in is more than four characters. SaveServer differs: it takes four and
// connects at once.
void TestLinkControl::startAfterSignIn_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("attempt");
    QTest::newRow("five characters connect") << "a.b.c" << true;
    QTest::newRow("four characters do not") << "host" << false;
    QTest::newRow("empty does not") << "" << false;
}

void TestLinkControl::startAfterSignIn() {
    QFETCH(QString, host);
    QFETCH(bool, attempt);
    Fixture f;
    f.fields.FTcpIp = host;
    f.link.StartAfterSignIn();
    QCOMPARE(f.port.calls.contains("open"), attempt);
    // The refresh after sign-in runs while Connected() is still false, so the panel hears nothing
    // until the attempt is answered.
    QVERIFY(f.panel.isEmpty()); // not up yet: the refresh changes nothing
    if (!attempt)
        return;
    f.port.up = true;
    // Code 0 means success; other codes are treated as a failed attempt.
    f.link.IPPort_MapConnected(0, {});
    QCOMPARE(f.panel, QStringList{"connected"});
}

void TestLinkControl::failedAttemptArmsTimer2Only() {
    Fixture f;
    f.link.StartAfterSignIn();
    QCOMPARE(f.port.calls, kConnectSteps);
    f.link.IPPort_MapConnected(LineClient::kTimedOut, "timed out");
    // A failed attempt arms the retry timer without announcing "waiting", unlike the loss of an
    // established link.
    QCOMPARE(f.panel, QStringList{"arm Timer2"});
}

void TestLinkControl::reconnectTickRefreshesOnSuccess() {
    Fixture f;
    // The panel may show "connected" only when link and database are both up, so a successful
    // reconnect stays silent here.
    f.database = false;
    f.link.Timer2Timer();
    QCOMPARE(f.port.calls, kConnectSteps);
    f.port.up = true;
    f.link.IPPort_MapConnected(0, {});
    QVERIFY(f.panel.isEmpty()); // database down: the waiting look stays

    // The database retry refreshes the panel once the database is back.
    f.database = true;
    f.link.RefreshConnectionPanel();
    QCOMPARE(f.panel, QStringList{"connected"});
}

// login decides whether a loss matters at all. Signed in, the window shows the waiting look before
// the timer is armed; signed out, neither the panel nor the port is touched.
void TestLinkControl::lostLinkWhileSignedIn_data() {
    QTest::addColumn<QString>("login");
    QTest::addColumn<bool>("isError");
    QTest::addColumn<QStringList>("panel");
    QTest::addColumn<QStringList>("port");
    QTest::newRow("closed by the server") << "1" << false << QStringList{"waiting", "arm Timer2"} << QStringList{};
    // After an error the control closes the port itself; after a disconnect by the server there is
    // nothing left to close.
    QTest::newRow("link error closes it")
        << "1" << true << QStringList{"waiting", "arm Timer2"} << QStringList{"close"};
    QTest::newRow("closed while nobody is signed in") << "0" << false << QStringList{} << QStringList{};
    QTest::newRow("error while nobody is signed in") << "0" << true << QStringList{} << QStringList{};
}

void TestLinkControl::lostLinkWhileSignedIn() {
    QFETCH(QString, login);
    QFETCH(bool, isError);
    QFETCH(QStringList, panel);
    QFETCH(QStringList, port);
    Fixture f;
    f.fields.FLogin = login;
    if (isError)
        f.link.IPPort_MapError(10054, "reset");
    else
        f.link.IPPort_MapDisconnected(0, "closed");
    QCOMPARE(f.panel, panel);
    QCOMPARE(f.port.calls, port);
}

// The length is measured after blanks and control characters are cut from both ends: " abc\t" has
// six characters, or five once the escape is read, but only three count.
void TestLinkControl::saveServer_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("stored");
    QTest::newRow("three characters refused") << " abc\t" << int(ServerSave::TooShort) << QString();
    QTest::newRow("four characters taken") << "abcd" << int(ServerSave::Saved) << "abcd";
    QTest::newRow("blanks and control characters cut") << "\t 10.0.0.5 \r\n" << int(ServerSave::Saved) << "10.0.0.5";
    QTest::newRow("blank entry refused") << "   " << int(ServerSave::TooShort) << QString();
}

void TestLinkControl::saveServer() {
    QFETCH(QString, entry);
    QFETCH(int, outcome);
    QFETCH(QString, stored);
    Fixture f;
    // Differs from the default so that the test can see the port go back to 7077 on a save and
    // stay 9000 on a refusal.
    f.fields.FTcpPort = 9000;
    QStringList stores;
    // Stands in for the storage and reports success; what it receives shows that the trimmed host
    // and the default port are stored.
    const ServerSave result = f.link.SaveServer(entry, [&](const QString& host, int port) {
        stores.append(host + ":" + QString::number(port));
        return true;
    });
    QCOMPARE(int(result), outcome);
    // A refusal must leave no trace: nothing stored, no port call, no panel call, and the old
    // address and port still in the fields.
    if (result == ServerSave::TooShort) {
        QCOMPARE(ServerSaveAlert(result), QString::fromUtf8("서버정보를 입력하세요."));
        QVERIFY(stores.isEmpty());
        QVERIFY(f.port.calls.isEmpty());
        QVERIFY(f.panel.isEmpty());
        QCOMPARE(f.fields.FTcpIp, QString("127.0.0.1"));
        QCOMPARE(f.fields.FTcpPort, 9000);
        return;
    }
    QCOMPARE(stores, QStringList{stored + ":7077"});
    QCOMPARE(f.fields.FTcpIp, stored);
    QCOMPARE(f.fields.FTcpPort, 7077);
    QCOMPARE(f.port.calls, (QStringList{"EOL %0A", "close", "host " + stored, "port 7077", "open"}));
    // The setup panel is hidden right after the attempt starts, without waiting for its result.
    QCOMPARE(f.panel, QStringList{"hide setup"});
}

void TestLinkControl::saveWhileUpReconnectsWithoutTouchingThePanel() {
    Fixture f;
    // Starts from a working link, so the save has to replace a live connection.
    f.port.up = true;
    QCOMPARE(f.link.SaveServer("10.1.2.3", [](const QString&, int) { return true; }), ServerSave::Saved);
    // The old connection is closed before the new host is set.
    QCOMPARE(f.port.calls, (QStringList{"EOL %0A", "close", "host 10.1.2.3", "port 7077", "open"}));
    f.port.up = true;
    f.link.IPPort_MapConnected(0, {});
    // A success after a save adds no "connected", whereas the first connection after sign-in does.
    QCOMPARE(f.panel, QStringList{"hide setup"});
    // A failure after a save is still retried, so the timer is armed as usual.
    f.link.IPPort_MapConnected(1, "refused");
    QCOMPARE(f.panel, (QStringList{"hide setup", "arm Timer2"}));
}

// When storing fails the new address is already in the fields, but no connection is attempted and
// the setup panel stays open, so the user sees the alert and can try again.
void TestLinkControl::failedStoreKeepsTheAddressInMemory() {
    Fixture f;
    const ServerSave result = f.link.SaveServer("10.9.9.9", [](const QString&, int) { return false; });
    QCOMPARE(result, ServerSave::StoreFailed);
    QCOMPARE(ServerSaveAlert(result), QString::fromUtf8("설정할 수 없습니다."));
    QVERIFY(f.port.calls.isEmpty());
    QVERIFY(f.panel.isEmpty());
    QCOMPARE(f.fields.FTcpIp, QString("10.9.9.9"));
    // A later reconnect uses it.
    f.link.Timer2Timer();
    QVERIFY(f.port.calls.contains("host 10.9.9.9"));
}

void TestLinkControl::closeIsQuiet() {
    Fixture f;
    f.port.up = true;
    // Signing out comes before the close, so that the loss of the link counts as intended.
    f.fields.FLogin = "0";
    f.link.CloseLink();
    QCOMPARE(f.port.calls, QStringList{"close"});
    QVERIFY(f.panel.isEmpty());
}

QTEST_GUILESS_MAIN(TestLinkControl)
#include "test_linkcontrol.moc"
