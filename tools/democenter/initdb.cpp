#include "tools/democenter/commands.h"
#include "tools/democenter/dbdemo.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <exception>

using namespace tarnwick::centerdb;

// tarnwick-democenter init-db --port N --password-file F --db PATH [--host H] [--user U] [--scale]
// Creates the demo center database on a running Firebird server.
int initDbMain(const QStringList& args) {
    QTextStream err(stderr);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Creates the demo center database with its demo data."));
    parser.addHelpOption();
    const QCommandLineOption host(QStringLiteral("host"), QStringLiteral("Server address."), QStringLiteral("host"),
                                  QStringLiteral("127.0.0.1"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Server port."), QStringLiteral("port"),
                                  QStringLiteral("3050"));
    const QCommandLineOption user(QStringLiteral("user"), QStringLiteral("Database user."), QStringLiteral("user"),
                                  QStringLiteral("SYSDBA"));
    const QCommandLineOption passwordFile(QStringLiteral("password-file"),
                                          QStringLiteral("File whose first line is the password."),
                                          QStringLiteral("file"));
    const QCommandLineOption password(QStringLiteral("password"),
                                      QStringLiteral("Password (visible to other users; prefer --password-file)."),
                                      QStringLiteral("password"));
    const QCommandLineOption db(QStringLiteral("db"), QStringLiteral("Path of the new database file on the server."),
                                QStringLiteral("path"));
    const QCommandLineOption scale(QStringLiteral("scale"),
                                   QStringLiteral("Large data set for benchmarks (10,000 riders, 30,000 shops)."));
    const QCommandLineOption codePage(QStringLiteral("code-page"), QStringLiteral("Code page of the stored text."),
                                      QStringLiteral("name"), QStringLiteral("CP949"));
    parser.addOptions({host, port, user, passwordFile, password, db, scale, codePage});
    if (!parser.parse(QStringList{QStringLiteral("init-db")} + args)) {
        err << "init-db: " << parser.errorText() << "\n";
        return 2;
    }
    // Help is answered before the required options are checked, so --help works on its own.
    if (parser.isSet(QStringLiteral("help"))) {
        QTextStream(stdout) << parser.helpText();
        return 0;
    }
    if (!parser.positionalArguments().isEmpty()) {
        err << "init-db: unexpected argument " << parser.positionalArguments().first() << "\n";
        return 2;
    }

    FbConnectParams params;
    params.host = parser.value(host);
    bool ok = false;
    // toInt() gives 0 and clears ok for text that is no number; the range check also stops numbers
    // such as 0 or 70000, which parse well but are no port.
    params.port = parser.value(port).toInt(&ok);
    if (!ok || params.port <= 0 || params.port > 65535) {
        err << "init-db: bad port " << parser.value(port) << "\n";
        return 2;
    }
    params.user = parser.value(user);
    params.database = parser.value(db);
    if (params.database.isEmpty()) {
        err << "init-db: --db PATH is required\n";
        return 2;
    }
    // When both password options are given, the file wins.
    if (parser.isSet(passwordFile)) {
        QFile f(parser.value(passwordFile));
        if (!f.open(QIODevice::ReadOnly)) {
            err << "init-db: cannot read " << f.fileName() << ": " << f.errorString() << "\n";
            return 1;
        }
        // readLine() keeps the line's end, which trimmed() removes together with any spaces around
        // the password. The bytes are taken as they stand in the file, without decoding.
        params.password = f.readLine().trimmed();
    } else if (parser.isSet(password)) {
        params.password = parser.value(password).toUtf8();
    } else {
        err << "init-db: --password-file FILE or --password is required\n";
        return 2;
    }
    // The database path belongs to the server's file system, so looking for it here only means
    // something when the server runs on this machine. For another host the check is skipped.
    const bool local = params.host == QLatin1String("127.0.0.1") || params.host == QLatin1String("localhost");
    if (local && QFileInfo::exists(params.database)) {
        err << "init-db: " << params.database << " exists already; remove it first\n";
        return 1;
    }

    try {
        const democenter::DemoDbSize size =
            parser.isSet(scale) ? democenter::DemoDbSize::Large : democenter::DemoDbSize::Normal;
        const democenter::DemoDbCounts counts =
            democenter::createDemoDatabase(params, size, parser.value(codePage).toLatin1());
        QTextStream(stdout) << "init-db: created " << params.database << " with " << counts.riders << " riders, "
                            << counts.shops << " shops and " << counts.setupRows << " settings rows\n";
        return 0;
    } catch (const std::exception& e) {
        err << "init-db: " << QString::fromLocal8Bit(e.what()) << "\n";
        return 1;
    }
}
