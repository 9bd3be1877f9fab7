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
};

// After a failed accept (out of descriptors, say) QTcpServer stops accepting for good; this resumes
// it after a pause so the server recovers once descriptors are free again.
void keepAccepting(QTcpServer& server, int retryMs);

// Writes a whole answer with its length; close asks the client to go and closes after sending.
void writeHttpAnswer(QTcpSocket& socket, int status, const QByteArray& contentType, const QByteArray& body,
                     bool close = false);

// A small HTTP/1.1 server (TLS when given a certificate) with bounded requests and idle time-outs.
// The handler answers on the socket itself, now or later; connections stay open for more requests.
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

signals:
    void acceptFailed(); // accepting resumes by itself after HttpLimits::acceptRetryMs

private:
    struct Connection;
    void onPending();
    void onReadyRead(QTcpSocket* socket);
    void refuse(QTcpSocket* socket, int status, const QByteArray& text);
    void forget(QTcpSocket* socket);

    Handler m_handler;
    HttpLimits m_limits;
    bool m_tls = false;
    QSslCertificate m_certificate;
    QSslKey m_key;
    QTcpServer* m_server = nullptr;
    QHash<QTcpSocket*, std::shared_ptr<Connection>> m_connections;
};

} // namespace democenter
