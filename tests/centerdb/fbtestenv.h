#pragma once

// The private Firebird server of the test run and a fresh database on it for one test.
// Tests registered with tarnwick_add_test(... FIREBIRD) get TARNWICK_TEST_FB_DIR, the folder where
// scripts/firebird-server wrote "port" and "sysdba.password". From another test folder:
// #include "../centerdb/fbtestenv.h" and link tarnwick_centerdb.
//
//   tarnwick::testing::FbTestDatabase db;               // creates <temp>/test.fdb
//   QVERIFY2(db.isValid(), qPrintable(db.error()));
//   tarnwick::centerdb::FbAttachment a = db.attach();   // or db.params() for your own connect

#include "fbclient.h"

#include <QFile>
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

} // namespace tarnwick::testing
