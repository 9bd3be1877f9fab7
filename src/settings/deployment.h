#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace tarnwick {

inline constexpr const char* kDeploymentFileName = "tarnwick.conf";
// A few dozen keys; anything far larger is not a deployment file.
inline constexpr qint64 kMaxDeploymentFileBytes = 256 * 1024;

// What a deployment supplies, read once at start from "tarnwick.conf" ([deployment], UTF-8) and
// handed to the parts that need it. A missing file or key, or a value that is not usable,
// leaves the default below.
struct DeploymentSettings {
    QString webHost = QStringLiteral("https://localhost"); // scheme, host, optional port of the map page
    quint16 signinPort = 45626;                            // HTTPS sign-in service on the web host's name
    qint64 dayCodeAddend = 0;                              // added to the date in the sign-in item "key2"
    QString accountPassPhrase;                             // keys the remembered account; empty: none
    QString dbPath = QStringLiteral("C:\\velmora\\deliver_center.fdb");
    QString dbUser = QStringLiteral("sysdba");
    QString dbPassword;
    QString updateUrl;       // address of "map.inf"; empty: the update check cannot connect
    QString updatePublicKey; // Base64 of a 32-byte Ed25519 key; empty: no update is installed
    QString caFile;          // extra trusted CAs (PEM), an absolute path; empty: the system's store only
    QByteArray codePage = "CP949";
    bool dbAllowLegacyAuth = false; // the database client may fall back to the legacy password check
    bool dbAllowPlainWire = false;  // the database client may talk without wire encryption
    int staleMinutes = 5;           // a rider unheard of for longer is shown as old; 0: never
    int dbReadTimeoutSeconds = 10;  // the longest one read of the center database may take
    int feedAlertSeconds = 60;      // link or database away this long: the window asks for attention; 0: never
    int pageHangSeconds = 5;        // the map page unanswering this long counts as hung and is loaded again
    int feedQuietSeconds = 180;     // link up this long without a line: the window says the feed is quiet; 0: never

    // One line per value that was refused and replaced by its default, naming the key and why.
    // Values of secrets and addresses are never quoted here.
    QStringList problems;
};

// Reads the file; never throws. A file that is missing gives the defaults; one that cannot be
// read, is not a regular file or is larger than kMaxDeploymentFileBytes gives them with a line in
// problems. Relative paths are taken from the file's folder (the executable's).
DeploymentSettings LoadDeploymentSettings(const QString& path);

// Same from the file's text; relative paths are resolved against baseDir.
DeploymentSettings ParseDeploymentSettings(const QString& text, const QString& baseDir);

// True for an address the station may fetch from: https, or http to a loopback host only (the
// demo and the tests); a host; no user name or password in it.
bool IsAcceptedWebUrl(const QUrl& url);

// What the operator is told once at start when values were refused; empty when none was.
QString DeploymentProblemsText(const DeploymentSettings& settings);

class TInfoLog;
// Writes each refused value to the log, one entry each.
void LogDeploymentProblems(const DeploymentSettings& settings, const TInfoLog& log);

} // namespace tarnwick
