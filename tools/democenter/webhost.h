#pragma once

#include "tools/democenter/certs.h"
#include "tools/democenter/demodata.h"
#include "tools/democenter/httpendpoint.h"
#include "tools/democenter/updates.h"
#include "tools/democenter/webfiles.h"

#include <QDate>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

class QTcpSocket;

// The demo center's web host over HTTPS: the sign-in service on its own port, and on the web port
// the map page (its assets under "/map/") and the update server (under "/update/").
namespace democenter {

inline constexpr const char* kMapPageFile = "map-manager.html";
inline constexpr const char* kMapAssetsPrefix = "/map/";
inline constexpr const char* kUpdatePrefix = "/update/";

struct WebHostOptions {
    QString dataDir; // certificates and keys; made when missing
    QHostAddress bindAddress{QHostAddress::LocalHost};
    quint16 signInPort = kDefaultSignInPort; // 0: a free port
    quint16 webPort = 0;                     // 0: a free port
    QString pageDir;                         // map-manager.html and its assets; empty: builtPageDir()
    QStringList assetDirs;                   // searched after pageDir for "/map/..." (Leaflet)
    QString updateDir;                       // empty: "update" in dataDir
    qint64 dayCodeAddend = 0;
    QDate fixedDate;                                    // null: the local date when a request arrives
    QString centerServer = QStringLiteral("127.0.0.1"); // "center_server" of the answer
    int dbPort = 3050;                                  // "center_db_port": the private Firebird's port
    HttpLimits limits;                                  // request sizes, idle time-out, accept retry
    // Served files are read once and kept; a larger file (or one past the total) is streamed from disk.
    qint64 maxCachedFileBytes = 8 * 1024 * 1024;
    qint64 maxCachedBytes = 64 * 1024 * 1024;
};

struct RecordedRequest {
    QByteArray method; // "POST", "GET", ...
    QUrl url;          // path and query as requested
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body; // raw bytes as received

    QByteArray header(const QByteArray& name) const; // first value, name compared case-insensitively
};

// How the sign-in service answers, so the station's failure paths meet a real server.
struct SignInAnswer {
    enum class Kind {
        Normal,  // check the form and answer its JSON
        Body,    // answer body with status, whatever the form says
        Hang,    // send the head and part of the body, then nothing while the connection lasts
        Trickle, // send the head, then one blank of body every 200 ms, never ending
        Close,   // close the connection without an answer
    };
    Kind kind = Kind::Normal;
    QByteArray body;
    int status = 200;
    int delayMs = 0; // wait before answering (Normal and Body)
};

class WebHost : public QObject {
    Q_OBJECT
public:
    explicit WebHost(WebHostOptions options, QObject* parent = nullptr);
    ~WebHost() override;

    // Makes or loads the certificates and the update key, then listens on both ports. Throws
    // std::runtime_error (a port in use, a key that cannot be written, ...).
    void start();

    // The page as the build puts it together (Leaflet included); empty when this build has none.
    static QString builtPageDir();

    quint16 signInPort() const;
    quint16 webPort() const;
    QString hostText() const; // "127.0.0.1" for a loopback or any-address bind

    QString caCertificatePath() const; // what a station's ca_file names
    QSslCertificate caCertificate() const;
    QString updatePublicKeyBase64() const; // a station's update_public_key
    QString updatePublicKeyPath() const;
    QString updateDir() const;

    QUrl signInUrl() const;
    QUrl webHostUrl() const; // scheme, host and port: a station's web_host
    QUrl mapPageUrl(const QString& rX, const QString& rY) const;
    QUrl updateUrl() const; // the descriptor's address: a station's update_url

    // The day code the service expects right now.
    QString expectedDayCode() const;

    PublishedUpdate publishUpdate(const QString& sourceFile, const QString& version,
                                  UpdateFault fault = UpdateFault::None);
    void publishUpdateDescriptor(const QByteArray& descriptor, bool sign = true);
    void withdrawUpdate();

    void setSignInAnswer(const SignInAnswer& answer);
    // How the update server answers requests for fileName ("map.inf", "map.inf.sig", an update
    // file; empty: all of them): Normal serves the files, the other kinds as for the sign-in.
    void setUpdateAnswer(const SignInAnswer& answer, const QString& fileName = QString());
    // Oldest first; the last kKeptRequests of each port.
    QList<RecordedRequest> signInRequests() const { return m_signInRequests; }
    QList<RecordedRequest> webRequests() const { return m_webRequests; }
    void clearRequests();

    static constexpr int kKeptRequests = 64;

signals:
    void signInRequestReceived();
    void webRequestReceived();

private:
    void handleSignIn(const HttpRequest& request, QTcpSocket* socket);
    void handleWeb(const HttpRequest& request, QTcpSocket* socket);
    void answerSignIn(const QByteArray& body, QTcpSocket* socket, const SignInAnswer& answer);
    QByteArray signInJson(const QByteArray& body) const;
    QUrl baseUrl(quint16 port) const;
    void requireStarted() const;

    WebHostOptions m_options;
    std::optional<ServerIdentity> m_identity;
    std::optional<Ed25519Key> m_updateKey;
    std::unique_ptr<UpdatePublisher> m_publisher;
    std::unique_ptr<HttpEndpoint> m_signInServer;
    std::unique_ptr<HttpEndpoint> m_webServer;
    quint16 m_signInPort = 0;
    quint16 m_webPort = 0;
    SignInAnswer m_answer;
    SignInAnswer m_updateAnswer;
    QString m_updateAnswerFile;
    QList<RecordedRequest> m_signInRequests;
    QList<RecordedRequest> m_webRequests;
    FileCache m_files;
};

} // namespace democenter
