/*
 * Pushes text lines to every TCP station connected on loopback and collects what the stations send
 * back. Outgoing lines come from the scenario timer, the HTTP control handler or direct calls, and
 * all end in sendRaw(), which writes to each socket in m_stations. Incoming bytes pass through the
 * station's own framer to handleLine(), which decodes them and fills two capped lists. An entry in
 * m_stations is what makes a station connected: whoever takes it out announces the disconnect, so
 * that happens once per station. After stop(), start() may be called again.
 */
#include "tools/democenter/lineserver.h"

#include "common/codepage.h"

#include <QDateTime>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace democenter {

namespace {

// Fields of a station's line: "|"-separated, empty fields dropped, as the station itself splits them.
QStringList fieldsOf(const QString& line) {
    // Positions count only the non-empty fields: "ZM6381||5" gives two fields, and "5" is the
    // second.
    return line.split(QLatin1Char('|'), Qt::SkipEmptyParts);
}

QJsonObject countAnswer(const char* key, int count) {
    return QJsonObject{{QLatin1String(key), count}};
}

QByteArray randomToken() {
    QByteArray bytes(24, '\0');
    // The generator fills whole quint32 values, so the size must stay a multiple of four; 24 bytes
    // are six values and become 48 hex characters.
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(bytes.data()),
                                         reinterpret_cast<quint32*>(bytes.data() + bytes.size()));
    return bytes.toHex();
}

// Compares without leaking, by its timing, how much of a guess was right.
bool sameToken(const QByteArray& a, const QByteArray& b) {
    // The loop indexes both arrays by a's size, so unequal lengths must be turned away first.
    if (a.size() != b.size())
        return false;
    // XOR leaves bits where two bytes differ and OR keeps them, so diff ends at 0 only if all
    // pairs match; the loop has no early exit.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Appends first, then trims from the front: with kept at 3, a fourth item pushes out the oldest. A
// negative limit counts as 0 and leaves the list empty, where the bare value would keep removing
// from an empty list.
template <typename T> void keepLatest(QList<T>& list, T item, qsizetype kept) {
    list.append(std::move(item));
    while (list.size() > std::max<qsizetype>(kept, 0))
        list.removeFirst();
}

// Takes an array or an object; any other kind of value would be sent as an empty object.
void answerJson(QTcpSocket& socket, const QJsonValue& value) {
    const QByteArray body = value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                                            : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    writeHttpAnswer(socket, 200, "application/json", body);
}

void answerText(QTcpSocket& socket, int status, const QByteArray& text) {
    writeHttpAnswer(socket, status, "text/plain; charset=utf-8", text + '\n');
}

} // namespace

// Members are initialised in declaration order, so m_options is filled before the code page and
// the scenario read it. The parameter has been moved from by then.
LineServer::LineServer(LineServerOptions options, QObject* parent)
    : QObject(parent), m_options(std::move(options)),
      m_codePage(std::make_unique<tarnwick::CodePage>(m_options.codePage)),
      m_scenario(m_options.riders, m_options.seed) {
    // Made here rather than in start(), so controlToken() is usable before listening and stays the
    // same across a stop and restart.
    if (m_options.controlToken.isEmpty())
        m_options.controlToken = randomToken();
    if (m_options.record)
        m_recorder = std::make_unique<SawonRecorder>(m_scenario.riders(), *m_options.record);
    m_scenarioTimer = new QTimer(this);
    // Coarse timers may fire 5% late, which would stretch the scenario's minute.
    m_scenarioTimer->setTimerType(Qt::PreciseTimer);
    connect(m_scenarioTimer, &QTimer::timeout, this, [this] { scenarioStep(); });
}

LineServer::~LineServer() {
    // Stations must go while the members still exist: the disconnect handlers use m_stations,
    // which is gone by the time QObject deletes its child sockets.
    stop();
}

void LineServer::start() {
    if (m_server)
        return;
    m_server = new QTcpServer(this);
    if (!m_server->listen(QHostAddress::LocalHost, m_options.port)) {
        const QString error = m_server->errorString();
        delete m_server;
        // A null m_server means "not running" to start() and port(), so a failed start can be
        // tried again.
        m_server = nullptr;
        throw std::runtime_error("line server: cannot listen on 127.0.0.1:" + std::to_string(m_options.port) + ": " +
                                 error.toStdString());
    }
    keepAccepting(*m_server, m_options.acceptRetryMs);
    connect(m_server, &QTcpServer::acceptError, this, &LineServer::acceptFailed);
    connect(m_server, &QTcpServer::newConnection, this, &LineServer::onNewConnection);
    if (m_options.controlPort >= 0) {
        try {
            setupControl();
        } catch (...) {
            // A control port that cannot be bound takes the line port down too, so a failed start
            // leaves nothing listening.
            stop();
            throw;
        }
    }
    // Comes after m_server is set, because setScenarioRate() starts the timer only on a running
    // server.
    setScenarioRate(m_options.scenarioRate);
}

void LineServer::stop() {
    m_scenarioTimer->stop();
    dropAll();
    m_control.reset();
    m_controlPort = 0;
    delete m_server;
    m_server = nullptr;
}

quint16 LineServer::port() const {
    return m_server ? m_server->serverPort() : 0;
}

quint16 LineServer::controlPort() const {
    return m_controlPort;
}

int LineServer::clientCount() const {
    return int(m_stations.size());
}

int LineServer::sendLine(const QString& line) {
    // "abc" and "abc\n" go out as the same bytes, with one line end.
    QByteArray bytes = m_codePage->encode(line);
    if (!bytes.endsWith('\n'))
        bytes.append('\n');
    return sendRaw(bytes);
}

// The result counts registered stations, not deliveries: write() only queues the bytes in each
// socket.
int LineServer::sendRaw(const QByteArray& bytes) {
    for (QTcpSocket* socket : m_stations.keys())
        socket->write(bytes);
    return int(m_stations.size());
}

int LineServer::requestCenter() {
    return sendLine(QStringLiteral("ZM6381"));
}

int LineServer::dropAll() {
    // A copy of the keys, since entries leave m_stations during the loop.
    const QList<QTcpSocket*> sockets = m_stations.keys();
    for (QTcpSocket* socket : sockets) {
        // abort() may report the disconnect at once; the handler then forgets the station.
        socket->abort();
        if (m_stations.contains(socket)) {
            const int id = m_stations.take(socket).id;
            socket->deleteLater();
            emit clientDisconnected(id);
        }
    }
    return int(sockets.size());
}

// Leaves the count of overlong lines as it is.
void LineServer::clearReceived() {
    m_received.clear();
    m_centerReplies.clear();
}

void LineServer::setScenarioRate(double scenarioSecondsPerSecond) {
    // NaN, infinity and negative rates all become 0, which means off.
    m_options.scenarioRate =
        std::isfinite(scenarioSecondsPerSecond) && scenarioSecondsPerSecond > 0 ? scenarioSecondsPerSecond : 0.0;
    const int interval = scenarioInterval();
    // On a stopped server the rate is only stored; start() applies it.
    if (interval == 0 || !m_server) {
        m_scenarioTimer->stop();
        return;
    }
    m_scenarioTimer->start(interval);
}

int LineServer::scenarioInterval() const {
    if (m_options.scenarioRate <= 0)
        return 0;
    // Rate 2 gives 500 ms and 0.5 gives 2000 ms. Rates above 1000 count as 1000, so the result is
    // at least 1 ms and 0 stays free to mean off.
    return std::max(1, int(std::lround(1000.0 / std::min(m_options.scenarioRate, 1000.0))));
}

QStringList LineServer::scenarioStep() {
    // Each step is one scenario second whatever the rate; only the timer's interval sets the pace.
    const QStringList lines = m_scenario.advance(1000);
    // All lines of a step share one timestamp, and the clock is read only when there is something
    // to record.
    const QDateTime now = lines.isEmpty() || !m_recorder ? QDateTime() : QDateTime::currentDateTime();
    for (const QString& line : lines) {
        sendLine(line);
        if (m_recorder)
            m_recorder->note(line, now);
        emit scenarioLineSent(line);
    }
    return lines;
}

void LineServer::onNewConnection() {
    // One signal may stand for several waiting connections, so the queue is drained.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        // The server owns the sockets it hands out; without a new parent, deleting it in stop()
        // would delete them as well.
        socket->setParent(this);
        socket->setReadBufferSize(64 * 1024);
        // Ids are not reused, even after a restart, so stored lines stay tied to one connection.
        const int id = m_nextClient++;
        m_stations.insert(socket, Station{id, tarnwick::LineFramer(m_options.maxLineLength)});
        // The new station shows the database's old positions until the riders report.
        m_scenario.stationConnected();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // dropAll() may have taken the entry already, and has then announced the disconnect
            // itself.
            if (!m_stations.contains(socket))
                return;
            const int client = m_stations.take(socket).id;
            socket->deleteLater();
            emit clientDisconnected(client);
        });
        emit clientConnected(id);
    }
}

void LineServer::onReadyRead(QTcpSocket* socket) {
    auto station = m_stations.find(socket);
    if (station == m_stations.end())
        return;
    // The id is copied because a slot on the signals below may drop the station, which makes the
    // iterator invalid.
    const int client = station->id;
    const QByteArray bytes = socket->readAll();
    const tarnwick::LineFramer::Lines framed = station->framer.feed(bytes);
    emit bytesArrived(client, bytes.size());
    // Dropped lines are reported before the complete lines of the same read, whatever their order
    // in the stream.
    for (int i = 0; i < framed.overlong; ++i) {
        ++m_overlong;
        emit lineDropped(client);
    }
    for (const QByteArray& line : framed.lines)
        handleLine(client, line);
}

// Stores every line, then looks for centre replies, so a reply lands in both lists.
// "ZM6381|309947|552096" gives x "309947" and y "552096"; fields that are absent become empty
// strings.
void LineServer::handleLine(int client, const QByteArray& line) {
    const QString text = m_codePage->decode(line);
    keepLatest(m_received, ReceivedLine{client, text}, m_options.keptLines);
    emit lineReceived(client, text);
    const QStringList fields = fieldsOf(text);
    if (fields.isEmpty() || fields.first().trimmed() != QLatin1String("ZM6381"))
        return;
    CenterReply reply{client, fields.value(1), fields.value(2)};
    keepLatest(m_centerReplies, reply, m_options.keptLines);
    emit centerReported(client, reply.x, reply.y);
}

void LineServer::setupControl() {
    m_control = std::make_unique<HttpEndpoint>(
        [this](const HttpRequest& request, QTcpSocket* socket) { handleControl(request, *socket); },
        m_options.controlLimits);
    // Keeps the port really bound, as the option may be 0; a result of 0 is treated as failure.
    m_controlPort = m_control->listen(QHostAddress::LocalHost, quint16(m_options.controlPort));
    if (m_controlPort == 0)
        throw std::runtime_error("line server: cannot listen for control on 127.0.0.1:" +
                                 std::to_string(m_options.controlPort));
}

// Both checks come before routing, so a request without the token gets 401 whether or not its path
// exists.
void LineServer::handleControl(const HttpRequest& request, QTcpSocket& socket) {
    // A browser adds Origin to what a page sends; the tools that drive the demo do not.
    if (!request.header("Origin").isEmpty())
        return answerText(socket, 403, "requests from web pages are refused");
    if (!sameToken(request.header(kControlTokenHeader), m_options.controlToken))
        return answerText(socket, 401, "the X-Control-Token header is missing or wrong");

    const QString path = request.url.path(QUrl::FullyDecoded);
    const QByteArray& method = request.method;
    const auto is = [&](const char* m, const char* p) { return method == m && path == QLatin1String(p); };
    // The body is read as UTF-8 and re-encoded in the stations' code page; "/send-raw" passes its
    // bytes on untouched.
    if (is("POST", "/send"))
        return answerJson(socket, countAnswer("sent", sendLine(QString::fromUtf8(request.body))));
    if (is("POST", "/send-raw"))
        return answerJson(socket, countAnswer("sent", sendRaw(request.body)));
    if (is("GET", "/received")) {
        QJsonArray lines;
        for (const ReceivedLine& line : m_received)
            lines.append(QJsonObject{{"client", line.client}, {"text", line.text}});
        return answerJson(socket, lines);
    }
    if (is("DELETE", "/received")) {
        clearReceived();
        return writeHttpAnswer(socket, 204, "text/plain", {});
    }
    if (is("GET", "/centers")) {
        QJsonArray replies;
        for (const CenterReply& reply : m_centerReplies)
            replies.append(QJsonObject{{"client", reply.client}, {"x", reply.x}, {"y", reply.y}});
        return answerJson(socket, replies);
    }
    // Control connections are not in m_stations, so this one survives the drop and carries the
    // answer.
    if (is("POST", "/drop"))
        return answerJson(socket, countAnswer("dropped", dropAll()));
    // The answer only says how many stations were asked; their replies arrive later and are read
    // from "/centers".
    if (is("POST", "/request-center"))
        return answerJson(socket, countAnswer("sent", requestCenter()));
    if (is("GET", "/clients"))
        return answerJson(socket, countAnswer("clients", clientCount()));
    if (is("POST", "/scenario")) {
        bool ok = false;
        const double rate = request.body.trimmed().toDouble(&ok);
        // setScenarioRate() would quietly turn a bad value into "off", so "abc", "inf" and "-1"
        // are refused here instead.
        if (!ok || !std::isfinite(rate) || rate < 0)
            return answerText(socket, 400, "rate must be a number of lines per second, 0 for off");
        setScenarioRate(rate);
        return answerJson(socket, QJsonObject{{"rate", scenarioRate()}});
    }
    // A known path that gets this far came with the wrong method: GET "/send" answers 405, an
    // unlisted path 404. A new route needs an entry here too.
    static const QStringList known{"/send", "/send-raw",       "/received", "/centers",
                                   "/drop", "/request-center", "/clients",  "/scenario"};
    answerText(socket, known.contains(path) ? 405 : 404, known.contains(path) ? "method not allowed" : "not found");
}

} // namespace democenter
