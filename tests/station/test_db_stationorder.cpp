// The session reads the center database on a thread of its own. Its effects (page statements,
// list rows, riders handled, fields, view calls) must come in the order of a station that waited on
// every read in turn: here that station is built from the same parts, reading synchronously, on the
// same database. Lines that only touch the page (a centre request, a centring, an area) may come
// before the list effects of a read still under way, and must, while the database is silent.
#include "common/codepage.h"
#include "common/stationfields.h"
#include "link/ipportmap.h"
#include "map/recordingmappage.h"
#include "settings/deployment.h"
#include "settings/dmu.h"
#include "station/mainrules.h"
#include "station/stationsession.h"
#include "tests/support/fbtestenv.h"
#include "tests/support/stallproxy.h"
#include "tools/democenter/dbdemo.h"
#include "tools/democenter/demodata.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace tarnwick;
using namespace tarnwick::centerdb;

namespace {

// Both stations sign in as this account, so the agency filter its values lead to is the same on
// either side.
const democenter::DemoAccount& kAccount = democenter::kDemoAccounts[1]; // one agency only

// Logs every view call as one line of text, in call order, so a whole run can be compared with
// Waiting::view as two plain string lists. A missing, extra or swapped call makes the lists
// differ.
struct RecordingView : StationView {
    QStringList calls;
    void showLinkWaiting() override { calls << "showLinkWaiting"; }
    void showLinkConnected() override { calls << "showLinkConnected"; }
    void tickViewSwitches() override { calls << "tickViewSwitches"; }
    void navigateMap(const QString& x, const QString& y) override { calls << "navigateMap " + x + ' ' + y; }
    void armDatabaseRetry() override { calls << "armDatabaseRetry"; }
    void armLinkRetry() override { calls << "armLinkRetry"; }
    void hideServerSetup() override { calls << "hideServerSetup"; }
    void closeWindow() override { calls << "closeWindow"; }
};

// Gives both stations the same sign-in. Only host and port differ: the session gets the stall
// proxy's, the waiting station the database's own. The map point must be set here because the
// first expected view call is built from it.
void signInFields(TStationFields& f, const QString& host, int port) {
    f.FLogin = QStringLiteral("1");
    f.FSmartPhone = QString::fromLatin1(kAccount.smartphone);
    f.FDbIp = host;
    f.FDbPort = port;
    f.FMapX = QStringLiteral("309947");
    f.FMapY = QStringLiteral("552096");
    f.FSawonView = QStringLiteral("1");
    f.FCompanyView = QStringLiteral("1");
}

// The station as it ran with every read on the window's thread: the same lists and link handlers,
// their reads straight from the database.
struct Waiting {
    // The order of these members matters. They are constructed as declared, and the lists, the
    // link and the dispatcher each take members above them.
    TStationFields fields;
    RecordingMapPage page;
    QStringList view;
    QStringList handled;
    CenterDatabase db;
    // The fetch callbacks capture `this` and call db directly, so the rows are there when the
    // callback returns. That makes this station's order the reference.
    SawonList sawon{fields, page, [this](const AgencyFilter& f, qint64 code) { return db.FetchSawonRows(f, code); }};
    CompanyList company{fields, page, [this](const AgencyFilter& f) { return db.FetchCompanyRows(f); }};
    StationLink link{sawon,
                     company,
                     page,
                     fields,
                     [](const QString&, const QString&, const QString&) { return true; },
                     [](const QString&) {}};
    LinkDispatcher dispatcher{link};

    // Runs the whole work start before it returns. The account is read before the agency and the
    // agency before the lists, since the values read first decide which rows the lists fetch.
    Waiting(const FbConnectParams& params, const CenterDbSettings& settings) {
        page.center = {QStringLiteral("309950"), QStringLiteral("552099")};
        link.setSawonHandled([this](const QString& phone) { handled << phone; });
        signInFields(fields, params.host, params.port);
        fields.FAgentSingle = fields.FOtherDelay = fields.FOtherDeny = QStringLiteral("0");
        // This station has no StationView, so the calls due are written by hand at the points
        // where they belong. The first one reads "navigateMap 309947 552096", in the form
        // RecordingView uses.
        view << "navigateMap " + fields.FMapX + ' ' + fields.FMapY;
        db.ConnectCenterDatabase(params.host, params.port, settings);
        db.ReadAccountValues(fields);
        view << "tickViewSwitches";
        db.ReadAgencyValues(fields);
        sawon.LoadSawonList(QString());
        company.LoadCompanyList();
        // The link's start, with no line server set: the panel shows waiting.
        view << "showLinkWaiting";
    }
};

// Flattens a model row by row, so a changed row order shows up as well as a changed cell. With two
// rows of three columns and skipColumn 1, the result is r0c0, r0c2, r1c0, r1c2. A skipColumn of -1
// matches no column and keeps them all.
QStringList cellsOf(const QAbstractItemModel& model, int skipColumn) {
    QStringList out;
    for (int r = 0; r < model.rowCount(); ++r)
        for (int c = 0; c < model.columnCount(); ++c)
            if (c != skipColumn)
                out << model.index(r, c).data().toString();
    return out;
}

// The first three are matched by their start, as their arguments vary; the last takes none and
// must match in full. Any other statement counts as a list effect and is held to the strict order.
bool pageOnly(const QString& statement) {
    return statement.startsWith(QLatin1String("setPolygon(")) ||
           statement.startsWith(QLatin1String("removePolygon(")) ||
           statement.startsWith(QLatin1String("setPointCenter(")) || statement == QLatin1String("getPointCenter2();");
}

// Picks one of the two kinds and keeps its order. Calling it with true and with false splits a log
// completely, so comparing the halves separately leaves only the interleaving of the two kinds
// free.
QStringList only(const QStringList& statements, bool pageOnlyOnes) {
    QStringList out;
    for (const QString& s : statements)
        if (pageOnly(s) == pageOnlyOnes)
            out << s;
    return out;
}

} // namespace

class TestDbStationOrder : public QObject {
    Q_OBJECT
private:
    testing::FbTestDatabase m_db{QStringLiteral("order.fdb")};

private slots:
    void initTestCase() {
        QVERIFY2(m_db.isValid(), qPrintable(m_db.error()));
        FbAttachment a = m_db.attach();
        democenter::createDemoSchema(a);
        democenter::fillDemoData(a, democenter::DemoDbSize::Normal);
    }

    // Each row's lines reach a session (reads on their thread) and the waiting station; with
    // `silent` the database stops answering before the lines and answers again after them.
    void effectsComeInTheWaitingOrder_data() {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("silent");
        // The words in braces are placeholders. The test body fills them in once the lists are
        // loaded, because only then are the riders known.
        const QString move = QStringLiteral("ZM5501|{phone}|2|309120|552130|0");
        QTest::newRow("rider lines, nothing under way")
            << QStringList{move, "ZM5504|{code}|2", "ZM5505|{code2}", "ZM6382|1,2;3,4"} << false;
        QTest::newRow("reload, then riders, an area and a centre request")
            << QStringList{"ZM6307|1", move, "ZM6382|1,2;3,4", "ZM6381", "ZM5504|{code}|1"} << true;
        QTest::newRow("agency flag between two reloads")
            << QStringList{"ZM6307|1", "ZM5502|{phone}|1|309200|552200|0", "ZM6307|0", "ZM6383",
                           "ZM5503|{phone}|2|309300|552300|0"}
            << true;
        QTest::newRow("a rider's row read again, a centring behind it")
            << QStringList{"ZM5504|{code}|1", "ZM5506|309500|552500", move, "ZM5505|{code2}"} << true;
        // The 0 in the second line is literal. firstRow picks only codes above 0, so it can't be
        // the code put in for a placeholder.
        QTest::newRow("state change put behind a reload of the whole list")
            << QStringList{"ZM6307|1", "ZM5504|0|2", "ZM5504|{code}|2", "ZM6381"} << true;
    }
    void effectsComeInTheWaitingOrder() {
        QFETCH(QStringList, lines);
        QFETCH(bool, silent);
        // Stands between the session and the database only. The waiting station connects directly,
        // so stopping the proxy never holds up the reference.
        testing::StallProxy proxy(quint16(m_db.params().port));
        QVERIFY(proxy.isListening());
        DeploymentSettings deployment;
        deployment.dbPath = m_db.params().database;
        deployment.dbUser = m_db.params().user;
        deployment.dbPassword = QString::fromUtf8(m_db.params().password);
        const CenterDbSettings settings = CenterDbSettingsFrom(deployment);

        FbConnectParams direct = m_db.params();
        // Its start reads are finished when this line is done, before the session exists.
        Waiting waiting(direct, settings);

        QTemporaryDir dir;
        CodePage codePage{"CP949"};
        TStationFields fields;
        Tdmf dm{dir.path(), fields, codePage, TdmfSeams{[] { return QStringList{"10.0.0.1"}; }, {}}};
        RecordingMapPage page;
        // Both pages start from the same centre, so a difference between their recorded statements
        // can't come from there.
        page.center = waiting.page.center;
        LineClient link;
        RecordingView view;
        // Declared after the objects handed to it, so it is destroyed before them.
        StationSession session{fields, deployment, page, link, view};
        session.setDataModule(&dm);
        QStringList handled;
        session.stationLink().setSawonHandled([&](const QString& phone) { handled << phone; });
        signInFields(fields, QStringLiteral("127.0.0.1"), proxy.port());

        // The work start, each read in its turn.
        session.startWork();
        // The wait runs the event loop, which lets results from the reading thread arrive. The
        // comparisons below need the session to be idle first.
        QTRY_VERIFY_WITH_TIMEOUT(session.centerDatabase().idle(), 20000);
        QCOMPARE(view.calls, waiting.view);
        QCOMPARE(page.statements, waiting.page.statements);
        QCOMPARE(fields.FLevel, waiting.fields.FLevel);
        QCOMPARE(fields.FAgentNo, waiting.fields.FAgentNo);
        QCOMPARE(fields.FAgentSingle, waiting.fields.FAgentSingle);
        QCOMPARE(fields.FOtherDeny, waiting.fields.FOtherDeny);
        // Guards against a pass on two lists that are equal because they are nearly empty.
        QVERIFY(session.sawonList().model().rowCount() > 10);

        // Lines about riders the list holds.
        const SawonListModel& riders = waiting.sawon.model();
        // Two different riders are needed, so the second search starts one row further on. A
        // search that finds nothing gives -1, and the check stops the test before a cell is read.
        const int row = firstRow(riders, 0);
        const int row2 = firstRow(riders, row + 1);
        QVERIFY(row >= 0 && row2 >= 0);
        // The closing brace is part of each placeholder, so replacing "{code}" leaves "{code2}"
        // alone.
        for (QString& line : lines)
            line.replace("{phone}", riders.cell(row, SawonPhone))
                .replace("{code}", riders.cell(row, SawonCode))
                .replace("{code2}", riders.cell(row2, SawonCode));
        // The start has been compared already. From here the logs hold only what the lines cause.
        page.statements.clear();
        waiting.page.statements.clear();
        view.calls.clear();
        const QStringList before = cellsOf(session.sawonList().model(), SawonDate);

        // Must come after the start's reads and before the first line, so that the first read a
        // line asks for stays open while the others arrive.
        if (silent)
            proxy.setForwarding(false);
        for (const QString& line : lines)
            session.lineIn(line, true);
        if (silent) {
            // The page-only lines are done; the lists wait for the read.
            QTRY_VERIFY(!session.centerDatabase().idle());
            // Gives an effect that comes too early time to show itself; the wait runs the event
            // loop.
            QTest::qWait(200);
            QCOMPARE(cellsOf(session.sawonList().model(), SawonDate), before);
            QVERIFY(only(page.statements, false).isEmpty());
            // Asks only for some page-only statement when such a line was sent. A data row without
            // one of these codes, like the one with ZM5506, is not tested here.
            for (const QString& line : lines)
                if (line.startsWith("ZM6382") || line.startsWith("ZM6383") || line.startsWith("ZM6381"))
                    QVERIFY2(!only(page.statements, true).isEmpty(), qPrintable(line));
            proxy.setForwarding(true);
        }
        // Being idle is not enough: a reload may still be pending with no read under way, so both
        // conditions are awaited.
        QTRY_VERIFY_WITH_TIMEOUT(session.centerDatabase().idle() && !session.stationLink().reloadPending(), 20000);

        // The reference gets the same lines, placeholders already filled in, only after the
        // session has finished.
        for (const QString& line : lines)
            waiting.dispatcher.IPPort_MapDataIn(line, true);
        QTRY_VERIFY(!waiting.link.reloadPending());

        // A setPolygon that overtakes a list effect passes, since each kind is compared by itself.
        // Two list effects that change places fail.
        QCOMPARE(only(page.statements, false), only(waiting.page.statements, false));
        QCOMPARE(only(page.statements, true), only(waiting.page.statements, true));
        QCOMPARE(handled, waiting.handled);
        QCOMPARE(cellsOf(session.sawonList().model(), SawonDate), cellsOf(waiting.sawon.model(), SawonDate));
        QCOMPARE(cellsOf(session.companyList().model(), -1), cellsOf(waiting.company.model(), -1));
        QCOMPARE(fields.FOtherDeny, waiting.fields.FOtherDeny);
        QCOMPARE(fields.FMapX, waiting.fields.FMapX);
        // The log was cleared after the start, so this says that no line may lead to a view call.
        QCOMPARE(view.calls, QStringList());
        session.closeDown();
    }

private:
    // A rider the map shows, from `from` on.
    static int firstRow(const SawonListModel& model, int from) {
        // toLongLong gives 0 for text that is not a number, so a row with a blank code is passed
        // over like one with code 0. With no match, or `from` past the end, the result is -1.
        for (int r = from; r < model.rowCount(); ++r)
            if (model.cell(r, SawonState) != QLatin1String("0") && model.cell(r, SawonCode).toLongLong() > 0)
                return r;
        return -1;
    }
};

QTEST_GUILESS_MAIN(TestDbStationOrder)
#include "test_db_stationorder.moc"
