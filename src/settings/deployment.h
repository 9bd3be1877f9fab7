#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tarnwick {

inline constexpr const char* kDeploymentFileName = "tarnwick.conf";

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
    QString caFile;          // extra trusted CAs (PEM); empty: the system's store only
    QByteArray codePage = "CP949";

    // One line per value that was refused and replaced by its default, naming the key.
    // Secrets are never quoted here.
    QStringList problems;
};

// Reads the file; never throws. A file that is missing or cannot be read gives the defaults
// (the latter with a line in problems).
DeploymentSettings LoadDeploymentSettings(const QString& path);

// Same from the file's text (for tests and for callers that have it already).
DeploymentSettings ParseDeploymentSettings(const QString& text);

} // namespace tarnwick
