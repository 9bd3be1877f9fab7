#include "common/codepage.h"
#include "tools/democenter/lineserver.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

#include <memory>
#include <stdexcept>

using namespace democenter;

namespace {

const QByteArray kToken = "test-token-1";

// Port 0 lets the system choose a free port, read back later from the server. The default control
// port of -1 leaves the control endpoint off, while 0 opens it on a free port.
LineServerOptions quietOptions(int controlPort = -1) {
    LineServerOptions options;
    options.controlToken = kToken;
    options.port = 0;
    options.controlPort = controlPort;
    options.scenarioRate = 0;
    return options;
}

// A station's end of the link: a plain socket that collects what the server sends.
class Station {
public:
    // Only begins the connection; it is completed on the event loop, which is why tests wait for
    // the server's client count next.
    explicit Station(quint16 port) { socket.connectToHost(QHostAddress::LocalHost, port); }
    // Waits on the event loop (the server lives on this thread too) until `expected` has come.
    bool waitFor(const QByteArray& expected) {
        // One deadline covers the whole wait, however many pieces the bytes arrive in.
        const QDeadlineTimer deadline(10000);
        buffer += socket.readAll();
        while (buffer.size() < expected.size() && !deadline.hasExpired()) {
            // No event is handled between the last read and this spy, so a readyRead cannot slip
            // by unseen.
            QSignalSpy ready(&socket, &QTcpSocket::readyRead);
            // Keeps the wait at 1 ms or more if the deadline runs out after the loop's check.
            ready.wait(int(std::max<qint64>(1, deadline.remainingTime())));
            buffer += socket.readAll();
        }
        if (buffer.size() < expected.size())
            return false;
        // Only as many bytes as expected are compared and removed; the rest stays for the next
        // call. With "ZM6381\nZM" in the buffer, waiting for "ZM6381\n" takes seven bytes and
        // leaves "ZM". A mismatch uses up its bytes too, whereas a timeout leaves them in place.
        const bool same = buffer.first(expected.size()) == expected;
        buffer.remove(0, expected.size());
        return same;
    }
    void send(const QByteArray& bytes) {
        socket.write(bytes);
        // Hands the bytes to the system now and does not leave them for the event loop, so that
        // pieces sent separately can travel separately.
        socket.flush();
    }
    QTcpSocket socket;
    // Bytes that have arrived but were not yet matched; tests look at it to see that nothing extra
    // came.
    QByteArray buffer;
};

struct Reply {
    // Stays 0 when no HTTP answer came, which matches none of the statuses the tests expect.
    int status = 0;
    QByteArray body;
    QJsonDocument json() const { return QJsonDocument::fromJson(body); }
};

} // namespace

class TestLineServer : public QObject {
    Q_OBJECT
private slots:
    void deliversToEveryStationAndRecordsCentre();
    void pieceThenRestIsOneLine();
    void overlongLineIsDroppedAndNextKept();
    void nonAsciiGoesOutInCodePage();
    void controlEndpointOverHttp();
    void controlRejectsBadInput();
    void controlWantsTheTokenAndNoOrigin_data();
    void controlWantsTheTokenAndNoOrigin();
    void keepsOnlyTheLatestLines();
    void busyPortIsReported();

private:
    // By default a request carries the right token and no Origin, so only the tests about refusal
    // need to pass these.
    Reply http(const QByteArray& verb, quint16 port, const QString& path, const QByteArray& body = {},
               const QByteArray& token = kToken, const QByteArray& origin = {});
    QNetworkAccessManager m_http;
};

Reply TestLineServer::http(const QByteArray& verb, quint16 port, const QString& path, const QByteArray& body,
                           const QByteArray& token, const QByteArray& origin) {
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "text/plain");
    // A null token leaves the header out altogether, while an empty one that is not null would
    // still be sent as a header.
    if (!token.isNull())
        request.setRawHeader(kControlTokenHeader, token);
    if (!origin.isEmpty())
        request.setRawHeader("Origin", origin);
    std::unique_ptr<QNetworkReply> reply(m_http.sendCustomRequest(request, verb, body));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    // Waiting on the spy keeps the event loop running, which the server needs to answer. The check
    // before it avoids waiting for a signal that has already been given.
    if (!reply->isFinished())
        finished.wait(10000);
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
}

void TestLineServer::deliversToEveryStationAndRecordsCentre() {
    LineServer server(quietOptions());
    server.start();
    QVERIFY(server.port() != 0);
    QCOMPARE(server.controlPort(), quint16(0));

    Station first(server.port()), second(server.port());
    QTRY_COMPARE(server.clientCount(), 2);

    // The result is the number of stations the line went to; the line feed that ends it is added
    // by the server.
    QCOMPARE(server.sendLine("ZM5506|309947|552096"), 2);
    QVERIFY(first.waitFor("ZM5506|309947|552096\n"));
    QVERIFY(second.waitFor("ZM5506|309947|552096\n"));

    QSignalSpy reported(&server, &LineServer::centerReported);
    QCOMPARE(server.requestCenter(), 2);
    QVERIFY(first.waitFor("ZM6381\n"));
    QVERIFY(second.waitFor("ZM6381\n"));
    second.send("ZM6381|310012|552101\n");
    first.send("ZM6381|0|0\n");
    // The two answers come over separate connections and may arrive in either order, so they are
    // compared below as a set. An answer of 0|0 is recorded like any other.
    QTRY_COMPARE(reported.size(), 2);

    const QList<CenterReply> replies = server.centerReplies();
    QCOMPARE(replies.size(), 2);
    QSet<QString> centres;
    for (const CenterReply& reply : replies)
        centres.insert(reply.x + "," + reply.y);
    QCOMPARE(centres, (QSet<QString>{"310012,552101", "0,0"}));
    QVERIFY(replies[0].client != replies[1].client);
    QCOMPARE(server.received().size(), 2);

    // A station that goes away is forgotten; the other still gets lines.
    QSignalSpy gone(&server, &LineServer::clientDisconnected);
    first.socket.disconnectFromHost();
    QVERIFY(gone.wait(5000));
    QCOMPARE(server.clientCount(), 1);
    QCOMPARE(server.sendLine("ZM6383\n"), 1);
    QVERIFY(second.waitFor("ZM6383\n"));
}

void TestLineServer::pieceThenRestIsOneLine() {
    LineServer server(quietOptions());
    server.start();
    Station station(server.port());
    QTRY_COMPARE(server.clientCount(), 1);

    // Station to server.
    QSignalSpy arrived(&server, &LineServer::bytesArrived);
    QSignalSpy lines(&server, &LineServer::lineReceived);
    station.send("ZM6381|3099");
    // The server must have read the first piece before the second is sent, or both could arrive as
    // one and the test would prove nothing. Until a line feed comes, no line is recorded.
    QVERIFY(arrived.wait(5000));
    QVERIFY(server.received().isEmpty());
    station.send("47|552096\n");
    QVERIFY(lines.wait(5000));
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first().at(1).toString(), QString("ZM6381|309947|552096"));
    QCOMPARE(server.centerReplies().first().x, QString("309947"));

    // Server to station: the piece arrives alone, nothing added to it.
    server.sendRaw("ZM5501|0105551");
    QVERIFY(station.waitFor("ZM5501|0105551"));
    QVERIFY(station.buffer.isEmpty());
    server.sendRaw("0001|1|309947|552096|0\n");
    QVERIFY(station.waitFor("0001|1|309947|552096|0\n"));
}

void TestLineServer::overlongLineIsDroppedAndNextKept() {
    LineServerOptions options = quietOptions();
    // The 100 characters sent below exceed this limit, while the line after them has only 10.
    options.maxLineLength = 32;
    LineServer server(options);
    server.start();
    Station station(server.port());
    QTRY_COMPARE(server.clientCount(), 1);

    QSignalSpy dropped(&server, &LineServer::lineDropped);
    QSignalSpy lines(&server, &LineServer::lineReceived);
    station.send(QByteArray(100, 'x') + "\nZM6381|1|2\n");
    QTRY_COMPARE(lines.size(), 1);
    // The long line counts as one drop, however many reads it arrived in, and the station stays
    // connected.
    QCOMPARE(dropped.size(), 1);
    QCOMPARE(server.overlongLines(), 1);
    QCOMPARE(lines.first().at(1).toString(), QString("ZM6381|1|2"));
    QCOMPARE(server.clientCount(), 1);
}

void TestLineServer::nonAsciiGoesOutInCodePage() {
    LineServer server(quietOptions(0));
    server.start();
    Station station(server.port());
    QTRY_COMPARE(server.clientCount(), 1);
    const tarnwick::CodePage cp949;

    // A Hangul syllable takes three bytes in UTF-8 and two in CP949, so this line with its line
    // feed is 14 bytes on the link, where UTF-8 would need 16.
    server.sendLine(QString::fromUtf8("ZM6382|구역 1"));
    QVERIFY(station.waitFor(cp949.encode(QString::fromUtf8("ZM6382|구역 1\n"))));

    // Over the control endpoint the body is UTF-8 text.
    QCOMPARE(http("POST", server.controlPort(), "/send", QString::fromUtf8("ZM6382|강남").toUtf8()).status, 200);
    QVERIFY(station.waitFor(cp949.encode(QString::fromUtf8("ZM6382|강남\n"))));

    // A station's line in the code page is recorded as text.
    QSignalSpy lines(&server, &LineServer::lineReceived);
    // The other direction: the bytes are decoded when the line is recorded, so received() holds
    // text and not code page bytes.
    station.send(cp949.encode(QString::fromUtf8("메모|가\n")));
    QVERIFY(lines.wait(5000));
    QCOMPARE(server.received().first().text, QString::fromUtf8("메모|가"));
}

void TestLineServer::controlEndpointOverHttp() {
    LineServer server(quietOptions(0));
    server.start();
    const quint16 control = server.controlPort();
    QVERIFY(control != 0);
    QCOMPARE(http("GET", control, "/clients").json().object().value("clients").toInt(), 0);

    Station station(server.port());
    QTRY_COMPARE(server.clientCount(), 1);
    QCOMPARE(http("GET", control, "/clients").json().object().value("clients").toInt(), 1);

    Reply sent = http("POST", control, "/send", "ZM5504|1001|2");
    QCOMPARE(sent.status, 200);
    QCOMPARE(sent.json().object().value("sent").toInt(), 1);
    QVERIFY(station.waitFor("ZM5504|1001|2\n"));

    // A raw piece goes out as it is; its rest completes the line.
    QCOMPARE(http("POST", control, "/send-raw", "ZM5505|10").status, 200);
    QVERIFY(station.waitFor("ZM5505|10"));
    QVERIFY(station.buffer.isEmpty());
    QCOMPARE(http("POST", control, "/send-raw", "01\n").status, 200);
    QVERIFY(station.waitFor("01\n"));

    QCOMPARE(http("POST", control, "/request-center").json().object().value("sent").toInt(), 1);
    QVERIFY(station.waitFor("ZM6381\n"));
    QSignalSpy reported(&server, &LineServer::centerReported);
    station.send("ZM6381|309947|552096\n");
    // The answer has to reach the server before /received and /centers are asked, or they could
    // still be empty.
    QVERIFY(reported.wait(5000));

    const QJsonArray received = http("GET", control, "/received").json().array();
    QCOMPARE(received.size(), 1);
    QCOMPARE(received[0].toObject().value("text").toString(), QString("ZM6381|309947|552096"));
    QVERIFY(received[0].toObject().value("client").toInt() > 0);
    const QJsonArray centres = http("GET", control, "/centers").json().array();
    QCOMPARE(centres.size(), 1);
    QCOMPARE(centres[0].toObject().value("x").toString(), QString("309947"));
    QCOMPARE(centres[0].toObject().value("y").toString(), QString("552096"));

    // Clearing answers 204, a success without a body, and the list is empty afterwards.
    QCOMPARE(http("DELETE", control, "/received").status, 204);
    QCOMPARE(http("GET", control, "/received").json().array().size(), 0);

    QSignalSpy closed(&station.socket, &QTcpSocket::disconnected);
    QCOMPARE(http("POST", control, "/drop").json().object().value("dropped").toInt(), 1);
    // The station's disconnect may already have been handled while http() ran the event loop.
    // Waiting for it then would time out, so the count is looked at first.
    QVERIFY(closed.size() == 1 || closed.wait(5000));
    QCOMPARE(http("GET", control, "/clients").json().object().value("clients").toInt(), 0);

    // A station may come back after a drop.
    Station again(server.port());
    QTRY_COMPARE(server.clientCount(), 1);
}

void TestLineServer::controlRejectsBadInput() {
    LineServer server(quietOptions(0));
    server.start();
    const quint16 control = server.controlPort();
    QCOMPARE(http("GET", control, "/nothing-here").status, 404);
    QCOMPARE(http("POST", control, "/scenario", "fast").status, 400);
    QCOMPARE(http("POST", control, "/scenario", "-1").status, 400);
    // Neither refused value may have touched the rate, which is still the 0 from the options.
    QCOMPARE(server.scenarioRate(), 0.0);
    const Reply rate = http("POST", control, "/scenario", "4");
    QCOMPARE(rate.status, 200);
    // At four scenario seconds per second the timer runs every 1000 / 4 = 250 ms.
    QCOMPARE(server.scenarioInterval(), 250);
}

void TestLineServer::controlWantsTheTokenAndNoOrigin_data() {
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<int>("status");
    QTest::newRow("token") << kToken << QByteArray() << 200;
    QTest::newRow("no token") << QByteArray() << QByteArray() << 401;
    QTest::newRow("wrong token") << QByteArray("test-token-2") << QByteArray() << 401;
    // A true beginning of the token is not enough; the whole of it has to match.
    QTest::newRow("token cut short") << kToken.chopped(1) << QByteArray() << 401;
    QTest::newRow("a web page on another port") << kToken << QByteArray("http://127.0.0.1:8080") << 403;
    // With both faults present the answer is 403 and not 401, so the Origin is judged before the
    // token.
    QTest::newRow("a foreign web page without token") << QByteArray() << QByteArray("https://example.com") << 403;
}

void TestLineServer::controlWantsTheTokenAndNoOrigin() {
    QFETCH(QByteArray, token);
    QFETCH(QByteArray, origin);
    QFETCH(int, status);
    LineServer server(quietOptions(0));
    server.start();
    Station station(server.port());
    QTRY_COMPARE(server.clientCount(), 1);
    QCOMPARE(http("POST", server.controlPort(), "/send", "ZM6383", token, origin).status, status);
    // Dropping comes second, so an accepted /send still has a station to go to. After both
    // requests an accepted caller has left no station, and a refused one still has its single
    // station connected.
    QCOMPARE(http("POST", server.controlPort(), "/drop", {}, token, origin).status, status);
    // A refused request changes nothing.
    QCOMPARE(server.clientCount(), status == 200 ? 0 : 1);
    if (status == 200)
        QVERIFY(station.waitFor("ZM6383\n"));
}

void TestLineServer::keepsOnlyTheLatestLines() {
    LineServerOptions options = quietOptions();
    options.keptLines = 3;
    LineServer server(options);
    server.start();
    Station station(server.port());
    QTRY_COMPARE(server.clientCount(), 1);
    QSignalSpy lines(&server, &LineServer::lineReceived);
    station.send("a\nb\nZM6381|1|1\nZM6381|2|2\nZM6381|3|3\nZM6381|4|4\n");
    // All six lines must have been handled before the lists are read, or fewer old entries would
    // have been pushed out.
    QTRY_COMPARE(lines.size(), 6);
    QStringList texts;
    for (const ReceivedLine& line : server.received())
        texts.append(line.text);
    QCOMPARE(texts, (QStringList{"ZM6381|2|2", "ZM6381|3|3", "ZM6381|4|4"}));
    // Centre answers have the same limit: four came in, the oldest was dropped, and the list now
    // starts with 2.
    QCOMPARE(server.centerReplies().size(), 3);
    QCOMPARE(server.centerReplies().first().x, QString("2"));
}

void TestLineServer::busyPortIsReported() {
    LineServer first(quietOptions(0));
    first.start();

    LineServerOptions samePort = quietOptions();
    samePort.port = first.port();
    LineServer second(samePort);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, second.start());
    // After a failed start the server reports port 0, as if it had never listened.
    QCOMPARE(second.port(), quint16(0));

    // Here the line port is free and only the control port is taken. The failure must give up the
    // line port as well, so that no server is left half started.
    LineServerOptions sameControl = quietOptions(first.controlPort());
    LineServer third(sameControl);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, third.start());
    QCOMPARE(third.port(), quint16(0));
}

// Supplies a main() with a QCoreApplication, which gives the sockets their event loop without
// needing a display. The moc include follows because the Q_OBJECT class is declared in a source
// file.
QTEST_GUILESS_MAIN(TestLineServer)
#include "test_net_lineserver.moc"
