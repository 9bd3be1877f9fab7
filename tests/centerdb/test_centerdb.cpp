// The center database of the station against the private Firebird server: lookups, account and agency
// values, the rider and shop reads, transactions and a connection lost under a running station.
#include "centerdb/centerdb.h"
#include "common/func.h"
#include "tests/support/fbtestenv.h"
#include "tests/support/stallproxy.h"

#include <QTest>

#include <functional>

using namespace tarnwick;
using namespace tarnwick::centerdb;
using namespace Qt::StringLiterals;
using tarnwick::testing::FbPrivateServer;
using tarnwick::testing::FbTestDatabase;
using tarnwick::testing::StallProxy;

namespace {

// The expected lookup results depend on this order, because values come back by position. The
// blanks around and between the names are deliberate, as a lookup has to cope with them.
const QString kAccountColumns =
    QStringLiteral(" OF_PUBLIC, OF_AGENT, OF_VIEW_SETUP, OF_VIEW_DELIVERY_LIST, OF_VIEW_DEPOSIT ");
// Stands for "insert no row at all" in the agency data, which an empty string cannot do because
// that means a row whose SET_BIGO is empty.
const QString kMissing = QStringLiteral("<missing>");

// Each entry is run as one statement, so the semicolons inside the body of STRLEN need no special
// terminator.
const QList<QByteArray> kSchema = {
    "CREATE TABLE OFFICE_MAN (OF_CODE BIGINT NOT NULL PRIMARY KEY, OF_NAME VARCHAR(40), OF_PDANO VARCHAR(20),"
    " OF_TEL VARCHAR(20), OF_WORK_TYPE1 VARCHAR(10), OF_SMARTRO_IC VARCHAR(20), OF_MAPX VARCHAR(20),"
    " OF_MAPY VARCHAR(20), OF_FORM VARCHAR(10), OF_TYPE VARCHAR(10), OF_CONNECT VARCHAR(2),"
    " OF_CONNECT_DATE TIMESTAMP, OF_AGENT VARCHAR(10), OF_PUBLIC BIGINT, OF_AUTO_GROUP VARCHAR(10),"
    " OF_AUTO_SEND VARCHAR(10), OF_VIEW_SETUP VARCHAR(20), OF_VIEW_DELIVERY_LIST VARCHAR(20),"
    " OF_VIEW_DEPOSIT VARCHAR(20))",
    "CREATE TABLE COMPANY (CO_ID INTEGER NOT NULL PRIMARY KEY, CO_NO INTEGER, COMPANY VARCHAR(60),"
    " CO_TEL VARCHAR(20), CO_HTEL VARCHAR(20), CO_TYPE VARCHAR(10), CO_MAPX1 VARCHAR(20), CO_MAPY1 VARCHAR(20),"
    " CO_AGENT VARCHAR(10))",
    "CREATE TABLE SETUP (SET_PART VARCHAR(20) NOT NULL, SET_VALUE VARCHAR(20) NOT NULL, SET_EXT3 VARCHAR(20),"
    " SET_BIGO VARCHAR(100), PRIMARY KEY (SET_PART, SET_VALUE))",
    "CREATE FUNCTION STRLEN(S VARCHAR(8191)) RETURNS INTEGER AS BEGIN RETURN CHAR_LENGTH(S); END",
};

// The QString members are encoded to CP949 before they are stored, while the QByteArray members
// are bound as they are and must therefore stay plain ASCII. A null QString, written {} in the
// rows, becomes SQL NULL, but u""_s is stored as an empty string.
struct Sawon {
    qint64 code;
    QString name;
    QByteArray phone, mapX, mapY, state;
    QByteArray date; // TIMESTAMP literal or empty for NULL
    QString agent;
    qint64 level;
    QString viewSetup, viewList, viewDeposit;
};

// Accounts 1 to 4, riders from 10 on (12 has a short phone, 13 one of 10 characters, the shortest
// listed, 14 one of 9, never listed; 5000000000 needs 64 bits).
const QList<Sawon> kSawons = {
    {1, u"관리자"_s, "01000000001", "", "", "0", "", u""_s, 2, u"a|b"_s, u""_s, u"c&d^"_s},
    {2, u"본사"_s, "01000000002", "", "", "0", "", u" 03 "_s, 1, u"1"_s, u"1"_s, u"0"_s},
    {3, u"큰값"_s, "01000000003", "", "", "0", "", u"02"_s, Q_INT64_C(4294967297), {}, {}, {}},
    {4, u"줄바꿈"_s, "01000000004", "", "", "0", "", u"01"_s, 0, u"x\ny"_s, u"L"_s, u"D"_s},
    {10, u" 김민준 "_s, "01012340001", " 309947 ", "552096", "1", "2026-01-02 03:04:05.1234", u"02"_s, 0, {}, {}, {}},
    {11, u"박서연"_s, "01012340002", "", "", "0", "", u""_s, 0, {}, {}, {}},
    {12, u"이도윤"_s, "010123", "1", "1", "1", "", u"02"_s, 0, {}, {}, {}},
    {Q_INT64_C(5000000000), u"최지우"_s, "01012340004", "1", "1", "2", "", u"0'2"_s, 0, {}, {}, {}},
    {13, u"정하준"_s, "0101234567", "1", "1", "2", "", u"03"_s, 0, {}, {}, {}},
    {14, u"한지호"_s, "010123456", "1", "1", "2", "", u"03"_s, 0, {}, {}, {}},
};

// Text follows the same rule as in Sawon: QString members go through CP949, QByteArray members are
// bound unchanged.
struct Shop {
    qint64 id;
    // nullopt is stored as NULL. Together with negative numbers, this decides whether a shop
    // appears in the unfiltered list.
    std::optional<qint64> number;
    QString name;
    QByteArray tel, htel, type, mapX, mapY;
    QString agent;
};

// CO_NO covers 1, -1, NULL, 0 and 7. Without an agency filter only shops 1, 4 and 5 are listed, so
// 0 still counts as a valid number. Changing a number, name or agency here also changes the
// expected lists in agencyFilter_data and the row counts of 3 further down.
const QList<Shop> kShops = {
    {1, 1, u"김밥천국"_s, " 02-123-4567 ", "01011112222", "1", "309947", "552096", u"02"_s},
    {2, -1, u"홍콩반점"_s, "", "", "2", "", "", u"02"_s},
    {3, std::nullopt, u"치킨마루"_s, "", "", "3", "", "", u"03"_s},
    {4, 0, u"피자나라"_s, "", "", "1", "0", "0", u""_s},
    {5, 7, u"족발'명가"_s, "", "", "1", "", "", u"0'2"_s},
};

// The commit is reached only when work returns normally. An exception leaves through the caller
// with nothing committed, so a half-done fixture step does not become visible to other
// connections.
void run(const FbAttachment& attachment, const std::function<void(FbTransaction&)>& work) {
    FbTransaction tx(attachment, FbTransaction::Mode::ReadWrite);
    work(tx);
    tx.commit();
}

// The schema and rows above in a new database at `params`. Throws FbError.
void createCenterFixture(const FbConnectParams& params, bool create) {
    // The reads are expected to turn CP949 bytes back into Korean text, so the fixture has to
    // write those bytes itself.
    const CodePage cp("CP949");
    // Pass create as true only where no database exists yet, as on the private server of the
    // restart test. The shared fixture has already made its file, so it is attached instead.
    FbAttachment a = create ? FbAttachment::create(params) : FbAttachment::attach(params);
    // One transaction for each statement, because a table can be used only after the transaction
    // that created it has committed.
    for (const QByteArray& sql : kSchema)
        run(a, [&](FbTransaction& tx) { tx.execute(sql); });
    // Keeps NULL and the empty string apart: a null QString binds SQL NULL, anything else binds
    // its CP949 bytes, even when there are none.
    auto text = [&](const QString& s) -> FbParam { return s.isNull() ? FbParam(nullptr) : FbParam(cp.encode(s)); };
    // All rows go in under one commit, so a failing insert leaves the tables empty rather than
    // partly filled.
    run(a, [&](FbTransaction& tx) {
        for (const Sawon& r : kSawons)
            tx.execute("INSERT INTO OFFICE_MAN (OF_CODE, OF_NAME, OF_PDANO, OF_MAPX, OF_MAPY, OF_CONNECT,"
                       " OF_CONNECT_DATE, OF_AGENT, OF_PUBLIC, OF_VIEW_SETUP, OF_VIEW_DELIVERY_LIST, OF_VIEW_DEPOSIT)"
                       " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       {r.code, text(r.name), r.phone, r.mapX, r.mapY, r.state,
                        r.date.isEmpty() ? FbParam(nullptr) : FbParam(r.date), text(r.agent), r.level,
                        text(r.viewSetup), text(r.viewList), text(r.viewDeposit)});
        for (const Shop& s : kShops)
            tx.execute("INSERT INTO COMPANY (CO_ID, CO_NO, COMPANY, CO_TEL, CO_HTEL, CO_TYPE, CO_MAPX1, CO_MAPY1,"
                       " CO_AGENT) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       {s.id, s.number ? FbParam(*s.number) : FbParam(nullptr), text(s.name), s.tel, s.htel, s.type,
                        s.mapX, s.mapY, text(s.agent)});
        // Columns are part, value, SET_EXT3 and SET_BIGO. For AGENT rows SET_EXT3 is the agency's
        // flag and SET_BIGO its name, while the two atnomy rows carry their flag in SET_BIGO. The
        // blanks around the name of agency 03 let a lookup show that it trims. agencyValues later
        // deletes and rewrites the atnomy rows, so no other test may count on their values.
        const QList<QStringList> setup = {
            {u"AGENT"_s, u"01"_s, u"0"_s, u"본사"_s},       {u"AGENT"_s, u"02"_s, u"1"_s, u"강북지사"_s},
            {u"AGENT"_s, u"03"_s, u"0"_s, u" 강남지사 "_s}, {u"atnomydely"_s, u"1"_s, u""_s, u"1"_s},
            {u"atnomydeny"_s, u"1"_s, u""_s, u"1"_s},
        };
        for (const QStringList& row : setup)
            tx.execute("INSERT INTO SETUP (SET_PART, SET_VALUE, SET_EXT3, SET_BIGO) VALUES (?, ?, ?, ?)",
                       {cp.encode(row[0]), cp.encode(row[1]), cp.encode(row[2]), cp.encode(row[3])});
    });
}

// Host and port are missing here because ConnectCenterDatabase takes them as separate arguments,
// which lets a test go through a proxy port with otherwise equal settings. Timeouts keep their
// defaults.
CenterDbSettings settingsFor(const FbConnectParams& params) {
    CenterDbSettings s;
    s.databasePath = params.database;
    s.user = params.user;
    s.password = params.password;
    return s;
}

// Reduces the records to their codes in list order, so one QCOMPARE checks both which riders came
// back and how they were sorted.
QStringList sawonCodes(const std::vector<SawonRecord>& rows) {
    QStringList codes;
    for (const SawonRecord& r : rows)
        codes.append(r.code);
    return codes;
}

QStringList shopIds(const std::vector<CompanyRecord>& rows) {
    QStringList ids;
    for (const CompanyRecord& r : rows)
        ids.append(r.id);
    return ids;
}

using ReadFn = std::function<void(CenterDatabase&)>;

} // namespace

// Lets a test data column carry a ReadFn. The macro has to stand at global scope, hence its place
// after the unnamed namespace is closed.
Q_DECLARE_METATYPE(ReadFn)

class TestCenterDb : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this slot once before all others and skips the tests if it fails, so they can
    // rely on a filled database and a connected m_db. The other slots run in the order declared
    // here, and each _data slot supplies the rows for the slot it is named after.
    void initTestCase();
    void lookups_data();
    void lookups();
    void accountValues_data();
    void accountValues();
    void agencyValues_data();
    void agencyValues();
    void agencyFilter_data();
    void agencyFilter();
    void sawonRefresh_data();
    void sawonRefresh();
    void recordsTrimmedAndDecoded();
    void portAndBusyHook();
    void noTransactionLeftOpen_data();
    void noTransactionLeftOpen();
    void serverRestartedWhileConnected();
    void silentServerDuringRead_data();
    void silentServerDuringRead();
    void silentServerDuringConnect_data();
    void silentServerDuringConnect();
    void listRowCap_data();
    void listRowCap();

private:
    // Built in initTestCase rather than with the test object, so that a server that cannot be
    // reached is reported as a test failure with its error text. Being declared before m_db, it is
    // also destroyed after it, which keeps the database folder in place while m_db goes away.
    std::unique_ptr<FbTestDatabase> m_fixture;
    // One connection shared by the tests that do no harm to it. Tests that lose, close or limit a
    // connection make their own CenterDatabase, since the shared one is never connected again
    // after initTestCase.
    CenterDatabase m_db;
};

void TestCenterDb::initTestCase() {
    m_fixture = std::make_unique<FbTestDatabase>();
    QVERIFY2(m_fixture->isValid(), qPrintable(m_fixture->error()));
    try {
        // The create argument is false because FbTestDatabase has already created the file. The
        // rows must be committed before the first test reads them.
        createCenterFixture(m_fixture->params(), false);
        m_db.ConnectCenterDatabase(m_fixture->params().host, m_fixture->params().port,
                                   settingsFor(m_fixture->params()));
    } catch (const FbError& e) {
        QFAIL(e.what());
    }
    QVERIFY(m_db.IsConnected());
}

// A result is one string: "ok" followed by the values in column order, each after a "|", or "no"
// when no row matches, or "error" when the lookup could not be done.
void TestCenterDb::lookups_data() {
    QTest::addColumn<bool>("setup"); // GetSetupValues, else GetOfficeMan
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("columns");
    QTest::addColumn<QString>("expected");
    // Account 1 holds 2, an empty agency, "a|b", an empty list value and "c&d^". The separator
    // characters are dropped from the values, giving "ab" and "cd", and each empty value turns
    // into one blank so that the later ones keep their positions.
    QTest::newRow("cleaned values, empty one kept as a blank")
        << false << u"01000000001"_s << kAccountColumns << u"ok|2| |ab| |cd"_s;
    QTest::newRow("CP949 value decoded and trimmed") << false << u"01012340001"_s << u"OF_NAME"_s << u"ok|김민준"_s;
    // Blanks alone separate the names here, without a comma. The stored agency " 03 " comes back
    // trimmed.
    QTest::newRow("lower-case names split at blanks")
        << false << u"01000000002"_s << u"of_public   of_agent"_s << u"ok|1|03"_s;
    QTest::newRow("line break inside a value")
        << false << u"01000000004"_s << u"OF_VIEW_SETUP,OF_VIEW_DELIVERY_LIST"_s << u"ok|xy|L"_s;
    QTest::newRow("no such phone") << false << u"01099999999"_s << kAccountColumns << u"no"_s;
    // The quote is compared as part of the phone text, so the result is "no" as for any unknown
    // phone, not the row of some account.
    QTest::newRow("phone holding a quote") << false << u"0100' OR ''='"_s << kAccountColumns << u"no"_s;
    QTest::newRow("empty phone") << false << u""_s << kAccountColumns << u"error"_s;
    QTest::newRow("unknown column") << false << u"01000000001"_s << u"OF_PUBLIC, OF_NOPE"_s << u"error"_s;
    // "1=1" is refused although the name in front of it is valid: one bad name fails the whole
    // lookup.
    QTest::newRow("name that is no identifier") << false << u"01000000001"_s << u"OF_PUBLIC,1=1"_s << u"error"_s;
    QTest::newRow("statement text as a name")
        << false << u"01000000001"_s << u"OF_PUBLIC FROM OFFICE_MAN--"_s << u"error"_s;
    // Only separators, so no name is left to select; that is an error and not an empty "ok".
    QTest::newRow("no column at all") << false << u"01000000001"_s << u" , "_s << u"error"_s;
    QTest::newRow("agency flag") << true << u"02"_s << u" SET_EXT3 "_s << u"ok|1"_s;
    QTest::newRow("agency values by position") << true << u"03"_s << u"SET_EXT3, SET_BIGO"_s << u"ok|0|강남지사"_s;
    QTest::newRow("no agency row") << true << u"09"_s << u" SET_EXT3 "_s << u"no"_s;
    // An empty key is an error, whereas an unknown one such as "09" is "no". Callers can thus tell
    // a missing code from a missing row.
    QTest::newRow("empty agency code") << true << u""_s << u" SET_EXT3 "_s << u"error"_s;
}

void TestCenterDb::lookups() {
    QFETCH(bool, setup);
    QFETCH(QString, key);
    QFETCH(QString, columns);
    QFETCH(QString, expected);
    QCOMPARE(setup ? m_db.GetSetupValues(key, columns) : m_db.GetOfficeMan(key, columns), expected);
    // Holds for the "error" rows as well: a refused or failed lookup must not cost the connection.
    QVERIFY(m_db.IsConnected());
}

void TestCenterDb::accountValues_data() {
    QTest::addColumn<QString>("phone");
    QTest::addColumn<int>("level");
    QTest::addColumn<QStringList>("values"); // FAgentNo, FViewSetup, FViewList, FViewDeposit
    // The same values that accountValues puts into the fields beforehand; they differ from those
    // stored for the accounts looked up, so a field that was touched shows up.
    const QStringList kept = {u"zz"_s, u"s"_s, u"l"_s, u"d"_s};
    // The lookup reports an empty agency and an empty view both as a blank, but they end
    // differently: the agency falls back to "01", the view becomes an empty string.
    QTest::newRow("empty agency is 01, empty view keeps its place")
        << u"01000000001"_s << 2 << QStringList{u"01"_s, u"ab"_s, u""_s, u"cd"_s};
    QTest::newRow("level 1, agency trimmed") << u"01000000002"_s << 1 << QStringList{u"03"_s, u"1"_s, u"1"_s, u"0"_s};
    // The stored level is 4294967297, which is 2^32 + 1, so its low 32 bits are 1. The three view
    // columns are NULL in this row and arrive as empty strings.
    QTest::newRow("level from the low 32 bits") << u"01000000003"_s << 1 << QStringList{u"02"_s, u""_s, u""_s, u""_s};
    QTest::newRow("no account row keeps every field") << u"01099999999"_s << 7 << kept;
    QTest::newRow("failed lookup keeps every field") << u""_s << 7 << kept;
}

void TestCenterDb::accountValues() {
    QFETCH(QString, phone);
    QFETCH(int, level);
    QFETCH(QStringList, values);
    TStationFields f;
    f.FSmartPhone = phone;
    // Level 7 occurs in no account, so finding it afterwards proves that the field was left alone.
    f.FLevel = 7;
    f.FAgentNo = u"zz"_s;
    f.FViewSetup = u"s"_s;
    f.FViewList = u"l"_s;
    f.FViewDeposit = u"d"_s;
    m_db.ReadAccountValues(f);
    QCOMPARE(f.FLevel, level);
    QCOMPARE((QStringList{f.FAgentNo, f.FViewSetup, f.FViewList, f.FViewDeposit}), values);
}

void TestCenterDb::agencyValues_data() {
    QTest::addColumn<QString>("agentNo");
    QTest::addColumn<QString>("delayRow"); // SET_BIGO of the row, or kMissing
    QTest::addColumn<QString>("denyRow");
    QTest::addColumn<QStringList>("expected"); // FAgentSingle, FOtherDelay, FOtherDeny
    QTest::newRow("agency row and both flags") << u"02"_s << u"1"_s << u"1"_s << QStringList{u"1"_s, u"1"_s, u"1"_s};
    // FAgentSingle starts as "0" and must be overwritten with an empty string. The difference
    // matters in ChooseAgencyFilter: with deny "1", a single of "0" lists every agency, while an
    // empty one limits the lists to the own agency. The deny row exists but is empty, which reads
    // as "0".
    QTest::newRow("no agency row: empty, not 0") << u"09"_s << u"1"_s << u""_s << QStringList{u""_s, u"1"_s, u"0"_s};
    QTest::newRow("empty agency code") << u""_s << u"0"_s << u"1"_s << QStringList{u""_s, u"0"_s, u"1"_s};
    QTest::newRow("flag rows missing") << u"01"_s << kMissing << kMissing << QStringList{u"0"_s, u"0"_s, u"0"_s};
    // Once the separator characters are removed nothing remains of either flag, so both fall back
    // to "0" like a missing row.
    QTest::newRow("flags of separators only") << u"03"_s << u"|&"_s << u"^"_s << QStringList{u"0"_s, u"0"_s, u"0"_s};
}

void TestCenterDb::agencyValues() {
    QFETCH(QString, agentNo);
    QFETCH(QString, delayRow);
    QFETCH(QString, denyRow);
    QFETCH(QStringList, expected);
    FbAttachment a = m_fixture->attach();
    // Written over a second connection and committed before m_db reads. Deleting first makes each
    // data row independent of the one before it and avoids a clash with the primary key on
    // SET_PART and SET_VALUE.
    run(a, [&](FbTransaction& tx) {
        tx.execute("DELETE FROM SETUP WHERE SET_PART IN ('atnomydely', 'atnomydeny')");
        if (delayRow != kMissing)
            tx.execute("INSERT INTO SETUP (SET_PART, SET_VALUE, SET_BIGO) VALUES ('atnomydely', '1', ?)",
                       {delayRow.toLatin1()});
        if (denyRow != kMissing)
            tx.execute("INSERT INTO SETUP (SET_PART, SET_VALUE, SET_BIGO) VALUES ('atnomydeny', '1', ?)",
                       {denyRow.toLatin1()});
    });
    TStationFields f;
    f.FAgentNo = agentNo;
    f.FAgentSingle = f.FOtherDelay = f.FOtherDeny = u"0"_s; // as the start-up tick leaves them
    m_db.ReadAgencyValues(f);
    QCOMPARE((QStringList{f.FAgentSingle, f.FOtherDelay, f.FOtherDeny}), expected);
}

// Two cases open the lists to every agency: level 1, and deny "1" together with single "0". The
// remaining rows all end in the own-agency filter, including level 0 with both flags "0".
void TestCenterDb::agencyFilter_data() {
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("otherDeny");
    QTest::addColumn<QString>("agentSingle");
    QTest::addColumn<QString>("agentNo");
    QTest::addColumn<QStringList>("riders"); // codes in list order
    QTest::addColumn<QStringList>("shops");  // ids in list order
    // By name in CP949 byte order; the blank in front of " 김민준 " puts rider 10 first. The phones of
    // riders 12 and 14 are too short.
    const QStringList everySawon = {u"10"_s, u"1"_s, u"11"_s, u"2"_s, u"13"_s, u"4"_s, u"5000000000"_s, u"3"_s};
    // Shops whose CO_NO is negative or empty are left out without the filter.
    const QStringList everyShop = {u"1"_s, u"5"_s, u"4"_s};
    QTest::newRow("level 1 lists every agency") << 1 << u"0"_s << u"1"_s << u"02"_s << everySawon << everyShop;
    QTest::newRow("deny 1 with single 0 lists every agency")
        << 0 << u"1"_s << u"0"_s << u"02"_s << everySawon << everyShop;
    // Agency 02 has riders 3, 10 and 12, but 12 drops out for its short phone. Shop 2 appears
    // although its CO_NO is -1, because the number is checked only when no agency filter is set.
    QTest::newRow("deny 1 with single 1: own agency")
        << 0 << u"1"_s << u"1"_s << u"02"_s << QStringList{u"10"_s, u"3"_s} << QStringList{u"1"_s, u"2"_s};
    // Rider 13 has a phone of exactly 10 characters and stays, rider 14 with 9 goes. Shop 3 is
    // listed in spite of its NULL number.
    QTest::newRow("single empty: own agency")
        << 0 << u"1"_s << u""_s << u"03"_s << QStringList{u"13"_s} << QStringList{u"3"_s};
    // The code 0'2 must match as plain text. A quote that ended the string early would break the
    // statement or select other rows.
    QTest::newRow("agency code holding a quote")
        << 0 << u"0"_s << u"0"_s << u"0'2"_s << QStringList{u"5000000000"_s} << QStringList{u"5"_s};
    QTest::newRow("agency of nobody") << 0 << u"0"_s << u"0"_s << u"' OR ''='"_s << QStringList{} << QStringList{};
}

void TestCenterDb::agencyFilter() {
    QFETCH(int, level);
    QFETCH(QString, otherDeny);
    QFETCH(QString, agentSingle);
    QFETCH(QString, agentNo);
    QFETCH(QStringList, riders);
    QFETCH(QStringList, shops);
    const AgencyFilter filter = ChooseAgencyFilter(level, otherDeny, agentSingle, agentNo);
    // Code 0 asks for the whole list; any other code in these tests asks for that one rider.
    QCOMPARE(sawonCodes(m_db.FetchSawonRows(filter, 0)), riders);
    QCOMPARE(shopIds(m_db.FetchCompanyRows(filter)), shops);
}

// Fetching a single rider by code drops the phone length rule of the list but keeps the agency
// filter.
void TestCenterDb::sawonRefresh_data() {
    QTest::addColumn<QString>("agentNo"); // empty: no filter
    QTest::addColumn<qint64>("code");
    QTest::addColumn<QStringList>("riders");
    // Rider 12 has the phone 010123, too short for the list, yet is returned when asked for
    // directly.
    QTest::newRow("short phone still returned by code") << u""_s << qint64(12) << QStringList{u"12"_s};
    QTest::newRow("code beyond 32 bits") << u""_s << Q_INT64_C(5000000000) << QStringList{u"5000000000"_s};
    QTest::newRow("own agency") << u"02"_s << qint64(10) << QStringList{u"10"_s};
    // Rider 10 belongs to agency 02, so the filter for 03 gives an empty result, the same as for
    // an unknown code.
    QTest::newRow("other agency") << u"03"_s << qint64(10) << QStringList{};
    QTest::newRow("no such code") << u""_s << qint64(99) << QStringList{};
}

void TestCenterDb::sawonRefresh() {
    QFETCH(QString, agentNo);
    QFETCH(qint64, code);
    QFETCH(QStringList, riders);
    // The first member switches the filter on, the second is the agency it compares with.
    const AgencyFilter filter{!agentNo.isEmpty(), agentNo};
    QCOMPARE(sawonCodes(m_db.FetchSawonRows(filter, code)), riders);
}

void TestCenterDb::recordsTrimmedAndDecoded() {
    const std::vector<SawonRecord> riders = m_db.FetchSawonRows({}, 0);
    QVERIFY(riders.size() >= 2);
    // Rider 10 comes first because the stored name begins with a blank, which sorts before the
    // Korean letters. The name itself is trimmed only in the record, after sorting. The stored
    // time has a fraction of .1234 that the record cuts off.
    const SawonRecord& kim = riders[0];
    QCOMPARE((QStringList{kim.code, kim.name, kim.phone, kim.state, kim.mapX, kim.mapY, kim.connectDate, kim.agent}),
             (QStringList{u"10"_s, u"김민준"_s, u"01012340001"_s, u"1"_s, u"309947"_s, u"552096"_s,
                          u"2026-01-02 03:04:05"_s, u"02"_s}));
    // Rider 11 has empty map values, a NULL date and an empty agency: the first two stay empty
    // strings, while the agency becomes "01". Using at() makes an empty result throw instead of
    // reading past the end.
    const SawonRecord park = m_db.FetchSawonRows({}, 11).at(0);
    QCOMPARE((QStringList{park.name, park.mapX, park.connectDate, park.agent}),
             (QStringList{u"박서연"_s, u""_s, u""_s, u"01"_s}));

    const std::vector<CompanyRecord> shops = m_db.FetchCompanyRows({});
    // Checked before the indexing below, since a failed QCOMPARE leaves the test here. Three is
    // the five shops less those with CO_NO -1 and NULL.
    QCOMPARE(shops.size(), std::size_t(3));
    const CompanyRecord& s = shops[0];
    QCOMPARE((QStringList{s.id, s.name, s.tel, s.type, s.mapX, s.mapY, s.htel, s.agent}),
             (QStringList{u"1"_s, u"김밥천국"_s, u"02-123-4567"_s, u"1"_s, u"309947"_s, u"552096"_s, u"01011112222"_s,
                          u"02"_s}));
    QCOMPARE(shops[1].name, u"족발'명가"_s);
    QCOMPARE(shops[2].agent, u"01"_s); // empty CO_AGENT
}

void TestCenterDb::portAndBusyHook() {
    const CenterDbSettings settings = settingsFor(m_fixture->params());
    // Port 0 means "not configured" and becomes 3050, the usual Firebird port. A given port is
    // kept, and 70000 is refused because a TCP port ends at 65535.
    QCOMPARE(CenterDatabase::ConnectParams(u"10.0.0.5"_s, 0, settings).port, 3050);
    QCOMPARE(CenterDatabase::ConnectParams(u"10.0.0.5"_s, 3051, settings).port, 3051);
    QVERIFY_THROWS_EXCEPTION(FbError, CenterDatabase::ConnectParams(u"10.0.0.5"_s, 70000, settings));

    CenterDatabase db;
    QList<bool> busy;
    db.setBusyHook([&](bool on) { busy.append(on); });
    QByteArray message;
    // Should the connect succeed after all, message stays empty and the check of its beginning
    // fails.
    try {
        db.ConnectCenterDatabase(u"127.0.0.1"_s, 0, settings);
    } catch (const FbError& e) {
        message = e.what();
    }
    // Port 0 went to 3050, where the test server does not listen.
    QVERIFY2(message.startsWith("attach 127.0.0.1/3050:"), message.constData());
    // The text names host and port to help the user but must not give away the password.
    QVERIFY(!message.contains(settings.password));
    QVERIFY(!db.IsConnected());
    // The hook has to be switched off again even though the connect threw, or the station would go
    // on showing itself as busy.
    QCOMPARE(busy, (QList<bool>{true, false}));

    busy.clear();
    QCOMPARE(db.GetOtherDelay(), u"0"_s); // not connected: no read, the default
    QVERIFY(busy.isEmpty());

    db.ConnectCenterDatabase(u"127.0.0.1"_s, m_fixture->params().port, settings);
    QVERIFY(db.IsConnected());
    QCOMPARE(db.GetOfficeMan(u"01000000002"_s, u"OF_PUBLIC"_s), u"ok|1"_s);
    QCOMPARE(db.GetOfficeMan(u"01000000002"_s, u"OF_NOPE"_s), u"error"_s);
    // Three pairs: the connect, the lookup that worked and the lookup that failed on an unknown
    // column. Each operation reports its own start and end.
    QCOMPARE(busy, (QList<bool>{true, false, true, false, true, false}));
    db.Close();
    QVERIFY(!db.IsConnected());
    // After Close a lookup answers "error" instead of throwing, just as for a failed statement.
    QCOMPARE(db.GetOfficeMan(u"01000000002"_s, u"OF_PUBLIC"_s), u"error"_s);
}

// The rows end their reads in different ways, since each way out has to close the transaction:
// normally, while preparing the statement and in the middle of fetching.
void TestCenterDb::noTransactionLeftOpen_data() {
    QTest::addColumn<ReadFn>("read");
    QTest::newRow("lookup") << ReadFn([](CenterDatabase& db) { db.GetOfficeMan(u"01000000001"_s, kAccountColumns); });
    QTest::newRow("lookup failing in prepare")
        << ReadFn([](CenterDatabase& db) { db.GetOfficeMan(u"01000000001"_s, u"OF_NOPE"_s); });
    QTest::newRow("flag") << ReadFn([](CenterDatabase& db) { db.GetOtherDeny(); });
    QTest::newRow("rider list") << ReadFn([](CenterDatabase& db) { db.FetchSawonRows({}, 0); });
    QTest::newRow("shop list") << ReadFn([](CenterDatabase& db) { db.FetchCompanyRows({true, u"02"_s}); });
    // The statement itself is valid and prepares without trouble. It fails only when the first
    // name is converted to a number, so the error comes after the transaction and the cursor are
    // in use.
    QTest::newRow("read failing while fetching") << ReadFn([](CenterDatabase& db) {
        QVERIFY_THROWS_EXCEPTION(FbError, db.ReadQuery("SELECT CAST(OF_NAME AS INTEGER) FROM OFFICE_MAN"));
    });
}

void TestCenterDb::noTransactionLeftOpen() {
    QFETCH(ReadFn, read);
    // Asked over m_db itself, so the number identifies the very connection under test.
    // RDB$DATABASE is a system table with a single row, which makes it fit for selecting one
    // expression.
    const QByteArray connection = m_db.ReadQuery("SELECT CURRENT_CONNECTION FROM RDB$DATABASE").rows.value(0).value(0);
    read(m_db);
    QVERIFY(m_db.IsConnected());
    // The count needs a connection of its own: asked over m_db, the query would run inside a
    // transaction of that connection and count itself.
    FbAttachment observer = m_fixture->attach();
    FbTransaction tx(observer, FbTransaction::Mode::ReadOnly); // a fresh monitoring snapshot
    const FbResult open = tx.execute("SELECT COUNT(*) FROM MON$TRANSACTIONS WHERE MON$ATTACHMENT_ID = ?", {connection});
    QCOMPARE(open.rows.value(0).value(0), QByteArray("0"));
}

void TestCenterDb::serverRestartedWhileConnected() {
    // This test stops its server, so it uses a separate one; stopping the shared server would cut
    // off m_db for the tests that follow.
    FbPrivateServer server;
    QVERIFY2(server.isValid(), qPrintable(server.error()));
    const FbConnectParams params = server.params();
    try {
        createCenterFixture(params, true);
    } catch (const FbError& e) {
        QFAIL(e.what());
    }
    CenterDatabase db;
    QStringList lost;
    db.setConnectionLostHandler([&](const QString& reason) { lost.append(reason); });
    db.ConnectCenterDatabase(params.host, server.port(), settingsFor(params));
    // Eight is the ten fixture rows less riders 12 and 14, whose phones are too short.
    QCOMPARE(db.FetchSawonRows({}, 0).size(), std::size_t(8));

    // A statement failing on a live connection is an ordinary failure.
    try {
        // ConnectionLost is caught ahead of the general FbError below, so that a missing table
        // mistaken for a lost connection fails the test.
        db.ReadQuery("SELECT * FROM NO_SUCH_TABLE");
        QFAIL("the read of a missing table succeeded");
    } catch (const ConnectionLost& e) {
        QFAIL(e.what());
    } catch (const FbError&) {
    }
    QVERIFY(db.IsConnected());
    QVERIFY(lost.isEmpty());

    // The port is remembered so that the restarted server answers at the same address. The old
    // connection is dead all the same, and the next read has to notice this rather than quietly
    // connect again.
    const int port = server.port();
    QVERIFY2(server.stop() && server.start(port), qPrintable(server.error()));
    try {
        db.FetchSawonRows({}, 0);
        QFAIL("a read on the lost connection succeeded");
    } catch (const ConnectionLost&) {
    }
    QVERIFY(!db.IsConnected());
    // One lost connection gives one report, however many reads fail after it.
    QCOMPARE(lost.size(), 1);
    QVERIFY2(lost[0].contains(u"lost"_s), qPrintable(lost[0]));
    // Later reads fail plainly without a second report.
    QCOMPARE(db.GetOfficeMan(u"01000000001"_s, u"OF_PUBLIC"_s), u"error"_s);
    QCOMPARE(lost.size(), 1);

    // The same object can be connected again after a loss, with its handler still in place, as the
    // second count below shows.
    db.ConnectCenterDatabase(params.host, server.port(), settingsFor(params));
    QCOMPARE(db.FetchCompanyRows({}).size(), std::size_t(3));

    // A lookup meeting a lost connection gives "error", and the class knows.
    QVERIFY2(server.stop() && server.start(port), qPrintable(server.error()));
    // Unlike the list reads, a lookup does not let ConnectionLost out. The caller sees only
    // "error", so the handler and IsConnected are what tell a loss from a failed statement.
    QCOMPARE(db.GetOfficeMan(u"01000000001"_s, u"OF_PUBLIC"_s), u"error"_s);
    QVERIFY(!db.IsConnected());
    QCOMPARE(lost.size(), 2);
}

namespace {

// Short deadlines keep the silent-server cases quick.
CenterDbSettings silentSettings(const FbConnectParams& params) {
    // The deadline of 2 seconds appears in the message that silentServerDuringRead looks for, so
    // both have to change together. It is far below the 60 seconds of kRescueMs, so the deadline
    // has to act first.
    CenterDbSettings s = settingsFor(params);
    s.connectTimeoutSeconds = 2;
    s.readTimeoutSeconds = 2;
    return s;
}

// Should the deadline not work, the server speaks again after this long and the read succeeds,
// so the case fails instead of hanging.
constexpr int kRescueMs = 60000;

} // namespace

void TestCenterDb::silentServerDuringRead_data() {
    QTest::addColumn<ReadFn>("read"); // on a silent server: fails as a lost connection
    // A check that fails inside such a lambda leaves only the lambda. The test function goes on,
    // though the case is still counted as failed.
    QTest::newRow("rider list") << ReadFn(
        [](CenterDatabase& db) { QVERIFY_THROWS_EXCEPTION(ConnectionLost, db.FetchSawonRows({}, 0)); });
    QTest::newRow("shop list") << ReadFn([](CenterDatabase& db) {
        QVERIFY_THROWS_EXCEPTION(ConnectionLost, db.FetchCompanyRows({true, u"02"_s}));
    });
    QTest::newRow("lookup") << ReadFn(
        [](CenterDatabase& db) { QCOMPARE(db.GetOfficeMan(u"01000000001"_s, u"OF_PUBLIC"_s), u"error"_s); });
}

// A host that stops answering while connected (lost host, a firewall dropping the session): the
// read gives up at its deadline as a lost connection, and once the host answers again a reconnect
// reads both lists.
void TestCenterDb::silentServerDuringRead() {
    QFETCH(ReadFn, read);
    // The proxy sits between the station and the shared server, so the silence affects this one
    // connection while the server and m_db carry on.
    StallProxy proxy(quint16(m_fixture->params().port));
    QVERIFY(proxy.isListening());
    const CenterDbSettings settings = silentSettings(m_fixture->params());
    CenterDatabase db;
    QStringList lost;
    QList<bool> busy;
    db.setConnectionLostHandler([&](const QString& reason) { lost.append(reason); });
    db.setBusyHook([&](bool on) { busy.append(on); });
    db.ConnectCenterDatabase(u"127.0.0.1"_s, proxy.port(), settings);
    // Proves that the path through the proxy works, so the later failure can only come from the
    // silence.
    QCOMPARE(db.FetchSawonRows({}, 0).size(), std::size_t(8));

    // The silence must begin before the read, and the rescue timer is set before it too, because
    // the read blocks this function until it ends.
    proxy.setForwarding(false);
    proxy.resumeAfter(kRescueMs);
    // Drops the pairs recorded by the connect and the first read, leaving just the read that runs
    // into the silence.
    busy.clear();
    read(db);
    QVERIFY(!db.IsConnected());
    QCOMPARE(lost.size(), 1);
    QVERIFY2(lost[0].contains(u"no answer within 2 s"_s), qPrintable(lost[0]));
    QCOMPARE(busy, (QList<bool>{true, false}));

    proxy.setForwarding(true);
    db.ConnectCenterDatabase(u"127.0.0.1"_s, proxy.port(), settings);
    QCOMPARE(db.FetchSawonRows({}, 0).size(), std::size_t(8));
    QCOMPARE(db.FetchCompanyRows({}).size(), std::size_t(3));
    // Reconnecting and reading again must not report the old loss a second time.
    QCOMPARE(lost.size(), 1);
}

void TestCenterDb::silentServerDuringConnect_data() {
    QTest::addColumn<int>("replies"); // server answers passed on before the silence
    QTest::newRow("accepts the connection, never answers") << 0;
    QTest::newRow("answers the first step of the handshake only") << 1;
}

// A host that falls silent while the station connects: the connect fails rather than hang.
void TestCenterDb::silentServerDuringConnect() {
    QFETCH(int, replies);
    StallProxy proxy(quint16(m_fixture->params().port));
    QVERIFY(proxy.isListening());
    const CenterDbSettings settings = silentSettings(m_fixture->params());
    CenterDatabase db;
    // With 0 replies nothing is passed on from the start. With 1 the first answer gets through, so
    // the connect is already inside the handshake when the silence begins and its deadline must
    // cover the later steps as well.
    if (replies == 0)
        proxy.setForwarding(false);
    else
        proxy.stopAfterServerReplies(replies);
    proxy.resumeAfter(kRescueMs);
    QVERIFY_THROWS_EXCEPTION(FbError, db.ConnectCenterDatabase(u"127.0.0.1"_s, proxy.port(), settings));
    QVERIFY(!db.IsConnected());

    // The failed attempt must leave nothing behind that prevents the same object from connecting
    // once the host answers.
    proxy.setForwarding(true);
    db.ConnectCenterDatabase(u"127.0.0.1"_s, proxy.port(), settings);
    QCOMPARE(db.FetchCompanyRows({}).size(), std::size_t(3));
}

// The cap itself is still allowed: 8 riders pass with a cap of 8 and are refused with 7. A list
// over the cap is refused as a whole, not cut short.
void TestCenterDb::listRowCap_data() {
    QTest::addColumn<bool>("riders"); // the rider list (8 rows), else the shop list (3 rows)
    QTest::addColumn<int>("cap");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("riders at the cap") << true << 8 << true;
    QTest::newRow("riders past the cap") << true << 7 << false;
    QTest::newRow("shops at the cap") << false << 3 << true;
    QTest::newRow("shops past the cap") << false << 2 << false;
}

// A list longer than the cap is refused with a warning; the connection stays for the next read.
void TestCenterDb::listRowCap() {
    QFETCH(bool, riders);
    QFETCH(int, cap);
    QFETCH(bool, accepted);
    CenterDatabase db;
    QStringList lost;
    db.setConnectionLostHandler([&](const QString& reason) { lost.append(reason); });
    db.ConnectCenterDatabase(m_fixture->params().host, m_fixture->params().port, settingsFor(m_fixture->params()));
    db.setListRowCap(std::size_t(cap));
    // Returns the row count of whichever list the data row selects, always unfiltered, so both
    // lists go through the same checks.
    auto fetch = [&] { return riders ? db.FetchSawonRows({}, 0).size() : db.FetchCompanyRows({}).size(); };
    if (accepted) {
        QCOMPARE(fetch(), std::size_t(cap));
    } else {
        const QString list = riders ? u"rider list"_s : u"shop list"_s;
        // Must be set up before the fetch that prints the warning. It also works as a check, since
        // Qt Test fails the case if the announced message never arrives.
        QTest::ignoreMessage(
            QtWarningMsg,
            qPrintable(u"center database: %1: more than %2 rows, the read is refused"_s.arg(list).arg(cap)));
        QVERIFY_THROWS_EXCEPTION(FbError, fetch());
    }
    QVERIFY(db.IsConnected());
    QVERIFY(lost.isEmpty());
    // With the cap raised again the same connection delivers the full list, so the refused read
    // has left no unread rows or open state in the way.
    db.setListRowCap(kMaxListRows);
    QCOMPARE(fetch(), std::size_t(riders ? 8 : 3));
}

// No window is needed, so the test also runs without a display. The .moc file included next is
// required because the class with Q_OBJECT is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestCenterDb)
#include "test_centerdb.moc"
