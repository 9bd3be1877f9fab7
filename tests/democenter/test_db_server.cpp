/*
 * Starts a private Firebird server from C++ in a temporary directory, runs SQL against it and
 * stops it again. The server makes its own port and password, hands them over through params(),
 * and every database access below goes through those. The good path is one long test because each
 * step needs the state the last one left; the refused port has a test of its own.
 */
#include "tools/democenter/dbserver.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace tarnwick::centerdb;

// A second private server of its own (beside the test run's), started and stopped from C++.
class TestDbServer : public QObject {
    Q_OBJECT

private slots:
    void startsAnswersAndStops();
    void badPortIsRefused();
};

void TestDbServer::startsAnswersAndStops() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString serverDir = dir.filePath(QStringLiteral("fb"));
    democenter::FirebirdServer server(serverDir);
    try {
        // Port 0 leaves the choice of a free port to the server, so port() has a value worth
        // reading only after start().
        server.start(0);
    } catch (const std::exception& e) {
        QFAIL(e.what());
    }
    QVERIFY(server.isRunning());
    QVERIFY(server.port() > 0);
    QFile password(serverDir + QStringLiteral("/sysdba.password"));
    QCOMPARE(password.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
             QFile::Permissions());
    QVERIFY(server.password().size() >= 16);

    const FbConnectParams params = server.params(dir.filePath(QStringLiteral("s.fdb")));
    try {
        FbAttachment a = FbAttachment::create(params);
        {
            // The inner block ends the DDL transaction before the reading one begins: a function
            // is visible to other transactions only once its creation is committed.
            FbTransaction ddl(a, FbTransaction::Mode::ReadWrite);
            ddl.execute("CREATE FUNCTION STRLEN(S VARCHAR(8191)) RETURNS INTEGER AS BEGIN RETURN CHAR_LENGTH(S); END");
            ddl.commit();
        }
        FbTransaction r(a, FbTransaction::Mode::ReadOnly);
        QCOMPARE(r.execute("SELECT STRLEN('01012345678') FROM RDB$DATABASE").rows.value(0).value(0), QByteArray("11"));
    } catch (const FbError& e) {
        QFAIL(e.what());
    }

    // A second start finds it running and leaves it to its owner.
    {
        democenter::FirebirdServer again(serverDir);
        again.start(0);
        QCOMPARE(again.port(), server.port());
    }
    // The second object has been destroyed by now, so this also shows that its destructor left the
    // running server alone.
    QVERIFY(server.isRunning());

    server.stop();
    QVERIFY(!server.isRunning());
    FbConnectParams quick = params;
    quick.connectTimeoutSeconds = 3;
    bool refused = false;
    try {
        FbAttachment::attach(quick);
    } catch (const FbError& e) {
        refused = QByteArray(e.what()).startsWith("attach ");
    }
    QVERIFY(refused);
    server.stop(); // stopping a stopped server is harmless
}

void TestDbServer::badPortIsRefused() {
    QTemporaryDir dir;
    democenter::FirebirdServer server(dir.filePath(QStringLiteral("fb")));
    bool thrown = false;
    try {
        // Port numbers are 16 bits wide, so 70000 lies beyond the highest, 65535.
        server.start(70000);
    } catch (const std::exception& e) {
        thrown = QByteArray(e.what()).contains("bad port");
    }
    QVERIFY(thrown);
    QVERIFY(!server.isRunning());
}

QTEST_GUILESS_MAIN(TestDbServer)
#include "test_db_server.moc"
