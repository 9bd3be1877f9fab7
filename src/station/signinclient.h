#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace tarnwick {

// The sign-in service's address: HTTPS on port of web_host's host name, at the fixed path.
QUrl SignInUrl(const QString& webHost, int port);

// How often this process has read the system's trust store for a sign-in: once at most.
int SystemTrustStoreLoads();

// Posts one sign-in form and collects the whole answer, on the event loop, so the dialog keeps
// painting meanwhile. Certificates are verified against the system's store (read once per process,
// on the first turn of the event loop after the first client is made, or by its first post) plus
// caFile.
class SignInClient : public QObject {
    Q_OBJECT
public:
    static constexpr int kTimeoutMs = 4000;           // connect, send, and each wait for data
    static constexpr qint64 kMaxAnswer = 1024 * 1024; // a longer answer counts as unreadable
    // A server that keeps sending a little at a time never trips the time-out above; this bounds
    // the whole attempt so the dialog always comes back.
    static constexpr int kDeadlineMs = 3 * kTimeoutMs;

    explicit SignInClient(const QString& caFile, QObject* parent = nullptr);
    ~SignInClient() override;

    // Starts the request; false (and nothing sent) while one is under way.
    bool post(const QUrl& url, const QByteArray& body);
    bool busy() const { return !m_reply.isNull(); }

signals:
    // ok is false when the request failed or the answer could not be read to its end; the HTTP
    // status does not matter.
    void finished(bool ok, const QByteArray& answer);

private:
    void abandon();
    void onReadyRead();
    void onFinished();

    QNetworkAccessManager* m_manager;
    QTimer* m_deadline;
    QString m_caFile;
    QPointer<QNetworkReply> m_reply;
    QByteArray m_answer;
    bool m_abandoned = false; // too long, or past the deadline
};

} // namespace tarnwick
