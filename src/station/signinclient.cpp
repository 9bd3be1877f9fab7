#include "station/signinclient.h"

#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

#include <atomic>

namespace tarnwick {

namespace {

const char kSignInPath[] = "/app.delivery/app.delivery.manager.load.php";

class SystemProxyFactory : public QNetworkProxyFactory {
public:
    // The manager asks for a proxy per request, so the system's proxy settings are looked up each
    // time.
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override { return systemProxyForQuery(query); }
};

// Qt turns HTTP error statuses into reply errors; the service's body is used whatever the status,
// so only failures of the transfer itself count.
bool transferFailed(const QNetworkReply& reply) {
    const QNetworkReply::NetworkError error = reply.error();
    if (error == QNetworkReply::NoError)
        return false;
    // Without a status no HTTP response arrived, so the error lies in the transfer, such as a
    // refused connection or a failed TLS handshake.
    if (!reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return true;
    // These ranges hold the errors Qt derives from a status, such as 404 or 500. Another error
    // despite a status, such as a connection lost midway through the body, still counts as failed.
    const bool fromStatus =
        (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError) ||
        error == QNetworkReply::ProtocolInvalidOperationError ||
        (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
    return !fromStatus;
}

std::atomic<int> g_trustStoreLoads{0};

// Parsing the whole system store takes about a tenth of a second: one reading serves every sign-in
// of the process. It is never freed, so that no certificate outlives the TLS library at exit.
const QList<QSslCertificate>& systemAuthorities() {
    static const auto* authorities = [] {
        g_trustStoreLoads.fetch_add(1);
        return new QList<QSslCertificate>(QSslConfiguration::systemCaCertificates());
    }();
    return *authorities;
}

} // namespace

int SystemTrustStoreLoads() {
    return g_trustStoreLoads.load();
}

QUrl SignInUrl(const QString& webHost, int port) {
    QUrl hostUrl(webHost);
    // A bare name such as "myhost" parses as a path and leaves the host empty; with a scheme in
    // front it parses as a host. Only the host name is used below, so a scheme, port or path in
    // webHost has no effect.
    if (hostUrl.host().isEmpty())
        hostUrl = QUrl(QStringLiteral("https://") + webHost);
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(hostUrl.host());
    url.setPort(port);
    url.setPath(QString::fromLatin1(kSignInPath));
    return url;
}

SignInClient::SignInClient(const QString& caFile, QObject* parent)
    : QObject(parent), m_manager(new QNetworkAccessManager(this)), m_deadline(new QTimer(this)), m_caFile(caFile) {
    m_manager->setProxyFactory(new SystemProxyFactory);
    m_deadline->setSingleShot(true);
    m_deadline->setInterval(kDeadlineMs);
    connect(m_deadline, &QTimer::timeout, this, [this] { abandon(); });
    // Read once the dialog is up, while the operator types, rather than after Enter.
    QTimer::singleShot(0, this, [] { systemAuthorities(); });
}

SignInClient::~SignInClient() {
    if (m_reply) {
        // abort emits finished at once; disconnecting first keeps onFinished from running on an
        // object that is being destroyed.
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

bool SignInClient::post(const QUrl& url, const QByteArray& body) {
    if (busy())
        return false;
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("WebPost"));
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setTransferTimeout(kTimeoutMs);

    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> authorities = systemAuthorities();
    if (!m_caFile.isEmpty())
        authorities += QSslCertificate::fromPath(m_caFile, QSsl::Pem);
    ssl.setCaCertificates(authorities);
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(ssl);

    m_answer.clear();
    m_abandoned = false;
    m_reply = m_manager->post(request, body);
    m_deadline->start();
    connect(m_reply, &QNetworkReply::readyRead, this, &SignInClient::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &SignInClient::onFinished);
    return true;
}

void SignInClient::abandon() {
    if (!m_reply || m_abandoned)
        return;
    // Set before abort, because onFinished runs inside that call and reads the flag.
    m_abandoned = true;
    m_answer.clear();
    m_reply->abort(); // finished follows
}

void SignInClient::onReadyRead() {
    if (!m_reply || m_abandoned || !m_reply->isOpen())
        return;
    m_answer += m_reply->readAll();
    if (m_answer.size() > kMaxAnswer)
        abandon();
}

void SignInClient::onFinished() {
    QNetworkReply* reply = m_reply;
    if (!reply)
        return;
    // Collects what is still buffered. This can exceed kMaxAnswer and set m_abandoned, so ok is
    // worked out afterwards.
    onReadyRead();
    const bool ok = !m_abandoned && !transferFailed(*reply);
    m_deadline->stop();
    // Cleared before the signal, so a slot may call post again at once. The reply is deleted later
    // because its own signal is still running.
    m_reply = nullptr;
    reply->disconnect(this);
    reply->deleteLater();
    // A copy of its own, so a post made from a slot cannot clear the answer being delivered.
    const QByteArray answer = ok ? m_answer : QByteArray();
    m_answer.clear();
    emit finished(ok, answer);
}

} // namespace tarnwick
