/*
 * Checks the rules by which LinkControl connects, retries and reports the state of the link, with
 * no socket or window involved. FakePort writes down what the link is asked to do and Fixture
 * writes down what the panel is told, so tests compare lists of strings and thereby the order of
 * calls. The fake never comes up by itself: a test sets port.up and then calls the handler for the
 * event, in that order, because the lamp depends on what Connected() answers at that moment.
 */
#include "link/linkcontrol.h"

#include "common/stationfields.h"
#include "link/ipportmap.h"

#include <QtTest>

using namespace tarnwick;

namespace {

// The link as a list of what was asked of it.
class FakePort : public LinkPort {
public:
    QStringList calls;
    bool up = false;
    // Percent encoding makes the line feed readable in the list, as "%0A".
    void SetEOL(const QByteArray& t) override { calls.append("EOL " + QString::fromLatin1(t.toPercentEncoding())); }
    void SetRemoteHost(const QString& h) override { calls.append("host " + h); }
    void SetRemotePort(int p) override { calls.append("port " + QString::number(p)); }
    // Closing takes effect at once, but opening only records the request; whether the attempt
    // succeeds is a separate event that the test supplies.
    void SetConnected(bool v) override {
        calls.append(v ? "open" : "close");
        if (!v)
            up = false;
    }
    bool Connected() const override { return up; }
};

// Members are initialised in the order they are declared, so link must stay below the port and
// fields it is given. The callbacks capture this, so a Fixture must not be copied or moved.
struct Fixture {
    FakePort port;
    TStationFields fields;
    QStringList panel; // what the window was told
    // The answer to the link's question whether the database is up; tests change it directly.
    bool database = true;
    // The callbacks are matched by position. Four of them have the same signature, so swapping two
    // would still compile and only change what the tests record.
    LinkControl link{port, fields,
                     LinkPanel{[this] { panel.append("arm Timer2"); }, [this] { panel.append("waiting"); },
                               [this] { panel.append("connected"); }, [this] { return database; },
                               [this] { panel.append("hide setup"); }}};
    // Runs after link has been built. This works because the link looks at the fields when it
    // acts, which also lets tests change them later.
    Fixture() {
        fields.FLogin = "1";
        fields.FTcpIp = "127.0.0.1";
        fields.FTcpPort = 7077;
    }
    // What the lamp shows now: the last look it was given, "none" before any.
    QString look() const {
        // Searches from the newest entry and skips those that are not looks: after "waiting", "arm
        // Timer2" the lamp still shows "waiting".
        for (auto it = panel.crbegin(); it != panel.crend(); ++it)
            if (*it == "waiting" || *it == "connected")
                return *it;
        return "none";
    }
    // One event of a signed-in session, as the session hands it to the link's rules.
    void run(const QString& event) {
        if (event == "start") {
            link.StartAfterSignIn();
        } else if (event == "link up") {
            // Must come before the handler, which shows the connected look only if Connected() is
            // already true.
            port.up = true;
            link.IPPort_MapConnected(0, {});
        } else if (event == "attempt failed") {
            link.IPPort_MapConnected(LineClient::kTimedOut, "timed out");
        } else if (event == "save") {
            // The store reports success, so the save goes on to reconnect. Its own close clears up
            // in the fake, and no event for a lost link is needed.
            link.SaveServer("10.1.2.3", [](const QString&, int) { return true; });
        } else if (event == "closed by the server") {
            // The far end closed the link, so the fake is set down by hand; the link does not ask
            // the port to close in this case.
            port.up = false;
            link.IPPort_MapDisconnected(0, "closed");
        } else if (event == "link error") {
            // up is left alone here on purpose of the row: the link has to close the port itself,
            // and only that close brings the lamp to "waiting".
            link.IPPort_MapError(10054, "reset");
        } else if (event == "retry tick") {
            link.Timer2Timer();
        } else if (event == "database lost") {
            database = false;
            link.RefreshConnectionPanel();
        } else if (event == "database back") {
            database = true;
            link.RefreshConnectionPanel();
        } else if (event == "close") {
            // Signing out comes first, so that the close is not taken for a lost link that needs a
            // retry.
            fields.FLogin = "0";
            link.CloseLink();
        } else {
            QFAIL(qPrintable("unknown event " + event));
        }
    }
};

// The full sequence of one attempt with the fixture's address. The close is requested even when
// the link is not up.
const QStringList kConnectSteps{"EOL %0A", "close", "host 127.0.0.1", "port 7077", "open"};

} // namespace

class TestLinkControl : public QObject {
    Q_OBJECT
private slots:
    void startAfterSignIn_data();
    void startAfterSignIn();
    void failedAttemptArmsTimer2Only();
    void lampFollowsEvents_data();
    void lampFollowsEvents();
    void reconnectTickRefreshesOnSuccess();
    void lostLinkWhileSignedIn_data();
    void lostLinkWhileSignedIn();
    void saveServer_data();
    void saveServer();
    void saveWhileUpReconnects();
    void failedStoreKeepsTheAddressInMemory();
    void closeIsQuiet();
};

void TestLinkControl::startAfterSignIn_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("attempt");
    // The limit is on the number of characters alone: "a.b.c" has five and is tried, "host" has
    // four and is not.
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
    // The lamp is set to waiting whether or not an attempt is made.
    QCOMPARE(f.panel, QStringList{"waiting"}); // not up yet
    if (!attempt)
        return;
    f.port.up = true;
    f.link.IPPort_MapConnected(0, {});
    QCOMPARE(f.panel, (QStringList{"waiting", "connected"}));
}

void TestLinkControl::failedAttemptArmsTimer2Only() {
    Fixture f;
    f.link.StartAfterSignIn();
    QCOMPARE(f.port.calls, kConnectSteps);
    // Drops the look from the start, so the list below holds only the reaction to the failed
    // attempt.
    f.panel.clear();
    f.link.IPPort_MapConnected(LineClient::kTimedOut, "timed out");
    QCOMPARE(f.panel, (QStringList{"waiting", "arm Timer2"}));
}

// The lamp over a session's events: after each one it shows the connected look only while both the
// database and the link are up. Each row gives the events in order and the look after each.
void TestLinkControl::lampFollowsEvents_data() {
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("looks");
    QTest::newRow("connected") << QStringList{"start", "link up"} << QStringList{"waiting", "connected"};
    QTest::newRow("closed by the save, new server answers")
        << QStringList{"start", "link up", "save", "link up"}
        << QStringList{"waiting", "connected", "waiting", "connected"};
    // The save closes the working link, so the lamp goes back to waiting and stays there: neither
    // the failed attempts nor the retry between them bring the port up.
    QTest::newRow("closed by the save, nobody listens there")
        << QStringList{"start", "link up", "save", "attempt failed", "retry tick", "attempt failed"}
        << QStringList{"waiting", "connected", "waiting", "waiting", "waiting", "waiting"};
    QTest::newRow("first attempt failed")
        << QStringList{"start", "attempt failed"} << QStringList{"waiting", "waiting"};
    QTest::newRow("closed by the server, back on the retry")
        << QStringList{"start", "link up", "closed by the server", "retry tick", "link up"}
        << QStringList{"waiting", "connected", "waiting", "waiting", "connected"};
    QTest::newRow("link error") << QStringList{"start", "link up", "link error"}
                                << QStringList{"waiting", "connected", "waiting"};
    // The last event brings the link up while the database is still away, so the lamp must not
    // change to connected.
    QTest::newRow("database lost, link reconnects meanwhile")
        << QStringList{"start", "link up", "database lost", "closed by the server", "retry tick", "link up"}
        << QStringList{"waiting", "connected", "waiting", "waiting", "waiting", "waiting"};
    QTest::newRow("database lost, then both back")
        << QStringList{"start",      "link up", "database lost", "closed by the server",
                       "retry tick", "link up", "database back"}
        << QStringList{"waiting", "connected", "waiting", "waiting", "waiting", "waiting", "connected"};
    QTest::newRow("database back while the link is away")
        << QStringList{"start",         "link up",    "database lost", "closed by the server",
                       "database back", "retry tick", "link up"}
        << QStringList{"waiting", "connected", "waiting", "waiting", "waiting", "waiting", "connected"};
    QTest::newRow("closed by the station")
        << QStringList{"start", "link up", "close"} << QStringList{"waiting", "connected", "waiting"};
}

void TestLinkControl::lampFollowsEvents() {
    QFETCH(QStringList, events);
    QFETCH(QStringList, looks);
    // Guards the loop below, which uses one index for both lists.
    QCOMPARE(events.size(), looks.size());
    Fixture f;
    for (qsizetype i = 0; i < events.size(); ++i) {
        f.run(events[i]);
        QVERIFY2(f.look() == looks[i],
                 qPrintable(QString("after \"%1\" (event %2): %3").arg(events[i]).arg(i + 1).arg(f.look())));
    }
}

void TestLinkControl::reconnectTickRefreshesOnSuccess() {
    Fixture f;
    f.database = false;
    // The retry makes a full connection attempt even though the database is down; the database
    // affects only the lamp.
    f.link.Timer2Timer();
    QCOMPARE(f.port.calls, kConnectSteps);
    f.port.up = true;
    f.link.IPPort_MapConnected(0, {});
    QCOMPARE(f.look(), QString("waiting")); // database down

    // The database retry refreshes the panel once the database is back.
    f.database = true;
    // The link does not notice a change of the database by itself, so whoever restores it has to
    // call this.
    f.link.RefreshConnectionPanel();
    QCOMPARE(f.look(), QString("connected"));
}

void TestLinkControl::lostLinkWhileSignedIn_data() {
    QTest::addColumn<QString>("login");
    QTest::addColumn<bool>("isError");
    QTest::addColumn<QStringList>("panel");
    QTest::addColumn<QStringList>("port");
    // After a close by the server there is nothing left to close, so the port gets no call. An
    // error does lead to a close. With login "0" both events are ignored: no new look, no timer,
    // no close.
    QTest::newRow("closed by the server") << "1" << false << QStringList{"waiting", "arm Timer2"} << QStringList{};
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

void TestLinkControl::saveServer_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("stored");
    // The length is taken after trimming: the entry has five characters, but only the three of
    // "abc" count.
    QTest::newRow("three characters refused") << " abc\t" << int(ServerSave::TooShort) << QString();
    // Four characters are enough to be stored and to connect at once, while StartAfterSignIn asks
    // for five.
    QTest::newRow("four characters taken") << "abcd" << int(ServerSave::Saved) << "abcd";
    QTest::newRow("blanks and control characters cut") << "\t 10.0.0.5 \r\n" << int(ServerSave::Saved) << "10.0.0.5";
    QTest::newRow("blank entry refused") << "   " << int(ServerSave::TooShort) << QString();
}

void TestLinkControl::saveServer() {
    QFETCH(QString, entry);
    QFETCH(int, outcome);
    QFETCH(QString, stored);
    Fixture f;
    // Differs from 7077 so that the test can tell a port reset by a successful save from one left
    // alone by a refusal.
    f.fields.FTcpPort = 9000;
    QStringList stores;
    const ServerSave result = f.link.SaveServer(entry, [&](const QString& host, int port) {
        stores.append(host + ":" + QString::number(port));
        return true;
    });
    QCOMPARE(int(result), outcome);
    // A refused entry must leave no trace: nothing stored, no call to the port or the panel, and
    // the old address and port still in the fields.
    if (result == ServerSave::TooShort) {
        QCOMPARE(ServerSaveAlert(result), QString::fromUtf8("서버정보를 입력하세요."));
        QVERIFY(stores.isEmpty());
        QVERIFY(f.port.calls.isEmpty());
        QVERIFY(f.panel.isEmpty());
        QCOMPARE(f.fields.FTcpIp, QString("127.0.0.1"));
        QCOMPARE(f.fields.FTcpPort, 9000);
        return;
    }
    // The store receives the trimmed host together with port 7077, not the 9000 set above.
    QCOMPARE(stores, QStringList{stored + ":7077"});
    QCOMPARE(f.fields.FTcpIp, stored);
    QCOMPARE(f.fields.FTcpPort, 7077);
    QCOMPARE(f.port.calls, (QStringList{"EOL %0A", "close", "host " + stored, "port 7077", "open"}));
    // The setup panel is hidden before the lamp changes, and only once the store has succeeded.
    QCOMPARE(f.panel, (QStringList{"hide setup", "waiting"}));
}

void TestLinkControl::saveWhileUpReconnects() {
    Fixture f;
    f.port.up = true;
    QCOMPARE(f.link.SaveServer("10.1.2.3", [](const QString&, int) { return true; }), ServerSave::Saved);
    // The old connection is closed before the new host is set.
    QCOMPARE(f.port.calls, (QStringList{"EOL %0A", "close", "host 10.1.2.3", "port 7077", "open"}));
    f.port.up = true;
    f.link.IPPort_MapConnected(0, {});
    // Being up before the save does not let the lamp keep its connected look: it passes through
    // waiting until the new connection is reported.
    QCOMPARE(f.panel, (QStringList{"hide setup", "waiting", "connected"}));
}

void TestLinkControl::failedStoreKeepsTheAddressInMemory() {
    Fixture f;
    // The new address is put into the fields although the store fails. The running link is left
    // alone and the setup panel stays open, as neither list gets an entry.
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
    // Has to be set before CloseLink, as in a real sign-out; the closing then sets the lamp to
    // waiting without arming Timer2.
    f.fields.FLogin = "0";
    f.link.CloseLink();
    QCOMPARE(f.port.calls, QStringList{"close"});
    QCOMPARE(f.panel, QStringList{"waiting"}); // no retry
}

QTEST_GUILESS_MAIN(TestLinkControl)
#include "test_linkcontrol.moc"
