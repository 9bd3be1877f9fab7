/*
 * Runs the whole demo in one process: a private Firebird server, the web host and the line server,
 * followed by the files a station needs to reach them. The order matters, because each step uses
 * what the previous one settled: the web host needs the database port, the scenario needs riders
 * from the database, and the written files need the ports and token of running servers. The event
 * loop then runs until SIGINT or SIGTERM arrives through a socket pair, and the servers are torn
 * down in reverse order. A failure during startup is thrown as an exception and ends in
 * runMain()'s handler.
 */
#include "tools/democenter/commands.h"
#include "tools/democenter/dbdemo.h"
#include "tools/democenter/dbserver.h"
#include "tools/democenter/lineserver.h"
#include "tools/democenter/privatefile.h"
#include "tools/democenter/webhost.h"

#include "common/codepage.h"
#include "common/stationfields.h"
#include "settings/dmu.h"
#include "settings/setuprows.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

using namespace democenter;
using namespace tarnwick::centerdb;

namespace {

// The signal handler writes to [1] and the event loop watches [0]. It is global because a signal
// handler receives no context of its own.
int g_signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char c = 1;
    // Only async-signal-safe work here; the event loop picks the byte up.
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &c, 1);
}

} // namespace

// Returns the phrase stored in dir, or makes and stores one, so later runs in the same folder keep
// using the same phrase. An empty or blank file counts as none. The folder must already exist.
QString demoPassPhrase(const QString& dir) {
    const QString path = QDir(dir).filePath(QLatin1String(kPassPhraseFile));
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) {
        const QString phrase = QString::fromUtf8(f.readAll()).trimmed();
        if (!phrase.isEmpty())
            return phrase;
    }
    QByteArray bytes(10, '\0');
    QFile random(QStringLiteral("/dev/urandom"));
    if (!random.open(QIODevice::ReadOnly) || random.read(bytes.data(), bytes.size()) != bytes.size())
        throw std::runtime_error("cannot read /dev/urandom");
    // Ten bytes encode to 16 characters, the last two being padding; the first ten are therefore
    // letters, digits, "-" or "_" and carry 60 random bits.
    const QString phrase = QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding).left(10));
    writePrivateFile(path, phrase.toUtf8());
    return phrase;
}

// Expects a started web host and database, since the ports and addresses written here have to be
// the ones in use. The file is replaced as a whole on every run, so edits made to it by hand do
// not last.
void writeStationConf(const QString& dir, const WebHost& web, const FbConnectParams& db, const QString& passPhrase) {
    QString text;
    QTextStream s(&text);
    s << "; Written by tarnwick-democenter for a station in this folder.\n"
      << "[deployment]\n"
      << "web_host=" << web.webHostUrl().toString() << "\n"
      << "signin_port=" << web.signInPort() << "\n"
      << "day_code_addend=0\n"
      << "account_pass_phrase=" << passPhrase << "\n"
      << "db_path=" << db.database << "\n"
      << "db_user=" << db.user << "\n"
      << "db_password=" << QString::fromUtf8(db.password) << "\n"
      << "update_url=" << web.updateUrl().toString() << "\n"
      << "update_public_key=" << web.updatePublicKeyBase64() << "\n"
      << "ca_file=" << QFileInfo(web.caCertificatePath()).absoluteFilePath() << "\n"
      << "code_page=CP949\n";
    // The stream buffers what it is given; text is complete only after the flush.
    s.flush();
    // It holds the database password.
    writePrivateFile(QDir(dir).filePath(QLatin1String(kStationConfFile)), text.toUtf8());
}

void writeControlToken(const QString& dir, const QByteArray& token) {
    // The newline is not part of the token, so a reader has to strip it before sending the header.
    writePrivateFile(QDir(dir).filePath(QLatin1String(kControlTokenFile)), token + '\n');
}

// Stores the line server's address only if the settings have no server row yet, and returns
// whether it did. An existing row stays untouched, even when the line port differs from the one
// stored there.
bool seedStationLinkAddress(const QString& dir, quint16 linePort) {
    tarnwick::TStationFields fields;
    const tarnwick::CodePage codePage;
    tarnwick::Tdmf dm(dir, fields, codePage);
    // Checked before anything is stored, so settings that failed to load are not written over.
    if (!dm.loadError().isEmpty())
        throw std::runtime_error("the station's settings file cannot be read: " + dm.loadError().toStdString());
    if (tarnwick::ReadServerRow(dm, QStringLiteral("democenter:")))
        return false;
    if (!tarnwick::StoreServerRow(dm, QStringLiteral("127.0.0.1"), linePort, QStringLiteral("democenter:")))
        throw std::runtime_error("cannot store the line server's address in the station's settings");
    dm.DataModuleDestroy();
    return true;
}

// Returns 2 for wrong usage, 1 when a step throws, and otherwise the event loop's result. The
// servers are locals of the try block, so leaving it by any route destroys those already built,
// last one first.
int runMain(const QStringList& args) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Runs every outside party of a station on loopback."));
    parser.addPositionalArgument(QStringLiteral("DIR"), QStringLiteral("the demo's folder"));
    parser.addOption({QStringLiteral("signin-port"), QStringLiteral("HTTPS sign-in port"), QStringLiteral("port"),
                      QString::number(kDefaultSignInPort)});
    parser.addOption(
        {QStringLiteral("web-port"), QStringLiteral("HTTPS web host port"), QStringLiteral("port"), "45680"});
    parser.addOption({QStringLiteral("line-port"), QStringLiteral("line server port"), QStringLiteral("port"),
                      QString::number(kDefaultLinePort)});
    parser.addOption({QStringLiteral("control-port"), QStringLiteral("line server control port"),
                      QStringLiteral("port"), QString::number(kDefaultControlPort)});
    parser.addOption({QStringLiteral("db-port"), QStringLiteral("private Firebird port (0: a free one)"),
                      QStringLiteral("port"), "0"});
    parser.addOption(
        {QStringLiteral("rate"),
         QStringLiteral("scenario pace in scenario seconds per second: at 1 every connected rider reports within a "
                        "minute of a station connecting and then at least every 90 s (0: off)"),
         QStringLiteral("rate"), "1"});
    parser.addOption({QStringLiteral("scale"), QStringLiteral("the large data set (10,000 riders, 30,000 shops)")});
    // process() takes the first entry for the program name, so "run" fills that place. It ends the
    // program itself on an unknown option.
    parser.process(QStringList{QStringLiteral("run")} + args);
    if (parser.positionalArguments().size() != 1) {
        QTextStream(stderr) << parser.helpText();
        return 2;
    }
    // Made absolute so that the paths written and printed do not depend on the working directory.
    const QString dir = QDir(parser.positionalArguments().first()).absolutePath();
    QTextStream out(stdout);
    QTextStream err(stderr);
    try {
        if (!QDir().mkpath(dir))
            throw std::runtime_error("cannot create " + dir.toStdString());

        FirebirdServer firebird(QDir(dir).filePath(QStringLiteral("firebird")));
        firebird.start(parser.value(QStringLiteral("db-port")).toInt());
        const FbConnectParams db = firebird.params(QDir(dir).filePath(QStringLiteral("deliver_center.fdb")));
        // Must come before readScenarioSawons(), which reads the riders from this database.
        if (ensureDemoDatabase(db, parser.isSet(QStringLiteral("scale")) ? DemoDbSize::Large : DemoDbSize::Normal))
            out << "created the demo database " << db.database << "\n";

        WebHostOptions webOptions;
        webOptions.dataDir = QDir(dir).filePath(QStringLiteral("web"));
        webOptions.signInPort = quint16(parser.value(QStringLiteral("signin-port")).toUInt());
        webOptions.webPort = quint16(parser.value(QStringLiteral("web-port")).toUInt());
        // The actual port, known only once Firebird has started, as the option defaults to 0 for a
        // free one.
        webOptions.dbPort = firebird.port();
        WebHost web(webOptions);
        web.start();

        LineServerOptions lineOptions;
        lineOptions.port = quint16(parser.value(QStringLiteral("line-port")).toUInt());
        lineOptions.controlPort = parser.value(QStringLiteral("control-port")).toInt();
        lineOptions.scenarioRate = parser.value(QStringLiteral("rate")).toDouble();
        lineOptions.riders = readScenarioSawons(db);
        // The demo database follows the scenario's riders, so a reload finds them where they are.
        lineOptions.record = SawonRecorder::Options{db};
        LineServer lines(lineOptions);
        lines.start();

        // Waits until all servers are up: with a port option of 0 the real number exists only
        // after listening.
        writeStationConf(dir, web, db, demoPassPhrase(dir));
        // No token is set in the options, so the line server makes a new one on each run and this
        // file has to be rewritten to match.
        writeControlToken(dir, lines.controlToken());
        if (seedStationLinkAddress(dir, lines.port()))
            out << "the station's settings now name the line server 127.0.0.1:" << lines.port() << "\n";

        out << "Tarnwick demo center in " << dir << "\n"
            << "  private Firebird   127.0.0.1:" << firebird.port() << "  " << db.database << "\n"
            << "  sign-in service    " << web.signInUrl().toString() << "\n"
            << "  map page           " << web.mapPageUrl(QStringLiteral("309947"), QStringLiteral("552096")).toString()
            << "\n"
            << "  update descriptor  " << web.updateUrl().toString() << "\n"
            << "  line server        127.0.0.1:" << lines.port() << " (control http://127.0.0.1:" << lines.controlPort()
            << ")\n"
            << "  control token      " << QDir(dir).filePath(QLatin1String(kControlTokenFile)) << " (header "
            << kControlTokenHeader << ")\n"
            << "  CA certificate     " << web.caCertificatePath() << "\n"
            << "  station settings   " << QDir(dir).filePath(QLatin1String(kStationConfFile)) << "\n"
            << "Demo accounts (ID / password):\n";
        // An account with ofPublic 1 is shown as "(every agency)", any other as "(agency" with its
        // agent's name.
        for (const DemoAccount& a : kDemoAccounts)
            out << "  " << a.id << " / " << a.password << (a.ofPublic == 1 ? "  (every agency)" : "  (agency ")
                << (a.ofPublic == 1 ? "" : a.agent) << (a.ofPublic == 1 ? "" : ")") << "\n";
        out << "Ctrl+C stops everything.\n";
        // exec() blocks below, and without a flush the summary could sit in the buffer until
        // shutdown.
        out.flush();

        // The pair must exist before the handlers are installed, or an early signal would write to
        // descriptor -1.
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
            throw std::runtime_error("socketpair failed");
        QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, qApp, [] {
            char c;
            [[maybe_unused]] const auto n = ::read(g_signalPipe[0], &c, 1);
            // Runs in the event loop, not in the signal handler, where calling Qt would not be
            // allowed.
            QCoreApplication::quit();
        });
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
        const int rc = QCoreApplication::exec();
        out << "stopping\n";
        out.flush();
        // Drops the stations and stops the scenario while the web host and the database are still
        // running.
        lines.stop();
        return rc;
        // The web host closes and the private Firebird stops as their owners go.
    } catch (const std::exception& e) {
        // By now unwinding has already destroyed the servers that were started, so only the
        // message remains to be printed.
        err << "run: " << e.what() << "\n";
        return 1;
    }
}
