#include "httpendpoint.h"

#include <QPointer>
#include <QSslConfiguration>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace democenter {

namespace {

constexpr qint64 kReadChunk = 64 * 1024;

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Content Too Large";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Status";
    }
}

} // namespace

QByteArray HttpRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

void keepAccepting(QTcpServer& server, int retryMs) {
    QObject::connect(&server, &QTcpServer::acceptError, &server, [&server, retryMs](QAbstractSocket::SocketError) {
        server.pauseAccepting();
        QTimer::singleShot(retryMs, &server, [&server] { server.resumeAccepting(); });
    });
}

void writeHttpAnswer(QTcpSocket& socket, int status, const QByteArray& contentType, const QByteArray& body,
                     bool close) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) +
                      "\r\nContent-Type: " + contentType + "\r\nContent-Length: " + QByteArray::number(body.size()) +
                      "\r\nCache-Control: no-store\r\n";
    if (close)
        head += "Connection: close\r\n";
    socket.write(head + "\r\n" + body);
}

struct HttpEndpoint::Connection {
    QByteArray buffer;
    bool headDone = false;
    bool closing = false;
    qsizetype bodySize = 0;
    HttpRequest request;
    QTimer* idle = nullptr;
};

HttpEndpoint::HttpEndpoint(Handler handler, HttpLimits limits, QObject* parent)
    : QObject(parent), m_handler(std::move(handler)), m_limits(limits) {}

HttpEndpoint::~HttpEndpoint() {
    for (QTcpSocket* socket : m_connections.keys()) {
        socket->disconnect(this);
        socket->abort();
        delete socket;
    }
    m_connections.clear();
}

void HttpEndpoint::setTls(const QSslCertificate& certificate, const QSslKey& key) {
    m_tls = true;
    m_certificate = certificate;
    m_key = key;
}

quint16 HttpEndpoint::listen(const QHostAddress& address, quint16 port) {
    delete m_server;
    if (m_tls) {
        auto* server = new QSslServer(this);
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(m_certificate);
        config.setPrivateKey(m_key);
        server->setSslConfiguration(config);
        server->setHandshakeTimeout(m_limits.idleTimeoutMs);
        m_server = server;
    } else {
        m_server = new QTcpServer(this);
    }
    keepAccepting(*m_server, m_limits.acceptRetryMs);
    connect(m_server, &QTcpServer::acceptError, this, &HttpEndpoint::acceptFailed);
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &HttpEndpoint::onPending);
    if (!m_server->listen(address, port)) {
        delete m_server;
        m_server = nullptr;
        return 0;
    }
    return m_server->serverPort();
}

void HttpEndpoint::onPending() {
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        socket->setReadBufferSize(kReadChunk);
        auto connection = std::make_shared<Connection>();
        connection->idle = new QTimer(socket);
        connection->idle->setSingleShot(true);
        connect(connection->idle, &QTimer::timeout, socket, [socket] { socket->abort(); });
        connection->idle->start(m_limits.idleTimeoutMs);
        m_connections.insert(socket, connection);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::bytesWritten, connection->idle,
                [this, timer = connection->idle] { timer->start(m_limits.idleTimeoutMs); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { forget(socket); });
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket);
    }
}

void HttpEndpoint::forget(QTcpSocket* socket) {
    if (m_connections.remove(socket))
        socket->deleteLater();
}

void HttpEndpoint::refuse(QTcpSocket* socket, int status, const QByteArray& text) {
    auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    (*it)->closing = true;
    (*it)->buffer.clear();
    writeHttpAnswer(*socket, status, "text/plain; charset=utf-8", text + '\n', true);
    socket->disconnectFromHost();
}

void HttpEndpoint::onReadyRead(QTcpSocket* socket) {
    const std::shared_ptr<Connection> c = m_connections.value(socket);
    if (!c)
        return;
    if (c->closing) {
        socket->readAll();
        return;
    }
    c->idle->start(m_limits.idleTimeoutMs);
    c->buffer += socket->readAll();
    const QPointer<QTcpSocket> alive(socket);
    while (alive && m_connections.contains(socket) && !c->closing) {
        if (!c->headDone) {
            const qsizetype end = c->buffer.indexOf("\r\n\r\n");
            if (end < 0 ? c->buffer.size() > m_limits.maxHeadBytes : end + 4 > m_limits.maxHeadBytes) {
                refuse(socket, 431, "request line and headers too large");
                return;
            }
            if (end < 0)
                return;
            const QList<QByteArray> lines = c->buffer.left(end).split('\n');
            c->buffer.remove(0, end + 4);
            const QList<QByteArray> first = lines.first().trimmed().split(' ');
            if (first.size() != 3 || first[0].isEmpty() || !first[1].startsWith('/')) {
                refuse(socket, 400, "malformed request line");
                return;
            }
            if (!first[2].startsWith("HTTP/1.")) {
                refuse(socket, 505, "HTTP/1.x only");
                return;
            }
            HttpRequest request;
            request.method = first[0];
            const QByteArray& target = first[1];
            const qsizetype query = target.indexOf('?');
            request.url.setPath(QString::fromLatin1(target.left(query < 0 ? target.size() : query)),
                                QUrl::TolerantMode);
            if (query >= 0)
                request.url.setQuery(QString::fromLatin1(target.mid(query + 1)), QUrl::TolerantMode);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i].trimmed();
                const qsizetype colon = line.indexOf(':');
                if (colon <= 0) {
                    refuse(socket, 400, "malformed header");
                    return;
                }
                request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
            }
            if (!request.header("Transfer-Encoding").isEmpty()) {
                refuse(socket, 501, "only bodies with a Content-Length are taken");
                return;
            }
            const QByteArray length = request.header("Content-Length");
            bool ok = true;
            const qlonglong size = length.isEmpty() ? 0 : length.toLongLong(&ok);
            if (!ok || size < 0) {
                refuse(socket, 400, "bad Content-Length");
                return;
            }
            if (size > m_limits.maxBodyBytes) {
                refuse(socket, 413, "body too large");
                return;
            }
            if (size > c->buffer.size() && request.header("Expect").compare("100-continue", Qt::CaseInsensitive) == 0)
                socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            c->request = std::move(request);
            c->bodySize = qsizetype(size);
            c->headDone = true;
        }
        if (c->buffer.size() < c->bodySize)
            return;
        HttpRequest request = std::exchange(c->request, {});
        request.body = c->buffer.left(c->bodySize);
        c->buffer.remove(0, c->bodySize);
        c->headDone = false;
        c->bodySize = 0;
        try {
            m_handler(request, socket);
        } catch (const std::exception& e) {
            if (alive)
                writeHttpAnswer(*socket, 500, "text/plain; charset=utf-8", QByteArray(e.what()) + '\n');
        }
    }
}

} // namespace democenter
