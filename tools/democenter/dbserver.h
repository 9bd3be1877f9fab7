#pragma once

#include "centerdb/fbclient.h"

#include <QString>

// The demo center's private Firebird server, run through scripts/firebird-server: loopback only,
// its own security database and a generated SYSDBA password kept in the server's folder.
namespace democenter {

class FirebirdServer {
public:
    // dir: the server's folder (created when missing); script: empty for the project's own script.
    explicit FirebirdServer(const QString& dir, const QString& script = QString());
    ~FirebirdServer(); // stops the server if this object started it
    FirebirdServer(const FirebirdServer&) = delete;
    FirebirdServer& operator=(const FirebirdServer&) = delete;

    // Starts it (port 0: a free port) and waits until it answers; a server already running in the
    // folder is used as it is. Throws std::runtime_error with the script's own message.
    void start(int port = 0);
    // Stops a server running in the folder (whoever started it). Throws std::runtime_error.
    void stop();
    bool isRunning() const;

    QString dir() const { return m_dir; }
    int port() const;            // from DIR/port; 0 when unknown
    QByteArray password() const; // from DIR/sysdba.password
    // Connection parameters for a database file on this server.
    tarnwick::centerdb::FbConnectParams params(const QString& database) const;

    static QString defaultScript();

private:
    QString runScript(const QStringList& args, int* exitCode) const;

    QString m_dir;
    QString m_script;
    bool m_started = false;
};

} // namespace democenter
