/*
 * Tests a rider list that reads records from a database, keeps them sorted in a table model and
 * draws the riders on a map page through script calls. Most tests load a station from an in-memory
 * table, call one of the list's update or message methods, and compare the rows, the statements
 * the page recorded and the codes the database was asked for. The reload has to come first,
 * because single updates and marker calls work on rows already listed. The later tests drive the
 * model directly and compare its look-ups with a plain scan, and the last one plays random changes
 * against a simple scan-and-sort copy of the same rules.
 */
#include "common/clock.h"
#include "common/func.h"
#include "common/stationfields.h"
#include "map/markerlist.h"
#include "map/recordingmappage.h"
#include "map/sawonlist.h"
#include "tests/support/scopedclock.h"

#include <QAbstractItemModelTester>
#include <QColor>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <stdexcept>

#include <optional>

using namespace tarnwick;

namespace {

// The agency comes before the date here, while the record holds the date first, so a test can name
// an agency and still keep the default date. Left-out coordinates are empty strings, which stand
// for a rider without a position.
SawonRecord rider(const QString& code, const QString& name, const QString& phone, const QString& state,
                  const QString& x = {}, const QString& y = {}, const QString& agent = QStringLiteral("01"),
                  const QString& date = QStringLiteral("2024-03-01 08:00:00")) {
    // The initialiser is positional: swapping date and agent here would still compile, as both are
    // strings, but would sort riders by their connection time instead of their agency.
    return {code, name, phone, state, x, y, date, agent};
}

// The center database as the rider queries see it.
struct FakeSawons {
    // The read hands the records out in this order, and the full marker call lists riders in it,
    // so tests that check that call depend on how the table is ordered.
    std::vector<SawonRecord> table; // in name order
    bool fail = false;
    QList<qint64> asked; // the code of every read, 0 for a full list

    std::vector<SawonRecord> read(const AgencyFilter& filter, qint64 code) {
        // Logged before the failure check, so a read that throws is counted too;
        // failingReadKeepsRows relies on seeing both of its failed reads.
        asked.append(code);
        if (fail)
            throw std::runtime_error("center database unreachable");
        std::vector<SawonRecord> out;
        for (const SawonRecord& r : table) {
            // The agency is compared as stored. A rider whose agency is empty does not match "01",
            // although the list later shows such a rider under "01".
            if (filter.restricted && r.agent != filter.agentNo)
                continue;
            // A positive code selects one rider by number and ignores the phone length; a full
            // read keeps only phones of ten characters or more. A refresh can therefore receive a
            // rider with a short phone, which is how the list learns that the row has to go.
            if (code > 0 ? ToInt64(r.code) == code : r.phone.size() > 9)
                out.push_back(r);
        }
        return out;
    }
};

// The signed-in station with its rider list over a recording page.
struct Station {
    // Members are initialised in the order they are declared. The list comes last because it is
    // built from the fields and the page, and its reader callback reaches the database through
    // this station.
    TStationFields fields;
    RecordingMapPage page;
    FakeSawons db;
    // The callback captures the station's own address, so a Station has to stay where it was
    // created; a copied or moved one would still read from the first station's database.
    SawonList list{fields, page, [this](const AgencyFilter& f, qint64 code) { return db.read(f, code); }};

    Station() {
        // Level 1 lifts the agency restriction and view "1" lets markers be shown, so a test
        // changes these fields only when it is about them.
        fields.FLevel = 1;
        fields.FSawonView = QStringLiteral("1");
    }
    // Brings the list to a known start. The reload itself records one read and possibly one page
    // statement; both records are cleared so that a test sees only what its own calls cause. Tests
    // about the reload's page call go to LoadSawonList directly instead.
    void load(std::vector<SawonRecord> table) {
        db.table = std::move(table);
        list.LoadSawonList(QString());
        page.statements.clear();
        db.asked.clear();
    }
    // Codes of the rows in list order; a blank row shows as "-".
    QStringList codes() const {
        QStringList out;
        for (int r = 0; r < list.model().rowCount(); ++r) {
            const QString& code = list.model().cell(r, SawonCode);
            out.append(code.isEmpty() ? QStringLiteral("-") : code);
        }
        return out;
    }
    // Joins all eight cells in column order, so a blank row reads as seven commas. Spaces inside a
    // cell stay visible, which the tests on untrimmed values need.
    QString rowText(int row) const {
        const SawonCells& c = list.model().row(row);
        return QStringList(c.begin(), c.end()).join(u',');
    }
};

// Five riders in name order as the full-list query returns them; sorted, they read 105 104 101 102 103.
std::vector<SawonRecord> fiveSawons() {
    // Rider 103 comes last in the sorted list despite state 2, because agency "02" follows "01".
    // Rider 104 has neither name, position nor agency: it is filed under "01", and its empty name
    // puts it ahead of 101, which has the same state 1. Rider 102 is the only one not connected.
    return {rider("101", "김민수", "01011110001", "1", "309947", "552096"),
            rider("102", "박지훈", "01011110002", "0", "309950", "552100"),
            rider("103", "이서연", "01011110003", "2", "309960", "552110", "02"),
            rider("104", "", "01011110004", "1", "", "", ""),
            rider("105", "최유진", "01011110005", "2", "310000", "552200")};
}

// One day after the default connection date of the riders, so a row whose time was stamped by an
// update is easy to tell from one left alone.
const QDateTime kNow(QDate(2024, 3, 2), QTime(9, 5, 7));

// The rows as the list's rules say, kept the plain way: a scan for the first matching row and a
// stable sort of every row after each change.
struct ReferenceList {
    // Starts with one blank row, as the real list does, and deleteRow and reload keep at least one
    // row from then on.
    std::vector<SawonCells> rows{SawonCells{}};

    // Orders by agency ascending, then state descending, then name ascending, all as plain text.
    // For states this gives "3", "2", "1", "0", " 1" and last the empty one, since a space sorts
    // below the digits and an empty string below everything.
    static bool before(const SawonCells& a, const SawonCells& b) {
        if (a[7] != b[7])
            return a[7] < b[7];
        if (a[3] != b[3])
            return a[3] > b[3];
        return a[1] < b[1];
    }
    // The sort must be stable: rows equal in agency, state and name keep their earlier order, and
    // the comparison with the real list covers that order as well.
    void sort() { std::stable_sort(rows.begin(), rows.end(), before); }
    // With trimmed set, only the cell is trimmed and the key is taken as it is, so a key with a
    // leading space finds nothing.
    int find(int column, const QString& key, bool trimmed) const {
        // Without this check an empty key would match the blank row, and an update for nobody
        // would write into it.
        if (key.isEmpty())
            return -1;
        for (size_t i = 0; i < rows.size(); ++i)
            if ((trimmed ? TrimText(rows[i][column]) : rows[i][column]) == key)
                return int(i);
        return -1;
    }
    void deleteRow(int i) {
        // The row is blanked first and erased only if others remain. Deleting the single row thus
        // leaves one blank row rather than an empty list.
        rows[size_t(i)] = SawonCells{};
        if (rows.size() > 1)
            rows.erase(rows.begin() + i);
    }
    // Trims the fields but leaves "|" characters in, which the real list removes; the random
    // values fed to both must therefore not contain one.
    static SawonCells cells(const SawonRecord& r) {
        SawonCells c{r.code.trimmed(), r.name.trimmed(), r.phone.trimmed(),       r.state.trimmed(),
                     r.mapX.trimmed(), r.mapY.trimmed(), r.connectDate.trimmed(), r.agent.trimmed()};
        // Checked after trimming, so an agency made of spaces also becomes "01".
        if (c[7].isEmpty())
            c[7] = "01";
        return c;
    }
    // The rows enter in query order before the sort, which decides the order among riders equal in
    // agency, state and name.
    void reload(const std::vector<SawonRecord>& records) {
        rows.clear();
        for (const SawonRecord& r : records)
            rows.push_back(cells(r));
        if (rows.empty())
            rows.emplace_back();
        sort();
    }
    // Takes what a read for one code returned. No record leaves the rows as they are. The row is
    // searched by the code as written, so another spelling of the same number adds a second row.
    void refresh(const QString& code, const std::vector<SawonRecord>& records) {
        if (!records.empty()) {
            int i = find(0, code, false);
            if (i < 0) {
                rows.emplace_back();
                i = int(rows.size()) - 1;
            }
            // The length of the phone as it came decides. For a rider not yet listed, the row
            // appended just above is taken away again, so a short phone never adds a row.
            if (records.front().phone.size() < 10)
                deleteRow(i);
            else
                rows[size_t(i)] = cells(records.front());
        }
        sort();
    }
    // State "-1" removes a row, by code if one is given and otherwise by phone. Other states are
    // applied only when the code is empty; a message with a code and a state such as "2" changes
    // nothing.
    void update(const QString& code, const QString& phone, const QString& state, const QString& x, const QString& y) {
        if (state == "-1") {
            const int i = code.isEmpty() ? find(2, phone, true) : find(0, code, true);
            if (i >= 0)
                deleteRow(i);
        } else if (code.isEmpty()) {
            if (const int i = find(2, phone, true); i >= 0) {
                SawonCells& c = rows[size_t(i)];
                // An empty state leaves both the state and the connection time alone, so a message
                // that carries only a position does not make the rider look newly connected.
                if (!state.isEmpty()) {
                    c[3] = state;
                    // Uses the replaceable clock, so the stamped text can be predicted to the
                    // second.
                    c[6] = DateTimeText("-", Clock::now());
                }
                // Both numbers must be positive or neither cell changes: "309947" with "-3" keeps
                // the old pair. The text is stored as written, not the number read from it.
                if (ToInt64(x) > 0 && ToInt64(y) > 0) {
                    c[4] = x;
                    c[5] = y;
                }
            }
        }
        sort();
    }
};

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data supplies the rows for the slot
// of the same name, which then runs once per row and builds its own Station, so rows do not
// influence each other.
class TestSawonList : public QObject {
    Q_OBJECT

    std::optional<testing::ScopedClock> m_clock;
private slots:
    // Qt Test calls this before each test function and each data row, so a clock moved forward by
    // one run does not carry over into the next.
    void init() { m_clock.emplace(kNow); }
    void cleanup() { m_clock.reset(); }

    void emptyListHasOneBlankRow() {
        Station s;
        // The dash is how codes() shows an empty code; the list holds one blank row before
        // anything is loaded.
        QCOMPARE(s.codes(), QStringList{"-"});
        QCOMPARE(s.list.model().columnCount(), 8);
        QCOMPARE(s.list.model().headerData(2, Qt::Horizontal).toString(), QStringLiteral("전화번호"));
        QCOMPARE(s.list.model().headerData(6, Qt::Horizontal).toString(), QStringLiteral("접속일시"));
    }

    // Each of the lists in the call ends its items with "|", so the items at one index belong to
    // one rider. The rows settle who counts as connected, when the lists are long enough to send,
    // and what happens to a "|" inside a value.
    void fullReloadMarkers_data() {
        QTest::addColumn<std::vector<SawonRecord>>("table");
        QTest::addColumn<QString>("view");
        QTest::addColumn<QStringList>("statements");
        QTest::newRow("no rider returned") << std::vector<SawonRecord>{} << "1" << QStringList{};
        // " 0 " is trimmed before it is compared, so the second rider counts as not connected too
        // and there is nobody to draw.
        QTest::newRow("no rider connected")
            << std::vector<SawonRecord>{rider("1", "가", "01000000001", "0", "309947", "552096"),
                                        rider("2", "나", "01000000002", " 0 ", "309948", "552097")}
            << "1" << QStringList{};
        // The list built here is "30994|", six characters long, and no call is made. With
        // "309947|", seven characters, as in a later row, the call goes out.
        QTest::newRow("lists of six characters are too short")
            << std::vector<SawonRecord>{rider("1", "가", "01000000001", "1", "30994", "55209")} << "1" << QStringList{};
        // The second rider adds an empty item, which makes the list "30994||", seven characters
        // and just long enough. The empty item also keeps the phones and names lined up with the
        // coordinates.
        QTest::newRow("a connected rider without coordinates adds a lone bar")
            << std::vector<SawonRecord>{rider("1", "가", "01000000001", "1", "30994", "55209"),
                                        rider("2", "나", "01000000002", "2")}
            << "1" << QStringList{"setAllMarkerMan( '30994||', '55209||', '01000000001|01000000002|', '가|나|' );"};
        // The call follows the query, 101, 103, 104, 105, and not the sorted rows. Rider 102 is
        // left out for state "0". Rider 104's missing name stays an empty item here, while the
        // single-marker calls put the phone in its place.
        QTest::newRow("connected riders in query order")
            << fiveSawons() << "1"
            << QStringList{"setAllMarkerMan( '309947|309960||310000|', '552096|552110||552200|', "
                           "'01011110001|01011110003|01011110004|01011110005|', '김민수|이서연||최유진|' );"};
        // The removal needs only the phones, so rider 104 is included although it has no
        // coordinates.
        QTest::newRow("view off removes the connected riders only")
            << fiveSawons() << "0"
            << QStringList{"removeAllMarkerMan( '01011110001|01011110003|01011110004|01011110005|' );"};
        // Only state "0" means not connected in the full call, so an empty state is drawn as well.
        // The single-marker handlers are stricter and show a marker for "1" and "2" alone.
        QTest::newRow("a state other than 0 counts as connected")
            << std::vector<SawonRecord>{rider("1", "가", "01000000001", "", "309947", "552096")} << "1"
            << QStringList{"setAllMarkerMan( '309947|', '552096|', '01000000001|', '가|' );"};
        // The full read already leaves this rider out, because it asks for more than nine
        // characters; the list then has no connected rider and sends nothing.
        QTest::newRow("phones of nine characters are not listed")
            << std::vector<SawonRecord>{rider("1", "가", "010000001", "1", "309947", "552096")} << "1" << QStringList{};
        // The page splits the four lists at "|": a bar of a value's own would shift every later item.
        QTest::newRow("a bar in a name keeps the later labels in place")
            << std::vector<SawonRecord>{rider("1", "김|철수", "01000000001", "1", "309947", "552096"),
                                        rider("2", "나", "01000000002", "2", "309948", "552097")}
            << "1"
            << QStringList{"setAllMarkerMan( '309947|309948|', '552096|552097|', '01000000001|01000000002|', "
                           "'김철수|나|' );"};
        // The bars are dropped and the rest is joined: "|0100|0000001|" becomes 01000000001 and
        // "3099|47" becomes 309947, so each rider still takes one item per list.
        QTest::newRow("bars in a phone and in coordinates")
            << std::vector<SawonRecord>{rider("1", "가", "|0100|0000001|", "1", "3099|47", "|552096"),
                                        rider("2", "나", "01000000002", "2", "309948", "552097")}
            << "1"
            << QStringList{"setAllMarkerMan( '309947|309948|', '552096|552097|', '01000000001|01000000002|', "
                           "'가|나|' );"};
        QTest::newRow("a bar in a phone, view off")
            << std::vector<SawonRecord>{rider("1", "가", "0100|0000001", "1", "309947", "552096"),
                                        rider("2", "나", "01000000002", "2", "309948", "552097")}
            << "0" << QStringList{"removeAllMarkerMan( '01000000001|01000000002|' );"};
    }
    void fullReloadMarkers() {
        QFETCH(std::vector<SawonRecord>, table);
        QFETCH(QString, view);
        QFETCH(QStringList, statements);
        // The table is set by hand because Station::load would clear the very statement this test
        // is about.
        Station s;
        s.fields.FSawonView = view;
        s.db.table = table;
        s.list.LoadSawonList(QString());
        QCOMPARE(s.page.statements, statements);
        // One full reload costs exactly one read, logged as code 0.
        QCOMPARE(s.db.asked, QList<qint64>{0});
    }

    void fullReloadRows() {
        Station s;
        s.load(fiveSawons());
        // Agency ascending, state descending, name ascending; an empty agency is "01".
        QCOMPARE(s.codes(), (QStringList{"105", "104", "101", "102", "103"}));
        // Rider 104 was stored without an agency, and the last cell now says "01".
        QCOMPARE(s.rowText(1), QStringLiteral("104,,01011110004,1,,,2024-03-01 08:00:00,01"));

        // Loading an empty table must replace the five rows by the blank one, not leave the old
        // rows standing.
        s.load({});
        QCOMPARE(s.codes(), QStringList{"-"});
    }

    void recordsAreTrimmed() {
        Station s;
        // The agency argument is two spaces: it is trimmed to nothing and then becomes "01". The
        // tab and the line end show that more than plain spaces are trimmed.
        s.load({rider(" 7 ", "\t홍길동 ", " 01099998888\r\n", " 1", " 309947 ", "552096 ", "  ", " 2024-03-01 ")});
        QCOMPARE(s.rowText(0), QStringLiteral("7,홍길동,01099998888,1,309947,552096,2024-03-01,01"));
        // The look-ups use the trimmed values, so a search for the phone without its line end
        // finds the row.
        QCOMPARE(s.list.model().firstRowWithPhone("01099998888"), 0);
        QCOMPARE(s.list.model().firstRowWithCode("7"), 0);
    }

    // A rider has one key on the page: the single-marker calls use the phone the full list used.
    void barsLeaveEveryCallTheSameKey() {
        Station s;
        // "010|1111|0001 " loses its bars and the trailing space and becomes 01011110001, the key
        // the later calls have to use.
        s.load({rider("101", " 김|민수", "010|1111|0001 ", "1", "309947", "552|096")});
        QCOMPARE(s.rowText(0), QStringLiteral("101,김민수,01011110001,1,309947,552096,2024-03-01 08:00:00,01"));
        s.list.Process_ZM5504("101", "2");
        // Sends nothing itself. It moves the row to the new position, which the ZM5501 call after
        // it then puts on the page.
        s.list.UpdateSawonRow("", "01011110001", "2", "309950", "552100");
        s.list.Process_ZM5501("01011110001", "2", "309950", "552100", "");
        QCOMPARE(s.page.statements, (QStringList{"setMarkerMan( '309947', '552096', '01011110001', '김민수' );",
                                                 "setMarkerMan( '309950', '552100', '01011110001', '김민수' );"}));
    }

    void agencyFilter_data() {
        QTest::addColumn<qint32>("level");
        QTest::addColumn<QString>("otherDeny");
        QTest::addColumn<QString>("agentSingle");
        QTest::addColumn<QStringList>("codes");
        // The last two rows differ only in FAgentSingle: "0" lists all five riders, "1" leaves
        // rider 103, the only one of agency "02".
        QTest::newRow("level 1 lists every agency") << 1 << "0"
                                                    << "1" << QStringList{"105", "104", "101", "102", "103"};
        QTest::newRow("other agencies allowed") << 2 << "1"
                                                << "0" << QStringList{"105", "104", "101", "102", "103"};
        QTest::newRow("own agency only") << 2 << "1"
                                         << "1" << QStringList{"103"};
    }
    void agencyFilter() {
        QFETCH(qint32, level);
        QFETCH(QString, otherDeny);
        QFETCH(QString, agentSingle);
        QFETCH(QStringList, codes);
        Station s;
        // The fields have to be set before load, since the reload builds its agency filter from
        // them.
        s.fields.FLevel = level;
        s.fields.FOtherDeny = otherDeny;
        s.fields.FAgentSingle = agentSingle;
        s.fields.FAgentNo = "02";
        s.load(fiveSawons());
        QCOMPARE(s.codes(), codes);
    }

    void failingReadKeepsRows() {
        Station s;
        s.load(fiveSawons());
        const QStringList before = s.codes();
        // From here on each read throws. Neither the full reload nor the single refresh may let
        // the exception out, change a row or call the page.
        s.db.fail = true;
        s.list.LoadSawonList(QString());
        s.list.LoadSawonList("101");
        QCOMPARE(s.codes(), before);
        QCOMPARE(s.page.statements, QStringList{});
        // Both reads did reach the database, so the unchanged rows are the result of a failed read
        // and not of a skipped one.
        QCOMPARE(s.db.asked, (QList<qint64>{0, 101}));
    }

    void failingPageKeepsTheReload() {
        Station s;
        // The page now fails on scripts but still records the statement, so the count shows how
        // often the list tried.
        s.page.failScripts = true;
        s.db.table = fiveSawons();
        s.list.LoadSawonList(QString());
        // The rows are in place and sorted although the page call failed.
        QCOMPARE(s.codes(), (QStringList{"105", "104", "101", "102", "103"}));
        QCOMPARE(s.page.statements.size(), 1);
        s.list.Process_ZM5501("01011110001", "1", "", "", "");
        s.list.Process_ZM5505("101");
        s.list.clickRow(0);
        // One statement from the reload and one each from ZM5501, ZM5505 and the click. Row 0 is
        // rider 105, which has coordinates, so its click does call the page.
        QCOMPARE(s.page.statements.size(), 4);
    }

    void rowRefresh_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<std::vector<SawonRecord>>("changes"); // replace the table's rows of the same code
        QTest::addColumn<QList<qint64>>("asked");
        QTest::addColumn<QStringList>("codes");
        QTest::addColumn<int>("statements");
        // With state "2", rider 102 joins 105 at the top, and 박지훈 sorts before 최유진, so the row
        // goes from fourth to first place.
        QTest::newRow("found: rewritten and moved")
            << "102" << std::vector<SawonRecord>{rider("102", "박지훈", "01011110002", "2", "1", "2")}
            << QList<qint64>{102} << QStringList{"102", "105", "104", "101", "103"} << 0;
        // State "1" and the name 가나다 put the new row after 104, whose name is empty, and before
        // 101, 김민수.
        QTest::newRow("not listed: appended in its place")
            << "106" << std::vector<SawonRecord>{rider("106", "가나다", "01011110006", "1")} << QList<qint64>{106}
            << QStringList{"105", "104", "106", "101", "102", "103"} << 0;
        // The read for a single code returns the rider despite the six-character phone, and the
        // list takes that as the sign to delete the row.
        QTest::newRow("short phone deletes the row")
            << "101" << std::vector<SawonRecord>{rider("101", "김민수", "010111", "1")} << QList<qint64>{101}
            << QStringList{"105", "104", "102", "103"} << 0;
        QTest::newRow("short phone of an unlisted rider adds none")
            << "107" << std::vector<SawonRecord>{rider("107", "가", "0101", "1")} << QList<qint64>{107}
            << QStringList{"105", "104", "101", "102", "103"} << 0;
        QTest::newRow("no rider returned: unchanged") << "999" << std::vector<SawonRecord>{} << QList<qint64>{999}
                                                      << QStringList{"105", "104", "101", "102", "103"} << 0;
        // A code that is not positive means a full reload: the read is logged as 0 and one marker
        // call goes out, whereas a refresh of one rider sends nothing.
        QTest::newRow("code 0 reloads everything") << "0" << std::vector<SawonRecord>{} << QList<qint64>{0}
                                                   << QStringList{"105", "104", "101", "102", "103"} << 1;
        QTest::newRow("negative code reloads everything") << "-5" << std::vector<SawonRecord>{} << QList<qint64>{0}
                                                          << QStringList{"105", "104", "101", "102", "103"} << 1;
        // The text is read as the number 1, the part before the point. No rider has that code, so
        // the rows stay as they were.
        QTest::newRow("code written loosely") << " 1.02" << std::vector<SawonRecord>{} << QList<qint64>{1}
                                              << QStringList{"105", "104", "101", "102", "103"} << 0;
    }
    void rowRefresh() {
        QFETCH(QString, code);
        QFETCH(std::vector<SawonRecord>, changes);
        QFETCH(QList<qint64>, asked);
        QFETCH(QStringList, codes);
        QFETCH(int, statements);
        Station s;
        s.load(fiveSawons());
        // The table changes after the load, so the list still shows the old values until
        // LoadSawonList is called with the code.
        for (const SawonRecord& change : changes) {
            auto it = std::find_if(s.db.table.begin(), s.db.table.end(),
                                   [&](const SawonRecord& r) { return r.code == change.code; });
            if (it != s.db.table.end())
                *it = change;
            else
                s.db.table.push_back(change);
        }
        s.list.LoadSawonList(code);
        QCOMPARE(s.db.asked, asked);
        QCOMPARE(s.codes(), codes);
        QCOMPARE(s.page.statements.size(), statements);
    }

    void rowRefreshRespectsTheAgencyFilter() {
        Station s;
        s.fields.FLevel = 2;
        s.fields.FAgentSingle = "1";
        s.fields.FAgentNo = "01";
        s.load(fiveSawons());
        // Rider 104 has no agency in the database, so the agency's own list leaves it out.
        QCOMPARE(s.codes(), (QStringList{"105", "101", "102"}));
        // A change in the database that a station limited to agency "01" must not get to see.
        s.db.table[2].state = "0"; // rider 103, of agency 02
        s.list.LoadSawonList("103");
        // Rider 103 was not added by the refresh, so this call finds no row and sends nothing.
        s.list.Process_ZM5504("103", "0");
        QCOMPARE(s.codes(), (QStringList{"105", "101", "102"}));
        QCOMPARE(s.page.statements, QStringList{});
    }

    void rowRefreshMatchesTheCodeExactly() {
        // The refresh looks for the row by the code as the message wrote it.
        Station s;
        s.load(fiveSawons());
        // The read turns "0101" into 101 and finds the rider, but no row has the text "0101". The
        // record is therefore appended, and rider 101 appears twice.
        s.list.LoadSawonList("0101");
        QCOMPARE(s.db.asked, QList<qint64>{101});
        QCOMPARE(s.codes(), (QStringList{"105", "104", "101", "101", "102", "103"}));
    }

    // Each row is one UpdateSawonRow call on the five riders, aimed at rider 102 in most cases.
    // The expected text shows which cells changed, and the order of codes shows whether the row
    // was sorted again.
    void updateRow_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("x");
        QTest::addColumn<QString>("y");
        QTest::addColumn<QStringList>("codes");
        QTest::addColumn<QString>("row102"); // rider 102's row afterwards, empty when gone

        const QString unchanged = "102,박지훈,01011110002,0,309950,552100,2024-03-01 08:00:00,01";
        const QStringList order{"105", "104", "101", "102", "103"};
        // State "2" lifts the row to the top, the time becomes that of the test clock and both
        // coordinates are replaced.
        QTest::newRow("state, time and position") << ""
                                                  << "01011110002"
                                                  << "2"
                                                  << "311111"
                                                  << "553333" << QStringList{"102", "105", "104", "101", "103"}
                                                  << "102,박지훈,01011110002,2,311111,553333,2024-03-02 09:05:07,01";
        // The position changes but the time stays at 2024-03-01, because only a state stamps it.
        QTest::newRow("empty state moves only the marker position")
            << ""
            << "01011110002"
            << ""
            << "311111"
            << "553333" << order << "102,박지훈,01011110002,0,311111,553333,2024-03-01 08:00:00,01";
        // The state is kept with its space. The order would be the same for "1" and " 1", so it is
        // the cell text that shows that no trimming took place.
        QTest::newRow("state written as given") << ""
                                                << "01011110002"
                                                << " 1"
                                                << ""
                                                << "" << QStringList{"105", "104", "101", "102", "103"}
                                                << "102,박지훈,01011110002, 1,309950,552100,2024-03-02 09:05:07,01";
        QTest::newRow("zero coordinates ignored") << ""
                                                  << "01011110002"
                                                  << "1"
                                                  << "0"
                                                  << "0" << QStringList{"105", "104", "101", "102", "103"}
                                                  << "102,박지훈,01011110002,1,309950,552100,2024-03-02 09:05:07,01";
        // The x value alone would be valid, but y is negative, so the old pair stays whole instead
        // of mixing a new x with an old y.
        QTest::newRow("one valid coordinate is not enough") << ""
                                                            << "01011110002"
                                                            << ""
                                                            << "311111"
                                                            << "-4" << order << unchanged;
        QTest::newRow("non-numeric coordinates ignored")
            << ""
            << "01011110002"
            << ""
            << "abc"
            << "x1" << order << "102,박지훈,01011110002,0,309950,552100,2024-03-01 08:00:00,01";
        // x does not fit in 64 bits, so the position is refused. The state and time in the same
        // message still take effect, and the row moves to the top.
        QTest::newRow("coordinates beyond 64 bits ignored, state still sorted")
            << ""
            << "01011110002"
            << "2"
            << "99999999999999999999"
            << "552100" << QStringList{"102", "105", "104", "101", "103"}
            << "102,박지훈,01011110002,2,309950,552100,2024-03-02 09:05:07,01";
        // Both values read as positive numbers and pass the check, yet the cells keep the original
        // text, including the fraction and the leading space.
        QTest::newRow("coordinates kept as written")
            << ""
            << "01011110002"
            << ""
            << "311111.5"
            << " 553333" << order << "102,박지훈,01011110002,0,311111.5, 553333,2024-03-01 08:00:00,01";
        // A given code makes the phone count for nothing unless the state is "-1", so even a fully
        // matching phone is not updated.
        QTest::newRow("a code without -1 changes nothing") << "102"
                                                           << "01011110002"
                                                           << "2"
                                                           << "311111"
                                                           << "553333" << order << unchanged;
        QTest::newRow("unknown phone changes nothing") << ""
                                                       << "01099999999"
                                                       << "2"
                                                       << "1"
                                                       << "1" << order << unchanged;
        // Only the cell is trimmed for the comparison, so the space before the message's phone
        // makes it unknown.
        QTest::newRow("phone compared with the trimmed cell only") << ""
                                                                   << " 01011110002"
                                                                   << "2"
                                                                   << "1"
                                                                   << "1" << order << unchanged;
        QTest::newRow("gone by code") << "102"
                                      << ""
                                      << "-1"
                                      << "0"
                                      << "0" << QStringList{"105", "104", "101", "103"} << "";
        QTest::newRow("gone by phone") << ""
                                       << "01011110002"
                                       << "-1"
                                       << "0"
                                       << "0" << QStringList{"105", "104", "101", "103"} << "";
        // Once a code is given there is no falling back to the phone: 999 is not listed, and rider
        // 102 stays although its phone matches.
        QTest::newRow("gone by code ignores the phone") << "999"
                                                        << "01011110002"
                                                        << "-1"
                                                        << "0"
                                                        << "0" << order << unchanged;
    }
    void updateRow() {
        QFETCH(QString, code);
        QFETCH(QString, phone);
        QFETCH(QString, state);
        QFETCH(QString, x);
        QFETCH(QString, y);
        QFETCH(QStringList, codes);
        QFETCH(QString, row102);
        Station s;
        s.load(fiveSawons());
        s.list.UpdateSawonRow(code, phone, state, x, y);
        QCOMPARE(s.codes(), codes);
        // Looked up again after the update, because the row may have moved or gone. A missing row
        // is turned into an empty string so that it can be compared with the "gone" cases.
        const int row = s.list.model().firstRowWithCode("102");
        QCOMPARE(row < 0 ? QString() : s.rowText(row), row102);
        // Updating a row does not draw anything; the marker handlers do that in a separate call.
        QCOMPARE(s.page.statements, QStringList{});
    }

    void deletingTheOnlyRowBlanksIt() {
        Station s;
        s.load({rider("1", "가", "01000000001", "1", "309947", "552096")});
        s.list.UpdateSawonRow("1", "", "-1", "0", "0");
        // Removing the last rider leaves a row behind, so the list is never without rows.
        QCOMPARE(s.list.model().rowCount(), 1);
        QCOMPARE(s.rowText(0), QStringLiteral(",,,,,,,"));
        // The blank row belongs to no rider, whatever the message carries.
        s.list.UpdateSawonRow("", "", "1", "309947", "552096");
        s.list.UpdateSawonRow("", "", "-1", "0", "0");
        s.list.Process_ZM5501("", "1", "309947", "552096", "");
        s.list.Process_ZM5504("", "1");
        QCOMPARE(s.rowText(0), QStringLiteral(",,,,,,,"));
        // An empty phone finds nothing, even though the phone cell of the blank row is empty too.
        QCOMPARE(s.list.model().firstRowWithPhone(""), -1);
        QCOMPARE(s.page.statements, QStringList{});
    }

    void firstRowOfADuplicatePhone() {
        // Two rows with one phone: the one higher in the list takes the update.
        Station s;
        s.load({rider("1", "나", "01000000001", "1", "309947", "552096"),
                rider("2", "가", "01000000001", "1", "309947", "552096")});
        // The agency and state are equal, so the names decide: 가 of rider 2 comes before 나 of
        // rider 1.
        QCOMPARE(s.codes(), (QStringList{"2", "1"}));
        // Rider 2 is the first row with this phone and takes state "0". It sinks below rider 1,
        // which makes rider 1 the first row for the next call.
        s.list.UpdateSawonRow("", "01000000001", "0", "", "");
        QCOMPARE(s.codes(), (QStringList{"1", "2"}));
        QCOMPARE(s.list.model().cell(1, SawonState), QStringLiteral("0"));
        // The same phone now removes rider 1, not the rider updated before; what is first depends
        // on the present order.
        s.list.UpdateSawonRow("", "01000000001", "-1", "", "");
        QCOMPARE(s.codes(), QStringList{"2"});
    }

    // The phone selects the row, which supplies position and name. The marker is shown for state
    // "1" or "2" with the view on, and removed otherwise. The count, if above zero, is added to
    // the label in red, in a removal as well as in a showing.
    void singleMarker_data() {
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("count");
        QTest::addColumn<QString>("view");
        QTest::addColumn<QStringList>("statements");
        const QString p1 = "01011110001";
        QTest::newRow("state 1 shows it at the row's position")
            << p1 << "1"
            << ""
            << "1" << QStringList{"setMarkerMan( '309947', '552096', '01011110001', '김민수' );"};
        QTest::newRow("state 2 shows it")
            << p1 << "2"
            << ""
            << "1" << QStringList{"setMarkerMan( '309947', '552096', '01011110001', '김민수' );"};
        QTest::newRow("state 0 removes it") << p1 << "0"
                                            << ""
                                            << "1" << QStringList{"removeMarkerMan( '01011110001', '김민수' );"};
        QTest::newRow("other state removes it") << p1 << "3"
                                                << ""
                                                << "1" << QStringList{"removeMarkerMan( '01011110001', '김민수' );"};
        QTest::newRow("view off removes it") << p1 << "1"
                                             << ""
                                             << "0" << QStringList{"removeMarkerMan( '01011110001', '김민수' );"};
        // The slash of the closing tag is expected with a backslash before it, the escaped form
        // inside the script's string literal.
        QTest::newRow("count 3 in red")
            << p1 << "1"
            << "3"
            << "1"
            << QStringList{
                   "setMarkerMan( '309947', '552096', '01011110001', '김민수<font color=\"red\">(3)<\\/font>' );"};
        // Leading blanks, leading zeros and trailing text are tolerated: " 03건" is read as 3.
        QTest::newRow("count written loosely")
            << p1 << "0"
            << " 03건"
            << "1" << QStringList{"removeMarkerMan( '01011110001', '김민수<font color=\"red\">(3)<\\/font>' );"};
        QTest::newRow("count 0 adds nothing")
            << p1 << "1"
            << "0"
            << "1" << QStringList{"setMarkerMan( '309947', '552096', '01011110001', '김민수' );"};
        QTest::newRow("non-numeric count adds nothing")
            << p1 << "1"
            << "abc"
            << "1" << QStringList{"setMarkerMan( '309947', '552096', '01011110001', '김민수' );"};
        QTest::newRow("negative count adds nothing")
            << p1 << "1"
            << "-2"
            << "1" << QStringList{"setMarkerMan( '309947', '552096', '01011110001', '김민수' );"};
        // 9223372036854775807 is the largest signed 64-bit number and is still printed in full.
        // The next row goes one higher and sends no call at all.
        QTest::newRow("count at the 64-bit limit")
            << p1 << "1"
            << "9223372036854775807"
            << "1"
            << QStringList{"setMarkerMan( '309947', '552096', '01011110001', "
                           "'김민수<font color=\"red\">(9223372036854775807)<\\/font>' );"};
        QTest::newRow("count one past the 64-bit limit fails: nothing is sent") << p1 << "1"
                                                                                << "9223372036854775808"
                                                                                << "1" << QStringList{};
        // The count is read even when the marker is only to be removed, so a number too large
        // stops the removal too.
        QTest::newRow("count beyond 64 bits fails even for a removal") << p1 << "0"
                                                                       << "99999999999999999999"
                                                                       << "1" << QStringList{};
        // Rider 106 is added by the test itself, as a rider with a position but no name. Rider 104
        // could not show this, since it has no position.
        QTest::newRow("empty name: the phone is the label")
            << "01011110006"
            << "1"
            << ""
            << "1" << QStringList{"setMarkerMan( '310001', '552201', '01011110006', '01011110006' );"};
        // These handlers need a position before they send anything, in contrast to ZM5505, which
        // removes rider 104's marker without one.
        QTest::newRow("row without coordinates sends nothing, not even a removal") << "01011110004"
                                                                                   << "0"
                                                                                   << ""
                                                                                   << "1" << QStringList{};
        QTest::newRow("unknown phone sends nothing") << "01099999999"
                                                     << "1"
                                                     << ""
                                                     << "1" << QStringList{};
        QTest::newRow("phone compared exactly") << " 01011110001"
                                                << "1"
                                                << ""
                                                << "1" << QStringList{};
    }
    void singleMarker() {
        QFETCH(QString, phone);
        QFETCH(QString, state);
        QFETCH(QString, count);
        QFETCH(QString, view);
        QFETCH(QStringList, statements);
        std::vector<SawonRecord> table = fiveSawons();
        table.push_back(rider("106", "", "01011110006", "1", "310001", "552201"));
        // The three handlers must behave alike, so each runs the same row of data against the same
        // expected statements, on a new station.
        for (const QString handler : {"5501", "5502", "5503"}) {
            Station s;
            s.fields.FSawonView = view;
            s.load(table);
            // The message's own coordinates are not used: the row holds the position.
            if (handler == "5501")
                s.list.Process_ZM5501(phone, state, "1", "1", count);
            else if (handler == "5502")
                s.list.Process_ZM5502(phone, state, "1", "1", count);
            else
                s.list.Process_ZM5503(phone, state, "1", "1", count);
            QCOMPARE(s.page.statements, statements);
        }
    }

    void messageAfterRowUpdate() {
        // ZM5501 as the link runs it: the row first, then the marker at the row's position.
        Station s;
        s.load(fiveSawons());
        // The row must be updated before the marker call: rider 104 starts without a position, and
        // ZM5501 sends nothing for such a row, whatever coordinates its message holds.
        s.list.UpdateSawonRow("", "01011110004", "2", "312000", "554000");
        s.list.Process_ZM5501("01011110004", "2", "312000", "554000", "1");
        // Zero coordinates leave the row's position alone, so the marker that follows still
        // appears at 309947, 552096.
        s.list.UpdateSawonRow("", "01011110001", "1", "0", "0");
        s.list.Process_ZM5501("01011110001", "1", "0", "0", "");
        QCOMPARE(s.page.statements, (QStringList{"setMarkerMan( '312000', '554000', '01011110004', "
                                                 "'01011110004<font color=\"red\">(1)<\\/font>' );",
                                                 "setMarkerMan( '309947', '552096', '01011110001', '김민수' );"}));
    }

    // ZM5504 shows or removes by state and view and needs a position. ZM5505 takes no state and
    // sends a removal in each of these cases.
    void codeMarker_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("view");
        QTest::addColumn<QStringList>("zm5504");
        QTest::addColumn<QStringList>("zm5505");
        QTest::newRow("connected") << "101"
                                   << "1"
                                   << "1" << QStringList{"setMarkerMan( '309947', '552096', '01011110001', '김민수' );"}
                                   << QStringList{"removeMarkerMan( '01011110001', '김민수' );"};
        QTest::newRow("state 2") << "103"
                                 << "2"
                                 << "1" << QStringList{"setMarkerMan( '309960', '552110', '01011110003', '이서연' );"}
                                 << QStringList{"removeMarkerMan( '01011110003', '이서연' );"};
        QTest::newRow("disconnected") << "101"
                                      << "0"
                                      << "1" << QStringList{"removeMarkerMan( '01011110001', '김민수' );"}
                                      << QStringList{"removeMarkerMan( '01011110001', '김민수' );"};
        QTest::newRow("view off") << "101"
                                  << "1"
                                  << "0" << QStringList{"removeMarkerMan( '01011110001', '김민수' );"}
                                  << QStringList{"removeMarkerMan( '01011110001', '김민수' );"};
        // Without a position ZM5504 stays silent, while ZM5505 still sends its removal, with the
        // phone standing in for the empty name.
        QTest::newRow("no coordinates, empty name")
            << "104"
            << "1"
            << "1" << QStringList{} << QStringList{"removeMarkerMan( '01011110004', '01011110004' );"};
        // With no matching row ZM5504 sends nothing, but ZM5505 sends a removal with an empty key
        // and an empty label.
        QTest::newRow("no row") << "999"
                                << "1"
                                << "1" << QStringList{} << QStringList{"removeMarkerMan( '', '' );"};
        QTest::newRow("code compared exactly") << " 101"
                                               << "1"
                                               << "1" << QStringList{} << QStringList{"removeMarkerMan( '', '' );"};
    }
    void codeMarker() {
        QFETCH(QString, code);
        QFETCH(QString, state);
        QFETCH(QString, view);
        QFETCH(QStringList, zm5504);
        QFETCH(QStringList, zm5505);
        Station s;
        s.fields.FSawonView = view;
        s.load(fiveSawons());
        s.list.Process_ZM5504(code, state);
        QCOMPARE(s.page.statements, zm5504);
        // Cleared between the two handlers so that the second comparison sees only the call of
        // ZM5505.
        s.page.statements.clear();
        s.list.Process_ZM5505(code);
        QCOMPARE(s.page.statements, zm5505);
    }

    void rowColours_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QVariant>("colour");
        QTest::newRow("not connected: silver") << "0" << QVariant(QColor(192, 192, 192));
        QTest::newRow("state 1: white") << "1" << QVariant(QColor(Qt::white));
        QTest::newRow("state 2: orange") << "2" << QVariant(QColor(255, 128, 64));
        QTest::newRow("other: the view's own") << "5" << QVariant();
        // The colour is chosen from the cell's exact text, so " 1" is not treated as state 1. An
        // invalid variant leaves the colour to the view.
        QTest::newRow("untrimmed: the view's own") << " 1" << QVariant();
    }
    void rowColours() {
        QFETCH(QString, state);
        QFETCH(QVariant, colour);
        Station s;
        s.load({rider("1", "가", "01000000001", "0")});
        // The state goes in through an update because a load would trim it; only this way does "
        // 1" reach the cell unchanged.
        s.list.UpdateSawonRow("", "01000000001", state, "", "");
        const SawonListModel& m = s.list.model();
        // The whole row has one colour, so each column is checked.
        for (int c = 0; c < m.columnCount(); ++c)
            QCOMPARE(m.data(m.index(0, c), Qt::BackgroundRole), colour);
    }

    // A connected rider's click centres on it by its key; an away rider's centres on its last position
    // unmarked; the connection field says when a rider is away or has no position.
    void clickAndSelection_data() {
        QTest::addColumn<QString>("phone"); // empty: the row number below
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("datetime"); // empty: no details
        QTest::addColumn<QStringList>("clickStatements");
        QTest::newRow("rider with coordinates")
            << "01011110001" << 0 << "2024-03-01 08:00:00"
            << QStringList{"setPointCenter( '309947', '552096', '01011110001', '김민수' );"};
        // An empty key and label centre the map without marking a rider. The position used is the
        // last one the row holds.
        QTest::newRow("away rider: unmarked centre") << "01011110002" << 0 << "2024-03-01 08:00:00 미접속"
                                                     << QStringList{"setPointCenter( '309950', '552100', '', '' );"};
        QTest::newRow("rider without coordinates")
            << "01011110004" << 0 << "2024-03-01 08:00:00 위치 없음" << QStringList{};
        QTest::newRow("header") << "" << -1 << "" << QStringList{};
        // The five riders occupy rows 0 to 4, so 5 is the first number past the end.
        QTest::newRow("past the last row") << "" << 5 << "" << QStringList{};
    }
    void clickAndSelection() {
        QFETCH(QString, phone);
        QFETCH(int, row);
        QFETCH(QString, datetime);
        QFETCH(QStringList, clickStatements);
        Station s;
        s.load(fiveSawons());
        // The row is searched by phone because sorting decides where a rider ends up; the number
        // given in the data serves only the cases without a phone.
        if (!phone.isEmpty())
            row = s.list.model().firstRowWithPhone(phone);
        // Asking for the details must not touch the page; only the click does, and it returns the
        // same details.
        const std::optional<SawonDetails> moved = s.list.detailsAt(row);
        QCOMPARE(s.page.statements, QStringList{});
        const std::optional<SawonDetails> clicked = s.list.clickRow(row);
        QCOMPARE(s.page.statements, clickStatements);
        QCOMPARE(moved.has_value(), !datetime.isEmpty());
        QCOMPARE(clicked, moved);
        if (moved) {
            QCOMPARE(moved->name, s.list.model().cell(row, SawonName));
            QCOMPARE(moved->tel, s.list.model().cell(row, SawonPhone));
            QCOMPARE(moved->datetime, datetime);
        }
    }

    // The notes follow the row: a rider coming back loses "미접속", one getting a position "위치 없음".
    void detailNotesFollowTheRow() {
        Station s;
        s.load(fiveSawons());
        // Rider 102 becomes connected, which also stamps a new time; the check further down
        // therefore looks for the note and not for the whole text.
        s.list.UpdateSawonRow("", "01011110002", "1", "", "");
        // The state is empty here, so rider 104 gains a position and keeps its old connection
        // time.
        s.list.UpdateSawonRow("", "01011110004", "", "311111", "553333");
        s.list.UpdateSawonRow("", "01011110001", "0", "", "");
        // The phone must be listed: detailsAt returns nothing for row -1, and the result is
        // dereferenced without a check.
        const auto when = [&](const char* phone) {
            return s.list.detailsAt(s.list.model().firstRowWithPhone(QString::fromLatin1(phone)))->datetime;
        };
        QVERIFY(!when("01011110002").contains(QString::fromUtf8(kSawonAwayNote)));
        QCOMPARE(when("01011110004"), QStringLiteral("2024-03-01 08:00:00"));
        QVERIFY(when("01011110001").endsWith(QStringLiteral(" 미접속")));
    }

    void viewSwitchReloads() {
        Station s;
        s.load(fiveSawons());
        // The field has to change before the reload, as the reload picks the call by it: "0" gives
        // removeAllMarkerMan, "1" gives setAllMarkerMan. Each switch reads the database once.
        s.list.applyViewSwitch(false);
        QCOMPARE(s.fields.FSawonView, QStringLiteral("0"));
        s.list.applyViewSwitch(true);
        QCOMPARE(s.fields.FSawonView, QStringLiteral("1"));
        QCOMPARE(s.page.statements.size(), 2);
        QVERIFY(s.page.statements[0].startsWith("removeAllMarkerMan( '01011110001|"));
        QVERIFY(s.page.statements[1].startsWith("setAllMarkerMan( '309947|"));
        QCOMPARE(s.db.asked, (QList<qint64>{0, 0}));
    }

    void singleUpdatesMoveRowsWithoutReset() {
        Station s;
        s.load(fiveSawons());
        // A reset would make attached views lose their selection and scroll position, so single
        // updates have to announce a move or a data change instead.
        QSignalSpy reset(&s.list.model(), &QAbstractItemModel::modelReset);
        QSignalSpy layout(&s.list.model(), &QAbstractItemModel::layoutChanged);
        QSignalSpy moved(&s.list.model(), &QAbstractItemModel::rowsMoved);
        QSignalSpy changed(&s.list.model(), &QAbstractItemModel::dataChanged);
        s.list.UpdateSawonRow("", "01011110002", "2", "", ""); // to the top
        // The row is already at the top and its state stays "2", so this update reports changed
        // data but no move: two data changes in all against one move.
        s.list.UpdateSawonRow("", "01011110002", "2", "311111", "553333");
        QCOMPARE(moved.size(), 1);
        QCOMPARE(changed.size(), 2);
        QCOMPARE(reset.size() + layout.size(), 0);
    }

    // Long runs of moves with no row removed in between, each rider's row looked up now and then
    // only: every rider is found on its row.
    void rowsFoundAfterManyMoves() {
        SawonListModel m;
        std::vector<SawonCells> rows;
        for (int i = 0; i < 300; ++i)
            rows.push_back({QString::number(i + 1), QStringLiteral("기사%1").arg(i),
                            QStringLiteral("0102%1").arg(i, 7, 10, QChar(u'0')), i % 2 ? "1" : "2", "1", "1", "",
                            "01"});
        m.replaceAll(rows);
        // A constant seed repeats the same sequence of rows on each run.
        QRandomGenerator rng(5);
        for (int step = 0; step < 3000; ++step) {
            // A state change always moves the row.
            const int row = int(rng.bounded(300u));
            // The change goes in three steps: write the cell, announce the row, then place it.
            // After placeRow the row number may belong to another rider, so it is not used again.
            m.setCell(row, SawonState, m.cell(row, SawonState) == QLatin1String("1") ? "2" : "1");
            m.rowChanged(row);
            m.placeRow(row);
            // The look-ups run on each seventh step only, so several moves pile up before the
            // model has to answer. The phones are unique, so the first row with a phone is that
            // rider's own row.
            if (step % 7 == 0)
                for (int r = 0; r < m.rowCount(); ++r)
                    QCOMPARE(m.firstRowWithPhone(m.cell(r, SawonPhone)), r);
        }
    }

    // The phone asked for last is answered again without a look-up: whatever the list does in
    // between, the next answer is the first row a scan finds.
    void lastPhoneAskedFollowsTheList_data() {
        QTest::addColumn<QString>("change");
        for (const char* change :
             {"another row moves over it", "its row moves", "another row of its phone moves before it",
              "a row before it is removed", "its row is removed", "a row before it takes its phone",
              "its row takes another phone", "a phone without a row gets one", "the list is replaced",
              "a blank row is added and filled"})
            QTest::newRow(change) << QString::fromLatin1(change);
    }
    void lastPhoneAskedFollowsTheList() {
        QFETCH(QString, change);
        // State and agency are the same for all, and the names n0 to n9 sort by their digit, so
        // the six starting rows stand in the order of their index.
        const auto cells = [](int i, const QString& phone) {
            return SawonCells{QString::number(i + 1), QStringLiteral("n%1").arg(i), phone, "1", "1", "1", "", "01"};
        };
        const auto phoneOf = [](int i) { return QStringLiteral("0101000000%1").arg(i); };
        SawonListModel m;
        std::vector<SawonCells> rows;
        for (int i = 0; i < 6; ++i)
            rows.push_back(cells(i, phoneOf(i)));
        m.replaceAll(rows);
        // The plain answer to compare with: the first row from the top whose phone cell is equal,
        // or -1.
        const auto scan = [&m](const QString& phone) {
            for (int r = 0; r < m.rowCount(); ++r)
                if (m.cell(r, SawonPhone) == phone)
                    return r;
            return -1;
        };
        // State "2" sorts ahead of the other rows' "1", which takes the row to the top whatever
        // its name.
        const auto toTop = [&m](int row) {
            m.setCell(row, SawonState, "2");
            m.rowChanged(row);
            m.placeRow(row);
        };
        QString asked = phoneOf(3);
        if (change == "another row of its phone moves before it") {
            // Row 5 is given the phone of row 3 while it stands behind it, so the first answer is
            // still 3. Moving it to the top afterwards has to change the answer to 0.
            m.setRow(5, cells(5, asked));
            m.placeRow(5);
        }
        // Phone 9 belongs to no row, so the first answer is -1; the test then checks that this
        // answer is given up once row 2 takes the phone.
        if (change == "a phone without a row gets one")
            asked = phoneOf(9);
        // This look-up is part of the set-up, not only a check: it makes the phone the last one
        // asked for before the list changes.
        QCOMPARE(m.firstRowWithPhone(asked), scan(asked));

        if (change == "another row moves over it" || change == "another row of its phone moves before it")
            toTop(5);
        else if (change == "its row moves")
            toTop(3);
        else if (change == "a row before it is removed")
            m.deleteRow(1);
        else if (change == "its row is removed")
            m.deleteRow(3);
        else if (change == "a row before it takes its phone")
            m.setRow(0, cells(0, asked));
        else if (change == "its row takes another phone")
            m.setRow(3, cells(3, phoneOf(8)));
        else if (change == "a phone without a row gets one")
            m.setRow(2, cells(2, asked));
        else if (change == "the list is replaced")
            m.replaceAll({cells(7, phoneOf(7)), cells(8, asked)});
        else if (change == "a blank row is added and filled") {
            // The new row is filled with the name n0 and then placed, which puts it ahead of the
            // row that held the phone until now, so the first match is a different row.
            const int row = m.appendBlankRow();
            m.setRow(row, cells(0, asked));
            m.placeRow(row);
        }
        QCOMPARE(m.firstRowWithPhone(asked), scan(asked));
        // Guards against the model and the scan agreeing on -1 by mistake: only the two changes
        // that take the phone out of the list may end without a row.
        QVERIFY(m.firstRowWithPhone(asked) != -1 || change == "its row is removed" ||
                change == "its row takes another phone");
    }

    // Random sequences of every kind of change against the plain scan-and-sort of the same rows.
    void matchesReference_data() {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>("riders");
        // With 12 riders the same rows are hit again and again, which brings up shared phones,
        // removals and re-adding often. The run with 300 riders tests longer distances between
        // rows.
        for (const quint32 seed : {1u, 7u, 2024u})
            QTest::addRow("seed %u, few riders", seed) << seed << 12;
        QTest::addRow("many riders") << 99u << 300;
    }
    void matchesReference() {
        QFETCH(quint32, seed);
        QFETCH(int, riders);
        QRandomGenerator rng(seed);
        const QStringList names{"가", "나", "다", "", "Kim", "김"};
        // " 1" and "" reach the cells only through updates, since a reload or refresh trims; "-1"
        // is left out because it would mean removal.
        const QStringList states{"0", "1", "2", "", " 1", "3"};
        const QStringList agents{"01", "02", "", "10"};
        const QStringList coords{"0", "", "abc", "-3", "309947", "552096", "1.5", "7"};
        // Takes one random entry. When several picks are arguments of one call, the compiler
        // chooses their order, so a seed may give other riders with another compiler; list and
        // reference still receive the same ones.
        const auto pick = [&](const QStringList& from) { return from.at(int(rng.bounded(quint32(from.size())))); };
        // Phones repeat across riders so that "first row in list order" decides.
        const auto phoneOf = [&](int i) {
            // The index wraps at two less than the number of riders: with 12 riders, 0 and 10
            // share the phone 01010000000, and 1 and 11 share the next.
            return QStringLiteral("0101000%1").arg(i % (riders - 2), 4, 10, QChar(u'0'));
        };
        const auto randomSawon = [&](int i) {
            // About one rider in ten gets a four-character phone, so full reads leave it out and a
            // refresh deletes its row.
            const QString phone = rng.bounded(10u) == 0 ? QStringLiteral("0101") : phoneOf(i);
            return rider(QString::number(i + 1), pick(names), phone, pick(states), pick(coords), pick(coords),
                         pick(agents));
        };

        Station s;
        int step = 0;
        // Attached before the first load, it follows the model's signals from then on and fails
        // the test when a move, insertion or removal is announced inconsistently.
        QAbstractItemModelTester tester(&s.list.model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        for (int i = 0; i < riders; ++i)
            s.db.table.push_back(randomSawon(i));
        // Applies the same phone length rule as the full read of the fake database. The agency
        // filter can be left out because the station has level 1.
        const auto listed = [&] {
            std::vector<SawonRecord> out;
            for (const SawonRecord& r : s.db.table)
                if (r.phone.size() > 9)
                    out.push_back(r);
            return out;
        };
        ReferenceList ref;
        s.list.LoadSawonList(QString());
        ref.reload(listed());
        // The same rows made ready on another thread and taken whole: the same list and page call.
        Station prepared;
        // The page statement is compared as well as the rows, so the prepared list must keep the
        // query order for the marker call and not only the sorted rows.
        prepared.list.LoadPreparedList(SawonList::PrepareWholeList(listed()));
        QCOMPARE(prepared.page.statements, s.page.statements);
        QCOMPARE(prepared.list.model().rowCount(), s.list.model().rowCount());
        for (int r = 0; r < s.list.model().rowCount(); ++r)
            for (int c = 0; c < s.list.model().columnCount(); ++c)
                QCOMPARE(prepared.list.model().cell(r, c), s.list.model().cell(r, c));
        QCOMPARE(prepared.list.model().firstRowWithPhone(phoneOf(0)), s.list.model().firstRowWithPhone(phoneOf(0)));

        for (step = 0; step < 3000; ++step) {
            // The clock moves on one second per step, so a time stamped in the wrong step, or not
            // at all, shows up in the row text.
            m_clock->set(kNow.addSecs(step));
            // A few codes and phones past the table's riders match no row.
            const int i = int(rng.bounded(quint32(riders + 2)));
            const QString phone = phoneOf(i);
            const QString code = QString::number(i + 1);
            // Splits the steps into 55 percent updates by phone, 15 removals, 23 refreshes of one
            // rider, 2 full reloads and 5 updates that carry a code and must change nothing.
            const quint32 kind = rng.bounded(100u);
            if (kind < 55) {
                // Picked into variables first, because the list and the reference must be given
                // the same values; picking again in the second call would draw new ones.
                const QString state = pick(states);
                const QString x = pick(coords);
                const QString y = pick(coords);
                s.list.UpdateSawonRow(QString(), phone, state, x, y);
                ref.update(QString(), phone, state, x, y);
            } else if (kind < 70) {
                const bool byCode = rng.bounded(2u) == 0;
                s.list.UpdateSawonRow(byCode ? code : QString(), byCode ? QString() : phone, "-1", "0", "0");
                ref.update(byCode ? code : QString(), byCode ? QString() : phone, "-1", "0", "0");
            } else if (kind < 93) {
                const SawonRecord changed = randomSawon(i);
                auto it = std::find_if(s.db.table.begin(), s.db.table.end(),
                                       [&](const SawonRecord& r) { return r.code == code; });
                // The database gets the change before the refresh reads it. An unknown code is
                // added, so codes past the first riders can appear in the list later on.
                if (it != s.db.table.end())
                    *it = changed;
                else
                    s.db.table.push_back(changed);
                s.list.LoadSawonList(code);
                // The fake table holds one record per code, so the single read returns exactly
                // this record, or a short-phoned one that makes both sides delete the row.
                ref.refresh(code, {changed});
            } else if (kind < 95) {
                s.list.LoadSawonList(QString());
                ref.reload(listed());
            } else {
                // The reference is given other values on purpose of no effect: with a code present
                // and a state other than "-1", neither side may change a row.
                s.list.UpdateSawonRow(code, phone, pick(states), pick(coords), pick(coords));
                ref.update(code, phone, "2", "1", "1");
            }

            QStringList expected;
            for (const SawonCells& c : ref.rows)
                expected.append(QStringList(c.begin(), c.end()).join(u','));
            QStringList actual;
            for (int r = 0; r < s.list.model().rowCount(); ++r)
                actual.append(s.rowText(r));
            // The whole list is compared as text after each step, order included, so the message
            // names the first step at which the two part.
            if (actual != expected)
                QFAIL(qPrintable(QStringLiteral("rows differ after step %1").arg(step)));
            // The numbers of the coordinates, read once, are those of the cells as they are now.
            for (int r = 0; r < s.list.model().rowCount(); ++r) {
                // The model keeps the numbers beside the cells; a changed cell with stale numbers
                // would be caught here.
                const SawonCoordinates& xy = s.list.model().coordinates(r);
                if (xy.x != NumberOrZero(s.list.model().cell(r, SawonX)) ||
                    xy.y != NumberOrZero(s.list.model().cell(r, SawonY)))
                    QFAIL(qPrintable(QStringLiteral("coordinates of row %1 differ after step %2").arg(r).arg(step)));
            }
            const QString probe = phoneOf(int(rng.bounded(quint32(riders))));
            QCOMPARE(s.list.model().firstRowWithPhone(probe), ref.find(2, probe, true));
            // A phone counts as shared when more than one row holds it. The count over the
            // reference rows covers the full list, not only the rows after the first match.
            if (const int row = s.list.model().firstRowWithPhone(probe); row >= 0)
                QCOMPARE(s.list.model().phoneShared(row),
                         std::count_if(ref.rows.begin(), ref.rows.end(),
                                       [&](const SawonCells& c) { return c[SawonPhone] == probe; }) > 1);
            // The code is compared without trimming, unlike the phone above, which matches how a
            // refresh looks for its row.
            QCOMPARE(s.list.model().firstRowWithCode(code), ref.find(0, code, false));
            // Now and then every rider, also those whose rows were passed by many moves unlooked-at.
            if (step % 37 == 0)
                for (int k = 0; k < riders; ++k)
                    QCOMPARE(s.list.model().firstRowWithCode(QString::number(k + 1)),
                             ref.find(0, QString::number(k + 1), false));
        }
    }
};

// The tests need an event-capable application object but no window system, so they run without a
// display. The generated code is included below because the Q_OBJECT class is defined in a source
// file and not in a header.
QTEST_GUILESS_MAIN(TestSawonList)
#include "test_sawonlist.moc"
