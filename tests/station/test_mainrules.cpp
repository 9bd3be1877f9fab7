/*
 * Checks main-window rules without building a window: storing the map centre on close, storing the
 * two view switches, reading update codes, and turning deployment settings into database settings.
 * The database tests open a Tdmf on a temporary folder, write through the function under test and
 * read the row back with ReadMapCenterRow, so what counts is what reached SETUP. The same folder
 * receives Info.log, where a failed statement leaves its trace. The map page is a RecordingMapPage
 * whose load state and centre the test sets.
 */
#include "common/codepage.h"
#include "common/stationfields.h"
#include "map/recordingmappage.h"
#include "settings/deployment.h"
#include "settings/dmu.h"
#include "settings/setupquery.h"
#include "settings/setuprows.h"
#include "station/mainrules.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarnwick;

namespace {

// Gives an empty result both when Info.log is missing and when it has no text, so a test that
// expects no entry passes in either case.
QByteArray logText(const QString& folder) {
    QFile f(folder + QStringLiteral("/Info.log"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestMainRules : public QObject {
    Q_OBJECT
private slots:
    // One blank value keeps both out of the table: with x of two spaces and y 552096, neither
    // column is filled.
    void closeStoresPageCentre_data() {
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<QString>("x");
        QTest::addColumn<QString>("y");
        QTest::addColumn<bool>("stored");
        QTest::newRow("both values") << true << "309947"
                                     << "552096" << true;
        QTest::newRow("values kept untrimmed") << true << " 309947"
                                               << "552096 " << true;
        QTest::newRow("blank x") << true << "  "
                                 << "552096" << false;
        QTest::newRow("empty y") << true << "309947"
                                 << "" << false;
        // Spliced into the statement, the quote would end the literal early. The row read back
        // must equal this text character for character.
        QTest::newRow("quote in value is bound, not spliced") << true << "1'; DROP TABLE SETUP; --"
                                                              << "2" << true;
        QTest::newRow("page not loaded") << false << "309947"
                                         << "552096" << false;
    }
    void closeStoresPageCentre() {
        QFETCH(bool, loaded);
        QFETCH(QString, x);
        QFETCH(QString, y);
        QFETCH(bool, stored);
        QTemporaryDir dir;
        CodePage cp("CP949");
        TStationFields fields;
        Tdmf dm(dir.path(), fields, cp, TdmfSeams{[] { return QStringList{"10.0.0.1"}; }, {}});
        // Recognisable old values, so that a field left alone can be told from one overwritten
        // with a blank.
        fields.FMapX = QStringLiteral("old-x");
        fields.FMapY = QStringLiteral("old-y");
        RecordingMapPage page;
        page.loaded = loaded;
        page.center = {x, y};

        bool done = false;
        QString operation;
        SaveCenterOnClose(
            page, fields,
            [&](const QString& readX, const QString& readY, const QString& op) {
                operation = op;
                return StoreMapCenter(dm, readX, readY, op);
            },
            [&] { done = true; });
        // The closing callback must run in each row, also when the page is not loaded or a value
        // is blank, or the close would never be completed.
        QVERIFY(done);
        // operation is set only inside the store callback, so an empty text shows that the
        // callback was not called at all.
        QCOMPARE(operation, stored ? QStringLiteral("FormCloseQuery:") : QString());

        // The row is there even when nothing was stored; its x and y are then empty.
        const std::optional<MapCenterRow> row = ReadMapCenterRow(dm, QStringLiteral("test:"));
        QVERIFY(row);
        QCOMPARE(row->x, stored ? x : QString());
        QCOMPARE(row->y, stored ? y : QString());
        // The fields take what the page gave, blank or not; an unreadable page changes nothing.
        QCOMPARE(fields.FMapX, loaded ? x : QStringLiteral("old-x"));
        QCOMPARE(fields.FMapY, loaded ? y : QStringLiteral("old-y"));
        // Without a loaded page, not even the question for the centre is sent.
        QCOMPARE(page.statements, loaded ? QStringList{"getPointCenter2();"} : QStringList{});
        QVERIFY(logText(dir.path()).isEmpty());
    }

    // One switch is stored off and the other on, so a mix-up of the two columns would show in the
    // row read back.
    void viewSwitches() {
        QTemporaryDir dir;
        CodePage cp("CP949");
        TStationFields fields;
        Tdmf dm(dir.path(), fields, cp, TdmfSeams{[] { return QStringList{"10.0.0.1"}; }, {}});
        QVERIFY(StoreViewSwitch(dm, ViewSwitch::Sawon, false, QStringLiteral("chk_sawon_viewClick:")));
        QVERIFY(StoreViewSwitch(dm, ViewSwitch::Company, true, QStringLiteral("chk_company_viewClick:")));
        const std::optional<MapCenterRow> row = ReadMapCenterRow(dm, QStringLiteral("test:"));
        QVERIFY(row);
        QCOMPARE(row->sawonView, 0);
        QCOMPARE(row->companyView, 1);
        // A failing statement is logged under its operation name and reported.
        TSetupQuery drop(dm);
        QVERIFY(ExecSetupQuery(drop, QStringLiteral("DROP TABLE SETUP;"), {}, QStringLiteral("test:")));
        QVERIFY(!StoreViewSwitch(dm, ViewSwitch::Sawon, true, QStringLiteral("chk_sawon_viewClick:")));
        QVERIFY(logText(dir.path()).contains("chk_sawon_viewClick: UPDATE SETUP"));
    }

    // After 1, 2 or 4 the sign-in may go ahead. After 5 or 6 another code follows, and 7 announces
    // a restart, so arming there would start a sign-in in the middle of an update.
    void updateStatuses_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("armsSignIn");
        QTest::addColumn<bool>("showsProgress");
        QTest::newRow("no connection") << 1 << true << false;
        QTest::newRow("not available") << 2 << true << false;
        QTest::newRow("no newer version") << 4 << true << false;
        QTest::newRow("newer version found") << 5 << false << true;
        QTest::newRow("installed") << 6 << false << false;
        QTest::newRow("restarting") << 7 << false << false;
    }
    void updateStatuses() {
        QFETCH(int, code);
        QFETCH(bool, armsSignIn);
        QFETCH(bool, showsProgress);
        QCOMPARE(UpdateStatusArmsSignIn(code), armsSignIn);
        QCOMPARE(UpdateStatusShowsProgress(code), showsProgress);
    }

    // What tarnwick.conf says of the database reaches the connection, the read deadline included.
    void databaseSettingsFromDeployment() {
        const DeploymentSettings d = ParseDeploymentSettings(
            "[deployment]\ndb_path=/srv/center.fdb\ndb_user=station\ndb_password=pw\ndb_allow_legacy_auth=1\n"
            "db_allow_plain_wire=1\ndb_read_timeout=25\n",
            "/");
        QCOMPARE(d.problems, QStringList());
        // The values pass through two steps, text to DeploymentSettings and then to
        // CenterDbSettings; one dropped in either step fails a comparison below.
        const centerdb::CenterDbSettings s = CenterDbSettingsFrom(d);
        QCOMPARE(s.databasePath, u"/srv/center.fdb");
        QCOMPARE(s.user, u"station");
        QCOMPARE(s.password, "pw");
        QVERIFY(s.allowLegacyAuth);
        QVERIFY(s.allowPlainWire);
        QCOMPARE(s.readTimeoutSeconds, 25);
    }
};

QTEST_GUILESS_MAIN(TestMainRules)
#include "test_mainrules.moc"
