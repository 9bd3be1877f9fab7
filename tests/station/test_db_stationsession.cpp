// The work after sign-in against a center database (the demo database on the test run's Firebird
// server): the account's own values decide which agency's row gives FAgentSingle, and so which
// riders and shops the lists hold.
#include "common/codepage.h"
#include "common/stationfields.h"
#include "link/ipportmap.h"
#include "map/recordingmappage.h"
#include "settings/deployment.h"
#include "settings/dmu.h"
#include "station/stationsession.h"
#include "tests/support/fbtestenv.h"
#include "tools/democenter/dbdemo.h"

#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarnwick;
using namespace tarnwick::centerdb;

namespace {

// Does nothing on any call, as this test judges only the fields and the lists.
struct QuietView : StationView {
    void showLinkWaiting() override {}
    void showLinkConnected() override {}
    void tickViewSwitches() override {}
    void navigateMap(const QString&, const QString&) override {}
    void armDatabaseRetry() override {}
    void armLinkRetry() override {}
    void hideServerSetup() override {}
    void closeWindow() override {}
};

// An account of agency "03" beside the demo accounts; that agency shares the view.
const QByteArray kAgency03Phone = "01099990003";

// The agencies of the riders the center lists (a phone longer than 9 characters), and their count.
struct Listed {
    QSet<QString> agencies;
    int riders = 0;
};
// Works out the expected riders with its own query on its own attachment, so the session's result
// is not measured against its own reads. An empty agency means no filter.
Listed listedSawons(const FbConnectParams& db, const QByteArray& agency) {
    FbAttachment a = FbAttachment::attach(db);
    FbTransaction tx(a, FbTransaction::Mode::ReadOnly);
    // A null or blank agency counts as '01': TRIM leaves '', NULLIF turns that into null and
    // COALESCE puts '01' in its place. A phone of 10 characters is listed, one of 9 is not.
    QByteArray sql = "SELECT COALESCE(NULLIF(TRIM(OF_AGENT), ''), '01') FROM OFFICE_MAN WHERE STRLEN(OF_PDANO) > 9";
    FbParams params;
    if (!agency.isEmpty()) {
        // Compares the stored column, not the value selected above, so a filter on "01" would not
        // find riders whose agency is blank.
        sql += " AND OF_AGENT = ?";
        params.append(agency);
    }
    const FbResult result = tx.execute(sql, params);
    tx.commit();
    Listed out;
    // The set keeps each agency once, while the rider count below takes every row. Trimming stops
    // padding from making one agency look like two.
    for (const FbRow& row : result.rows)
        out.agencies.insert(QString::fromLatin1(row.value(0).trimmed()));
    out.riders = int(result.rows.size());
    return out;
}

} // namespace

class TestDbStationSession : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dbDir;
    // The test server's parameters with the database path replaced by a file in m_dbDir. The
    // session and listedSawons both connect through it.
    FbConnectParams m_db;

private slots:
    // The server is checked before it is dereferenced. The extra account is committed because the
    // session reads through another connection, which would not see an uncommitted row.
    void initTestCase() {
        QString error;
        const auto server = testing::fbTestServer(&error);
        QVERIFY2(server, qPrintable(error));
        m_db = *server;
        m_db.database = m_dbDir.filePath(QStringLiteral("center.fdb"));
        democenter::createDemoDatabase(m_db, democenter::DemoDbSize::Normal);
        FbAttachment a = FbAttachment::attach(m_db);
        FbTransaction tx(a, FbTransaction::Mode::ReadWrite);
        // This phone has 11 characters, so the account also counts as a listed rider in the row
        // that expects every agency.
        tx.execute("INSERT INTO OFFICE_MAN (OF_CODE, OF_NAME, OF_PDANO, OF_CONNECT, OF_AGENT, OF_PUBLIC) "
                   "VALUES (9003, 'agent03', ?, '0', '03', 0)",
                   {kAgency03Phone});
        tx.commit();
    }

    void agencyFilterFromTheAccount_data() {
        QTest::addColumn<QByteArray>("phone");
        QTest::addColumn<QString>("agentNo");
        QTest::addColumn<QString>("agentSingle");
        QTest::addColumn<QByteArray>("onlyAgency"); // empty: every agency is listed
        // The two rows differ in the agency's flag: "1" must narrow the list to agency 02, "0"
        // must leave it whole.
        QTest::newRow("agency 02 keeps to itself: its riders only") << QByteArray("01099990002") << "02"
                                                                    << "1" << QByteArray("02");
        QTest::newRow("agency 03 shares the view: every agency") << kAgency03Phone << "03"
                                                                 << "0" << QByteArray();
    }
    void agencyFilterFromTheAccount() {
        QFETCH(QByteArray, phone);
        QFETCH(QString, agentNo);
        QFETCH(QString, agentSingle);
        QFETCH(QByteArray, onlyAgency);
        QTemporaryDir dir;
        const CodePage codePage("CP949");
        TStationFields fields;
        Tdmf dm(dir.path(), fields, codePage, TdmfSeams{[] { return QStringList{"10.0.0.1"}; }, {}});
        DeploymentSettings deployment;
        deployment.dbPath = m_db.database;
        deployment.dbUser = m_db.user;
        deployment.dbPassword = QString::fromUtf8(m_db.password);
        RecordingMapPage page;
        LineClient link;
        QuietView view;
        StationSession session(fields, deployment, page, link, view);
        session.setDataModule(&dm);
        // The sign-in fields must be filled before startWork, which finds the account and the
        // database through them.
        fields.FLogin = QStringLiteral("1");
        fields.FSmartPhone = QString::fromLatin1(phone);
        fields.FDbIp = m_db.host;
        fields.FDbPort = m_db.port;

        session.startWork();
        const Listed expected = listedSawons(m_db, onlyAgency);
        // The reads may still be running after startWork, so the row count is polled. It also
        // holds back the field checks below, since the list depends on those fields having been
        // read.
        QTRY_COMPARE(session.sawonList().model().rowCount(), expected.riders);
        QCOMPARE(fields.FLevel, 0);
        QCOMPARE(fields.FAgentNo, agentNo);
        QCOMPARE(fields.FOtherDeny, QStringLiteral("1"));
        QCOMPARE(fields.FAgentSingle, agentSingle);
        QSet<QString> agencies;
        const SawonListModel& model = session.sawonList().model();
        for (int r = 0; r < model.rowCount(); ++r)
            agencies.insert(model.cell(r, SawonAgent));
        // The right number of riders could still be the wrong ones, so the agencies are compared
        // too.
        QCOMPARE(agencies, expected.agencies);
        // Keeps the two cases apart. If the demo data held a single agency, the unfiltered case
        // would look just like the filtered one and prove nothing.
        QVERIFY(onlyAgency.isEmpty() ? agencies.size() > 1 : agencies.size() == 1);
        session.closeDown();
    }
};

QTEST_GUILESS_MAIN(TestDbStationSession)
#include "test_db_stationsession.moc"
