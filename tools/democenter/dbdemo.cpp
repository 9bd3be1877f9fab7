#include "tools/democenter/dbdemo.h"

#include "common/codepage.h"
#include "tools/democenter/demodata.h"

#include <QFileInfo>
#include <QStringList>

#include <random>

using namespace tarnwick::centerdb;

namespace democenter {

namespace {

// createDemoSchema runs the entries from top to bottom, so a table has to stand before its
// indexes. Each entry is sent whole as one statement, which is why the function body may hold
// semicolons of its own. Coordinates are text columns and can therefore hold a blank as well as a
// number.
const char* const kSchema[] = {
    "CREATE TABLE OFFICE_MAN ("
    " OF_CODE INTEGER NOT NULL PRIMARY KEY,"
    " OF_NAME VARCHAR(40),"
    " OF_PDANO VARCHAR(20),"
    " OF_TEL VARCHAR(20),"
    " OF_WORK_TYPE1 VARCHAR(10),"
    " OF_SMARTRO_IC VARCHAR(20),"
    " OF_MAPX VARCHAR(20),"
    " OF_MAPY VARCHAR(20),"
    " OF_FORM VARCHAR(10),"
    " OF_TYPE VARCHAR(10),"
    " OF_CONNECT VARCHAR(2),"
    " OF_CONNECT_DATE VARCHAR(20),"
    " OF_AGENT VARCHAR(10),"
    " OF_PUBLIC INTEGER,"
    " OF_AUTO_GROUP VARCHAR(10),"
    " OF_AUTO_SEND VARCHAR(10),"
    " OF_VIEW_SETUP VARCHAR(20),"
    " OF_VIEW_DELIVERY_LIST VARCHAR(20),"
    " OF_VIEW_DEPOSIT VARCHAR(20))",
    "CREATE INDEX OFFICE_MAN_PDANO ON OFFICE_MAN (OF_PDANO)",
    "CREATE INDEX OFFICE_MAN_NAME ON OFFICE_MAN (OF_NAME)",
    "CREATE TABLE COMPANY ("
    " CO_ID INTEGER NOT NULL PRIMARY KEY,"
    " CO_NO INTEGER,"
    " COMPANY VARCHAR(60),"
    " CO_TEL VARCHAR(20),"
    " CO_HTEL VARCHAR(20),"
    " CO_TYPE VARCHAR(10),"
    " CO_MAPX1 VARCHAR(20),"
    " CO_MAPY1 VARCHAR(20),"
    " CO_AGENT VARCHAR(10))",
    "CREATE INDEX COMPANY_NAME ON COMPANY (COMPANY)",
    "CREATE INDEX COMPANY_AGENT ON COMPANY (CO_AGENT)",
    "CREATE TABLE SETUP ("
    " SET_PART VARCHAR(20) NOT NULL,"
    " SET_VALUE VARCHAR(20) NOT NULL,"
    " SET_EXT3 VARCHAR(20),"
    " SET_BIGO VARCHAR(100),"
    " PRIMARY KEY (SET_PART, SET_VALUE))",
    // Length in characters of the connection's character set; with NONE that is bytes.
    "CREATE FUNCTION STRLEN(S VARCHAR(8191)) RETURNS INTEGER AS BEGIN RETURN CHAR_LENGTH(S); END",
};

const char16_t* const kSurnames[] = {u"김", u"이", u"박", u"최", u"정", u"강", u"조", u"윤", u"장", u"임",
                                     u"한", u"오", u"서", u"신", u"권", u"황", u"안", u"송", u"류", u"홍"};
const char16_t* const kGiven[] = {u"민준", u"서연", u"도윤", u"지우", u"하준", u"서윤", u"시우", u"하은",
                                  u"주원", u"지호", u"예준", u"수아", u"건우", u"지민", u"현우", u"채원",
                                  u"우진", u"다은", u"선우", u"유진", u"준서", u"은서", u"태윤", u"소율"};
const char16_t* const kShopKinds[] = {u"김밥천국", u"홍콩반점", u"치킨마루",   u"피자나라",   u"족발명가",
                                      u"분식왕",   u"돈까스집", u"떡볶이당",   u"한솥도시락", u"버거하우스",
                                      u"카페모카", u"초밥정",   u"국밥한그릇", u"짜장면집",   u"보쌈마을"};
const char16_t* const kBranches[] = {u"종로점",   u"명동점", u"을지로점", u"시청점", u"광화문점", u"충무로점",
                                     u"동대문점", u"신당점", u"서대문점", u"마포점", u"용산점",   u"성북점"};

// Picked by i % 3, so the length must stay three: row 1 gets "02", row 2 "03" and row 3 "01". The
// AGENT rows written to SETUP use the same codes.
const char* const kAgencies[] = {"01", "02", "03"};

// Deterministic across compilers: only the raw mt19937 sequence is used, never a distribution.
class Dice {
public:
    explicit Dice(unsigned seed) : m_engine(seed) {}
    // n is the divisor and must be above zero; the result lies in 0 to n - 1.
    int below(int n) { return int(m_engine() % unsigned(n)); }
    // Both ends count: between(7, 18) is 7 + below(12), so 7 to 18.
    int between(int lo, int hi) { return lo + below(hi - lo + 1); }

private:
    std::mt19937 m_engine;
};

// Takes one draw per digit and keeps leading zeros, since the result is text.
QByteArray digits(Dice& dice, int count) {
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out.append(char('0' + dice.below(10)));
    return out;
}

} // namespace

// Every statement gets its own transaction, because Firebird completes metadata changes at commit
// and the indexes and later inserts build on the tables. A failure part way leaves the earlier
// statements committed.
void createDemoSchema(FbAttachment& attachment) {
    for (const char* sql : kSchema) {
        FbTransaction tx(attachment, FbTransaction::Mode::ReadWrite);
        tx.execute(sql);
        tx.commit();
    }
}

DemoDbCounts fillDemoData(FbAttachment& attachment, DemoDbSize size, const QByteArray& codePage) {
    const tarnwick::CodePage cp(codePage);
    const bool large = size == DemoDbSize::Large;
    const int sawonCount = large ? 10000 : 300;
    const int shopCount = large ? 30000 : 1000;
    // Riders and shops share this generator. Adding, removing or moving a draw shifts the values
    // drawn after it, even with the same seed.
    Dice dice(20261215);
    DemoDbCounts counts;

    FbTransaction tx(attachment, FbTransaction::Mode::ReadWrite);
    FbStatement rider(tx, "INSERT INTO OFFICE_MAN (OF_CODE, OF_NAME, OF_PDANO, OF_TEL, OF_WORK_TYPE1, OF_SMARTRO_IC,"
                          " OF_MAPX, OF_MAPY, OF_FORM, OF_TYPE, OF_CONNECT, OF_CONNECT_DATE, OF_AGENT, OF_PUBLIC,"
                          " OF_AUTO_GROUP, OF_AUTO_SEND, OF_VIEW_SETUP, OF_VIEW_DELIVERY_LIST, OF_VIEW_DEPOSIT)"
                          " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // The caller passes what identifies the row; state, position, date and the remaining numbers
    // are drawn here. The demo accounts go through it too and use up draws before the first
    // ordinary rider.
    auto addSawon = [&](qint64 code, const QString& name, const QByteArray& phone, const QByteArray& agent,
                        qint64 level) {
        const QByteArray state = QByteArray::number(dice.below(3));
        const QByteArray x = QByteArray::number(dice.between(300000, 320000));
        const QByteArray y = QByteArray::number(dice.between(540000, 560000));
        // Each part is padded to two digits, so 7, 5 and 9 give 07:05:09.
        const QByteArray date = QStringLiteral("2026-12-15 %1:%2:%3")
                                    .arg(dice.between(7, 18), 2, 10, QLatin1Char('0'))
                                    .arg(dice.below(60), 2, 10, QLatin1Char('0'))
                                    .arg(dice.below(60), 2, 10, QLatin1Char('0'))
                                    .toLatin1();
        // The values must follow the column order of the INSERT. Only the name needs encoding; the
        // other texts are plain ASCII.
        rider.execute(tx, {code, cp.encode(name), phone, "02" + digits(dice, 8), QByteArray("1"), digits(dice, 8), x, y,
                           QByteArray("0"), QByteArray("1"), state, date, agent, level, QByteArray(""), QByteArray("0"),
                           QByteArray("1"), QByteArray("1"), QByteArray("0")});
        ++counts.riders;
    };

    // These rows come on top of sawonCount, so a Normal fill counts 302 riders.
    for (const DemoAccount& account : kDemoAccounts)
        addSawon(account.ofCode, QString::fromUtf8(account.name), account.smartphone, account.agent, account.ofPublic);

    // i gives both the code and the phone number: i = 42 makes 01020000042. The 0102 start keeps
    // these numbers apart from the demo accounts' 0109 numbers. Row 5 is one of those cut short,
    // here to the 9 characters 010200000.
    for (int i = 1; i <= sawonCount; ++i) {
        QString name = QString::fromUtf16(kSurnames[dice.below(std::size(kSurnames))]) +
                       QString::fromUtf16(kGiven[dice.below(std::size(kGiven))]);
        // Unique 11-digit numbers: 010, then 2 and seven digits from the code.
        QByteArray phone = "0102" + QByteArray::number(i).rightJustified(7, '0');
        QByteArray agent = kAgencies[i % 3];
        // The cases a station must cope with, placed among ordinary rows.
        if (i % 97 == 5)
            phone = phone.left(7 + i % 3); // 7 to 9 characters: never listed
        if (i % 101 == 7)
            agent = ""; // read as "01"
        // Cleared after the name was drawn, so the later rows keep their values.
        if (i == 13)
            name.clear();
        if (i == 17)
            name = QStringLiteral("오|지&민'");
        // Codes from 9000 on are moved up, clear of the demo accounts' own codes.
        addSawon(i < 9000 ? i : i + 1000, name, phone, agent, 0);
    }

    FbStatement shop(tx, "INSERT INTO COMPANY (CO_ID, CO_NO, COMPANY, CO_TEL, CO_HTEL, CO_TYPE, CO_MAPX1, CO_MAPY1,"
                         " CO_AGENT) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (int i = 1; i <= shopCount; ++i) {
        const QString name = QString::fromUtf16(kShopKinds[dice.below(std::size(kShopKinds))]) + QLatin1Char(' ') +
                             QString::fromUtf16(kBranches[dice.below(std::size(kBranches))]);
        QByteArray x = QByteArray::number(dice.between(300000, 320000));
        QByteArray y = QByteArray::number(dice.between(540000, 560000));
        // x and y are already drawn, so a replaced position uses up the same draws as an ordinary
        // one. The blank case is tested first and wins where both match, as at i = 555.
        if (i % 23 == 3) {
            x = "";
            y = "";
        } else if (i % 29 == 4) {
            x = "0";
            y = "0";
        }
        QByteArray agent = kAgencies[i % 3];
        if (i % 131 == 9)
            agent = "";
        // Row 11 and every 37th after it get a CO_NO of -1, -2 or -3; the others repeat CO_ID.
        // Only those rows make this draw, so changing the condition also changes the shops that
        // follow.
        const qint64 number = i % 37 == 11 ? -1 - dice.below(3) : i;
        shop.execute(tx, {qint64(i), number, cp.encode(name), "02-" + digits(dice, 3) + '-' + digits(dice, 4),
                          "010" + digits(dice, 8), QByteArray::number(1 + dice.below(3)), x, y, agent});
        ++counts.shops;
    }

    FbStatement setup(tx, "INSERT INTO SETUP (SET_PART, SET_VALUE, SET_EXT3, SET_BIGO) VALUES (?, ?, ?, ?)");
    // Agency "02" keeps to itself (SET_EXT3 "1"); the others share the view.
    const QList<FbParams> setupRows = {
        {QByteArray("AGENT"), QByteArray("01"), QByteArray("0"), cp.encode(QStringLiteral("본사"))},
        {QByteArray("AGENT"), QByteArray("02"), QByteArray("1"), cp.encode(QStringLiteral("강북지사"))},
        {QByteArray("AGENT"), QByteArray("03"), QByteArray("0"), cp.encode(QStringLiteral("강남지사"))},
        {QByteArray("atnomydely"), QByteArray("1"), QByteArray(""), QByteArray("1")},
        {QByteArray("atnomydeny"), QByteArray("1"), QByteArray(""), QByteArray("1")},
    };
    // SET_PART and SET_VALUE together are the table's key, so rows of one part must differ in
    // SET_VALUE.
    for (const FbParams& row : setupRows) {
        setup.execute(tx, row);
        ++counts.setupRows;
    }
    // Nothing is committed before this point, so a failing row cannot leave a partial data set
    // committed.
    tx.commit();
    return counts;
}

DemoDbCounts createDemoDatabase(const FbConnectParams& params, DemoDbSize size, const QByteArray& codePage) {
    // Stands outside the try because there is no attachment to drop when creating fails.
    FbAttachment attachment = FbAttachment::create(params);
    try {
        createDemoSchema(attachment);
        const DemoDbCounts counts = fillDemoData(attachment, size, codePage);
        attachment.detach();
        return counts;
    } catch (const FbError&) {
        // A failed detach() lands here too, so the attachment may already be gone, and dropping
        // needs an open one.
        if (attachment.isAttached()) {
            try {
                // A half-filled file left behind would pass for a finished database at the next
                // ensureDemoDatabase call.
                attachment.dropDatabase();
            } catch (const FbError&) {
                // the first failure is the one worth reporting
            }
        }
        // The inner handler has ended by now, so this passes on the outer error, not one from
        // dropping.
        throw;
    }
}

QList<ScenarioSawon> readScenarioSawons(const FbConnectParams& params) {
    FbAttachment attachment = FbAttachment::attach(params);
    FbTransaction tx(attachment, FbTransaction::Mode::ReadOnly);
    const FbResult result = tx.execute("SELECT OF_PDANO, OF_CODE, OF_MAPX, OF_MAPY, OF_CONNECT FROM OFFICE_MAN "
                                       "WHERE STRLEN(OF_PDANO) > 9 ORDER BY OF_CODE");
    tx.commit();
    QList<ScenarioSawon> riders;
    for (const FbRow& row : result.rows) {
        ScenarioSawon r;
        r.phone = QString::fromLatin1(row.value(0).trimmed());
        r.code = QString::fromLatin1(row.value(1).trimmed());
        r.x = row.value(2).trimmed().toLongLong();
        r.y = row.value(3).trimmed().toLongLong();
        r.state = QString::fromLatin1(row.value(4).trimmed());
        riders.append(r);
    }
    return riders;
}

bool ensureDemoDatabase(const FbConnectParams& params, DemoDbSize size, const QByteArray& codePage) {
    // Only the file's presence counts: with a Normal database in place, asking for Large or for
    // another code page returns false and changes nothing.
    if (QFileInfo::exists(params.database))
        return false;
    createDemoDatabase(params, size, codePage);
    return true;
}

} // namespace democenter
