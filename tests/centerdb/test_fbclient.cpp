/*
 * Runs the Firebird client classes against a live server and compares rows, error texts, open
 * descriptors and connection lifetime with literal expectations. The set-up slot creates one
 * database with two tables and the STRLEN function, and the later slots open their own attachments
 * to it. Committed rows stay visible to later slots, so the writers use id ranges of their own,
 * roll back, or delete before they insert. Calls expected to fail run through a helper that turns
 * an FbError into its text, where an empty text means success.
 */
#include "centerdb/fbclient.h"
#include "common/codepage.h"
#include "tests/support/fbtestenv.h"
#include "tests/support/ports.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>
#include <functional>
#include <optional>

using namespace tarnwick::centerdb;
using tarnwick::testing::FbPrivateServer;
using tarnwick::testing::FbTestDatabase;

namespace {

// Linux only, as it lists /proc/self/fd. QDir::System is needed to count sockets and pipes, which
// are not regular files. The listing may open a descriptor itself, so compare two counts and do
// not rely on one alone.
int openFileCount() {
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

// Runs the action and gives the text of the FbError it threw, or an empty array when it threw
// nothing. Other exception types pass through and fail the test in the usual way.
QByteArray errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const FbError& e) {
        // The text is copied here because the exception object ends with the handler.
        return QByteArray(e.what());
    }
    return QByteArray();
}

} // namespace

// QtTest calls initTestCase first, then the other slots in the order they are declared, and runs
// each _data slot before its test to fill the table of rows.
class TestFbClient : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void strlenFunction();
    void textRoundTrip_data();
    void textRoundTrip();
    void numbersNullsAndNames();
    void transactionEnds();
    void readOnlyRefusesWrites();
    void preparedStatementRunsManyTimes();
    void errors_data();
    void errors();
    void silentServerTimesOut();
    void failuresLeakNothing();
    void wireEncryption_data();
    void wireEncryption();
    void attachmentMovedUnderTransaction();
    void blobsAndDates_data();
    void blobsAndDates();

private:
    // Set once in initTestCase and shared by the tests. The attachments are locals of the slots,
    // so they are gone before this is destroyed with the test object.
    std::unique_ptr<FbTestDatabase> m_db;
    // Stays null until the first wireEncryption row that needs it, then is kept for the next such
    // row, so the second server is started once.
    std::unique_ptr<FbPrivateServer> m_plainServer;
};

// When a check fails here, QtTest skips the remaining tests, so they can rely on m_db and its
// schema without checking again.
void TestFbClient::initTestCase() {
    m_db = std::make_unique<FbTestDatabase>();
    QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
    // Catching the error as text lets the check below print the reason the schema could not be
    // created.
    const QByteArray failure = errorOf([&] {
        m_db->run({
            "CREATE TABLE T (ID BIGINT NOT NULL PRIMARY KEY, NAME VARCHAR(60), FIXED CHAR(4), PRICE NUMERIC(9,2),"
            " STAMP TIMESTAMP)",
            "CREATE FUNCTION STRLEN(S VARCHAR(8191)) RETURNS INTEGER AS BEGIN RETURN CHAR_LENGTH(S); END",
            "CREATE TABLE B (ID INTEGER NOT NULL PRIMARY KEY, MEMO BLOB SUB_TYPE TEXT, DATA BLOB SUB_TYPE BINARY,"
            " D DATE, TM TIME, TS TIMESTAMP)",
        });
    });
    QVERIFY2(failure.isEmpty(), failure.constData());
}

// RDB$DATABASE holds exactly one row, so the select yields one. The ten characters of "0101234567"
// give "10": integer results arrive as decimal text. The empty literal has to give "0" and not a
// null.
void TestFbClient::strlenFunction() {
    FbAttachment a = m_db->attach();
    FbTransaction tx(a, FbTransaction::Mode::ReadOnly);
    const FbResult r = tx.execute("SELECT STRLEN(?), STRLEN('') FROM RDB$DATABASE", {QByteArray("0101234567")});
    tx.commit();
    QCOMPARE(r.rows.size(), 1);
    QCOMPARE(r.rows[0].value(0), QByteArray("10"));
    QCOMPARE(r.rows[0].value(1), QByteArray("0"));
}

void TestFbClient::textRoundTrip_data() {
    QTest::addColumn<QByteArray>("bytes");
    const tarnwick::CodePage cp949("CP949");
    QTest::newRow("korean name in CP949") << cp949.encode(QStringLiteral("김민준"));
    QTest::newRow("pipe ampersand quote") << cp949.encode(QStringLiteral("박|서&연'"));
    QTest::newRow("empty text") << QByteArray("");
    QTest::newRow("blanks kept") << QByteArray("  a  ");
    QByteArray high;
    for (int b = 0x80; b <= 0xFF; ++b)
        high.append(char(b));
    // NAME holds 60 characters and the array has 128 bytes, so the row carries the first 60, 0x80
    // to 0xBB. A longer value would not fit the column.
    QTest::newRow("every high byte") << high.left(60);
}

void TestFbClient::textRoundTrip() {
    QFETCH(QByteArray, bytes);
    FbAttachment a = m_db->attach();
    // Static, so it goes on counting from one data row to the next: the first row uses id 1000,
    // the second 1001. ID is the primary key, and two rows with one id would collide.
    static qint64 nextId = 1000;
    const qint64 id = nextId++;
    {
        FbTransaction w(a, FbTransaction::Mode::ReadWrite);
        w.execute("DELETE FROM T WHERE ID = ?", {id});
        w.execute("INSERT INTO T (ID, NAME) VALUES (?, ?)", {id, bytes});
        w.commit();
    }
    // A second transaction, begun after the commit, so the value comes back from what was stored
    // and not from the writer's pending changes.
    FbTransaction r(a, FbTransaction::Mode::ReadOnly);
    // Found by the same bytes as a parameter: nothing was transliterated on the way in or out.
    const FbResult result = r.execute("SELECT NAME, STRLEN(NAME) FROM T WHERE NAME = ? AND ID = ?", {bytes, id});
    QCOMPARE(result.rows.size(), 1);
    QCOMPARE(result.rows[0].value(0), bytes);
    // QByteArray treats a null and an empty array as equal, so the comparison above cannot tell
    // them apart. For the "empty text" row this check does.
    QVERIFY(!result.rows[0].isNull(0));
    // Characters and bytes must count the same here: the three Korean syllables are six bytes in
    // CP949, and STRLEN has to answer 6.
    QCOMPARE(result.rows[0].value(1), QByteArray::number(bytes.size()));
}

void TestFbClient::numbersNullsAndNames() {
    FbAttachment a = m_db->attach();
    FbTransaction w(a, FbTransaction::Mode::ReadWrite);
    // This is 2 to the power of 40. Its low 32 bits are all zero, so a value cut to 32 bits on the
    // way would come back as 0.
    const qint64 big = Q_INT64_C(1099511627776);
    // nullptr stands for SQL NULL. The price and the time stamp go in as text and the server
    // converts them, which is why "12.5" comes back with the two decimals of NUMERIC(9,2).
    w.execute("INSERT INTO T (ID, NAME, FIXED, PRICE, STAMP) VALUES (?, ?, ?, ?, ?)",
              {big, nullptr, QByteArray("ab"), QByteArray("12.5"), QByteArray("2026-01-02 03:04:05")});
    const FbResult r = w.execute("SELECT ID AS CODE, NAME, FIXED, PRICE, STAMP FROM T WHERE ID = ?", {big});
    // The names are those of the select list, so the alias CODE replaces ID.
    QCOMPARE(r.columns, (QList<QByteArray>{"CODE", "NAME", "FIXED", "PRICE", "STAMP"}));
    QCOMPARE(r.columnIndex("PRICE"), 3);
    QCOMPARE(r.columnIndex("MISSING"), -1);
    QCOMPARE(r.rows.size(), 1);
    const FbRow& row = r.rows[0];
    QCOMPARE(row.value(0), QByteArray("1099511627776"));
    QVERIFY(row.isNull(1));
    // A null also reads as an empty value, so callers must ask isNull to tell it from empty text.
    QVERIFY(row.value(1).isEmpty());
    QCOMPARE(row.value(2), QByteArray("ab  ")); // CHAR keeps its padding
    QCOMPARE(row.value(3), QByteArray("12.50"));
    QCOMPARE(row.value(4), QByteArray("2026-01-02 03:04:05"));
    // An integer compared with a text parameter: the server converts.
    QCOMPARE(w.execute("SELECT COUNT(*) FROM T WHERE ID = ?", {QByteArray("1099511627776")}).rows[0].value(0),
             QByteArray("1"));
    // The row was only ever seen inside this transaction, so nothing of it stays in T for later
    // slots.
    w.rollback();
}

void TestFbClient::transactionEnds() {
    FbAttachment a = m_db->attach();
    // Opens a new transaction on every call, so each count sees what has been committed by then.
    auto count = [&](qint64 id) {
        FbTransaction r(a, FbTransaction::Mode::ReadOnly);
        return r.execute("SELECT COUNT(*) FROM T WHERE ID = ?", {id}).rows[0].value(0);
    };
    {
        FbTransaction w(a, FbTransaction::Mode::ReadWrite);
        w.execute("INSERT INTO T (ID) VALUES (2001)");
        // destroyed without commit
    }
    // Zero rows show that destroying an active transaction rolls it back; commit has to be called
    // explicitly.
    QCOMPARE(count(2001), QByteArray("0"));
    {
        FbTransaction w(a, FbTransaction::Mode::ReadWrite);
        w.execute("INSERT INTO T (ID) VALUES (2002)");
        w.commit();
        QVERIFY(!w.isActive());
        // An ended transaction object stays ended: execute throws and does not quietly begin
        // another transaction.
        QVERIFY(errorOf([&] { w.execute("SELECT 1 FROM RDB$DATABASE"); }).contains("ended"));
    }
    QCOMPARE(count(2002), QByteArray("1"));
}

void TestFbClient::readOnlyRefusesWrites() {
    FbAttachment a = m_db->attach();
    FbTransaction r(a, FbTransaction::Mode::ReadOnly);
    const QByteArray message = errorOf([&] { r.execute("INSERT INTO T (ID) VALUES (3001)"); });
    QVERIFY2(message.contains("read-only"), message.constData());
}

// One prepared statement is run a hundred times with new parameters, which fails if anything of an
// earlier run, such as a bound value, is left behind.
void TestFbClient::preparedStatementRunsManyTimes() {
    FbAttachment a = m_db->attach();
    FbTransaction w(a, FbTransaction::Mode::ReadWrite);
    FbStatement insert(w, "INSERT INTO T (ID, NAME) VALUES (?, ?)");
    for (qint64 id = 5000; id < 5100; ++id)
        insert.execute(w, {id, QByteArray::number(id)});
    // NAME is text, so MIN and MAX compare it as text. All the values have four digits, which
    // makes that order the numeric one: "5000" first, "5099" last.
    FbStatement select(w, "SELECT COUNT(*), MIN(NAME), MAX(NAME) FROM T WHERE ID BETWEEN ? AND ?");
    // The columns are known from preparing alone; the statement has not been executed yet.
    QCOMPARE(select.columns().size(), 3);
    const FbRow row = select.execute(w, {qint64(5000), qint64(5099)}).rows.value(0);
    QCOMPARE(row.values, (QList<QByteArray>{"100", "5000", "5099"}));
    w.rollback();
}

// Kinds 0 to 2 fail while attaching and kinds 3 to 5 while executing on a good attachment. The
// test splits them at 2, so a new kind has to go on the right side of that limit.
void TestFbClient::errors_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("wrong password") << 0 << QByteArray("user name and password are not defined");
    QTest::newRow("nothing listens on the port") << 1 << QByteArray("Unable to complete network request");
    QTest::newRow("missing database file") << 2 << QByteArray("I/O error");
    QTest::newRow("bad SQL") << 3 << QByteArray("Token unknown");
    QTest::newRow("unknown table") << 4 << QByteArray("Table unknown");
    QTest::newRow("parameter count") << 5 << QByteArray("2 parameters expected, 1 given");
}

void TestFbClient::errors() {
    QFETCH(int, kind);
    QFETCH(QByteArray, expected);
    FbConnectParams params = m_db->params();
    QByteArray message;
    if (kind <= 2) {
        if (kind == 0)
            params.password = "not-the-password";
        if (kind == 1) {
            params.port = tarnwick::testing::freePort();
        }
        if (kind == 2)
            params.database = m_db->folder() + QStringLiteral("/missing.fdb");
        message = errorOf([&] { FbAttachment::attach(params); });
        QVERIFY2(message.startsWith("attach 127.0.0.1/"), message.constData());
    } else {
        FbAttachment a = m_db->attach();
        FbTransaction r(a, FbTransaction::Mode::ReadOnly);
        // Kinds 3 and 4 have no placeholder yet are also given one parameter below. Their expected
        // texts therefore show that the server's complaint about the SQL comes before the count of
        // parameters is checked. Kind 5 has two placeholders and gets "2 parameters expected, 1
        // given".
        const QByteArray sql = kind == 3   ? "SELEC 1 FROM RDB$DATABASE"
                               : kind == 4 ? "SELECT * FROM NO_SUCH_TABLE"
                                           : "SELECT 1 FROM RDB$DATABASE WHERE 1 = ? AND 2 = ?";
        message = errorOf([&] { r.execute(sql, {qint64(1)}); });
        // The message has to quote the statement; its first ten characters are enough to recognise
        // it.
        QVERIFY2(message.contains(sql.left(10)), message.constData());
    }
    QVERIFY2(message.contains(expected), message.constData());
}

void TestFbClient::silentServerTimesOut() {
    // Accepts the TCP connection (the kernel does) but never answers the protocol.
    QTcpServer silent;
    // Port 0 lets the system pick a free port, which is read back below.
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    FbConnectParams params = m_db->params();
    params.port = silent.serverPort();
    params.connectTimeoutSeconds = 2;
    QElapsedTimer timer;
    timer.start();
    const QByteArray message = errorOf([&] { FbAttachment::attach(params); });
    // Checked first, so that an attach that wrongly succeeds is reported as such and not as an
    // empty message with a wrong prefix.
    QVERIFY2(!message.isEmpty(), "attach to a silent server did not fail");
    QVERIFY2(message.startsWith("attach "), message.constData());
    // Bounded by the time-out, not by the system's TCP time-outs (minutes).
    QVERIFY2(timer.elapsed() < 60000, qPrintable(QString::number(timer.elapsed())));
}

void TestFbClient::failuresLeakNothing() {
    FbConnectParams bad = m_db->params();
    bad.password = "wrong";
    // One round passes through a refused login, a syntax error, a missing parameter and a good
    // query. Its objects are locals, so every descriptor it opened should be closed when it
    // returns.
    auto round = [&] {
        errorOf([&] { FbAttachment::attach(bad); });
        FbAttachment a = m_db->attach();
        FbTransaction r(a, FbTransaction::Mode::ReadOnly);
        errorOf([&] { r.execute("SELEC 1"); });
        errorOf([&] { r.execute("SELECT 1 FROM RDB$DATABASE WHERE 1 = ?", {}); });
        FbStatement s(r, "SELECT NAME FROM T");
        s.execute(r);
    };
    round(); // the client loads its plugins and message file once
    const int before = openFileCount();
    // Refused logins are slowed down by the server, so a few rounds it is.
    for (int i = 0; i < 5; ++i)
        round();
    // Compared for equality: even one descriptor kept over the five rounds fails the test.
    QCOMPARE(openFileCount(), before);
}

void TestFbClient::wireEncryption_data() {
    QTest::addColumn<bool>("plainServer");
    QTest::addColumn<bool>("allowPlainWire");
    QTest::addColumn<QByteArray>("encrypted"); // WIRE_ENCRYPTED of the attachment; empty: refused
    QTest::newRow("encrypting server, defaults") << false << false << QByteArray("TRUE");
    QTest::newRow("plain server, defaults") << true << false << QByteArray();
    QTest::newRow("plain server, plain wire allowed") << true << true << QByteArray("FALSE");
}

void TestFbClient::wireEncryption() {
    QFETCH(bool, plainServer);
    QFETCH(bool, allowPlainWire);
    QFETCH(QByteArray, encrypted);
    FbConnectParams params = m_db->params();
    if (plainServer) {
        if (!m_plainServer) {
            m_plainServer = std::make_unique<FbPrivateServer>(QStringLiteral("Disabled"));
            QVERIFY2(m_plainServer->isValid(), qPrintable(m_plainServer->error()));
            FbConnectParams create = m_plainServer->params();
            // The client refuses an unencrypted server by default, so creating the database needs
            // this permission even in the row that later tests the refusal.
            create.allowPlainWire = true;
            const QByteArray failure = errorOf([&] { FbAttachment::create(create).detach(); });
            QVERIFY2(failure.isEmpty(), failure.constData());
        }
        params = m_plainServer->params();
    }
    // Has to follow the choice of server, since taking that server's parameters replaces the whole
    // structure.
    params.allowPlainWire = allowPlainWire;
    FbAttachment a;
    const QByteArray message = errorOf([&] { a = FbAttachment::attach(params); });
    if (encrypted.isEmpty()) {
        QVERIFY2(message.contains("wire encryption"), message.constData());
        return;
    }
    QVERIFY2(message.isEmpty(), message.constData());
    FbTransaction tx(a, FbTransaction::Mode::ReadOnly);
    // Asks the server how it sees this very connection, so the result does not rest on the
    // client's own settings.
    const FbRow row = tx.execute("SELECT RDB$GET_CONTEXT('SYSTEM', 'WIRE_ENCRYPTED'), MON$AUTH_METHOD"
                                 " FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION")
                          .rows.value(0);
    QCOMPARE(row.value(0), encrypted);
    QVERIFY2(row.value(1).startsWith("Srp"), row.value(1).constData());
}

// Ownership of the connection is shared: transactions and statements keep it open after the
// FbAttachment objects have been moved from or destroyed.
void TestFbClient::attachmentMovedUnderTransaction() {
    FbAttachment a = m_db->attach();
    FbTransaction tx(a, FbTransaction::Mode::ReadWrite);
    tx.execute("INSERT INTO T (ID) VALUES (4001)");
    FbAttachment moved = std::move(a);
    QVERIFY(!a.isAttached());
    QVERIFY(moved.isAttached());
    const QByteArray connection = tx.execute("SELECT CURRENT_CONNECTION FROM RDB$DATABASE").rows.value(0).value(0);
    // Every FbAttachment object gone while the transaction still runs.
    { FbAttachment last = std::move(moved); }
    QCOMPARE(tx.execute("SELECT COUNT(*) FROM T WHERE ID = 4001").rows.value(0).value(0), QByteArray("1"));
    // Optional, so that the statement can be destroyed at a chosen point while the other locals
    // live on.
    std::optional<FbStatement> statement;
    statement.emplace(tx, "SELECT COUNT(*) FROM T WHERE ID = ?");
    QCOMPARE(statement->execute(tx, {qint64(4001)}).rows.value(0).value(0), QByteArray("1"));
    tx.commit();

    // The statement still holds the connection; once it goes, the connection is detached.
    FbAttachment observer = m_db->attach();
    // The monitoring tables keep one snapshot for a whole transaction, so each look needs a new
    // one. It runs on a second connection, because the watched one is about to go.
    auto attached = [&] {
        FbTransaction r(observer, FbTransaction::Mode::ReadOnly);
        return r.execute("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = ?", {connection})
            .rows.value(0)
            .value(0);
    };
    QCOMPARE(attached(), QByteArray("1"));
    statement.reset();
    // tx is still in scope here, so the zero also shows that a committed transaction no longer
    // holds the connection.
    QCOMPARE(attached(), QByteArray("0"));
}

void TestFbClient::blobsAndDates_data() {
    QTest::addColumn<QByteArray>("memo");
    QTest::addColumn<QByteArray>("data");
    const tarnwick::CodePage cp949("CP949");
    QTest::newRow("CP949 text") << cp949.encode(QStringLiteral("김밥천국 종로점|메모"))
                                << QByteArray("\x00\x01\xFF", 3);
    // Consecutive numbers separated by blanks, "0 1 2" up to 6221, come to exactly 30000 bytes.
    // The content differs along the way, so a lost or swapped piece would show.
    QByteArray longText;
    for (int i = 0; longText.size() < 30000; ++i)
        longText += QByteArray::number(i) + ' ';
    QTest::newRow("longer than one segment") << longText << longText;
    QTest::newRow("empty") << QByteArray("") << QByteArray("");
}

void TestFbClient::blobsAndDates() {
    QFETCH(QByteArray, memo);
    QFETCH(QByteArray, data);
    FbAttachment a = m_db->attach();
    FbTransaction w(a, FbTransaction::Mode::ReadWrite);
    w.execute("DELETE FROM B");
    // The fractions test that seconds are cut and not rounded: 23:59:59.9999 must read 23:59:59
    // and not move to the next day.
    w.execute("INSERT INTO B (ID, MEMO, DATA, D, TM, TS) VALUES (1, ?, ?, '2026-01-02', '03:04:05.1234',"
              " '2026-12-31 23:59:59.9999')",
              {memo, data});
    w.execute("INSERT INTO B (ID) VALUES (2)");
    const FbResult r = w.execute("SELECT ID, MEMO, DATA, D, TM, TS FROM B ORDER BY ID");
    // The result is used after the rollback, so its rows must already hold the blob contents and
    // not ids that still have to be read.
    w.rollback();
    QCOMPARE(r.rows.size(), 2);
    QCOMPARE(r.rows[0].values, (QList<QByteArray>{"1", memo, data, "2026-01-02", "03:04:05", "2026-12-31 23:59:59"}));
    for (int column = 1; column < 6; ++column)
        QVERIFY(r.rows[1].isNull(column));
}

QTEST_GUILESS_MAIN(TestFbClient)
#include "test_fbclient.moc"
