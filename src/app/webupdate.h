#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace tarnwick {

// What one update check needs; the caller fills it from the deployment settings.
struct WebUpdateParams {
    QUrl url;                              // update_url: the descriptor "map.inf"; empty: status 1
    QString publicKey;                     // update_public_key: Base64 of the 32-byte Ed25519 key
    QList<QSslCertificate> caCertificates; // from ca_file; trusted besides the system store
    QString executablePath;                // the file an update replaces and restarts
    QString currentVersion;                // the running version, "1.0.0.0"
    int timeoutMs = 5000;                  // per request, without a byte moving
    QByteArray agent = "TWebUpdate";
};

struct DeploymentSettings;

// The inputs from the deployment settings (update_url, update_public_key, the PEM file ca_file) for
// the executable at executablePath running currentVersion (embeddedFileVersionText()).
WebUpdateParams webUpdateParams(const DeploymentSettings& settings, const QString& executablePath,
                                const QString& currentVersion);

// The update descriptor "map.inf":
//     [update]
//     version=1.2.0.0
//     file=tarnwick-1.2.0.0      (relative to the descriptor's address)
//     sha256=<64 hex digits>
struct UpdateDescriptor {
    QString version;
    QString file;
    QByteArray sha256; // 32 raw bytes
};

// Throws std::runtime_error saying what is wrong.
UpdateDescriptor parseUpdateDescriptor(const QByteArray& text);

// Dotted whole numbers ("1", "1.2.0.10"); nullopt for anything else.
std::optional<QList<quint64>> parseVersion(const QString& text);
// <0, 0, >0 comparing part by part as numbers, missing parts counting as 0. Both must parse.
int compareVersions(const QList<quint64>& a, const QList<quint64>& b);

// Throws std::runtime_error when the text is not Base64 of exactly 32 bytes.
QByteArray decodeEd25519PublicKey(const QString& base64);
// True only for a valid Ed25519 signature of message by publicKeyRaw (32 bytes).
bool verifyEd25519(const QByteArray& publicKeyRaw, const QByteArray& message, const QByteArray& signature);

// The silent update check `WebUpdate1`. DoUpdate() runs one check to its end on the calling
// thread; the notifications arrive while it runs. Nothing is ever shown: every failure becomes a
// status. An update is installed only when the descriptor's Ed25519 signature (descriptor address +
// ".sig", Base64) verifies against the configured key and the downloaded file's SHA-256 matches the
// descriptor; it is downloaded next to the executable and renamed over it, so the executable is
// either the old file or the whole new one.
//
// Status sequences (Status(StatusStr, StatusCode, ErrCode)); each check ends with exactly one of
// 1, 2, 4 or 7, which DoUpdate() also returns:
//   no update_url, bad address, server unreachable or timed out, TLS refused ....... 1
//   no key / bad key, descriptor missing, signature missing or wrong, bad descriptor  2
//   not newer than the running version .............................................. 4
//   newer: 5, FileProgress..., then
//       download failed, digest mismatch, cannot install (nothing replaced) ........ 2
//       installed: 6, Success(), AppRestart(&Allow), then
//           Allow and the restart started: 7, AppDoClose() (the program must close)
//           otherwise (not allowed, restart failed): 4 (the new file runs next start)
// So the window arms Timer1 on 1, 2 and 4 and the sign-in always follows unless the program closes
// for a restart; 5 shows the progress bar, which 1, 2 and 4 hide again.
class WebUpdate : public QObject {
    Q_OBJECT
public:
    enum StatusCode {
        StatusNoConnection = 1,
        StatusNotAvailable = 2,
        StatusNoNewVersion = 4,
        StatusNewVersion = 5,
        StatusInstalled = 6,
        StatusRestarting = 7,
    };
    // ErrCode of a status: a QNetworkReply::NetworkError for network failures, one of these for a
    // refusal, 0 otherwise.
    enum ErrorCode {
        ErrNone = 0,
        ErrNoUrl = 1001,
        ErrNoKey = 1002,
        ErrBadKey = 1003,
        ErrBadSignature = 1004,
        ErrBadDescriptor = 1005,
        ErrDigestMismatch = 1006,
        ErrInstallFailed = 1007,
        ErrBadRunningVersion = 1008,
        ErrTooLarge = 1009,
    };
    // Starts the installed executable; true when it started. The default starts it detached.
    using RestartFunction = std::function<bool(const QString& executablePath)>;

    explicit WebUpdate(QObject* parent = nullptr);
    ~WebUpdate() override;

    void setParams(const WebUpdateParams& params) { m_params = params; }
    const WebUpdateParams& params() const { return m_params; }
    void setRestartFunction(RestartFunction restart) { m_restart = std::move(restart); }

    // Runs the check, blocking the caller (events keep being processed) until it ends; returns the
    // last status code (1, 2, 4 or 7). Never throws.
    int DoUpdate();

signals:
    void Status(const QString& StatusStr, int StatusCode, int ErrCode);
    void FileProgress(const QString& FileName, qint64 Pos, qint64 Size);
    // Connected handlers may set *Allow to false to keep the program running the old version.
    void AppRestart(bool* Allow);
    void AppDoClose();
    void Success();

private:
    int run();
    QByteArray fetch(const QUrl& url, qint64 maxBytes, int failStatus, const QString& what);
    void downloadInstall(const QUrl& url, const UpdateDescriptor& descriptor);
    void status(const QString& text, int code, int err = ErrNone);

    WebUpdateParams m_params;
    RestartFunction m_restart;
    QNetworkAccessManager* m_nam = nullptr;
};

} // namespace tarnwick
