#pragma once

// The benchmark's center: a private Firebird server in a temporary folder holding the demo center's
// large database. Created on first use and stopped by shutdown(); benchmarks of other parts that read
// the same rows (the list models) take their connection parameters from here.
#include "centerdb/fbclient.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace tarnwick::bench {

class BenchCenter {
public:
    static BenchCenter& instance() {
        if (!s_instance)
            s_instance.reset(new BenchCenter);
        return *s_instance;
    }
    static void shutdown() { s_instance.reset(); }

    ~BenchCenter() {
        try {
            run(TARNWICK_SOURCE_DIR "/scripts/firebird-server",
                {QStringLiteral("stop"), m_dir.filePath(QStringLiteral("firebird"))});
        } catch (const std::exception& e) {
            std::fprintf(stderr, "bench: %s\n", e.what());
        }
    }
    BenchCenter(const BenchCenter&) = delete;
    BenchCenter& operator=(const BenchCenter&) = delete;

    const centerdb::FbConnectParams& params() const { return m_params; }

private:
    BenchCenter() {
        if (!m_dir.isValid())
            throw std::runtime_error("no temporary folder");
        const QString server = m_dir.filePath(QStringLiteral("firebird"));
        run(TARNWICK_SOURCE_DIR "/scripts/firebird-server", {QStringLiteral("start"), server, QStringLiteral("0")});
        QFile port(server + QStringLiteral("/port"));
        if (!port.open(QIODevice::ReadOnly))
            throw std::runtime_error("the benchmark server wrote no port");
        m_params.port = port.readAll().trimmed().toInt();
        QFile password(server + QStringLiteral("/sysdba.password"));
        if (!password.open(QIODevice::ReadOnly))
            throw std::runtime_error("the benchmark server wrote no password");
        m_params.password = password.readAll().trimmed();
        m_params.database = m_dir.filePath(QStringLiteral("deliver_center.fdb"));
        std::fprintf(stderr, "bench: creating the large demo database...\n");
        run(TARNWICK_DEMOCENTER,
            {QStringLiteral("init-db"), QStringLiteral("--db"), m_params.database, QStringLiteral("--host"),
             m_params.host, QStringLiteral("--port"), QString::number(m_params.port), QStringLiteral("--password-file"),
             server + QStringLiteral("/sysdba.password"), QStringLiteral("--scale")});
    }

    // The server's folder is inside m_dir: stop it before the folder goes.
    void run(const QString& program, const QStringList& arguments) {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(program, arguments);
        if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            throw std::runtime_error(("failed: " + program + ' ' + arguments.join(QLatin1Char(' '))).toStdString());
    }

    QTemporaryDir m_dir;
    centerdb::FbConnectParams m_params;
    static inline std::unique_ptr<BenchCenter> s_instance;
};

} // namespace tarnwick::bench
