#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace tarnwick {

// What one update check needs; the caller fills it from the deployment settings.
struct WebUpdateParams {
    QUrl url;                              // update_url: the descriptor "map.inf"; empty: status 1
    QString publicKey;                     // update_public_key: Base64 of the 32-byte Ed25519 key
    QList<QSslCertificate> caCertificates; // from ca_file; trusted besides the system store
    QString executablePath;                // the file an update replaces and restarts
    QString currentVersion;                // the running version, "1.0.0.0"
    int timeoutMs = 5000;                  // per request, without a byte moving
    int checkDeadlineMs = 30000;           // descriptor and signature together, however they trickle
    int downloadDeadlineMs = 10 * 60000;   // the whole download of the new executable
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
//     size=<bytes of the file>   (at most kMaxUpdateFileBytes)
struct UpdateDescriptor {
    QString version;
    QString file;
    QByteArray sha256; // 32 raw bytes
    qint64 size = 0;
};

inline constexpr qint64 kMaxUpdateFileBytes = qint64(1) << 30;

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

// The silent update check `WebUpdate1`. DoUpdate() starts one check and returns at once; the
// check goes on in the event loop and its notifications arrive from there, so the window stays
// responsive (and closable: destroying the component ends the check). Nothing is ever shown: every
// failure becomes a status. An update is installed only when the descriptor's Ed25519 signature
// (descriptor address + ".sig", Base64) verifies against the configured key and the downloaded
// file has the descriptor's size and SHA-256; it is downloaded next to the executable, synced to
// disk and renamed over it, so the executable is either the old file or the whole new one.
// Addresses must be https (http only to this computer). The descriptor and its signature together
// must arrive within checkDeadlineMs, the file within downloadDeadlineMs, however slowly the
// bytes trickle.
//
// Status sequences (Status(StatusStr, StatusCode, ErrCode)); each check ends with exactly one of
// 1, 2, 4 or 7, which Finished() then also carries:
//   no update_url, bad or plain-http address, unreachable, timed out, TLS refused ... 1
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
        ErrTimedOut = 1010,
    };
    // Starts the installed executable; true when it started. The default starts it detached.
    using RestartFunction = std::function<bool(const QString& executablePath)>;

    explicit WebUpdate(QObject* parent = nullptr);
    ~WebUpdate() override;

    void setParams(const WebUpdateParams& params) { m_params = params; }
    const WebUpdateParams& params() const { return m_params; }
    void setRestartFunction(RestartFunction restart) { m_restart = std::move(restart); }

    // Starts the check and returns; false (and nothing happens) while one is running. Never throws.
    bool DoUpdate();
    bool running() const { return m_running; }

signals:
    void Status(const QString& StatusStr, int StatusCode, int ErrCode);
    void FileProgress(const QString& FileName, qint64 Pos, qint64 Size);
    // Connected handlers may set *Allow to false to keep the program running the old version.
    void AppRestart(bool* Allow);
    void AppDoClose();
    void Success();
    // The check has ended with StatusCode (1, 2, 4 or 7), its last status.
    void Finished(int StatusCode);

private:
    struct Download;

    // Each step runs in its own callback; a failure thrown there ends the check (fail()).
    void begin();
    void descriptorArrived(const QByteArray& descriptor);
    void signatureArrived(const QByteArray& descriptor, const QByteArray& signature);
    void startDownload(const UpdateDescriptor& descriptor);
    void downloadFinished();
    void install();
    template <typename Step> void guarded(Step step);

    // Gets url into memory (at most maxBytes), then calls done with the body.
    void fetch(const QUrl& url, qint64 maxBytes, int failStatus, const QString& what,
               std::function<void(const QByteArray&)> done);
    void armDeadline(int ms, int failStatus);
    void finish(int code);
    void status(const QString& text, int code, int err = ErrNone);

    WebUpdateParams m_params;
    RestartFunction m_restart;
    QNetworkAccessManager* m_nam = nullptr;
    QNetworkReply* m_reply = nullptr; // the one request under way, owned by m_nam
    QTimer* m_deadline = nullptr;
    int m_deadlineStatus = StatusNoConnection;
    bool m_timedOut = false;
    bool m_running = false;
    QByteArray m_key;
    QList<quint64> m_runningVersion;
    std::unique_ptr<Download> m_download;
};

} // namespace tarnwick
