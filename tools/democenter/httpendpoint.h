#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QUrl>

#include <functional>
#include <memory>

class QIODevice;
class QTcpServer;
class QTcpSocket;

namespace democenter {

struct HttpRequest {
    QByteArray method; // "GET", "POST", ... as sent
    QUrl url;          // path and query of the request target
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray header(const QByteArray& name) const; // first value, name compared case-insensitively
};

struct HttpLimits {
    qsizetype maxHeadBytes = 16 * 1024;   // request line and headers; more: 431 and close
    qsizetype maxBodyBytes = 1024 * 1024; // more: 413 and close
    int idleTimeoutMs = 30000;            // a connection with no traffic for this long is closed
    int acceptRetryMs = 1000;             // pause before accepting again after an accept failure
    // Answer bytes handed to a connection's socket and not yet sent; the rest of an answer waits in
    // its (shared or streamed) source until the peer has taken these.
    qsizetype maxWaitingBytes = 256 * 1024;
};

// After a failed accept (out of descriptors, say) QTcpServer stops accepting for good; this resumes
// it after a pause so the server recovers once descriptors are free again.
void keepAccepting(QTcpServer& server, int retryMs);

// Writes a whole answer with its length; close asks the client to go and closes after sending. On a
// connection of an HttpEndpoint the bytes go out as the peer takes them (body shared, not copied).
void writeHttpAnswer(QTcpSocket& socket, int status, const QByteArray& contentType, const QByteArray& body,
                     bool close = false);
// A whole answer whose body of size bytes is read from file piece by piece as the peer takes it.
void writeHttpFileAnswer(QTcpSocket& socket, int status, const QByteArray& contentType, std::unique_ptr<QIODevice> file,
                         qint64 size);
// Bytes that do not complete an answer: an interim "100 Continue", a deliberately broken answer. A
// connection whose handler sent only these takes no further request.
void writeHttpBytes(QTcpSocket& socket, const QByteArray& bytes);

// A small HTTP/1.1 server (TLS when given a certificate) with bounded requests and idle time-outs.
// The handler answers on the socket itself with the functions above, now or later. A connection
// serves one request at a time: the next is read only once the answer to the last has been handed
// to the system whole, so a client that pipelines without reading is held back by TCP itself.
class HttpEndpoint : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const HttpRequest&, QTcpSocket*)>;

    explicit HttpEndpoint(Handler handler, HttpLimits limits = {}, QObject* parent = nullptr);
    ~HttpEndpoint() override;

    void setTls(const QSslCertificate& certificate, const QSslKey& key);
    // The port bound, 0 when it cannot listen.
    quint16 listen(const QHostAddress& address, quint16 port);
    int connectionCount() const { return int(m_connections.size()); }
    // Answer bytes in the connections' sockets not yet sent, now and the most seen on one connection.
    qint64 waitingBytes() const;
    qint64 peakWaitingBytes() const { return m_peakWaiting; }

signals:
    void acceptFailed(); // accepting resumes by itself after HttpLimits::acceptRetryMs

private:
    struct Connection;
    struct Piece;
    friend void writeHttpAnswer(QTcpSocket&, int, const QByteArray&, const QByteArray&, bool);
    friend void writeHttpFileAnswer(QTcpSocket&, int, const QByteArray&, std::unique_ptr<QIODevice>, qint64);
    friend void writeHttpBytes(QTcpSocket&, const QByteArray&);

    static std::shared_ptr<Connection> connectionOf(QTcpSocket& socket);
    void onPending();
    void serve(QTcpSocket* socket);
    bool takeRequest(QTcpSocket* socket, Connection& c);
    void feed(QTcpSocket* socket);
    void refuse(QTcpSocket* socket, int status, const QByteArray& text);
    void forget(QTcpSocket* socket);

    Handler m_handler;
    HttpLimits m_limits;
    bool m_tls = false;
    QSslCertificate m_certificate;
    QSslKey m_key;
    QTcpServer* m_server = nullptr;
    QHash<QTcpSocket*, std::shared_ptr<Connection>> m_connections;
    qint64 m_peakWaiting = 0;
};

} // namespace democenter
