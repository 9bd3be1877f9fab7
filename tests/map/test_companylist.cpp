/*
 * Tests of the company list against a fake center database and a page that records the script
 * calls it receives. A test fills the fake table, runs a reload, a click or a view switch, and
 * then compares the list's cells and the recorded statements with literal text. Nearly every test
 * goes through Station, which wires the station fields, the page, the fake database and the list
 * together. The tests share no state, since each builds its own Station.
 */
#include "common/stationfields.h"
#include "map/companylist.h"
#include "map/recordingmappage.h"

#include <QtTest>

#include <stdexcept>

using namespace tarnwick;

namespace {

// Both phone numbers are fixed, so tests can compare them as literals. Coordinates left out are
// empty strings, not zeros, and the agency is "01" unless given.
CompanyRecord shop(const QString& id, const QString& name, const QString& x = {}, const QString& y = {},
                   const QString& agent = QStringLiteral("01")) {
    return {id, name, QStringLiteral("02-555-0100"), QStringLiteral("1"), x, y, QStringLiteral("010-5555-0100"), agent};
}

// The center database as the shop query sees it: shops in name order, a failure on request.
struct FakeShops {
    std::vector<CompanyRecord> table;
    bool fail = false;
    QList<AgencyFilter> asked;

    // Stands in for the shop query. An unrestricted filter returns the whole table; otherwise the
    // agency number must match exactly, blanks included. Table order is kept, and that is what
    // lets tests check that the list does not sort.
    std::vector<CompanyRecord> read(const AgencyFilter& filter) {
        asked.append(filter);
        if (fail)
            throw std::runtime_error("center database unreachable");
        std::vector<CompanyRecord> out;
        for (const CompanyRecord& r : table)
            if (!filter.restricted || r.agent == filter.agentNo)
                out.push_back(r);
        return out;
    }
};

struct Station {
    // The list is built from the other three members, so it has to stay declared after them. Its
    // reader captures this Station, so a Station must not be copied or moved.
    TStationFields fields;
    RecordingMapPage page;
    FakeShops db;
    CompanyList list{fields, page, [this](const AgencyFilter& f) { return db.read(f); }};

    Station() {
        // Level 1 reads the shops of every agency and view "1" draws markers, so a test changes
        // only the field it is about.
        fields.FLevel = 1;
        fields.FCompanyView = QStringLiteral("1");
    }
    // Runs a full reload, then forgets its page calls, so a test sees only what happens
    // afterwards. Tests of the reload's own calls use LoadCompanyList directly.
    void load(std::vector<CompanyRecord> table) {
        db.table = std::move(table);
        list.LoadCompanyList();
        page.statements.clear();
    }
    // An empty list still holds one blank row, so this gives one empty string for it, not an empty
    // list.
    QStringList ids() const {
        QStringList out;
        for (int r = 0; r < list.model().rowCount(); ++r)
            out.append(list.model().cell(r, CompanyId));
        return out;
    }
};

std::vector<CompanyRecord> shopsWithoutCoordinates(int count) {
    std::vector<CompanyRecord> out;
    for (int i = 1; i <= count; ++i)
        out.push_back(shop(QString::number(i), QStringLiteral("업소%1").arg(i)));
    return out;
}

} // namespace

// Qt Test runs each private slot as a test, and runs a slot with a matching _data function once
// per row of that data.
class TestCompanyList : public QObject {
    Q_OBJECT
private slots:
    void reloadMarkers_data() {
        QTest::addColumn<std::vector<CompanyRecord>>("table");
        QTest::addColumn<QString>("view");
        QTest::addColumn<QStringList>("statements");
        QTest::newRow("no shop returned") << std::vector<CompanyRecord>{} << "1" << QStringList{};
        QTest::newRow("six shops without coordinates: too short") << shopsWithoutCoordinates(6) << "1" << QStringList{};
        // Each shop adds at least a bar to the coordinate lists. Six bare shops give "||||||", 6
        // characters, and no call is made; seven give 7 characters and the call goes out. One shop
        // at "12345" also makes only 6.
        QTest::newRow("seven shops without coordinates still call")
            << shopsWithoutCoordinates(7) << "1"
            << QStringList{"setAllMarkerHouse( '|||||||', '|||||||', '1|2|3|4|5|6|7|', "
                           "'업소1|업소2|업소3|업소4|업소5|업소6|업소7|' );"};
        QTest::newRow("one shop with short coordinates")
            << std::vector<CompanyRecord>{shop("9", "가게", "12345", "67890")} << "1" << QStringList{};
        // B2 has no coordinates but keeps an empty slot, "309947||310000|", so that C1's
        // coordinates stay third, in line with its id and name.
        QTest::newRow("every shop in query order")
            << std::vector<CompanyRecord>{shop("A7", "나나분식", "309947", "552096"), shop("B2", "가가치킨"),
                                          shop("C1", "다다피자", "310000", "552200")}
            << "1"
            << QStringList{"setAllMarkerHouse( '309947||310000|', '552096||552200|', 'A7|B2|C1|', "
                           "'나나분식|가가치킨|다다피자|' );"};
        // Removal goes by id alone, so B2 is listed although it has no coordinates, and the short
        // list 'A7|B2|' is still sent.
        QTest::newRow("view off removes every listed shop")
            << std::vector<CompanyRecord>{shop("A7", "나나분식", "309947", "552096"), shop("B2", "가가치킨")} << "0"
            << QStringList{"removeAllMarkerHouse( 'A7|B2|' );"};
        // The page splits the four lists at "|": a bar of a value's own would shift every later item.
        QTest::newRow("bars in an id, a name and coordinates keep the later shops in place")
            << std::vector<CompanyRecord>{shop("A|7", "나나|분식", "3099|47", "|552096"),
                                          shop("C1", "다다피자", "310000", "552200")}
            << "1"
            << QStringList{"setAllMarkerHouse( '309947|310000|', '552096|552200|', 'A7|C1|', '나나분식|다다피자|' );"};
        QTest::newRow("a bar in an id, view off")
            << std::vector<CompanyRecord>{shop("A|7", "나나분식", "309947", "552096"),
                                          shop("B2", "가가치킨", "309948", "552097")}
            << "0" << QStringList{"removeAllMarkerHouse( 'A7|B2|' );"};
    }
    void reloadMarkers() {
        QFETCH(std::vector<CompanyRecord>, table);
        QFETCH(QString, view);
        QFETCH(QStringList, statements);
        Station s;
        s.fields.FCompanyView = view;
        s.db.table = table;
        s.list.LoadCompanyList();
        QCOMPARE(s.page.statements, statements);
        // With no shop returned the model keeps one blank row, hence at least 1.
        QCOMPARE(s.list.model().rowCount(), std::max<int>(1, int(table.size())));
        // The same rows made ready on another thread and taken whole: the same list and page call.
        Station prepared;
        prepared.fields.FCompanyView = view;
        prepared.list.LoadPreparedList(CompanyList::PrepareList(table));
        QCOMPARE(prepared.page.statements, statements);
        QCOMPARE(prepared.list.model().rowCount(), s.list.model().rowCount());
        for (int r = 0; r < s.list.model().rowCount(); ++r)
            for (int c = 0; c < s.list.model().columnCount(); ++c)
                QCOMPARE(prepared.list.model().cell(r, c), s.list.model().cell(r, c));
    }

    void rowsKeepQueryOrderTrimmed() {
        Station s;
        // Blanks and tabs around values are dropped, and an empty agency is shown as "01": the
        // first shop passes "" and its last cell reads "01", while " 02 " becomes "02".
        s.load({shop(" A7 ", " 나나분식\t", "309947 ", " 552096", ""), shop("B2", "가가치킨", "", "", " 02 ")});
        // Query order stands: no re-sort.
        QCOMPARE(s.ids(), (QStringList{"A7", "B2"}));
        QStringList row0;
        for (int c = 0; c < 8; ++c)
            row0.append(s.list.model().cell(0, c));
        QCOMPARE(row0, (QStringList{"A7", "나나분식", "02-555-0100", "1", "309947", "552096", "010-5555-0100", "01"}));
        QCOMPARE(s.list.model().cell(1, CompanyAgent), QStringLiteral("02"));
        QCOMPARE(s.list.model().headerData(6, Qt::Horizontal).toString(), QStringLiteral("핸드폰번호"));
        QCOMPARE(s.list.model().data(s.list.model().index(0, 1), Qt::BackgroundRole), QVariant());

        // An empty result replaces the earlier rows with the single blank one.
        s.load({});
        QCOMPARE(s.ids(), QStringList{""});
    }

    // A shop has one key on the page: a click centres on the id the full list used.
    void barsLeaveTheClickTheSameKey() {
        Station s;
        s.load({shop("A|7 ", "나나|분식", "309947", "552096")});
        QCOMPARE(s.ids(), QStringList{"A7"});
        const std::optional<CompanyDetails> clicked = s.list.clickRow(0);
        // QVERIFY leaves the test when there are no details, so the lines below can dereference
        // them.
        QVERIFY(clicked);
        QCOMPARE(clicked->hint, QStringLiteral("A7"));
        QCOMPARE(s.page.statements, QStringList{"setPointCenter( '309947', '552096', 'A7', '나나분식' );"});
    }

    void agencyFilter_data() {
        QTest::addColumn<qint32>("level");
        QTest::addColumn<QString>("otherDeny");
        QTest::addColumn<QString>("agentSingle");
        QTest::addColumn<QStringList>("ids");
        // The last two rows differ only in FOtherDeny: at level 3, "1" lets other agencies' shops
        // through and "0" keeps the operator to FAgentNo. Level 1 sees all shops even with both
        // fields empty.
        QTest::newRow("level 1: every agency") << 1 << ""
                                               << "" << QStringList{"1", "2"};
        QTest::newRow("other agencies allowed") << 3 << "1"
                                                << "0" << QStringList{"1", "2"};
        QTest::newRow("own agency only") << 3 << "0"
                                         << "0" << QStringList{"2"};
    }
    void agencyFilter() {
        QFETCH(qint32, level);
        QFETCH(QString, otherDeny);
        QFETCH(QString, agentSingle);
        QFETCH(QStringList, ids);
        Station s;
        s.fields.FLevel = level;
        s.fields.FOtherDeny = otherDeny;
        s.fields.FAgentSingle = agentSingle;
        s.fields.FAgentNo = "07";
        // Shop 1 has the default agency "01" and shop 2 the station's own "07", so only shop 2
        // survives a restricted read.
        s.load({shop("1", "가"), shop("2", "나", "", "", "07")});
        QCOMPARE(s.ids(), ids);
    }

    void failingReadKeepsRows() {
        Station s;
        s.load(shopsWithoutCoordinates(3));
        // The failure is switched on after a good load, so there are rows to keep. The reader's
        // exception must not leave LoadCompanyList, or the test would fail.
        s.db.fail = true;
        s.list.LoadCompanyList();
        QCOMPARE(s.ids(), (QStringList{"1", "2", "3"}));
        QCOMPARE(s.page.statements, QStringList{});
    }

    void failingPageKeepsTheReload() {
        Station s;
        s.page.failScripts = true;
        // Eight shops without coordinates are enough to make the reload call the page, as seven
        // already are. The call fails, yet the rows must be in place.
        s.load(shopsWithoutCoordinates(8));
        QCOMPARE(s.list.model().rowCount(), 8);
        s.list.clickRow(0);
    }

    void clickAndSelection_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("hasDetails");
        QTest::addColumn<QStringList>("clickStatements");
        QTest::newRow("shop with coordinates")
            << 0 << true << QStringList{"setPointCenter( '309947', '552096', 'A7', '나나분식' );"};
        // Both coordinates must be usable for the map to move: B2 has "0" and "552096", so the
        // click returns its details but sends nothing.
        QTest::newRow("one coordinate zero") << 1 << true << QStringList{};
        QTest::newRow("no coordinates") << 2 << true << QStringList{};
        QTest::newRow("header") << -1 << false << QStringList{};
        QTest::newRow("past the last row") << 3 << false << QStringList{};
    }
    void clickAndSelection() {
        QFETCH(int, row);
        QFETCH(bool, hasDetails);
        QFETCH(QStringList, clickStatements);
        Station s;
        s.load({shop("A7", "나나분식", "309947", "552096"), shop("B2", "가가치킨", "0", "552096"), shop("C1", "")});
        // Reading a row's details leaves the page untouched; only the click may centre the map.
        // Both must return the same details, or none for a row outside 0 to 2.
        const std::optional<CompanyDetails> moved = s.list.detailsAt(row);
        QCOMPARE(s.page.statements, QStringList{});
        const std::optional<CompanyDetails> clicked = s.list.clickRow(row);
        QCOMPARE(s.page.statements, clickStatements);
        QCOMPARE(moved.has_value(), hasDetails);
        QCOMPARE(clicked, moved);
        if (hasDetails) {
            QCOMPARE(moved->name, s.list.model().cell(row, CompanyName));
            QCOMPARE(moved->hint, s.list.model().cell(row, CompanyId));
            QCOMPARE(moved->tel1, QStringLiteral("02-555-0100"));
            QCOMPARE(moved->tel2, QStringLiteral("010-5555-0100"));
        }
    }

    void viewSwitchReloads() {
        Station s;
        s.load({shop("A7", "나나분식", "309947", "552096")});
        // The switch writes FCompanyView and reloads at once, so each change gives one page call.
        // The single shop's "309947|" is 7 characters, just long enough for its marker to be sent.
        s.list.applyViewSwitch(false);
        QCOMPARE(s.fields.FCompanyView, QStringLiteral("0"));
        s.list.applyViewSwitch(true);
        QCOMPARE(s.fields.FCompanyView, QStringLiteral("1"));
        QCOMPARE(s.page.statements, (QStringList{"removeAllMarkerHouse( 'A7|' );",
                                                 "setAllMarkerHouse( '309947|', '552096|', 'A7|', '나나분식|' );"}));
    }
};

// Supplies a main without a GUI application. The moc include after it is needed because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCompanyList)
#include "test_companylist.moc"
