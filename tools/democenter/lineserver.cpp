#include "lineserver.h"

#include "codepage.h"

#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace democenter {

FramedLines frameLines(LineFramer& framer, QByteArrayView incoming, qsizetype maxLength) {
    FramedLines out;
    qsizetype pos = 0;
    while (pos < incoming.size()) {
        const auto* found = static_cast<const char*>(std::memchr(incoming.data() + pos, '\n', incoming.size() - pos));
        const qsizetype end = found ? found - incoming.data() : incoming.size();
        const QByteArrayView piece = incoming.sliced(pos, end - pos);
        if (framer.skipping) {
            framer.skipping = !found;
        } else if (framer.pending.size() + piece.size() > maxLength) {
            framer.pending.clear();
            framer.skipping = !found;
            ++out.overlong;
        } else {
            framer.pending.append(piece);
            if (found) {
                QByteArray line = std::exchange(framer.pending, {});
                if (line.endsWith('\r'))
                    line.chop(1);
                out.lines.append(line);
            }
        }
        pos = end + 1;
    }
    return out;
}

namespace {

// Fields of a station's line: "|"-separated, empty fields dropped, as the station itself splits them.
QStringList fieldsOf(const QString& line) {
    return line.split(QLatin1Char('|'), Qt::SkipEmptyParts);
}

QJsonObject countAnswer(const char* key, int count) {
    return QJsonObject{{QLatin1String(key), count}};
}

} // namespace

LineServer::LineServer(LineServerOptions options, QObject* parent)
    : QObject(parent), m_options(std::move(options)),
      m_codePage(std::make_unique<tarnwick::CodePage>(m_options.codePage)),
      m_scenario(m_options.riders, m_options.seed) {
    m_scenarioTimer = new QTimer(this);
    connect(m_scenarioTimer, &QTimer::timeout, this, [this] { scenarioStep(); });
}

LineServer::~LineServer() {
    stop();
}

void LineServer::start() {
    if (m_server)
        return;
    m_server = new QTcpServer(this);
    if (!m_server->listen(QHostAddress::LocalHost, m_options.port)) {
        const QString error = m_server->errorString();
        delete m_server;
        m_server = nullptr;
        throw std::runtime_error("line server: cannot listen on 127.0.0.1:" + std::to_string(m_options.port) + ": " +
                                 error.toStdString());
    }
    connect(m_server, &QTcpServer::newConnection, this, &LineServer::onNewConnection);
    if (m_options.controlPort >= 0) {
        try {
            setupControl();
        } catch (...) {
            stop();
            throw;
        }
    }
    setScenarioRate(m_options.scenarioRate);
}

void LineServer::stop() {
    m_scenarioTimer->stop();
    dropAll();
    delete m_control;
    m_control = nullptr;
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
    QByteArray bytes = m_codePage->encode(line);
    if (!bytes.endsWith('\n'))
        bytes.append('\n');
    return sendRaw(bytes);
}

int LineServer::sendRaw(const QByteArray& bytes) {
    for (QTcpSocket* socket : m_stations.keys())
        socket->write(bytes);
    return int(m_stations.size());
}

int LineServer::requestCenter() {
    return sendLine(QStringLiteral("ZM6381"));
}

int LineServer::dropAll() {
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

void LineServer::clearReceived() {
    m_received.clear();
    m_centerReplies.clear();
}

void LineServer::setScenarioRate(double linesPerSecond) {
    m_options.scenarioRate = std::isfinite(linesPerSecond) && linesPerSecond > 0 ? linesPerSecond : 0.0;
    const int interval = scenarioInterval();
    if (interval == 0 || !m_server) {
        m_scenarioTimer->stop();
        return;
    }
    m_scenarioTimer->start(interval);
}

int LineServer::scenarioInterval() const {
    if (m_options.scenarioRate <= 0)
        return 0;
    return std::max(1, int(std::lround(1000.0 / std::min(m_options.scenarioRate, 1000.0))));
}

QString LineServer::scenarioStep() {
    const QString line = m_scenario.next();
    if (line.isEmpty())
        return line;
    sendLine(line);
    emit scenarioLineSent(line);
    return line;
}

void LineServer::onNewConnection() {
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        const int id = m_nextClient++;
        m_stations.insert(socket, Station{id, {}});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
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
    const int client = station->id;
    const QByteArray bytes = socket->readAll();
    const FramedLines framed = frameLines(station->framer, bytes, m_options.maxLineLength);
    emit bytesArrived(client, bytes.size());
    for (int i = 0; i < framed.overlong; ++i) {
        ++m_overlong;
        emit lineDropped(client);
    }
    for (const QByteArray& line : framed.lines)
        handleLine(client, line);
}

void LineServer::handleLine(int client, const QByteArray& line) {
    const QString text = m_codePage->decode(line);
    m_received.append(ReceivedLine{client, text});
    emit lineReceived(client, text);
    const QStringList fields = fieldsOf(text);
    if (fields.isEmpty() || fields.first().trimmed() != QLatin1String("ZM6381"))
        return;
    CenterReply reply{client, fields.value(1), fields.value(2)};
    m_centerReplies.append(reply);
    emit centerReported(client, reply.x, reply.y);
}

void LineServer::setupControl() {
    m_control = new QHttpServer(this);
    using Method = QHttpServerRequest::Method;
    m_control->route("/send", Method::Post, [this](const QHttpServerRequest& request) {
        return QHttpServerResponse(countAnswer("sent", sendLine(QString::fromUtf8(request.body()))));
    });
    m_control->route("/send-raw", Method::Post, [this](const QHttpServerRequest& request) {
        return QHttpServerResponse(countAnswer("sent", sendRaw(request.body())));
    });
    m_control->route("/received", Method::Get, [this] {
        QJsonArray lines;
        for (const ReceivedLine& line : m_received)
            lines.append(QJsonObject{{"client", line.client}, {"text", line.text}});
        return QHttpServerResponse(lines);
    });
    m_control->route("/received", Method::Delete, [this] {
        clearReceived();
        return QHttpServerResponse(QHttpServerResponse::StatusCode::NoContent);
    });
    m_control->route("/centers", Method::Get, [this] {
        QJsonArray replies;
        for (const CenterReply& reply : m_centerReplies)
            replies.append(QJsonObject{{"client", reply.client}, {"x", reply.x}, {"y", reply.y}});
        return QHttpServerResponse(replies);
    });
    m_control->route("/drop", Method::Post, [this] { return QHttpServerResponse(countAnswer("dropped", dropAll())); });
    m_control->route("/request-center", Method::Post,
                     [this] { return QHttpServerResponse(countAnswer("sent", requestCenter())); });
    m_control->route("/clients", Method::Get,
                     [this] { return QHttpServerResponse(countAnswer("clients", clientCount())); });
    m_control->route("/scenario", Method::Post, [this](const QHttpServerRequest& request) {
        bool ok = false;
        const double rate = request.body().trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(rate) || rate < 0)
            return QHttpServerResponse("rate must be a number of lines per second, 0 for off\n",
                                       QHttpServerResponse::StatusCode::BadRequest);
        setScenarioRate(rate);
        return QHttpServerResponse(QJsonObject{{"rate", scenarioRate()}});
    });
    m_controlPort = m_control->listen(QHostAddress::LocalHost, quint16(m_options.controlPort));
    if (m_controlPort == 0)
        throw std::runtime_error("line server: cannot listen for control on 127.0.0.1:" +
                                 std::to_string(m_options.controlPort));
}

} // namespace democenter
