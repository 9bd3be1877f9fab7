#include "tools/democenter/httpendpoint.h"

#include <QIODevice>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <deque>

namespace democenter {

namespace {

// Serves three ends: the socket's read buffer size, the most taken in one read, and the most read
// from a file at once.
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
    // Keeps the status line in its usual form for codes not listed; clients go by the number.
    default:
        return "Status";
    }
}

} // namespace

// The first match wins when a header is repeated. An absent header and an empty one both give an
// empty value.
QByteArray HttpRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// Without the delayed resume the server would stay paused after one failed accept and take no more
// connections. The server is the context of both the connection and the timer, so neither fires
// after it is gone.
void keepAccepting(QTcpServer& server, int retryMs) {
    QObject::connect(&server, &QTcpServer::acceptError, &server, [&server, retryMs](QAbstractSocket::SocketError) {
        server.pauseAccepting();
        QTimer::singleShot(retryMs, &server, [&server] { server.resumeAccepting(); });
    });
}

// One queued part of the output: either bytes with the offset already sent, or a file with the
// count still to send. The piece that ends an answer tells feed() that the request has been fully
// answered.
struct HttpEndpoint::Piece {
    explicit Piece(QByteArray b, bool ends = false) : bytes(std::move(b)), endsAnswer(ends) {}
    // The rest of an answer, read from file as the peer takes it.
    Piece(std::unique_ptr<QIODevice> f, qint64 size) : file(std::move(f)), remaining(size), endsAnswer(true) {}

    QByteArray bytes; // shared with its maker, never copied
    qsizetype offset = 0;
    std::unique_ptr<QIODevice> file;
    qint64 remaining = 0;
    bool endsAnswer = false;
};

// Held by shared pointer: feed() and serve() keep their own reference, so the record outlives its
// removal by forget() while they are still running. headDone, bodySize and request carry a
// half-received request from one read to the next.
struct HttpEndpoint::Connection {
    HttpEndpoint* endpoint = nullptr;
    QByteArray buffer;
    bool headDone = false;
    bool closing = false;
    qsizetype bodySize = 0;
    HttpRequest request;
    QTimer* idle = nullptr;
    std::deque<Piece> out;
    bool busy = false;          // a request went to the handler and its answer is not all sent yet
    bool answerQueued = false;  // the whole answer has been handed to the socket
    bool closeAfterOut = false; // close once everything queued has been sent
    bool serving = false;       // inside serve(): it picks up what feed() frees
};

namespace {

// Under TLS, bytes wait in two places, first plain and then encrypted. Counting only the first
// would let the encrypted backlog grow past the cap.
qint64 waitingIn(QTcpSocket& socket) {
    qint64 waiting = socket.bytesToWrite();
    if (const auto* ssl = qobject_cast<QSslSocket*>(&socket))
        waiting += ssl->encryptedBytesToWrite();
    return waiting;
}

// The length must be exact, because on a connection that stays open the client finds the next
// answer by it.
QByteArray answerHead(int status, const QByteArray& contentType, qint64 length, bool close) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) +
                      "\r\nContent-Type: " + contentType + "\r\nContent-Length: " + QByteArray::number(length) +
                      "\r\nCache-Control: no-store\r\n";
    if (close)
        head += "Connection: close\r\n";
    return head + "\r\n";
}

} // namespace

// Relies on onPending() making the endpoint the socket's parent. Null means the socket has no
// record here, and the writeHttp functions then write straight to it, without the cap.
std::shared_ptr<HttpEndpoint::Connection> HttpEndpoint::connectionOf(QTcpSocket& socket) {
    const auto* endpoint = qobject_cast<HttpEndpoint*>(socket.parent());
    return endpoint ? endpoint->m_connections.value(&socket) : nullptr;
}

void writeHttpAnswer(QTcpSocket& socket, int status, const QByteArray& contentType, const QByteArray& body,
                     bool close) {
    const QByteArray head = answerHead(status, contentType, body.size(), close);
    const auto c = HttpEndpoint::connectionOf(socket);
    if (!c) {
        socket.write(head + body);
        return;
    }
    // Head and body are queued apart, so a large body need not be joined to the head. An empty
    // body is queued too, since its piece marks the end of the answer.
    c->out.emplace_back(head);
    c->out.emplace_back(body, true);
    c->closeAfterOut = c->closeAfterOut || close;
    c->endpoint->feed(&socket);
}

// Takes over the file. size must not exceed what the file can deliver, because it is announced
// first and feed() aborts the connection when a read comes up short.
void writeHttpFileAnswer(QTcpSocket& socket, int status, const QByteArray& contentType, std::unique_ptr<QIODevice> file,
                         qint64 size) {
    const QByteArray head = answerHead(status, contentType, size, false);
    const auto c = HttpEndpoint::connectionOf(socket);
    if (!c) {
        socket.write(head + file->read(size));
        return;
    }
    c->out.emplace_back(head);
    c->out.emplace_back(std::move(file), size);
    c->endpoint->feed(&socket);
}

// Marks no end of an answer, so a connection busy with a request stays busy after it.
void writeHttpBytes(QTcpSocket& socket, const QByteArray& bytes) {
    const auto c = HttpEndpoint::connectionOf(socket);
    if (!c) {
        socket.write(bytes);
        return;
    }
    c->out.emplace_back(bytes);
    c->endpoint->feed(&socket);
}

HttpEndpoint::HttpEndpoint(Handler handler, HttpLimits limits, QObject* parent)
    : QObject(parent), m_handler(std::move(handler)), m_limits(limits) {}

HttpEndpoint::~HttpEndpoint() {
    // Disconnected first, because abort() would otherwise signal forget(), which changes the map
    // and schedules a second deletion.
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

// Returns the port in use, which matters when port 0 asked for a free one, or 0 on failure. A
// second call replaces the server, while connections already taken over stay, since they belong to
// the endpoint.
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

// Counts what the sockets hold, not the pieces still queued in the records.
qint64 HttpEndpoint::waitingBytes() const {
    qint64 total = 0;
    for (QTcpSocket* socket : m_connections.keys())
        total += waitingIn(*socket);
    return total;
}

void HttpEndpoint::onPending() {
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        // The socket comes as a child of the server and would be deleted with it.
        socket->setParent(this);
        // Bounded, so that while a connection is not read the peer's further requests stay in TCP.
        socket->setReadBufferSize(kReadChunk);
        auto connection = std::make_shared<Connection>();
        connection->endpoint = this;
        connection->idle = new QTimer(socket);
        connection->idle->setSingleShot(true);
        // The timer restarts when bytes are read or sent, not while a handler works, so an answer
        // given later must begin within idleTimeoutMs.
        connect(connection->idle, &QTimer::timeout, socket, [socket] { socket->abort(); });
        connection->idle->start(m_limits.idleTimeoutMs);
        m_connections.insert(socket, connection);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
        auto progress = [this, socket, timer = connection->idle] {
            timer->start(m_limits.idleTimeoutMs);
            feed(socket);
        };
        connect(socket, &QTcpSocket::bytesWritten, connection->idle, progress);
        // waitingIn() includes encrypted bytes, so feed() must also run when those leave;
        // otherwise it could miss the moment when nothing waits any more.
        if (auto* ssl = qobject_cast<QSslSocket*>(socket))
            connect(ssl, &QSslSocket::encryptedBytesWritten, connection->idle, progress);
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { forget(socket); });
        // Bytes that came before readyRead was connected raise no new signal by themselves.
        if (socket->bytesAvailable() > 0)
            serve(socket);
    }
}

// Does nothing on a second call. Deletion is put off because the socket's own signal may still be
// running.
void HttpEndpoint::forget(QTcpSocket* socket) {
    if (m_connections.remove(socket))
        socket->deleteLater();
}

// Gives up the connection along with the request: after a refusal it is unknown where the next
// request would begin, so serve() drops whatever still arrives.
void HttpEndpoint::refuse(QTcpSocket* socket, int status, const QByteArray& text) {
    auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    (*it)->closing = true;
    (*it)->buffer.clear();
    writeHttpAnswer(*socket, status, "text/plain; charset=utf-8", text + '\n', true);
}

// Hands queued answer bytes to the socket while it holds less than the cap; once an answer has gone
// out whole, the connection may take its next request.
void HttpEndpoint::feed(QTcpSocket* socket) {
    const std::shared_ptr<Connection> c = m_connections.value(socket);
    if (!c)
        return;
    qint64 waiting = waitingIn(*socket);
    while (!c->out.empty() && waiting < m_limits.maxWaitingBytes) {
        Piece& piece = c->out.front();
        const qint64 room = m_limits.maxWaitingBytes - waiting;
        qint64 written = 0;
        if (piece.file) {
            // With a cap of 100,000 and 90,000 waiting, room is 10,000 and no more is read from
            // the file. The loop then stops until the socket has sent something.
            const qint64 n = std::min({room, piece.remaining, kReadChunk});
            const QByteArray chunk = piece.file->read(n);
            // A file cut short: the announced length can no longer be kept.
            if (chunk.size() != n || socket->write(chunk) != n) {
                socket->abort();
                return;
            }
            piece.remaining -= n;
            written = n;
        } else {
            // n is 0 for an empty body; the write is skipped and the piece still counts as
            // finished below.
            const qint64 n = std::min<qint64>(room, piece.bytes.size() - piece.offset);
            if (n > 0 && socket->write(piece.bytes.constData() + piece.offset, n) != n) {
                socket->abort();
                return;
            }
            piece.offset += n;
            written = n;
        }
        waiting += written;
        if (piece.file ? piece.remaining > 0 : piece.offset < piece.bytes.size())
            continue;
        // Read before pop_front(), which destroys the piece.
        if (piece.endsAnswer)
            c->answerQueued = true;
        c->out.pop_front();
    }
    // Measured afresh, because the loop's count only adds and knows nothing of bytes already sent.
    waiting = waitingIn(*socket);
    m_peakWaiting = std::max(m_peakWaiting, waiting);
    if (!c->out.empty())
        return;
    if (c->closeAfterOut) {
        // Cleared first, so a later call for the remaining bytes does not close again. busy is
        // left as it is, so no further request is taken after an answer that closes.
        c->closeAfterOut = false;
        socket->disconnectFromHost(); // after what the socket still holds
        return;
    }
    // waiting must be 0: an answer counts as done once it has left the socket, not when it was
    // handed over.
    if (c->busy && c->answerQueued && waiting == 0) {
        c->busy = false;
        c->answerQueued = false;
        // Requests already buffered raise no new readyRead, so reading has to be restarted here.
        // Inside serve() the loop goes on by itself, which avoids one nested call per request.
        if (!c->serving)
            serve(socket);
    }
}

void HttpEndpoint::serve(QTcpSocket* socket) {
    const std::shared_ptr<Connection> c = m_connections.value(socket);
    if (!c || c->serving)
        return;
    if (c->closing) {
        socket->readAll();
        return;
    }
    c->serving = true;
    // The handler may delete the socket. The map is checked as well, because a forgotten socket
    // exists until its delayed deletion.
    const QPointer<QTcpSocket> alive(socket);
    // While an answer is being sent nothing is read: the socket's bounded buffer fills and TCP holds
    // the peer's further requests back.
    while (alive && m_connections.contains(socket) && !c->closing && !c->busy) {
        // Tried before reading, since the buffer may already hold the next request whole.
        if (!takeRequest(socket, *c)) {
            if (c->closing || socket->bytesAvailable() <= 0)
                break;
            c->idle->start(m_limits.idleTimeoutMs);
            c->buffer += socket->read(kReadChunk);
            continue;
        }
        // Set before the handler runs, because the handler may answer at once and feed() may clear
        // it again.
        c->busy = true;
        c->answerQueued = false;
        // Leaves an empty request behind, so nothing carries over into the next one.
        HttpRequest request = std::exchange(c->request, {});
        try {
            m_handler(request, socket);
        } catch (const std::exception& e) {
            if (alive)
                writeHttpAnswer(*socket, 500, "text/plain; charset=utf-8", QByteArray(e.what()) + '\n');
        }
    }
    c->serving = false;
}

// True when c->request holds a whole request; false when more bytes are needed or the request was
// refused (closing is then set).
bool HttpEndpoint::takeRequest(QTcpSocket* socket, Connection& c) {
    if (!c.headDone) {
        const qsizetype end = c.buffer.indexOf("\r\n\r\n");
        // Checks an unfinished head as well as a complete one, so a peer that never sends the
        // blank line cannot grow the buffer without end. The 4 counts that blank line: a match at
        // offset 96 means a head of 100 bytes.
        if (end < 0 ? c.buffer.size() > m_limits.maxHeadBytes : end + 4 > m_limits.maxHeadBytes) {
            refuse(socket, 431, "request line and headers too large");
            return false;
        }
        if (end < 0)
            return false;
        const QList<QByteArray> lines = c.buffer.left(end).split('\n');
        c.buffer.remove(0, end + 4);
        // Exactly three parts with single spaces between them; a doubled space gives an empty
        // fourth part and is refused.
        const QList<QByteArray> first = lines.first().trimmed().split(' ');
        if (first.size() != 3 || first[0].isEmpty() || !first[1].startsWith('/')) {
            refuse(socket, 400, "malformed request line");
            return false;
        }
        if (!first[2].startsWith("HTTP/1.")) {
            refuse(socket, 505, "HTTP/1.x only");
            return false;
        }
        HttpRequest request;
        request.method = first[0];
        const QByteArray& target = first[1];
        const qsizetype query = target.indexOf('?');
        // For /a/b?x=1 the question mark is at 4, so the path is /a/b and the query x=1.
        request.url.setPath(QString::fromLatin1(target.left(query < 0 ? target.size() : query)), QUrl::TolerantMode);
        if (query >= 0)
            request.url.setQuery(QString::fromLatin1(target.mid(query + 1)), QUrl::TolerantMode);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            // Catches a missing colon (-1) and an empty name (0).
            if (colon <= 0) {
                refuse(socket, 400, "malformed header");
                return false;
            }
            request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        // Chunked bodies are not decoded here; let through, their bytes would be taken for the
        // next request.
        if (!request.header("Transfer-Encoding").isEmpty()) {
            refuse(socket, 501, "only bodies with a Content-Length are taken");
            return false;
        }
        const QByteArray length = request.header("Content-Length");
        bool ok = true;
        const qlonglong size = length.isEmpty() ? 0 : length.toLongLong(&ok);
        if (!ok || size < 0) {
            refuse(socket, 400, "bad Content-Length");
            return false;
        }
        // Judged by the announced length, before the body is waited for.
        if (size > m_limits.maxBodyBytes) {
            refuse(socket, 413, "body too large");
            return false;
        }
        // Sent only while part of the body is missing, as such a client may hold it back until
        // told to go on.
        if (size > c.buffer.size() && request.header("Expect").compare("100-continue", Qt::CaseInsensitive) == 0)
            writeHttpBytes(*socket, "HTTP/1.1 100 Continue\r\n\r\n");
        // From here on, calls skip the head and wait only for the body.
        c.request = std::move(request);
        c.bodySize = qsizetype(size);
        c.headDone = true;
    }
    if (c.buffer.size() < c.bodySize)
        return false;
    // Takes the announced length and no more: with 12 bytes buffered and a body of 5, the other 7
    // stay as the start of the next request.
    c.request.body = c.buffer.left(c.bodySize);
    c.buffer.remove(0, c.bodySize);
    c.headDone = false;
    c.bodySize = 0;
    return true;
}

} // namespace democenter
