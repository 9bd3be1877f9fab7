/*
 * Drives link lines through a LinkDispatcher into a StationLink and compares what comes out:
 * scripts given to the map page, queries put to the center, replies sent and the stored map
 * centre. A Station joins real lists and a settings table to a fake center and a recording page,
 * so one send() call exercises the whole chain. List reloads can stay pending after a line and
 * centre reads may be held back, so tests let these finish before comparing end states. The
 * coalescing tests run the same lines through two stations, one by one and in bulk, and require
 * the same result.
 */
#include "common/codepage.h"
#include "common/func.h"
#include "common/stationfields.h"
#include "link/linkmessages.h"
#include "map/companylist.h"
#include "map/recordingmappage.h"
#include "map/sawonlist.h"
#include "settings/dmu.h"
#include "settings/setupquery.h"
#include "settings/setuprows.h"
#include "station/mainrules.h"
#include "station/stationlink.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <stdexcept>

using namespace tarnwick;

namespace {

// The center database as the list queries see it: riders and shops in name order.
struct FakeCenter {
    // The last value is the agency the filter compares: 01 owns riders 101 and 102 and shop S1,
    // while 201 and S2 belong to 02 and show up only in an unrestricted read. Rider 102 has state
    // 0, the fourth value, and so gets no marker.
    std::vector<SawonRecord> riders{
        {"101", "김철수", "01011112222", "1", "309947", "552096", "2024-03-01 08:00:00", "01"},
        {"102", "박영희", "01033334444", "0", "309950", "552100", "2024-03-01 08:00:00", "01"},
        {"201", "이민수", "01055556666", "2", "310000", "552200", "2024-03-01 08:00:00", "02"},
    };
    std::vector<CompanyRecord> shops{
        {"S1", "가게하나", "02-555-0100", "1", "309900", "552000", "010-5555-0100", "01"},
        {"S2", "가게둘", "02-555-0200", "1", "309800", "551900", "010-5555-0200", "02"},
    };
    QStringList asked; // "sawon:<code>:<agency or *>", "company:<agency or *>"

    static QString agency(const AgencyFilter& f) { return f.restricted ? f.agentNo : QStringLiteral("*"); }
    std::vector<SawonRecord> readSawons(const AgencyFilter& f, qint64 code) {
        asked.append(QStringLiteral("sawon:%1:%2").arg(code).arg(agency(f)));
        std::vector<SawonRecord> out;
        // A rider must pass both tests. A code of 0 or below lifts the second one, so sawon:0:01
        // yields 101 and 102, while sawon:201:* yields 201 alone.
        for (const SawonRecord& r : riders)
            if ((!f.restricted || r.agent == f.agentNo) && (code <= 0 || ToInt64(r.code) == code))
                out.push_back(r);
        return out;
    }
    std::vector<CompanyRecord> readShops(const AgencyFilter& f) {
        asked.append(QStringLiteral("company:%1").arg(agency(f)));
        std::vector<CompanyRecord> out;
        for (const CompanyRecord& r : shops)
            if (!f.restricted || r.agent == f.agentNo)
                out.push_back(r);
        return out;
    }
};

// A signed-in station of agency "01" with both lists loaded, its settings table in memory, a
// recording page and a link whose sent lines are kept.
struct Station {
    // Members are built from top to bottom and destroyed in reverse, so the order matters: the
    // table needs the directory and fields, the lists need the page and db, and the link needs all
    // of these. Lambdas below capture this, so a Station must stay where it was built and not be
    // copied or moved.
    QTemporaryDir dir;
    CodePage codePage{"CP949"};
    TStationFields fields;
    Tdmf dm{dir.path(), fields, codePage, TdmfSeams{[] { return QStringList{"10.0.0.1"}; }, {}}};
    RecordingMapPage page;
    FakeCenter db;
    SawonList sawon{fields, page, [this](const AgencyFilter& f, qint64 code) { return db.readSawons(f, code); }};
    CompanyList company{fields, page, [this](const AgencyFilter& f) { return db.readShops(f); }};
    QStringList sent;
    bool linkUp = true;
    int stores = 0;
    StationLink link{sawon,
                     company,
                     page,
                     fields,
                     [this](const QString& x, const QString& y, const QString& op) {
                         ++stores;
                         return StoreMapCenter(dm, x, y, op);
                     },
                     [this](const QString& line) {
                         if (!linkUp)
                             throw std::runtime_error("link down");
                         sent.append(line);
                     }};
    LinkDispatcher dispatcher{link};

    // Agency 01 with FOtherDeny at 0 sees its own riders and shops; setting the flag to 1 lifts
    // the restriction on both queries. The values old-x and old-y occur in no line and on no page
    // here, so a write to the map fields shows.
    Station() {
        fields.FLevel = 0;
        fields.FAgentNo = QStringLiteral("01");
        fields.FAgentSingle = QStringLiteral("0");
        fields.FOtherDeny = QStringLiteral("0");
        fields.FSawonView = QStringLiteral("1");
        fields.FCompanyView = QStringLiteral("1");
        fields.FMapX = QStringLiteral("old-x");
        fields.FMapY = QStringLiteral("old-y");
        sawon.LoadSawonList(QString());
        company.LoadCompanyList();
        page.statements.clear();
        db.asked.clear();
    }
    // A rider the center adds, listed at once.
    void addSawon(const SawonRecord& rider) {
        db.riders.push_back(rider);
        sawon.LoadSawonList(QString());
        page.statements.clear();
        db.asked.clear();
    }
    // Does not run the event loop, so a reload the lines ask for may still be pending on return.
    // Wait for reloadPending() to turn false, or call flushReloads(), before looking at the lists.
    void send(const QStringList& lines) {
        for (const QString& line : lines)
            dispatcher.IPPort_MapDataIn(line, true);
    }
    QStringList sawonCodes() const {
        QStringList out;
        for (int r = 0; r < sawon.model().rowCount(); ++r)
            out.append(sawon.model().cell(r, SawonCode));
        return out;
    }
    QStringList shopIds() const {
        QStringList out;
        for (int r = 0; r < company.model().rowCount(); ++r)
            out.append(company.model().cell(r, CompanyId));
        return out;
    }
    // Reads the row back from the table, not from the fields. A row with blank values gives two
    // empty strings, which differs from the single entry for a missing row.
    QStringList storedCentre() {
        const std::optional<MapCenterRow> row = ReadMapCenterRow(dm, QStringLiteral("test:"));
        return row ? QStringList{row->x, row->y} : QStringList{"no row"};
    }
    // Every cell of both lists, row by row, but the time a rider line stamps.
    QStringList cells() const {
        QStringList out;
        for (int r = 0; r < sawon.model().rowCount(); ++r)
            for (int c = 0; c < int(SawonCells().size()); ++c)
                if (c != SawonDate)
                    out.append(sawon.model().cell(r, c));
        for (int r = 0; r < company.model().rowCount(); ++r)
            for (int c = 0; c < int(CompanyCells().size()); ++c)
                out.append(company.model().cell(r, c));
        return out;
    }
    QByteArray log() const {
        QFile f(dir.filePath(QStringLiteral("Info.log")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

// The statements with each run of whole-list reloads cut to its last rider and last shop reload.
QStringList collapseReloads(const QStringList& statements) {
    QStringList out;
    // These hold the latest reload of each kind in the current run. Rider list A, shop list B,
    // rider list C and then removePolygon() become C, B, removePolygon().
    QString man, house;
    // Puts out at most one rider and one shop reload, riders first, and empties both holders so
    // that the next run starts with nothing.
    const auto endRun = [&] {
        if (!man.isEmpty())
            out.append(std::exchange(man, {}));
        if (!house.isEmpty())
            out.append(std::exchange(house, {}));
    };
    for (const QString& st : statements) {
        if (st.startsWith(QLatin1String("setAllMarkerMan(")))
            man = st;
        else if (st.startsWith(QLatin1String("setAllMarkerHouse(")))
            house = st;
        else {
            endRun();
            out.append(st);
        }
    }
    // Without this last call a run at the end of the statements would be lost.
    endRun();
    return out;
}

} // namespace

class TestStationLink : public QObject {
    Q_OBJECT
private slots:
    // Rider and filter lines reach the lists in the dispatcher's order, and the lists reach the page.
    void listLines_data() {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("statements");
        QTest::addColumn<QStringList>("riders");
        QTest::addColumn<QStringList>("shops");
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<QString>("otherDeny");

        // The marker is removed by phone and name, which the line lacks, so they must be taken
        // from the list row before it is deleted.
        QTest::newRow("ZM5505 known code: marker from the standing row, then the row goes")
            << QStringList{"ZM5505|101"} << QStringList{"removeMarkerMan( '01011112222', '김철수' );"}
            << QStringList{"102"} << QStringList{"S1"} << QStringList{} << "0";
        QTest::newRow("ZM5505 unknown code: empty removal, list unchanged")
            << QStringList{"ZM5505|999"} << QStringList{"removeMarkerMan( '', '' );"} << QStringList{"101", "102"}
            << QStringList{"S1"} << QStringList{} << "0";
        // The line names the rider by phone. The name in the marker comes from the list row, and
        // the updated rider 102 now stands ahead of 101.
        QTest::newRow("ZM5501 moves a rider's marker to the updated row")
            << QStringList{"ZM5501|01033334444|2|309960|552110|0"}
            << QStringList{"setMarkerMan( '309960', '552110', '01033334444', '박영희' );"} << QStringList{"102", "101"}
            << QStringList{"S1"} << QStringList{} << "0";
        // All three riders are listed, but the marker lists carry two: 102 has state 0 and is left
        // out. A bar follows each value, and the entries at the same position in the four lists
        // belong together.
        QTest::newRow("ZM6307 stores the flag, then reloads riders and shops with it")
            << QStringList{"ZM6307|1"}
            << QStringList{"setAllMarkerMan( '309947|310000|', '552096|552200|', '01011112222|01055556666|', "
                           "'김철수|이민수|' );",
                           "setAllMarkerHouse( '309900|309800|', '552000|551900|', 'S1|S2|', '가게하나|가게둘|' );"}
            << QStringList{"101", "102", "201"} << QStringList{"S1", "S2"} << QStringList{"sawon:0:*", "company:*"}
            << "1";
        // The second line arrives before the first one's reload has run, so just one read of each
        // list follows, made with the final flag 0.
        QTest::newRow("ZM6307 back to the own agency: the two reloads are one")
            << QStringList{"ZM6307|1", "ZM6307|0"}
            << QStringList{"setAllMarkerMan( '309947|', '552096|', '01011112222|', '김철수|' );",
                           "setAllMarkerHouse( '309900|', '552000|', 'S1|', '가게하나|' );"}
            << QStringList{"101", "102"} << QStringList{"S1"} << QStringList{"sawon:0:01", "company:01"} << "0";
    }
    void listLines() {
        QFETCH(QStringList, lines);
        QFETCH(QStringList, statements);
        QFETCH(QStringList, riders);
        QFETCH(QStringList, shops);
        QFETCH(QStringList, asked);
        QFETCH(QString, otherDeny);
        Station s;
        s.send(lines);
        QTRY_VERIFY(!s.link.reloadPending());
        QCOMPARE(s.page.statements, statements);
        QCOMPARE(s.sawonCodes(), riders);
        QCOMPARE(s.shopIds(), shops);
        QCOMPARE(s.db.asked, asked);
        QCOMPARE(s.fields.FOtherDeny, otherDeny);
        QVERIFY(s.sent.isEmpty());
    }

    // The centre, reply and polygon lines against what the page holds.
    void centreLines_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<QString>("pageX");
        QTest::addColumn<QString>("pageY");
        QTest::addColumn<QStringList>("statements");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QString>("mapX");
        QTest::addColumn<QString>("mapY");
        QTest::addColumn<QStringList>("stored");

        const QStringList read{"getPointCenter2();"};
        const QStringList untouched{"", ""};
        // The page answers 309950 and 552099 although the line asked for 309947 and 552096, so the
        // row proves that fields and table take the centre read back, not the one received.
        QTest::newRow("ZM5506 centres, reads back and stores")
            << "ZM5506|309947|552096" << true << "309950"
            << "552099" << QStringList{"setPointCenter( '309947', '552096', '' );", "getPointCenter2();"}
            << QStringList{} << "309950"
            << "552099" << QStringList{"309950", "552099"};
        QTest::newRow("ZM5506 invalid coordinates: no move, centre still read and stored")
            << "ZM5506|0|abc" << true << "309950"
            << "552099" << read << QStringList{} << "309950"
            << "552099" << QStringList{"309950", "552099"};
        QTest::newRow("ZM5506 one negative coordinate: no move") << "ZM5506|309947|-5" << true << "309950"
                                                                 << "552099" << read << QStringList{} << "309950"
                                                                 << "552099" << QStringList{"309950", "552099"};
        QTest::newRow("ZM5506 untrimmed centre kept and stored as read")
            << "ZM5506|0|0" << true << " 309950"
            << "552099 " << read << QStringList{} << " 309950"
            << "552099 " << QStringList{" 309950", "552099 "};
        // One blank coordinate is enough to skip the store, while the fields still take both
        // values as read, blank included.
        QTest::newRow("ZM5506 blank page centre: fields take it, nothing stored")
            << "ZM5506|0|0" << true << " "
            << "552099" << read << QStringList{} << " "
            << "552099" << untouched;
        // The move is still tried on an unloaded page, but no read is recorded and nothing is
        // written, so the previous centre survives in the fields and the table.
        QTest::newRow("ZM5506 page not readable: fields and row untouched")
            << "ZM5506|309947|552096" << false << "309950"
            << "552099" << QStringList{"setPointCenter( '309947', '552096', '' );"} << QStringList{} << "old-x"
            << "old-y" << untouched;
        QTest::newRow("ZM6381 answered with the centre as read, untrimmed")
            << "ZM6381" << true << " 309950"
            << "552099" << read << QStringList{"ZM6381| 309950|552099\n"} << "old-x"
            << "old-y" << untouched;
        // The tab counts as blank, and one blank half turns both halves into 0, so the usable
        // 309950 is not sent.
        QTest::newRow("ZM6381 blank centre answered 0|0") << "ZM6381" << true << "309950"
                                                          << "\t" << read << QStringList{"ZM6381|0|0\n"} << "old-x"
                                                          << "old-y" << untouched;
        QTest::newRow("ZM6381 page not readable: no answer") << "ZM6381" << false << "309950"
                                                             << "552099" << QStringList{} << QStringList{} << "old-x"
                                                             << "old-y" << untouched;
        // Everything after the first bar is one value, so the bar in a|b does not split it; the
        // quotes are escaped because the script puts the text in single quotes.
        QTest::newRow("ZM6382 polygon as received, quotes escaped")
            << "ZM6382|309947,552096;309990,552120 'a|b'" << true << ""
            << "" << QStringList{"setPolygon( '309947,552096;309990,552120 \\'a|b\\'' );"} << QStringList{} << "old-x"
            << "old-y" << untouched;
        QTest::newRow("ZM6383 removes the polygon") << "ZM6383" << true << ""
                                                    << "" << QStringList{"removePolygon();"} << QStringList{} << "old-x"
                                                    << "old-y" << untouched;
    }
    void centreLines() {
        QFETCH(QString, line);
        QFETCH(bool, loaded);
        QFETCH(QString, pageX);
        QFETCH(QString, pageY);
        QFETCH(QStringList, statements);
        QFETCH(QStringList, sent);
        QFETCH(QString, mapX);
        QFETCH(QString, mapY);
        QFETCH(QStringList, stored);
        Station s;
        s.page.loaded = loaded;
        s.page.center = {pageX, pageY};
        int moved = 0;
        s.link.setCentreMoved([&moved] { ++moved; });
        s.send({line, "ZM5505|101"});
        // Told exactly when the line moved the map.
        QCOMPARE(moved, statements.value(0).startsWith(QLatin1String("setPointCenter(")) ? 1 : 0);
        // The line after it always runs: the handler released the dispatcher on every path.
        QCOMPARE(s.page.statements, statements + QStringList{"removeMarkerMan( '01011112222', '김철수' );"});
        QCOMPARE(s.sent, sent);
        QCOMPARE(s.fields.FMapX, mapX);
        QCOMPARE(s.fields.FMapY, mapY);
        QCOMPARE(s.storedCentre(), stored);
        QVERIFY(s.log().isEmpty());
        QVERIFY(!s.dispatcher.waitingForHandler());
    }

    // While the page has not answered a centre read, later lines wait and then run in order.
    void linesWaitForTheCentreRead_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<bool>("pageAnswers");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QString>("mapX");

        QTest::newRow("ZM6381 answered") << "ZM6381" << true << QStringList{"ZM6381|309950|552099\n"} << "old-x";
        QTest::newRow("ZM6381 read fails") << "ZM6381" << false << QStringList{} << "old-x";
        // The coordinates 0|0 are invalid and move nothing, so all four cases give the page the
        // same statements and differ just in the reply and the fields.
        QTest::newRow("ZM5506 answered") << "ZM5506|0|0" << true << QStringList{} << "309950";
        QTest::newRow("ZM5506 read fails") << "ZM5506|0|0" << false << QStringList{} << "old-x";
    }
    void linesWaitForTheCentreRead() {
        QFETCH(QString, first);
        QFETCH(bool, pageAnswers);
        QFETCH(QStringList, sent);
        QFETCH(QString, mapX);
        Station s;
        s.page.deferReads = true;
        s.page.center = {QStringLiteral("309950"), QStringLiteral("552099")};
        s.send({first, "ZM5501|01011112222|2|309960|552110|3", "ZM6383"});

        // One line is being handled and two are queued: rider 101 keeps state 1, though the queued
        // line carries 2, and the polygon removal has not run.
        QCOMPARE(s.page.statements, QStringList{"getPointCenter2();"});
        QCOMPARE(s.dispatcher.queuedLines(), 2);
        QCOMPARE(s.sawon.model().cell(0, SawonState), QStringLiteral("1"));
        QVERIFY(s.sent.isEmpty());

        // Calling with no argument answers with the page's centre; std::nullopt reports a failed
        // read, which must release the queue just the same.
        if (pageAnswers)
            s.page.completeRead();
        else
            s.page.completeRead(std::nullopt);

        QCOMPARE(s.sent, sent);
        QCOMPARE(s.fields.FMapX, mapX);
        // The final 3 of the rider line shows up as a red (3) after the name, and the slash of the
        // closing tag is escaped inside the script.
        QCOMPARE(
            s.page.statements,
            (QStringList{"getPointCenter2();",
                         "setMarkerMan( '309960', '552110', '01011112222', '김철수<font color=\"red\">(3)<\\/font>' );",
                         "removePolygon();"}));
        QCOMPARE(s.dispatcher.queuedLines(), 0);
        QVERIFY(!s.dispatcher.waitingForHandler());
    }

    // A run of reload lines costs one read of each list; every other line finds the lists as if each
    // reload had run in its place.
    void reloadRunsCoalesced_data() {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<bool>("codeZero"); // a listed, shown rider whose code is 0

        QStringList flood;
        for (int i = 0; i < 300; ++i)
            flood << QStringLiteral("ZM6307|%1").arg(i % 2 == 0 ? 1 : 0);
        QTest::newRow("300 ZM6307, the last flag wins") << flood << QStringList{"sawon:0:01", "company:01"} << false;
        // The codes 0, -3 and the unreadable abc each mean the whole list here, and without a
        // state they may join the ZM6307 lines in one run.
        QTest::newRow("ZM5504 whole-list codes without a state: one run")
            << QStringList{"ZM5504|0", "ZM5504|-3", "ZM6307|1", "ZM5504|abc", "ZM6307|0"}
            << QStringList{"sawon:0:01", "company:01"} << true;
        // A line with a state must change the rider after its own reload and before the next one,
        // so the run ends there. Lines one and two share sawon:0:01, three and four share the
        // unrestricted pair, and the fifth reads the riders again.
        QTest::newRow("ZM5504 with whole-list codes among them: each state change ends its run")
            << QStringList{"ZM5504|0", "ZM5504|-3|1", "ZM6307|1", "ZM5504|abc|2", "ZM5504|0|0"}
            << QStringList{"sawon:0:01", "sawon:0:*", "company:*", "sawon:0:*"} << false;
        QTest::newRow("rider of code 0 hidden, then ZM6307 shows it again")
            << QStringList{"ZM5504|0|0", "ZM6307|1"} << QStringList{"sawon:0:01", "sawon:0:*", "company:*"} << true;
        // The flag stays 0, but the reload cannot be skipped: it brings back the state the center
        // holds, 1, over the 0 set by the line.
        QTest::newRow("rider of code 0 hidden, then ZM6307 with the same flag shows it again")
            << QStringList{"ZM5504|0|0", "ZM6307|0"} << QStringList{"sawon:0:01", "sawon:0:01", "company:01"} << true;
        QTest::newRow("rider of code 0 hidden after a ZM6307: after both reloads")
            << QStringList{"ZM6307|1", "ZM5504|0|0"} << QStringList{"sawon:0:*", "company:*"} << true;
        QTest::newRow("rider of code 0 hidden, then shown")
            << QStringList{"ZM5504|0|0", "ZM5504|0|2", "ZM5504|0", "ZM5505|0"}
            << QStringList{"sawon:0:01", "sawon:0:01", "sawon:0:01"} << true;
        // The rider belongs to agency 02 and is listed only once the reload with flag 1 has run,
        // so that reload must come before the line is handled. The final ZM6307 then starts a new
        // run.
        QTest::newRow("a rider line after a reload sees the reloaded list")
            << QStringList{"ZM6307|1", "ZM6307|1", "ZM5501|01055556666|1|310010|552210|0", "ZM6307|0"}
            << QStringList{"sawon:0:*", "company:*", "sawon:0:01", "company:01"} << false;
        // A code above 0 reads that one rider and cannot stand in for a whole-list reload. No
        // company read follows the last line, because ZM5504 reloads riders only.
        QTest::newRow("one rider's refresh after a reload")
            << QStringList{"ZM6307|1", "ZM5504|201|2", "ZM5504|0"}
            << QStringList{"sawon:0:*", "company:*", "sawon:201:*", "sawon:0:*"} << false;
        QTest::newRow("a centre request after reloads reads the reloaded page")
            << QStringList{"ZM6307|1", "ZM5504|0", "ZM6381", "ZM5505|201", "ZM6307|0"}
            << QStringList{"sawon:0:*", "company:*", "sawon:0:01", "company:01"} << false;
    }
    void reloadRunsCoalesced() {
        QFETCH(QStringList, lines);
        QFETCH(QStringList, asked);
        QFETCH(bool, codeZero);
        const SawonRecord zero{"0", "강하늘", "01077778888", "1", "309960", "552110", "2024-03-01 08:00:00", "01"};
        Station each;
        if (codeZero)
            each.addSawon(zero);
        each.page.center = {QStringLiteral("309950"), QStringLiteral("552099")};
        // This station is the reference: flushing after each line makes every reload happen in its
        // place, with none merged.
        for (const QString& line : lines) {
            each.send({line});
            each.link.flushReloads();
        }
        Station s;
        if (codeZero)
            s.addSawon(zero);
        s.page.center = each.page.center;
        s.send(lines);
        QTRY_VERIFY(!s.link.reloadPending());

        QCOMPARE(s.db.asked, asked);
        QCOMPARE(s.cells(), each.cells());
        QCOMPARE(s.fields.FOtherDeny, each.fields.FOtherDeny);
        QCOMPARE(s.sent, each.sent);
        // A reload run early, to keep a state change in its place, is one more of a run of reloads.
        QCOMPARE(collapseReloads(s.page.statements), collapseReloads(each.page.statements));
    }

    // The centring lines waiting behind a centring line share its move, its reading back and its
    // store, and leave the map, the fields, the stored centre and the replies as handling them one by
    // one does; any other line ends the run and finds the centre of the lines before it.
    void centringRunsCoalesced_data() {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("moves");
        QTest::addColumn<int>("reads");
        QTest::addColumn<int>("stores");

        const QString a = QStringLiteral("ZM5506|309001|552001");
        const QString b = QStringLiteral("ZM5506|309002|552002");
        const QString c = QStringLiteral("ZM5506|309003|552003");
        const QString d = QStringLiteral("ZM5506|309004|552004");
        const QString rider = QStringLiteral("ZM5501|01011112222|2|309960|552110|0");
        // A ZM6381 first holds the lines behind it while the page is read, so that they wait together.
        QTest::newRow("three waiting: one move to the last, one reading, one store")
            << QStringList{"ZM6381", a, b, c} << 1 << 2 << 1;
        // ZM5506|-1|5 is negative and ZM5506|7 lacks its second coordinate, so the move goes to b,
        // the last valid line, even though others follow it.
        QTest::newRow("invalid coordinates among them: the last valid one moves")
            << QStringList{"ZM6381", a, "ZM5506|0|abc", b, "ZM5506|-1|5", "ZM5506|7"} << 1 << 2 << 1;
        QTest::newRow("only invalid coordinates: no move, one reading")
            << QStringList{"ZM6381", "ZM5506|0|0", "ZM5506|abc|1"} << 0 << 2 << 1;
        // One read each for the first ZM6381, for a and b together, for the second ZM6381 and for
        // c makes four. Each of the two runs moves and stores once.
        QTest::newRow("a ZM6381 between: answered with the centre of the lines before it")
            << QStringList{"ZM6381", a, b, "ZM6381", c} << 2 << 4 << 2;
        QTest::newRow("a rider line between: it finds the centre of the lines before it")
            << QStringList{"ZM6381", a, b, rider, c, d} << 2 << 3 << 2;
        // With nothing ahead of it, a moves and starts a read at once. The other three gather
        // behind it and share a move to c and a second read; just that last result is stored.
        QTest::newRow("lines coming while the first one reads: one more move and reading")
            << QStringList{a, b, "ZM5506|0|0", c} << 2 << 2 << 1;
    }
    void centringRunsCoalesced() {
        QFETCH(QStringList, lines);
        QFETCH(int, moves);
        QFETCH(int, reads);
        QFETCH(int, stores);
        // Notes the fields and the stored centre at the moment a rider line is handled, since the
        // end state alone would not show whether the run before it had finished. The callback
        // holds references, so the list has to outlive the station.
        const auto watch = [](Station& st, QStringList& seen) {
            st.page.followsCentre = true;
            st.page.center = {QStringLiteral("309950"), QStringLiteral("552099")};
            st.link.setSawonHandled([&st, &seen](const QString&) {
                seen.append(st.fields.FMapX + u',' + st.fields.FMapY + u' ' + st.storedCentre().join(u','));
            });
        };
        QStringList eachSaw;
        Station each;
        watch(each, eachSaw);
        // Reads are not deferred here, so each line is done with before the next arrives and
        // nothing can be merged.
        for (const QString& line : lines)
            each.send({line});
        QStringList saw;
        Station s;
        watch(s, saw);
        s.page.deferReads = true;
        s.send(lines);
        // Finishing one read can release lines that start another, so the loop looks again each
        // time. The limit of 20 keeps a repeating read from hanging the test; the longest case
        // needs four.
        for (int i = 0; i < 20 && !s.page.pendingReads.isEmpty(); ++i)
            s.page.completeRead();

        QVERIFY(!s.dispatcher.waitingForHandler());
        QCOMPARE(s.page.center, each.page.center);
        QCOMPARE(s.fields.FMapX, each.fields.FMapX);
        QCOMPARE(s.fields.FMapY, each.fields.FMapY);
        QCOMPARE(s.storedCentre(), each.storedCentre());
        QCOMPARE(s.sent, each.sent);
        QCOMPARE(saw, eachSaw);
        QCOMPARE(s.cells(), each.cells());
        const auto count = [&s](const char* start) {
            return int(std::count_if(s.page.statements.cbegin(), s.page.statements.cend(),
                                     [start](const QString& st) { return st.startsWith(QLatin1String(start)); }));
        };
        QCOMPARE(count("setPointCenter("), moves);
        QCOMPARE(count("getPointCenter2("), reads);
        QCOMPARE(s.stores, stores);
    }

    // Centre requests that wait behind a read are answered by it, one reply each, in order.
    void waitingCentreRequestsShareOneRead() {
        Station s;
        s.page.deferReads = true;
        s.page.center = {QStringLiteral("309950"), QStringLiteral("552099")};
        // The first three requests wait on one read. ZM6383 ends that group, so the last request
        // must read again after the polygon has gone.
        s.send({"ZM6381", "ZM6381", "ZM6381", "ZM6383", "ZM6381"});
        s.page.completeRead();
        // Changing the centre between the two reads proves that the last reply comes from a new
        // read: 1 and 2, not the earlier values.
        s.page.center = {QStringLiteral("1"), QStringLiteral("2")};
        s.page.completeRead();
        QCOMPARE(s.sent, (QStringList{"ZM6381|309950|552099\n", "ZM6381|309950|552099\n", "ZM6381|309950|552099\n",
                                      "ZM6381|1|2\n"}));
        QCOMPARE(s.page.statements, (QStringList{"getPointCenter2();", "removePolygon();", "getPointCenter2();"}));
        QVERIFY(!s.dispatcher.waitingForHandler());
    }

    // A failed store or send ends its own step only; each swallowed failure leaves its trace line.
    void failuresEndOnlyTheirStep() {
        Station s;
        // Without its table the store of the centre fails, while the page still works.
        TSetupQuery drop(s.dm);
        drop.run(QStringLiteral("DROP TABLE SETUP;"), {});
        s.page.center = {QStringLiteral("309950"), QStringLiteral("552099")};
        s.linkUp = false;
        QTest::ignoreMessage(QtWarningMsg, "StationLink::Process_ZM6381: link down");
        s.send({"ZM5506|309947|552096", "ZM6381", "ZM6383"});

        // The fields took the centre although the store failed, so the station goes on with the
        // new centre.
        QCOMPARE(s.fields.FMapX, QStringLiteral("309950"));
        QCOMPARE(s.fields.FMapY, QStringLiteral("552099"));
        QVERIFY2(s.log().contains("Process_ZM5506: UPDATE SETUP SET  VAL1='309950', VAL2='552099'"), s.log());
        QVERIFY(s.sent.isEmpty());
        QCOMPARE(s.page.statements, (QStringList{"setPointCenter( '309947', '552096', '' );", "getPointCenter2();",
                                                 "getPointCenter2();", "removePolygon();"}));

        // A page whose scripts fail stops nothing either.
        s.page.failScripts = true;
        s.page.statements.clear();
        // Four warnings for five statements: the centre read after the failed move adds none. The
        // second Process_ZM6383 comes from the button click below, which goes through the same
        // handler.
        for (const char* handler : {"Process_ZM6382", "Process_ZM6383", "Process_ZM5506", "Process_ZM6383"})
            QTest::ignoreMessage(
                QtWarningMsg,
                qPrintable(
                    QStringLiteral("StationLink::%1: recorded map page script failure").arg(QLatin1String(handler))));
        s.send({"ZM6382|1,2", "ZM6383", "ZM5506|309947|552096"});
        s.link.btn_removepolygonClick();
        QCOMPARE(s.page.statements,
                 (QStringList{"setPolygon( '1,2' );", "removePolygon();", "setPointCenter( '309947', '552096', '' );",
                              "getPointCenter2();", "removePolygon();"}));
        QVERIFY(!s.dispatcher.waitingForHandler());
    }
};

QTEST_GUILESS_MAIN(TestStationLink)
#include "test_stationlink.moc"
