#include "tools/democenter/dbserver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <stdexcept>

namespace democenter {

FirebirdServer::FirebirdServer(const QString& dir, const QString& script)
    : m_dir(QDir(dir).absolutePath()), m_script(script.isEmpty() ? defaultScript() : script) {}

FirebirdServer::~FirebirdServer() {
    if (!m_started)
        return;
    // An exception leaving a destructor would end the program, so a failed stop is dropped here.
    try {
        stop();
    } catch (const std::exception&) {
        // nothing more can be done while going away
    }
}

QString FirebirdServer::defaultScript() {
    const QString fromEnv = qEnvironmentVariable("TARNWICK_FIREBIRD_SCRIPT");
    if (!fromEnv.isEmpty())
        return fromEnv;
    // This source file lives in tools/democenter; the script in scripts/.
    return QFileInfo(QStringLiteral(__FILE__))
        .absoluteDir()
        .absoluteFilePath(QStringLiteral("../../scripts/firebird-server"));
}

// The two output channels are merged, so the returned text includes error messages. A script that
// crashed gives -1, which callers treat as failure.
QString FirebirdServer::runScript(const QStringList& args, int* exitCode) const {
    if (!QFileInfo(m_script).isExecutable())
        throw std::runtime_error(("firebird-server script not found: " + m_script).toStdString());
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(m_script, args);
    if (!process.waitForStarted(10000))
        throw std::runtime_error(("cannot run " + m_script + ": " + process.errorString()).toStdString());
    // The script bounds its own waits (about 30 s per attempt).
    if (!process.waitForFinished(180000)) {
        process.kill();
        process.waitForFinished(5000);
        throw std::runtime_error(("no answer from " + m_script).toStdString());
    }
    *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromLocal8Bit(process.readAll()).trimmed();
}

void FirebirdServer::start(int port) {
    int code = 0;
    const QString out = runScript({QStringLiteral("start"), m_dir, QString::number(port)}, &code);
    if (code != 0)
        throw std::runtime_error(out.toStdString());
    // An existing server also gives exit code 0, so only the wording tells the cases apart.
    // Without this test the destructor would stop a server somebody else started.
    if (!out.contains(QLatin1String("already running")))
        m_started = true;
}

void FirebirdServer::stop() {
    int code = 0;
    const QString out = runScript({QStringLiteral("stop"), m_dir}, &code);
    // Cleared before the check, so the destructor does not repeat a stop the script has refused.
    m_started = false;
    if (code != 0)
        throw std::runtime_error(out.toStdString());
}

bool FirebirdServer::isRunning() const {
    int code = 0;
    runScript({QStringLiteral("status"), m_dir}, &code);
    return code == 0;
}

int FirebirdServer::port() const {
    QFile f(m_dir + QStringLiteral("/port"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // Text that is not a number gives 0 as well.
    return f.readAll().trimmed().toInt();
}

QByteArray FirebirdServer::password() const {
    QFile f(m_dir + QStringLiteral("/sysdba.password"));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll().trimmed();
}

tarnwick::centerdb::FbConnectParams FirebirdServer::params(const QString& database) const {
    tarnwick::centerdb::FbConnectParams p;
    p.host = QStringLiteral("127.0.0.1");
    p.port = port();
    p.database = QDir(database).absolutePath();
    p.user = QStringLiteral("SYSDBA");
    p.password = password();
    return p;
}

} // namespace democenter
