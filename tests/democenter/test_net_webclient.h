#pragma once

// HTTPS client helpers shared by the web host's tests: QNetworkAccessManager trusting only the demo
// center's CA, and a raw socket for request targets that a URL class would tidy up.

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTextStream>

namespace webtest {

inline QSslConfiguration trustingOnly(const QSslCertificate& ca) {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates({ca});
    return config;
}

struct Answer {
    bool finished = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray contentType;
    QByteArray body;
    QList<QSslError> sslErrors;
};

// Sends the request and waits for its end; post with a null body means GET.
inline Answer fetch(QNetworkAccessManager& nam, QNetworkRequest request, const QByteArray& postBody = QByteArray(),
                    int waitMs = 15000) {
    QNetworkReply* reply = nullptr;
    if (postBody.isNull()) {
        reply = nam.get(request);
    } else {
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
        reply = nam.post(request, postBody);
    }
    Answer answer;
    QObject::connect(reply, &QNetworkReply::sslErrors,
                     [&answer](const QList<QSslError>& errors) { answer.sslErrors += errors; });
    QSignalSpy done(reply, &QNetworkReply::finished);
    answer.finished = reply->isFinished() || done.wait(waitMs);
    answer.error = reply->error();
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    if (reply->isOpen())
        answer.body = reply->readAll();
    reply->abort();
    reply->deleteLater();
    return answer;
}

inline QNetworkRequest requestFor(const QUrl& url, const QSslCertificate& ca) {
    QNetworkRequest request(url);
    request.setSslConfiguration(trustingOnly(ca));
    return request;
}

struct RawAnswer {
    bool ok = false; // a whole answer arrived
    int status = 0;
    QByteArray body;
};

// Sends "GET <target>" exactly as written and reads the answer. The server runs on this thread, so
// waiting spins the event loop (QSignalSpy) rather than blocking in the socket.
inline RawAnswer rawGet(quint16 port, const QSslCertificate& ca, const QByteArray& target) {
    QSslSocket socket;
    socket.setSslConfiguration(trustingOnly(ca));
    QSignalSpy encrypted(&socket, &QSslSocket::encrypted);
    QSignalSpy readyRead(&socket, &QSslSocket::readyRead);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    RawAnswer answer;
    if (!encrypted.wait(10000))
        return answer;
    socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray all;
    while (readyRead.wait(10000)) {
        all += socket.readAll();
        const qsizetype headEnd = all.indexOf("\r\n\r\n");
        if (headEnd < 0)
            continue;
        const QByteArray head = all.left(headEnd);
        qsizetype length = -1;
        for (const QByteArray& line : head.split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        if (length >= 0 && all.size() - headEnd - 4 >= length) {
            answer.ok = true;
            answer.status = head.split(' ').value(1).toInt();
            answer.body = all.mid(headEnd + 4, length);
            break;
        }
    }
    return answer;
}

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

inline QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace webtest
