#pragma once

// The private Firebird server of the test run and a fresh database on it for one test.
// Tests registered with tarnwick_add_test(... FIREBIRD) get TARNWICK_TEST_FB_DIR, the folder where
// scripts/firebird-server wrote "port" and "sysdba.password". Link tarnwick_test_support and
// tarnwick_centerdb.
//
//   tarnwick::testing::FbTestDatabase db;               // creates <temp>/test.fdb
//   QVERIFY2(db.isValid(), qPrintable(db.error()));
//   tarnwick::centerdb::FbAttachment a = db.attach();   // or db.params() for your own connect
//
// FbPrivateServer starts a server of the test's own (to stop, restart or configure it differently
// without touching the shared one) and stops it when it goes.

#include "centerdb/fbclient.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtGlobal>

#include <optional>

namespace tarnwick::testing {

// Connection parameters of the test server (no database path yet), or an error text.
inline std::optional<centerdb::FbConnectParams> fbTestServer(QString* error = nullptr) {
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        return std::optional<centerdb::FbConnectParams>();
    };
    const QString dir = qEnvironmentVariable("TARNWICK_TEST_FB_DIR");
    if (dir.isEmpty())
        return fail(QStringLiteral("TARNWICK_TEST_FB_DIR is not set (register the test with FIREBIRD)"));
    QFile portFile(dir + QStringLiteral("/port"));
    QFile passwordFile(dir + QStringLiteral("/sysdba.password"));
    if (!portFile.open(QIODevice::ReadOnly) || !passwordFile.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("no running test server in %1 (scripts/firebird-server start)").arg(dir));
    bool ok = false;
    const int port = portFile.readAll().trimmed().toInt(&ok);
    if (!ok || port <= 0 || port > 65535)
        return fail(QStringLiteral("bad port file in %1").arg(dir));
    centerdb::FbConnectParams params;
    params.host = QStringLiteral("127.0.0.1");
    params.port = port;
    params.user = QStringLiteral("SYSDBA");
    params.password = passwordFile.readAll().trimmed();
    params.connectTimeoutSeconds = 10;
    return params;
}

// A new, empty database (character set NONE) in a temporary folder that goes with the object.
class FbTestDatabase {
public:
    explicit FbTestDatabase(const QString& fileName = QStringLiteral("test.fdb")) {
        const auto server = fbTestServer(&m_error);
        if (!server)
            return;
        if (!m_dir.isValid()) {
            m_error = QStringLiteral("no temporary folder: %1").arg(m_dir.errorString());
            return;
        }
        m_params = *server;
        m_params.database = m_dir.filePath(fileName);
        try {
            centerdb::FbAttachment::create(m_params).detach();
        } catch (const centerdb::FbError& e) {
            m_error = QString::fromLocal8Bit(e.what());
        }
    }

    bool isValid() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    const centerdb::FbConnectParams& params() const { return m_params; }
    QString path() const { return m_params.database; }
    QString folder() const { return m_dir.path(); }

    centerdb::FbAttachment attach() const { return centerdb::FbAttachment::attach(m_params); }

    // Runs each statement in its own committed transaction (a table created by DDL exists only
    // after its commit). Throws FbError.
    void run(const QList<QByteArray>& statements) const {
        centerdb::FbAttachment attachment = attach();
        for (const QByteArray& sql : statements) {
            centerdb::FbTransaction tx(attachment, centerdb::FbTransaction::Mode::ReadWrite);
            tx.execute(sql);
            tx.commit();
        }
    }

private:
    QTemporaryDir m_dir;
    centerdb::FbConnectParams m_params;
    QString m_error;
};

// A private Firebird server in a temporary folder, started with scripts/firebird-server.
class FbPrivateServer {
public:
    // wireCrypt: the server's WireCrypt setting ("Enabled", "Required" or "Disabled").
    explicit FbPrivateServer(const QString& wireCrypt = QStringLiteral("Enabled")) : m_wireCrypt(wireCrypt) {
        if (!m_dir.isValid())
            m_error = QStringLiteral("no temporary folder: %1").arg(m_dir.errorString());
        else
            start(0);
    }
    ~FbPrivateServer() { stop(); }
    FbPrivateServer(const FbPrivateServer&) = delete;
    FbPrivateServer& operator=(const FbPrivateServer&) = delete;

    bool isValid() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    QString folder() const { return m_dir.path(); }
    int port() const { return m_port; }

    // Connection parameters for a database file in the server's folder.
    centerdb::FbConnectParams params(const QString& fileName = QStringLiteral("test.fdb")) const {
        centerdb::FbConnectParams p;
        p.host = QStringLiteral("127.0.0.1");
        p.port = m_port;
        p.user = QStringLiteral("SYSDBA");
        p.password = m_password;
        p.database = m_dir.filePath(fileName);
        p.connectTimeoutSeconds = 10;
        return p;
    }

    // port 0 picks a free one. Returns false and sets error() on failure.
    bool start(int port) {
        if (!run({QStringLiteral("start"), m_dir.path(), QString::number(port)}))
            return false;
        QFile portFile(m_dir.filePath(QStringLiteral("port")));
        QFile passwordFile(m_dir.filePath(QStringLiteral("sysdba.password")));
        if (!portFile.open(QIODevice::ReadOnly) || !passwordFile.open(QIODevice::ReadOnly)) {
            m_error = QStringLiteral("the server in %1 wrote no port or password").arg(m_dir.path());
            return false;
        }
        m_port = portFile.readAll().trimmed().toInt();
        m_password = passwordFile.readAll().trimmed();
        return true;
    }

    bool stop() { return run({QStringLiteral("stop"), m_dir.path()}); }

private:
    bool run(const QStringList& arguments) {
        const QString source = qEnvironmentVariable("TARNWICK_SOURCE_DIR");
        if (source.isEmpty()) {
            m_error = QStringLiteral("TARNWICK_SOURCE_DIR is not set");
            return false;
        }
        QProcess script;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TARNWICK_FIREBIRD_WIRECRYPT"), m_wireCrypt);
        script.setProcessEnvironment(env);
        script.setProcessChannelMode(QProcess::MergedChannels);
        script.start(source + QStringLiteral("/scripts/firebird-server"), arguments);
        if (!script.waitForFinished(120000) || script.exitStatus() != QProcess::NormalExit || script.exitCode() != 0) {
            m_error = QStringLiteral("firebird-server %1 failed: %2")
                          .arg(arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(script.readAll()));
            return false;
        }
        return true;
    }

    QTemporaryDir m_dir;
    QString m_wireCrypt;
    int m_port = 0;
    QByteArray m_password;
    QString m_error;
};

} // namespace tarnwick::testing
