// The demo center's HTTP endpoint and line server under bad clients: oversized requests, idle
// connections, running out of descriptors, and pipelining without reading. Plain HTTP on loopback.

#include "tools/democenter/httpendpoint.h"
#include "tools/democenter/lineserver.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

#include <sys/resource.h>
#include <unistd.h>

using namespace democenter;

namespace {

// Answers with method, path and body, separated by spaces. The query is left out and an empty body
// leaves the last space standing, so GET /b?x=1 comes back as "GET /b ".
HttpEndpoint::Handler echo() {
    return [](const HttpRequest& request, QTcpSocket* socket) {
        writeHttpAnswer(*socket, 200, "text/plain",
                        request.method + ' ' + request.url.path().toUtf8() + ' ' + request.body);
    };
}

// Reads until `count` whole answers have come or the connection closed; returns their bodies.
QByteArrayList answers(QTcpSocket& socket, int count, QList<int>* statuses = nullptr) {
    // Holds bytes not yet used. One read may bring half an answer or several, so the loop cuts
    // whole answers off the front.
    QByteArray all;
    QByteArrayList bodies;
    for (;;) {
        all += socket.readAll();
        const qsizetype headEnd = all.indexOf("\r\n\r\n");
        if (headEnd >= 0) {
            const QByteArray head = all.left(headEnd);
            const qsizetype at = head.toLower().indexOf("content-length:");
            // 15 is the length of "content-length:", so the cut runs from behind the colon to the
            // end of that header line: "Content-Length: 5" gives " 5", trimmed to 5.
            const qsizetype length = head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
            // The 4 is the blank line's "\r\n\r\n". With the body still incomplete, control falls
            // through to the wait below.
            if (all.size() >= headEnd + 4 + length) {
                if (statuses)
                    statuses->append(head.split(' ').value(1).toInt());
                bodies.append(all.mid(headEnd + 4, length));
                all.remove(0, headEnd + 4 + length);
                if (bodies.size() == count)
                    return bodies;
                // The next answer may already be in the buffer whole, and then no further
                // readyRead would announce it; so look again before waiting.
                continue;
            }
        }
        // A closed socket can still hold bytes the server sent before closing, so the end counts
        // only once those are read too.
        if (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0)
            return bodies;
        QSignalSpy ready(&socket, &QTcpSocket::readyRead);
        QSignalSpy closed(&socket, &QTcpSocket::disconnected);
        // Gives up after five seconds of silence on an open connection. If the connection closed
        // meanwhile, the loop turns once more to collect what came with the close. Callers see a
        // failure as a list shorter than count.
        if (!ready.wait(5000) && closed.isEmpty())
            return bodies;
    }
}

// Reads count answers whose bodies each repeat one byte; returns that byte of each, '?' for a body
// that is not kBodyBytes of one byte. Bodies are checked as they come rather than kept.
QByteArray readTaggedAnswers(QTcpSocket& socket, int count, qsizetype bodyBytes) {
    QByteArray tags;
    QByteArray pending;
    while (tags.size() < count) {
        pending += socket.readAll();
        const qsizetype headEnd = pending.indexOf("\r\n\r\n");
        if (headEnd >= 0) {
            const QByteArray head = pending.left(headEnd).toLower();
            const qsizetype at = head.indexOf("content-length:");
            const qsizetype length = head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
            if (pending.size() >= headEnd + 4 + length) {
                const QByteArray body = pending.mid(headEnd + 4, length);
                // The length is compared first, so an empty body is turned down before at(0) could
                // index into it.
                const bool uniform = length == bodyBytes && body.count(body.at(0)) == length;
                tags.append(uniform ? body.at(0) : '?');
                pending.remove(0, headEnd + 4 + length);
                continue;
            }
        }
        QSignalSpy ready(&socket, &QTcpSocket::readyRead);
        // Waits only when nothing is left to read. A timeout ends the loop, and the short result
        // then fails the caller's comparison.
        if (socket.bytesAvailable() == 0 && !ready.wait(5000))
            break;
    }
    return tags;
}

// The state is looked at before waiting, because a connection already made would not signal again.
bool connectTo(QTcpSocket& socket, quint16 port) {
    socket.connectToHost(QHostAddress::LocalHost, port);
    QSignalSpy connected(&socket, &QTcpSocket::connected);
    return socket.state() == QAbstractSocket::ConnectedState || connected.wait(5000);
}

// The close may have been noticed while the test was reading an answer; its signal is then past,
// and only the state still tells of it.
bool closedByServer(QTcpSocket& socket) {
    QSignalSpy closed(&socket, &QTcpSocket::disconnected);
    return socket.state() == QAbstractSocket::UnconnectedState || closed.wait(5000);
}

// Leaves this process exactly one free descriptor (the lowest) until destroyed.
class OneDescriptorLeft {
public:
    // dup returns the lowest free number, and the limit is one above the highest number allowed.
    // If 12 is the lowest free, the limit becomes 13: 12 can be opened once, and the next attempt
    // fails. Descriptors already open stay usable. Only the soft limit is lowered, so it can be
    // raised again without privileges.
    OneDescriptorLeft() {
        getrlimit(RLIMIT_NOFILE, &m_old);
        const int lowest = ::dup(0);
        ::close(lowest);
        rlimit tight = m_old;
        tight.rlim_cur = rlim_t(lowest + 1);
        setrlimit(RLIMIT_NOFILE, &tight);
    }
    ~OneDescriptorLeft() { restore(); }
    void restore() { setrlimit(RLIMIT_NOFILE, &m_old); }

private:
    rlimit m_old{};
};

} // namespace

// Each test builds its own endpoint on port 0, so the system picks a free port and the tests do
// not meet. Client and server share one thread: the server makes progress only while a test waits
// in the event loop.
class TestHttpEndpoint : public QObject {
    Q_OBJECT
private slots:
    void oversizedOrMalformedRequestsAreRefusedAndClosed_data();
    void oversizedOrMalformedRequestsAreRefusedAndClosed();
    void requestsFollowEachOtherOnOneConnection();
    void idleConnectionsAreClosed();
    void pipelinedRequestsAreAnsweredOneAtATime();
    void acceptingResumesAfterRunningOutOfDescriptors();
    void lineServerAcceptsAgainAfterRunningOutOfDescriptors();
};

void TestHttpEndpoint::oversizedOrMalformedRequestsAreRefusedAndClosed_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    // 17 KiB is 17408 bytes, past the 16384 the row names speak of.
    const QByteArray big(17 * 1024, 'a');
    QTest::newRow("headers past 16 KiB") << "GET / HTTP/1.1\r\nX-Big: " + big + "\r\n\r\n" << 431;
    // No line end ever comes, so the size alone must bring the refusal.
    QTest::newRow("request line without end past 16 KiB") << "GET /" + big << 431;
    // 1048577 is 1024 * 1024 + 1, the smallest length past the limit. No body follows, so the
    // answer has to come from the header alone.
    QTest::newRow("body past 1 MiB, refused before it is sent")
        << QByteArray("POST /send HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n") << 413;
    QTest::newRow("bad length") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n") << 400;
    QTest::newRow("chunked body") << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n") << 501;
    QTest::newRow("not HTTP") << QByteArray("HELLO\r\n\r\n") << 400;
}

void TestHttpEndpoint::oversizedOrMalformedRequestsAreRefusedAndClosed() {
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    int handled = 0;
    // The handler only counts calls: a refused request must be answered by the endpoint itself and
    // never reach it.
    HttpEndpoint endpoint([&handled](const HttpRequest&, QTcpSocket*) { ++handled; });
    const quint16 port = endpoint.listen(QHostAddress::LocalHost, 0);
    QVERIFY(port != 0);
    QTcpSocket client;
    QVERIFY(connectTo(client, port));
    client.write(request);
    QList<int> statuses;
    answers(client, 1, &statuses);
    QCOMPARE(statuses, QList<int>{status});
    QVERIFY(closedByServer(client));
    QCOMPARE(handled, 0);
}

void TestHttpEndpoint::requestsFollowEachOtherOnOneConnection() {
    HttpEndpoint endpoint(echo());
    const quint16 port = endpoint.listen(QHostAddress::LocalHost, 0);
    QTcpSocket client;
    QVERIFY(connectTo(client, port));
    // The first body is split as "hel" and "lo", and the second request follows "lo" in the same
    // write. The endpoint has to take exactly 5 body bytes and keep the rest as the start of the
    // next request.
    client.write("POST /a HTTP/1.1\r\nContent-Length: 5\r\n\r\nhel");
    client.flush();
    client.write("loGET /b?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QCOMPARE(answers(client, 2), (QByteArrayList{"POST /a hello", "GET /b "}));
    QCOMPARE(client.state(), QAbstractSocket::ConnectedState);
}

// 40 pipelined GETs of 2 MB answers from a client that reads nothing: the endpoint takes a request
// only once the last answer has left it, so it holds no more than the cap and no more than what the
// system buffers for the client has been asked for; the line server in the same process keeps
// serving; and reading at last gives every answer, in order.
void TestHttpEndpoint::pipelinedRequestsAreAnsweredOneAtATime() {
    constexpr int kRequests = 40;
    constexpr qsizetype kBodyBytes = 2 * 1024 * 1024;
    const HttpLimits limits;
    // The handler needs the endpoint that is being constructed with it, so it goes through this
    // pointer, set right after construction and before any request can arrive.
    HttpEndpoint* endpointSeen = nullptr;
    QList<qint64> waitingWhenTaken;
    HttpEndpoint endpoint(
        [&](const HttpRequest& request, QTcpSocket* socket) {
            // Noted before this request's own answer is written, so a value other than 0 would
            // mean that the previous answer had not left yet.
            waitingWhenTaken.append(endpointSeen->waitingBytes());
            // The path number picks the letter, so answers out of order show up: /0 gives 'a', /25
            // gives 'z' and /26 starts again at 'a'.
            const char tag = char('a' + request.url.path().mid(1).toInt() % 26);
            writeHttpAnswer(*socket, 200, "application/octet-stream", QByteArray(kBodyBytes, tag));
        },
        limits);
    endpointSeen = &endpoint;
    const quint16 port = endpoint.listen(QHostAddress::LocalHost, 0);

    LineServerOptions options;
    options.port = 0;
    options.controlPort = -1;
    options.scenarioRate = 0;
    LineServer lines(options);
    lines.start();
    QTcpSocket station;
    QVERIFY(connectTo(station, lines.port()));
    // The client side can be connected before the server has accepted, so wait for the count;
    // sendLine below expects exactly one receiver.
    QTRY_COMPARE(lines.clientCount(), 1);

    QTcpSocket client;
    client.setReadBufferSize(64 * 1024); // reads nothing past this until the test reads
    QVERIFY(connectTo(client, port));
    QByteArray requests;
    QByteArray expected;
    for (int i = 0; i < kRequests; ++i) {
        requests += "GET /" + QByteArray::number(i) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        expected += char('a' + i % 26);
    }
    client.write(requests);
    QTRY_VERIFY(!waitingWhenTaken.isEmpty());

    // These round trips do two jobs: they show that lines still get through, and they run the
    // event loop often enough for the endpoint to take too many requests if it were going to.
    for (int i = 0; i < 50; ++i) {
        QSignalSpy ready(&station, &QTcpSocket::readyRead);
        QCOMPARE(lines.sendLine(QStringLiteral("ZM6383")), 1);
        QVERIFY(ready.wait(5000));
        QCOMPARE(station.readAll(), QByteArray("ZM6383\n"));
    }
    QVERIFY2(waitingWhenTaken.size() < kRequests, "every request was answered while the client read nothing");
    QCOMPARE(waitingWhenTaken, QList<qint64>(waitingWhenTaken.size(), 0));
    QVERIFY(endpoint.peakWaitingBytes() > 0);
    QVERIFY(endpoint.peakWaitingBytes() <= limits.maxWaitingBytes);

    // 0 lifts the limit on the read buffer, so the stalled answers start to flow.
    client.setReadBufferSize(0);
    QCOMPARE(readTaggedAnswers(client, kRequests, kBodyBytes), expected);
    QCOMPARE(waitingWhenTaken, QList<qint64>(kRequests, 0));
    QVERIFY(endpoint.peakWaitingBytes() <= limits.maxWaitingBytes);
    QCOMPARE(client.state(), QAbstractSocket::ConnectedState);
}

void TestHttpEndpoint::idleConnectionsAreClosed() {
    HttpLimits limits;
    limits.idleTimeoutMs = 200;
    HttpEndpoint endpoint(echo(), limits);
    const quint16 port = endpoint.listen(QHostAddress::LocalHost, 0);
    QTcpSocket silent, halfway;
    QVERIFY(connectTo(silent, port));
    QVERIFY(connectTo(halfway, port));
    // A request that was begun but never finished must not keep its connection open any more than
    // silence does.
    halfway.write("GET / HTTP/1.1\r\nHost:");
    QVERIFY(closedByServer(silent));
    QVERIFY(closedByServer(halfway));
    // The clients see the close before the endpoint need have dropped its own record of them,
    // hence the retry.
    QTRY_COMPARE(endpoint.connectionCount(), 0);
}

void TestHttpEndpoint::acceptingResumesAfterRunningOutOfDescriptors() {
    HttpLimits limits;
    limits.acceptRetryMs = 50;
    HttpEndpoint endpoint(echo(), limits);
    const quint16 port = endpoint.listen(QHostAddress::LocalHost, 0);
    QSignalSpy failed(&endpoint, &HttpEndpoint::acceptFailed);
    QTcpSocket client;
    {
        OneDescriptorLeft tight; // the client's socket takes it; the server's accept finds none
        // The connection succeeds although nobody accepts it: the system completes the handshake
        // for a listening socket and keeps the connection queued.
        QVERIFY(connectTo(client, port));
        QVERIFY(failed.wait(5000));
    }
    // The limit is back to normal here. The queued connection is picked up by the endpoint's own
    // retry, without a new client arriving to wake it.
    client.write("GET /again HTTP/1.1\r\n\r\n");
    QCOMPARE(answers(client, 1), QByteArrayList{"GET /again "});
}

void TestHttpEndpoint::lineServerAcceptsAgainAfterRunningOutOfDescriptors() {
    LineServerOptions options;
    options.port = 0;
    options.controlPort = -1;
    options.scenarioRate = 0;
    options.acceptRetryMs = 50;
    LineServer server(options);
    server.start();
    QSignalSpy failed(&server, &LineServer::acceptFailed);
    QTcpSocket station;
    {
        OneDescriptorLeft tight;
        QVERIFY(connectTo(station, server.port()));
        QVERIFY(failed.wait(5000));
    }
    QTRY_COMPARE(server.clientCount(), 1);
    QCOMPARE(server.sendLine(QStringLiteral("ZM6383")), 1);
    // Made after sendLine without losing anything, since the station notices incoming data only
    // once wait() runs the event loop.
    QSignalSpy ready(&station, &QTcpSocket::readyRead);
    QVERIFY(ready.wait(5000));
    QCOMPARE(station.readAll(), QByteArray("ZM6383\n"));
}

QTEST_GUILESS_MAIN(TestHttpEndpoint)
#include "test_net_httpendpoint.moc"
