/*
 * Builds a demo database on the Firebird test server and checks that the station's statements find
 * what they need in it. initTestCase() must run first: it makes demo.fdb in a temporary folder,
 * and if it fails Qt Test runs none of the other slots. Those read the database through read(),
 * which opens a connection of its own for each call. sameDataEveryTime() and commandLine() make
 * further databases beside the first, and commandLine() also relies on demo.fdb being there
 * already.
 */
#include "common/codepage.h"
#include "tests/support/fbtestenv.h"
#include "tools/democenter/commands.h"
#include "tools/democenter/dbdemo.h"
#include "tools/democenter/demodata.h"

#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace tarnwick::centerdb;

namespace {

// The rider columns the station selects, in its order.
const QByteArray kSawonColumns = " A.OF_CODE, A.OF_NAME, A.OF_PDANO, A.OF_TEL, A.OF_WORK_TYPE1, A.OF_SMARTRO_IC,"
                                 " A.OF_MAPX, A.OF_MAPY, A.OF_FORM, A.OF_TYPE, A.OF_CONNECT, A.OF_CONNECT_DATE,"
                                 " A.OF_AGENT, A.OF_PUBLIC, A.OF_AUTO_GROUP, A.OF_AUTO_SEND ";
// The blanks at both ends keep the words apart when the list is set between SELECT and FROM.
const QByteArray kShopColumns = " CO_ID, COMPANY, CO_TEL, CO_TYPE, CO_MAPX1, CO_MAPY1,  CO_HTEL, CO_AGENT ";

// Runs one statement in a read-only transaction, so a test cannot change the data the later slots
// read. An exception from execute() skips the commit and reaches the caller. The attachment and
// the transaction end with the call; the result is returned by value.
FbResult read(const FbConnectParams& params, const QByteArray& sql, const FbParams& values = {}) {
    FbAttachment a = FbAttachment::attach(params);
    FbTransaction tx(a, FbTransaction::Mode::ReadOnly);
    FbResult r = tx.execute(sql, values);
    tx.commit();
    return r;
}

// Collects one column in row order. It is looked up by name, so its place in the SELECT does not
// matter, but the name has to be among the result's columns.
QList<QByteArray> column(const FbResult& r, const QByteArray& name) {
    QList<QByteArray> out;
    const qsizetype i = r.columnIndex(name);
    for (const FbRow& row : r.rows)
        out.append(row.value(i));
    return out;
}

} // namespace

class TestDbInitDb : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void stationStatements_data();
    void stationStatements();
    void accountLookups();
    void agencySettings();
    void namesKeepTheirBytes();
    void dataSetHasTheEdgeRows();
    void sameDataEveryTime();
    void commandLine_data();
    void commandLine();

private:
    // Holds the databases made here and removes them when the test object goes.
    QTemporaryDir m_dir;
    FbConnectParams m_params;
    // The server as fbTestServer() gave it. m_params is a copy that also names demo.fdb.
    FbConnectParams m_server;
};

void TestDbInitDb::initTestCase() {
    QString error;
    const auto server = tarnwick::testing::fbTestServer(&error);
    // Ends the slot with the reason when there is no server, before the empty result would be
    // dereferenced below.
    QVERIFY2(server, qPrintable(error));
    m_server = *server;
    m_params = m_server;
    m_params.database = m_dir.filePath(QStringLiteral("demo.fdb"));
    try {
        const democenter::DemoDbCounts counts =
            democenter::createDemoDatabase(m_params, democenter::DemoDbSize::Normal);
        // Riders and shops may vary within a band, but the settings are exact: three agencies and
        // two other rows, as agencySettings() checks.
        QVERIFY(counts.riders >= 250 && counts.riders <= 350);
        QVERIFY(counts.shops >= 900 && counts.shops <= 1100);
        QCOMPARE(counts.setupRows, 5);
    } catch (const FbError& e) {
        QFAIL(e.what());
    }
    QVERIFY(!democenter::ensureDemoDatabase(m_params)); // there already: left alone
}

// The statements go to the server as they stand, with odd blanks and closing semicolons. minRows
// is a lower bound, so the data set can grow without a change here.
void TestDbInitDb::stationStatements_data() {
    QTest::addColumn<QByteArray>("sql");
    QTest::addColumn<FbParams>("params");
    QTest::addColumn<int>("minRows");
    QTest::newRow("all riders") << QByteArray(" SELECT" + kSawonColumns + "FROM OFFICE_MAN A " +
                                              " WHERE (STRLEN(A.OF_PDANO)>9)  ORDER BY A.OF_NAME; ")
                                << FbParams{} << 250;
    // Values are bound in the order of the question marks: 9 for the length of the phone number,
    // then "02" for the agency.
    QTest::newRow("riders of one agency")
        << QByteArray(" SELECT" + kSawonColumns + "FROM OFFICE_MAN A " +
                      " WHERE (STRLEN(A.OF_PDANO)>?) AND (A.OF_AGENT=?)  ORDER BY A.OF_NAME; ")
        << FbParams{qint64(9), QByteArray("02")} << 80;
    QTest::newRow("one rider by code") << QByteArray(" SELECT" + kSawonColumns +
                                                     "FROM OFFICE_MAN A  WHERE (A.OF_CODE=?) ")
                                       << FbParams{qint64(42)} << 1;
    // Both conditions must hold for the same rider: code 9002 has to exist and belong to agency
    // "02".
    QTest::newRow("one rider by code in an agency")
        << QByteArray(" SELECT" + kSawonColumns + "FROM OFFICE_MAN A  WHERE (A.OF_CODE=?) AND (A.OF_AGENT=?) ")
        << FbParams{qint64(9002), QByteArray("02")} << 1;
    // The condition leaves out shops with a negative CO_NO, which the data set contains on
    // purpose, so 900 others must remain.
    QTest::newRow("all shops") << QByteArray(" SELECT" + kShopColumns +
                                             "FROM COMPANY  WHERE (CO_NO>-1)  ORDER BY COMPANY; ")
                               << FbParams{} << 900;
    QTest::newRow("shops of one agency") << QByteArray(" SELECT" + kShopColumns +
                                                       "FROM COMPANY  WHERE (CO_AGENT=?)  ORDER BY COMPANY; ")
                                         << FbParams{QByteArray("02")} << 300;
    QTest::newRow("account lookup")
        << QByteArray(" SELECT OF_PUBLIC, OF_AGENT, OF_VIEW_SETUP, OF_VIEW_DELIVERY_LIST, OF_VIEW_DEPOSIT"
                      " FROM OFFICE_MAN WHERE OF_PDANO = ?")
        << FbParams{QByteArray(democenter::kDemoAccounts[0].smartphone)} << 1;
    QTest::newRow("agency lookup") << QByteArray(" SELECT SET_EXT3 FROM SETUP WHERE SET_PART = ? AND SET_VALUE = ?")
                                   << FbParams{QByteArray("AGENT"), QByteArray("01")} << 1;
    // The values are written into the statement itself, so there is nothing to bind.
    QTest::newRow("other delay") << QByteArray(" SELECT SET_BIGO FROM SETUP  WHERE (SET_PART='atnomydely') AND "
                                               "(SET_VALUE='1'); ")
                                 << FbParams{} << 1;
    QTest::newRow("other deny") << QByteArray(" SELECT SET_BIGO FROM SETUP  WHERE (SET_PART='atnomydeny') AND "
                                              "(SET_VALUE='1'); ")
                                << FbParams{} << 1;
}

void TestDbInitDb::stationStatements() {
    QFETCH(QByteArray, sql);
    QFETCH(FbParams, params);
    QFETCH(int, minRows);
    try {
        const FbResult r = read(m_params, sql, params);
        QVERIFY2(r.rows.size() >= minRows, qPrintable(QString::number(r.rows.size())));
        // Shop and settings results have no such column. The lookups by code do not filter on the
        // length, so this also requires riders 42 and 9002 to have a full phone number.
        if (r.columns.contains("OF_PDANO")) {
            for (const QByteArray& phone : column(r, "OF_PDANO"))
                QVERIFY2(phone.size() > 9, phone.constData());
        }
    } catch (const FbError& e) {
        QFAIL(e.what());
    }
}

void TestDbInitDb::accountLookups() {
    const tarnwick::CodePage cp("CP949");
    for (const democenter::DemoAccount& account : democenter::kDemoAccounts) {
        const FbResult r =
            read(m_params, "SELECT OF_CODE, OF_NAME, OF_PUBLIC, OF_AGENT FROM OFFICE_MAN WHERE OF_PDANO = ?",
                 {QByteArray(account.smartphone)});
        // Exactly one row: the phone number identifies an account, so no other rider may share it.
        QCOMPARE(r.rows.size(), 1);
        // Numbers come back as text too, so the expected code is turned into digits before
        // comparing.
        QCOMPARE(r.rows[0].value(0), QByteArray::number(account.ofCode));
        // The database holds CP949 bytes and the account table UTF-8, so both are turned into
        // QString first.
        QCOMPARE(cp.decode(r.rows[0].value(1)), QString::fromUtf8(account.name));
        QCOMPARE(r.rows[0].value(2), QByteArray::number(account.ofPublic));
        QCOMPARE(r.rows[0].value(3), QByteArray(account.agent));
    }
}

void TestDbInitDb::agencySettings() {
    // Sorting by part and then value fixes the positions used below: the three "AGENT" rows come
    // first, then "atnomydely" and "atnomydeny".
    const FbResult r = read(m_params, "SELECT SET_PART, SET_VALUE, SET_EXT3, SET_BIGO FROM SETUP ORDER BY 1, 2");
    QCOMPARE(r.rows.size(), 5);
    QCOMPARE(column(r, "SET_VALUE").mid(0, 3), (QList<QByteArray>{"01", "02", "03"}));
    // Agency "02" keeps to itself, so its account sees only its own riders and shops.
    QCOMPARE(column(r, "SET_EXT3").mid(0, 3), (QList<QByteArray>{"0", "1", "0"}));
    QCOMPARE(r.rows[3].value(0), QByteArray("atnomydely"));
    QCOMPARE(r.rows[3].value(3), QByteArray("1"));
    QCOMPARE(r.rows[4].value(0), QByteArray("atnomydeny"));
    QCOMPARE(r.rows[4].value(3), QByteArray("1"));
}

void TestDbInitDb::namesKeepTheirBytes() {
    const tarnwick::CodePage cp("CP949");
    // The bar, the ampersand and the quote are characters that could be taken for syntax on the
    // way. The name is bound as a parameter, so its quote does not end a literal.
    const QByteArray odd = cp.encode(QStringLiteral("오|지&민'"));
    const FbResult r = read(m_params, "SELECT OF_NAME, OF_PDANO FROM OFFICE_MAN WHERE OF_NAME = ?", {odd});
    QCOMPARE(r.rows.size(), 1);
    QCOMPARE(r.rows[0].value(0), odd);
    QVERIFY(r.rows[0].value(1).size() == 11);

    const FbResult korean = read(m_params, "SELECT OF_NAME FROM OFFICE_MAN WHERE OF_CODE = 1");
    // value(0) gives a default row when nothing was found, so the size check fails instead of an
    // index running past the end.
    const QByteArray bytes = korean.rows.value(0).value(0);
    // At least two Korean syllables, at two bytes each.
    QVERIFY(bytes.size() >= 4);
    QVERIFY(uchar(bytes[0]) >= 0x81); // a CP949 lead byte, not UTF-8's 0xEx
    // The round trip has to give the same bytes, and the next line rules out U+FFFD, which
    // decoding puts in place of bytes that are not valid CP949.
    QCOMPARE(cp.encode(cp.decode(bytes)), bytes);
    QVERIFY(!cp.decode(bytes).contains(QChar(0xFFFD)));

    // A COUNT always returns one row, so rows[0] exists even if no rider has an empty name.
    const FbResult empty = read(m_params, "SELECT COUNT(*) FROM OFFICE_MAN WHERE OF_NAME = ''");
    QCOMPARE(empty.rows[0].value(0), QByteArray("1"));
}

void TestDbInitDb::dataSetHasTheEdgeRows() {
    const FbResult riders = read(m_params, "SELECT OF_PDANO, OF_CONNECT, OF_MAPX, OF_MAPY, OF_AGENT FROM OFFICE_MAN");
    int shortPhones = 0, noAgent = 0;
    QSet<QByteArray> states, agents;
    for (const FbRow& row : riders.rows) {
        // These are the riders the station's STRLEN(OF_PDANO)>9 leaves out; the others must have
        // exactly 11 digits.
        if (row.value(0).size() <= 9)
            ++shortPhones;
        else
            QCOMPARE(row.value(0).size(), 11);
        states.insert(row.value(1));
        if (row.value(4).isEmpty())
            ++noAgent;
        else
            agents.insert(row.value(4));
        // toInt() gives 0 for text that is not a number, so such a position fails the range check
        // as well.
        const int x = row.value(2).toInt(), y = row.value(3).toInt();
        QVERIFY2(x >= 300000 && x <= 320000 && y >= 540000 && y <= 560000, row.value(2) + ' ' + row.value(3));
    }
    QVERIFY(shortPhones >= 2);
    QVERIFY(noAgent >= 2);
    // Comparing whole sets asks for each state at least once and for no other. Riders without an
    // agency were counted apart, so the agencies below contain no empty entry.
    QCOMPARE(states, (QSet<QByteArray>{"0", "1", "2"}));
    QCOMPARE(agents, (QSet<QByteArray>{"01", "02", "03"}));

    const FbResult shops = read(m_params, "SELECT CO_NO, CO_MAPX1, CO_HTEL, CO_AGENT FROM COMPANY");
    int negative = 0, noPosition = 0, shopNoAgent = 0;
    for (const FbRow& row : shops.rows) {
        // Each comparison adds 0 or 1.
        negative += row.value(0).toLongLong() < 0;
        // An empty or unreadable position counts here too, because toLongLong() gives 0 for it.
        noPosition += row.value(1).toLongLong() <= 0;
        shopNoAgent += row.value(3).isEmpty();
        QCOMPARE(row.value(2).size(), 11);
    }
    QVERIFY(negative >= 5);
    QVERIFY(noPosition >= 5);
    QVERIFY(shopNoAgent >= 2);
}

void TestDbInitDb::sameDataEveryTime() {
    FbConnectParams again = m_params;
    again.database = m_dir.filePath(QStringLiteral("again.fdb"));
    // True means this call made the database; for the existing demo.fdb initTestCase() expects
    // false.
    QVERIFY(democenter::ensureDemoDatabase(again));
    // Without ORDER BY the server may return rows in any order, and comparing them by index would
    // mean nothing. All columns are compared, so the data must not depend on the time or on
    // chance.
    for (const QByteArray& sql :
         {QByteArray("SELECT * FROM OFFICE_MAN ORDER BY OF_CODE"), QByteArray("SELECT * FROM COMPANY ORDER BY CO_ID"),
          QByteArray("SELECT * FROM SETUP ORDER BY SET_PART, SET_VALUE")}) {
        const FbResult a = read(m_params, sql), b = read(again, sql);
        // Checked before the loop, which uses one index for both results.
        QCOMPARE(a.rows.size(), b.rows.size());
        for (qsizetype i = 0; i < a.rows.size(); ++i)
            QCOMPARE(a.rows[i].values, b.rows[i].values);
    }
}

// The exit code is 0 for a database made, 1 when it cannot be made and 2 for a command line that
// is wrong in itself.
void TestDbInitDb::commandLine_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("created") << QStringList{QStringLiteral("--db"), QStringLiteral("cli.fdb")} << 0;
    // initTestCase() has already made demo.fdb, and the command must not replace it.
    QTest::newRow("file exists") << QStringList{QStringLiteral("--db"), QStringLiteral("demo.fdb")} << 1;
    QTest::newRow("no database path") << QStringList{} << 2;
    // 70000 lies above 65535, the highest port number.
    QTest::newRow("bad port") << QStringList{QStringLiteral("--db"), QStringLiteral("x.fdb"), QStringLiteral("--port"),
                                             QStringLiteral("70000")}
                              << 2;
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--db"), QStringLiteral("x.fdb"),
                                                   QStringLiteral("--colour")}
                                    << 2;
    QTest::newRow("wrong password") << QStringList{QStringLiteral("--db"), QStringLiteral("y.fdb"),
                                                   QStringLiteral("--password"), QStringLiteral("nope")}
                                    << 1;
}

void TestDbInitDb::commandLine() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    for (QString& a : args) {
        // Only the database names become paths in the temporary folder; options, ports and
        // passwords pass unchanged.
        if (a.endsWith(QLatin1String(".fdb")))
            a = m_dir.filePath(a);
    }
    // The real port comes first, so in the "bad port" row --port appears twice, with 70000 after
    // it.
    QStringList full = {QStringLiteral("--port"), QString::number(m_server.port)};
    // A row with a password of its own must not get the right one as well, or the refused login
    // would not be tested.
    if (!args.contains(QStringLiteral("--password")))
        full << QStringLiteral("--password-file")
             << qEnvironmentVariable("TARNWICK_TEST_FB_DIR") + QStringLiteral("/sysdba.password");
    QCOMPARE(initDbMain(full + args), exitCode);
    // Only the "created" row expects 0, so the name cli.fdb is fixed here. Reading rider 1 shows
    // that the database was filled and not just created.
    if (exitCode == 0) {
        FbConnectParams made = m_params;
        made.database = m_dir.filePath(QStringLiteral("cli.fdb"));
        QCOMPARE(read(made, "SELECT STRLEN(OF_PDANO) FROM OFFICE_MAN WHERE OF_CODE = 1").rows.value(0).value(0),
                 QByteArray("11"));
    }
}

// The .moc include below is needed because the Q_OBJECT class is declared in a source file, not in
// a header.
QTEST_GUILESS_MAIN(TestDbInitDb)
#include "test_db_initdb.moc"
