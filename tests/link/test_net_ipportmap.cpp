// The line client over real TCP on loopback: against a bare QTcpServer and the demo center's line server.

#include "common/codepage.h"
#include "link/ipportmap.h"
#include "tests/support/ports.h"
#include "tools/democenter/lineserver.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tarnwick;

namespace {

// A loopback server that accepts one station and lets the test write to it.
struct Peer {
    // Accepted sockets are children of the server and go with it, so the raw pointer below is
    // never deleted here.
    QTcpServer server;
    QTcpSocket* socket = nullptr;

    quint16 listen() {
        // Port 0 lets the system pick a free port, which the caller passes on to the client; a
        // fixed one could clash with another process.
        if (!server.listen(QHostAddress::LocalHost, 0))
            qFatal("cannot listen on loopback");
        return server.serverPort();
    }
    bool accept() {
        // The connection may have arrived while open() was running the event loop, and its
        // newConnection signal is then already gone. So the queue is looked at first, and the
        // signal is awaited only when nothing is there.
        if (!server.hasPendingConnections() && !server.waitForNewConnection(0)) {
            QSignalSpy pending(&server, &QTcpServer::newConnection);
            if (!pending.wait(5000))
                return false;
        }
        // A second accept() replaces the pointer only; the earlier socket stays alive under the
        // server, so a test that still needs it must keep its own copy.
        socket = server.nextPendingConnection();
        return socket != nullptr;
    }
    void send(const QByteArray& bytes) {
        socket->write(bytes);
        // Hands the bytes to the kernel at once instead of waiting for the event loop, so a line
        // can be sent in separate pieces. Needs a successful accept() before it.
        socket->flush();
    }
    QByteArray receive(qsizetype size) {
        // Takes what is already buffered before waiting, since no further readyRead would announce
        // it. After 5 seconds without new data the short result is returned, and the caller's
        // comparison fails on it.
        QByteArray got = socket->readAll();
        while (got.size() < size) {
            QSignalSpy ready(socket, &QTcpSocket::readyRead);
            if (!ready.wait(5000))
                break;
            got += socket->readAll();
        }
        return got;
    }
};

// Records the client's events in the order they came.
struct Events {
    // Kinds of event go to `log` and texts to `lines`, so order and content can be checked apart.
    // The lambdas hold `this`: the object must not be copied or moved while the link can still
    // emit.
    QStringList log;
    QStringList lines;
    explicit Events(LineClient& link) {
        QObject::connect(&link, &LineClient::connected,
                         [this](int status, const QString&) { log.append("connected " + QString::number(status)); });
        QObject::connect(&link, &LineClient::disconnected, [this](int, const QString&) { log.append("disconnected"); });
        QObject::connect(&link, &LineClient::error, [this](int, const QString&) { log.append("error"); });
        QObject::connect(&link, &LineClient::dataIn, [this](const QString& text, bool eol) {
            lines.append(text);
            // A text without its line end is logged as "piece", so a log of "line" entries also
            // shows that nothing came through unfinished.
            log.append(eol ? "line" : "piece");
        });
    }
};

// Runs the event loop until the attempt ends, and succeeds only on status 0 with the link up. The
// server need not have accepted yet, because the kernel completes the handshake for a listening
// socket; that is why accept() can follow.
bool open(LineClient& link, quint16 port) {
    QSignalSpy connected(&link, &LineClient::connected);
    link.SetEOL("\n");
    link.SetRemoteHost(QStringLiteral("127.0.0.1"));
    link.SetRemotePort(port);
    link.SetConnected(true);
    return connected.wait(5000) && connected.first().at(0).toInt() == 0 && link.Connected();
}

} // namespace

class TestIPPortMap : public QObject {
    Q_OBJECT
private slots:
    void lineCutIntoSegmentsComesWhole();
    void overlongLineIsDroppedAndTheNextKept();
    void codePageBothWays();
    void refusedConnectIsAFailedAttempt();
    void unusableAddressFailsOnTheNextTurn();
    void connectTimesOut();
    void lostLinkIsReportedButARequestedCloseIsNot();
    void newAttemptDropsTheOldConnectionQuietly();
    void sendWithoutLinkThrows();
    void talksToTheDemoLineServer();
    void burstSpreadOverTurns();
    void burstEndsWhereAHandlerClosesTheLink_data();
    void burstEndsWhereAHandlerClosesTheLink();
    void pausedReadingHoldsTheSenderBack();
    void serverThatDoesNotReadStopsTheSending();
    void keepAliveSetOnTheConnectedSocket();
    void deadPathIsNoticed();
};

namespace {

// Keeps the handler of a line busy for `ms`, as a slow handler would be.
void busy(int ms) {
    QElapsedTimer t;
    t.start();
    // Spins rather than running an event loop, so no timer or socket event can slip in while the
    // handler is busy.
    while (t.elapsed() < ms) {
    }
}

// For a count of 2 the bytes are "ZM5505|0\nZM5505|1\n".
QByteArray numberedLines(int count) {
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes += "ZM5505|" + QByteArray::number(i) + '\n';
    return bytes;
}

int socketOption(qintptr fd, int level, int option) {
    int value = -1;
    socklen_t size = sizeof value;
    if (::getsockopt(int(fd), level, option, &value, &size) != 0)
        return -1;
    return value;
}

// A firewall rule that drops every packet to and from a loopback port, as a router that forgot the
// connection does; gone with the object. Needs nft and the right to change the rules (root).
class DroppedPort {
public:
    explicit DroppedPort(quint16 port) : m_table(QStringLiteral("tarnwick_test_%1_%2").arg(::getpid()).arg(port)) {
        m_nft = QStandardPaths::findExecutable(QStringLiteral("nft"));
        if (m_nft.isEmpty()) {
            m_error = QStringLiteral("nft is not installed");
            return;
        }
        const QString rules = QStringLiteral("table inet %1 {\n"
                                             "  chain input {\n"
                                             "    type filter hook input priority 0; policy accept;\n"
                                             "    tcp dport %2 drop\n"
                                             "    tcp sport %2 drop\n"
                                             "  }\n"
                                             "}\n")
                                  .arg(m_table)
                                  .arg(port);
        m_added = nft({QStringLiteral("-f"), QStringLiteral("-")}, rules.toUtf8());
    }
    ~DroppedPort() {
        if (m_added)
            nft({QStringLiteral("delete"), QStringLiteral("table"), QStringLiteral("inet"), m_table}, {});
    }
    DroppedPort(const DroppedPort&) = delete;
    DroppedPort& operator=(const DroppedPort&) = delete;

    bool added() const { return m_added; }
    const QString& error() const { return m_error; }

private:
    bool nft(const QStringList& arguments, const QByteArray& input) {
        QProcess p;
        p.start(m_nft, arguments);
        if (!p.waitForStarted(5000)) {
            m_error = p.errorString();
            return false;
        }
        p.write(input);
        p.closeWriteChannel();
        if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            m_error = QStringLiteral("nft %1: %2").arg(arguments.join(u' '), QString::fromLocal8Bit(p.readAll()));
            return false;
        }
        return true;
    }

    QString m_table;
    QString m_nft;
    QString m_error;
    bool m_added = false;
};

// The texts expected for numberedLines(), without line ends; `to` is excluded, so 0 and 5 give the
// numbers 0 to 4.
QStringList numberedTexts(int from, int to) {
    QStringList out;
    for (int i = from; i < to; ++i)
        out << QStringLiteral("ZM5505|%1").arg(i);
    return out;
}

} // namespace

void TestIPPortMap::lineCutIntoSegmentsComesWhole() {
    Peer peer;
    LineClient link;
    Events events(link);
    QVERIFY(open(link, peer.listen()));
    QVERIFY(peer.accept());
    QSignalSpy lines(&link, &LineClient::dataIn);

    peer.send("ZM5501|0105551");
    QVERIFY(!lines.wait(200)); // a piece alone is no line
    peer.send("0001|1|309947");
    QVERIFY(!lines.wait(200));
    // Ends the first line and brings the whole second one in a single write. The first ends in CR
    // LF, and the expected text shows that the CR is removed as well.
    peer.send("|552096|0\r\nZM6383\n");
    QTRY_COMPARE(lines.size(), 2);
    QCOMPARE(events.lines, (QStringList{"ZM5501|01055510001|1|309947|552096|0", "ZM6383"}));
    QCOMPARE(events.log, (QStringList{"connected 0", "line", "line"}));
}

void TestIPPortMap::overlongLineIsDroppedAndTheNextKept() {
    Peer peer;
    LineClient link;
    link.setMaxLineLength(64);
    Events events(link);
    QSignalSpy dropped(&link, &LineClient::linesDropped);
    QVERIFY(open(link, peer.listen()));
    QVERIFY(peer.accept());

    // Each piece of 40 is within the limit of 64, but together they make a line of 80. The limit
    // has to hold across segments, and the rest up to the line end must go too, or the y's would
    // show up as a line.
    peer.send(QByteArray(40, 'x'));
    peer.send(QByteArray(40, 'y') + "\nZM5505|1001\n");
    QTRY_COMPARE(events.lines.size(), 1);
    QCOMPARE(events.lines, QStringList{"ZM5505|1001"});
    QCOMPARE(dropped.size(), 1);
    QVERIFY(link.Connected());
}

void TestIPPortMap::codePageBothWays() {
    Peer peer;
    LineClient link("CP949");
    Events events(link);
    QVERIFY(open(link, peer.listen()));
    QVERIFY(peer.accept());

    // The four escaped bytes are two Hangul syllables in CP949, two bytes each. The space after
    // them also ends the last escape, which would otherwise swallow a following hex digit.
    peer.send("ZM6382|\xb1\xb8\xbf\xaa 1\n");
    QTRY_COMPARE(events.lines.size(), 1);
    QCOMPARE(events.lines.first(), QString::fromUtf8("ZM6382|구역 1"));

    // Sent in the code page, nothing added.
    link.Send(QString::fromUtf8("ZM6381|구|역\n"));
    // receive() counts bytes, not characters: these 11 characters become 13 bytes in CP949.
    const QByteArray expected = CodePage("CP949").encode(QString::fromUtf8("ZM6381|구|역\n"));
    QCOMPARE(peer.receive(expected.size()), expected);
}

void TestIPPortMap::refusedConnectIsAFailedAttempt() {
    const quint16 closedPort = testing::freePort();
    LineClient link;
    Events events(link);
    QSignalSpy connected(&link, &LineClient::connected);
    link.SetRemoteHost(QStringLiteral("127.0.0.1"));
    link.SetRemotePort(closedPort);
    link.SetConnected(true);
    QVERIFY(connected.wait(5000));
    QCOMPARE(connected.first().at(0).toInt(), int(QAbstractSocket::ConnectionRefusedError) + 1);
    QVERIFY(!link.Connected());
    QVERIFY(!link.connecting());
    QCOMPARE(events.log, QStringList{"connected 1"});
}

void TestIPPortMap::unusableAddressFailsOnTheNextTurn() {
    LineClient link;
    Events events(link);
    link.SetRemoteHost(QStringLiteral("127.0.0.1"));
    link.SetRemotePort(0);
    link.SetConnected(true);
    QVERIFY(events.log.isEmpty()); // never inside the caller's own call
    QTRY_COMPARE(events.log, QStringList{"connected " + QString::number(LineClient::kInvalidAddress)});
}

void TestIPPortMap::connectTimesOut() {
    // A listener whose backlog is full and that never accepts: the next handshake gets no answer.
    QTcpServer silent;
    silent.setListenBacklogSize(0);
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    // Keeps Qt from taking connections out of the kernel's queue, so the ones made below go on
    // occupying it.
    silent.pauseAccepting();
    std::vector<std::unique_ptr<QTcpSocket>> fillers;
    for (int i = 0; i < 3; ++i) {
        fillers.push_back(std::make_unique<QTcpSocket>());
        fillers.back()->connectToHost(QHostAddress::LocalHost, silent.serverPort());
    }
    // The fillers connect asynchronously. Waiting for the first makes sure the queue is taken
    // before the client tries.
    QSignalSpy filled(fillers.front().get(), &QTcpSocket::connected);
    QVERIFY(filled.wait(5000));

    LineClient link;
    // Far below the 5 seconds waited for the result, so it is the client's own limit that ends the
    // attempt.
    link.setTimeoutMs(300);
    Events events(link);
    QSignalSpy connected(&link, &LineClient::connected);
    link.SetRemoteHost(QStringLiteral("127.0.0.1"));
    link.SetRemotePort(silent.serverPort());
    link.SetConnected(true);
    QVERIFY(link.connecting());
    QVERIFY(connected.wait(5000));
    QCOMPARE(events.log, QStringList{"connected " + QString::number(LineClient::kTimedOut)});
    QVERIFY(!link.Connected());
    QVERIFY(!link.connecting());
}

void TestIPPortMap::lostLinkIsReportedButARequestedCloseIsNot() {
    Peer peer;
    const quint16 port = peer.listen();
    LineClient link;
    Events events(link);

    QVERIFY(open(link, port));
    QVERIFY(peer.accept());
    QSignalSpy lost(&link, &LineClient::disconnected);
    peer.socket->disconnectFromHost();
    QVERIFY(lost.wait(5000));
    QCOMPARE(events.log, (QStringList{"connected 0", "disconnected"}));
    QVERIFY(!link.Connected());

    // The station's own close: the server sees it, the station hears nothing of it.
    events.log.clear();
    QVERIFY(open(link, port));
    QVERIFY(peer.accept());
    // Watches the socket of the second connection, as accept() has just replaced the pointer.
    QSignalSpy serverSide(peer.socket, &QTcpSocket::disconnected);
    link.SetConnected(false);
    QVERIFY(serverSide.wait(5000));
    // The spy still holds the signal from the first half, but wait() returns true only for a new
    // one.
    QVERIFY(!lost.wait(200));
    QCOMPARE(events.log, QStringList{"connected 0"});
}

void TestIPPortMap::newAttemptDropsTheOldConnectionQuietly() {
    Peer peer;
    const quint16 port = peer.listen();
    LineClient link;
    Events events(link);
    QVERIFY(open(link, port));
    QVERIFY(peer.accept());
    // Kept because the next accept() overwrites peer.socket.
    QTcpSocket* old = peer.socket;
    QSignalSpy oldClosed(old, &QTcpSocket::disconnected);

    QVERIFY(open(link, port));
    QVERIFY(peer.accept());
    // The old socket may have closed while open() or accept() ran the event loop; waiting alone
    // would then miss a signal already recorded.
    QVERIFY(oldClosed.size() == 1 || oldClosed.wait(5000));
    // A line on the new connection still comes; nothing was said about the old one.
    peer.send("ZM6383\n");
    QTRY_COMPARE(events.lines, QStringList{"ZM6383"});
    QCOMPARE(events.log, (QStringList{"connected 0", "connected 0", "line"}));
}

void TestIPPortMap::sendWithoutLinkThrows() {
    LineClient link;
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, link.Send(QStringLiteral("ZM6381|0|0\n")));
}

void TestIPPortMap::talksToTheDemoLineServer() {
    democenter::LineServerOptions options;
    options.port = 0;
    options.controlPort = -1;
    options.scenarioRate = 0;
    democenter::LineServer server(options);
    server.start();

    LineClient link;
    Events events(link);
    QVERIFY(open(link, server.port()));
    // The client can be connected before the server has taken the connection, and a line sent in
    // that gap would have no client to go to.
    QTRY_COMPARE(server.clientCount(), 1);

    server.sendLine(QString::fromUtf8("ZM6382|구역"));
    // One line in two raw writes, with the line end only in the second, must arrive as one text.
    server.sendRaw("ZM5501|0105551");
    server.sendRaw("0001|1|309947|552096|0\n");
    QTRY_COMPARE(events.lines.size(), 2);
    QCOMPARE(events.lines, (QStringList{QString::fromUtf8("ZM6382|구역"), "ZM5501|01055510001|1|309947|552096|0"}));

    QSignalSpy reported(&server, &democenter::LineServer::centerReported);
    link.Send(QStringLiteral("ZM6381|309947|552096\n"));
    QVERIFY(reported.wait(5000));
    QCOMPARE(reported.first().at(1).toString(), QString("309947"));
    QCOMPARE(reported.first().at(2).toString(), QString("552096"));

    QSignalSpy lost(&link, &LineClient::disconnected);
    server.dropAll();
    QVERIFY(lost.wait(5000));
    QCOMPARE(events.log.last(), QString("disconnected"));
}

// Lines that take long to handle arrive in order across several turns, each turn bounded, so a
// timer runs between them; a close by the server still comes after the last of them.
void TestIPPortMap::burstSpreadOverTurns() {
    Peer peer;
    LineClient link;
    link.setMaxTurnMs(2);
    Events events(link);
    QVERIFY(open(link, peer.listen()));
    QVERIFY(peer.accept());
    int turns = 0;
    QTimer ticker;
    // An interval of 0 fires once per pass of the event loop, so `turns` tells apart lines handed
    // over in different passes.
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++turns; });
    ticker.start();
    QList<int> turnOfLine;
    QObject::connect(&link, &LineClient::dataIn, [&](const QString&, bool) {
        turnOfLine.append(turns);
        busy(1);
    });

    const int n = 30;
    peer.send(numberedLines(n));
    // Qt sends the bytes still waiting before it closes, so all 30 lines precede the close on the
    // wire.
    peer.socket->disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(events.log.last(), QString("disconnected"), 10000);
    QCOMPARE(events.lines, numberedTexts(0, n));
    QCOMPARE(events.log.count(QStringLiteral("line")), n);
    // Every line holds its turn for 1 ms: a turn of 2 ms hands over at most two.
    QVERIFY(turnOfLine.last() > turnOfLine.first());
    // Compares each line with the one two places before: turns 5, 5, 6, 6 pass, while 5, 5, 5
    // would mean three lines in one turn.
    for (int i = 2; i < n; ++i)
        QVERIFY2(turnOfLine.at(i) > turnOfLine.at(i - 2), qPrintable(QString::number(i)));
}

// A handler that closes or replaces the link ends the burst there, also for the lines kept for a
// later turn.
void TestIPPortMap::burstEndsWhereAHandlerClosesTheLink_data() {
    QTest::addColumn<bool>("reconnect");
    QTest::newRow("closed") << false;
    QTest::newRow("replaced by a new attempt") << true;
}

void TestIPPortMap::burstEndsWhereAHandlerClosesTheLink() {
    QFETCH(bool, reconnect);
    Peer peer;
    const quint16 port = peer.listen();
    LineClient link;
    link.setMaxTurnMs(0);
    Events events(link);
    QVERIFY(open(link, port));
    QVERIFY(peer.accept());
    // Connected after the recorder in Events, and Qt calls slots in that order, so the fifth line
    // is logged before this handler closes or replaces the link.
    QObject::connect(&link, &LineClient::dataIn, [&](const QString& text, bool) {
        if (text == QLatin1String("ZM5505|4"))
            link.SetConnected(reconnect);
    });
    peer.send(numberedLines(20));
    QTRY_COMPARE(events.lines.size(), 5);
    // Five lines already satisfy the check above; this gives any line wrongly kept back time to
    // arrive.
    QTest::qWait(300);
    QCOMPARE(events.lines, numberedTexts(0, 5));
    QVERIFY(!events.log.contains(QStringLiteral("disconnected")));
}

// A paused receiver takes no line and reads no more from the socket: the sender's bytes wait in its
// own buffer, not in the station. Reading on hands over every line, in order, and then the close.
void TestIPPortMap::pausedReadingHoldsTheSenderBack() {
    Peer peer;
    LineClient link;
    Events events(link);
    QVERIFY(open(link, peer.listen()));
    QVERIFY(peer.accept());
    QObject::connect(&link, &LineClient::dataIn, [&](const QString& text, bool) {
        // Pauses from inside the handler of the third line, so the lines already read behind it
        // must be held back too.
        if (text == QLatin1String("ZM5505|2"))
            link.setReadingPaused(true);
    });

    const int n = 400000; // about 5 MB: more than the kernel's buffers on both sides hold
    const QByteArray bytes = numberedLines(n);
    peer.socket->write(bytes);
    QTRY_COMPARE(events.lines.size(), 3);
    QTest::qWait(500);
    QCOMPARE(events.lines.size(), 3);
    QVERIFY2(peer.socket->bytesToWrite() > 1024 * 1024, qPrintable(QString::number(peer.socket->bytesToWrite())));

    // With bytes still unsent, the socket only closes once they are written, so the close cannot
    // overtake the lines that reading on releases.
    peer.socket->disconnectFromHost();
    link.setReadingPaused(false);
    QTRY_COMPARE_WITH_TIMEOUT(events.log.last(), QString("disconnected"), 30000);
    QCOMPARE(events.lines.size(), n);
    QCOMPARE(events.lines.first(), QStringLiteral("ZM5505|0"));
    QCOMPARE(events.lines.last(), QStringLiteral("ZM5505|%1").arg(n - 1));
}

void TestIPPortMap::serverThatDoesNotReadStopsTheSending() {
    Peer peer;
    LineClient link;
    link.setMaxUnsentBytes(64 * 1024);
    QVERIFY(open(link, peer.listen()));
    QVERIFY(peer.accept());
    // The peer never reads: once the kernel's buffers are full the replies wait in the station,
    // and only up to the bound.
    peer.socket->setReadBufferSize(1);
    const QString reply = QStringLiteral("ZM6381|309947|552096\n");
    qint64 sent = 0;
    bool refused = false;
    for (int i = 0; i < 2000000 && !refused; ++i) {
        try {
            link.Send(reply);
            // Reached only when Send() did not throw, so a refused reply is not counted. The reply
            // is plain ASCII, 21 characters and as many bytes.
            sent += reply.size();
        } catch (const std::runtime_error&) {
            refused = true;
        }
        // Lets the client's socket write out what the kernel will take, so that a refusal comes
        // from the peer not reading and not from an event loop that never ran.
        if (i % 1000 == 0)
            QCoreApplication::processEvents();
    }
    QVERIFY(refused);
    QVERIFY2(sent < 64 * 1024 * 1024, qPrintable(QString::number(sent)));
}

// The keepalive is set on the station's own socket, not left to the system's hours, and notices a
// dead path within 90 s.
void TestIPPortMap::keepAliveSetOnTheConnectedSocket() {
    Peer peer;
    const quint16 port = peer.listen();
    LineClient link;
    QVERIFY(open(link, port));
    const auto* socket = link.findChild<QTcpSocket*>();
    QVERIFY(socket);
    const qintptr fd = socket->socketDescriptor();
    QCOMPARE(socketOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    QCOMPARE(socketOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 30);
    QCOMPARE(socketOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), 10);
    QCOMPARE(socketOption(fd, IPPROTO_TCP, TCP_KEEPCNT), 5);
    QCOMPARE(socketOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT), 80 * 1000);
    QVERIFY(LineClient::kDefaultKeepAlive.totalSeconds() <= 90);
}

// Packets of a working link dropped from one moment on, no close ever arriving: the probes go
// unanswered and the link fails as an error, within the keepalive's time (short ones here).
void TestIPPortMap::deadPathIsNoticed() {
    Peer peer;
    const quint16 port = peer.listen();
    LineClient link;
    link.setKeepAlive({1, 1, 2});
    Events events(link);
    QVERIFY(open(link, port));
    QVERIFY(peer.accept());
    peer.send("ZM5505|1\n");
    QTRY_COMPARE(events.lines, QStringList{"ZM5505|1"});

    DroppedPort dropped(port);
    if (!dropped.added())
        QSKIP(qPrintable(QStringLiteral("cannot drop the port's packets: ") + dropped.error()));
    QElapsedTimer took;
    took.start();
    QSignalSpy failed(&link, &LineClient::error);
    QTRY_VERIFY_WITH_TIMEOUT(!failed.isEmpty(), 20000);
    const qint64 ms = took.elapsed();
    qInfo("dead path noticed after %lld ms (keepalive 1 s idle, 2 probes 1 s apart)", ms);
    // The failure is an error, the first event after the line; the station's error handling closes the link.
    QCOMPARE(events.log.mid(0, 3), (QStringList{"connected 0", "line", "error"}));
    QVERIFY2(ms < 10000, qPrintable(QString::number(ms)));
}

// Runs the tests under a QCoreApplication, without a display. The moc include after it is needed
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestIPPortMap)
#include "test_net_ipportmap.moc"
