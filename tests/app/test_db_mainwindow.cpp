// The main window with the center database: the demo database on the test run's Firebird server
// (or on a private server of the test's own where the server must stop), the demo center's map page
// and line server.
#include "app/mainu.h"
#include "app/messagebox.h"
#include "settings/setupquery.h"
#include "tests/support/fbtestenv.h"
#include "tests/support/signedinwindow.h"
#include "tests/support/stallproxy.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace tarnwick;
using namespace tarnwick::testing;
using namespace tarnwick::centerdb;

namespace {

const QString kWaiting = QStringLiteral("연결대기");
const QString kConnected = QStringLiteral("연결성공");
int pageSawonCount(MapBrowser& browser) {
    return int(pageState(browser).value(QStringLiteral("riders")).toArray().size());
}

// The value of a script expression in the page, once the statements given so far have run.
QVariant pageValue(MapBrowser& browser, const QString& expression) {
    browser.flushStatements();
    auto answer = std::make_shared<std::optional<QVariant>>();
    browser.page()->runJavaScript(expression, [answer](const QVariant& v) { *answer = v; });
    if (!QTest::qWaitFor([&] { return answer->has_value(); }, 10000))
        return {};
    return **answer;
}

// From now on the page counts its setPointCenter calls in __centreCalls.
bool countCentreCalls(MapBrowser& browser) {
    return pageValue(browser, QStringLiteral("(function () { var f = window.setPointCenter; window.__centreCalls = 0;"
                                             " window.setPointCenter = function () { ++window.__centreCalls;"
                                             " return f.apply(this, arguments); }; return true; })()"))
        .toBool();
}
int centreCalls(MapBrowser& browser) {
    return pageValue(browser, QStringLiteral("window.__centreCalls")).toInt();
}

} // namespace

class TestDbMainWindow : public QObject {
    Q_OBJECT
private:
    DemoCenterRun m_center;

private slots:
    void initTestCase() {
        MessageBoxes::useTestAnswers();
        QString error;
        QVERIFY2(m_center.start(&error), qPrintable(error));
    }

    void init() { MessageBoxes::takeAsked(); }

    // After the sign-in both lists fill and reach the page; the panel turns to its connected look
    // once the link is up too, and back to waiting when the link drops, until the reconnect.
    void listsFillAfterSignIn() {
        SignedInWindow s(m_center);
        Tmainf& w = s.window();
        w.Timer2.setInterval(50);
        QVERIFY(s.signIn());
        QVERIFY(w.centerDatabase().IsConnected());
        QVERIFY(!w.Timer3.isActive());
        QCOMPARE(w.FLevel, 1);
        QVERIFY(w.chk_sawon_view->isChecked() && w.chk_company_view->isChecked());
        QVERIFY(w.sawonList().model().rowCount() > 100);
        QVERIFY(w.companyList().model().rowCount() > 100);
        QTRY_COMPARE(w.pnl_server_connect->caption(), kConnected);
        QCOMPARE(w.pnl_server_connect->background(), QColor(0xFF, 0xFF, 0x00));

        QVERIFY(s.pageLoaded());
        QTRY_VERIFY(pageSawonCount(*w.map_browser1) > 0);
        QTRY_VERIFY(pageState(*w.map_browser1).value(QStringLiteral("shopCount")).toInt() > 100);

        QSignalSpy lost(w.IPPort_Map, &LineClient::disconnected);
        QCOMPARE(m_center.lines->dropAll(), 1);
        QVERIFY(lost.wait(5000));
        QCOMPARE(w.pnl_server_connect->caption(), kWaiting);
        QTRY_COMPARE(w.pnl_server_connect->caption(), kConnected);
        QVERIFY(MessageBoxes::takeAsked().isEmpty());
    }

    // A save in 서버설정 of an address where nothing listens closes the working link: the panel
    // turns to waiting at once and stays so through the failed attempts that follow.
    void saveToADeadServerShowsWaiting() {
        SignedInWindow s(m_center);
        Tmainf& w = s.window();
        w.Timer2.setInterval(50);
        QVERIFY(s.signIn());
        QTRY_COMPARE(w.pnl_server_connect->caption(), kConnected);

        QSignalSpy attempts(w.IPPort_Map, &LineClient::connected);
        w.IPPort_Map->setTimeoutMs(200);
        QTest::mouseClick(w.btn_server_setup, Qt::LeftButton);
        w.edt_server->setText(QStringLiteral("192.0.2.1")); // a documentation address, never reached
        QTest::mouseClick(w.btn_server_setup_save, Qt::LeftButton);
        QCOMPARE(w.pnl_server_connect->caption(), kWaiting);
        QCOMPARE(w.pnl_server_connect->background(), QColor(0xFF, 0x00, 0x00));
        QTRY_VERIFY(attempts.size() >= 3);
        QVERIFY(!w.IPPort_Map->Connected());
        QCOMPARE(w.pnl_server_connect->caption(), kWaiting);
    }

    // A click centres the map on the row; moving the selection with the keys shows the next row's
    // details but leaves the map where it is.
    void clickCentresKeysDoNot_data() {
        QTest::addColumn<QString>("grid");
        QTest::newRow("riders") << "grid_sawon";
        QTest::newRow("shops") << "grid_company";
    }
    void clickCentresKeysDoNot() {
        QFETCH(QString, grid);
        SignedInWindow s(m_center);
        Tmainf& w = s.window();
        QVERIFY(s.signIn());
        QVERIFY(s.pageLoaded());
        const bool riders = grid == QLatin1String("grid_sawon");
        QTest::mouseClick(riders ? w.btn_sawon : w.btn_company, Qt::LeftButton);
        auto* view = w.findChild<QTableView*>(grid);
        QVERIFY(view);
        QTRY_VERIFY(view->isVisible());
        QLineEdit* nameEdit = riders ? w.edt_sawon_name : w.edt_company_name;
        QLineEdit* telEdit = riders ? w.edt_sawon_tel : w.edt_company_tel1;
        const QAbstractItemModel& model = *view->model();
        const PositionColumns at = riders ? kSawonPosition : kCompanyPosition;
        const int row = rowWithMovingNeighbour(model, at, 3);
        QVERIFY(row >= 0);

        const QModelIndex cell = model.index(row, 1);
        view->scrollTo(cell);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(cell).center());
        QCOMPARE(nameEdit->text(), model.index(row, 1).data().toString());
        QCOMPARE(telEdit->text(), model.index(row, 2).data().toString());
        if (!riders)
            QCOMPARE(shownToolTip(w.edt_company_name->toolTip()), model.index(row, 0).data().toString());
        const PageCenter clicked{model.index(row, at.x).data().toString(), model.index(row, at.y).data().toString()};
        QCOMPARE(readCentre(*w.map_browser1), clicked);

        QTest::keyClick(view, Qt::Key_Down);
        QCOMPARE(view->currentIndex().row(), row + 1);
        QCOMPARE(nameEdit->text(), model.index(row + 1, 1).data().toString());
        QCOMPARE(telEdit->text(), model.index(row + 1, 2).data().toString());
        QCOMPARE(readCentre(*w.map_browser1), clicked);
    }

    // The view switch reloads the list only once its state is stored: a failing statement leaves
    // FSawonView and the map as they were.
    void viewSwitchNeedsItsStore_data() {
        QTest::addColumn<bool>("storeFails");
        QTest::newRow("stored") << false;
        QTest::newRow("store fails") << true;
    }
    void viewSwitchNeedsItsStore() {
        QFETCH(bool, storeFails);
        SignedInWindow s(m_center);
        Tmainf& w = s.window();
        QVERIFY(s.signIn());
        QVERIFY(s.pageLoaded());
        QTRY_VERIFY(pageSawonCount(*w.map_browser1) > 0);
        const int shown = pageSawonCount(*w.map_browser1);
        if (storeFails) {
            TSetupQuery drop(s.dataModule());
            drop.run(QStringLiteral("DROP TABLE SETUP;"), {});
        }
        QTest::mouseClick(w.chk_sawon_view, Qt::LeftButton);
        QTRY_VERIFY(w.centerDatabase().idle());
        QVERIFY(!w.chk_sawon_view->isChecked());
        QCOMPARE(w.FSawonView, storeFails ? QStringLiteral("1") : QStringLiteral("0"));
        QCOMPARE(pageSawonCount(*w.map_browser1), storeFails ? shown : 0);
    }

    // A rider's move from the link reaches the list and the marker.
    void linkLineMovesRider() {
        SignedInWindow s(m_center);
        Tmainf& w = s.window();
        QVERIFY(s.signIn());
        QVERIFY(s.pageLoaded());
        QTRY_VERIFY(w.IPPort_Map->Connected());
        const SawonListModel& model = w.sawonList().model();
        const int row = firstRowWhere(model, [&](int r) { return model.cell(r, SawonState) != QLatin1String("0"); });
        QVERIFY(row >= 0);
        const QString phone = model.cell(row, SawonPhone);
        const QString x = QString::number(model.cell(row, SawonX).toLongLong() + 250);
        const QString y = QString::number(model.cell(row, SawonY).toLongLong() - 250);
        QCOMPARE(m_center.lines->sendLine(QStringLiteral("ZM5501|%1|2|%2|%3|0").arg(phone, x, y)), 1);
        QTRY_COMPARE(model.cell(model.firstRowWithPhone(phone), SawonX), x);
        QCOMPARE(model.cell(model.firstRowWithPhone(phone), SawonY), y);
        QCOMPARE(model.cell(model.firstRowWithPhone(phone), SawonState), QStringLiteral("2"));
        const QJsonObject marker = pageSawon(*w.map_browser1, phone);
        QCOMPARE(marker.value(QStringLiteral("x")).toString(), x);
        QCOMPARE(marker.value(QStringLiteral("y")).toString(), y);

        // An area from the link, removed with "구역삭제".
        const QString area = QStringLiteral("309000,552000;310000,552000;310000,553000");
        m_center.lines->sendLine(QStringLiteral("ZM6382|") + area);
        QTRY_COMPARE(pageState(*w.map_browser1).value(QStringLiteral("polygon"))[QStringLiteral("text")].toString(),
                     area);
        QTest::mouseClick(w.btn_removepolygon, Qt::LeftButton);
        QVERIFY(pageState(*w.map_browser1).value(QStringLiteral("polygon")).isNull());
    }

    // Enter on a shop row opens the nearest riders beside the lists and rings them on the map; a
    // rider line that changes the order updates both; Enter on an entry centres the map on it.
    void nearestSawonsToAShop() {
        SignedInWindow s(m_center);
        Tmainf& w = s.window();
        QVERIFY(s.signIn());
        QVERIFY(s.pageLoaded());
        QTRY_VERIFY(w.IPPort_Map->Connected());
        QTRY_VERIFY(w.pageExtras().nearMarks);
        w.btn_companyClick();
        const CompanyListModel& shops = w.companyList().model();
        const int shopRow = firstRowWhere(shops, [&](int r) { return hasPosition(shops, r, kCompanyPosition); });
        QVERIFY(shopRow >= 0);
        const QString shop = shops.cell(shopRow, CompanyId);
        w.grid_company->setFocus();
        w.grid_company->setCurrentIndex(w.grid_company->model()->index(shopRow, CompanyName));
        QVERIFY(!w.pnl_near->isVisible());
        QTest::keyClick(w.grid_company, Qt::Key_Return);
        QTRY_VERIFY(w.pnl_near->isVisible());
        QTRY_VERIFY(w.lst_near->model()->rowCount() > 0);
        QVERIFY(w.lst_near->model()->rowCount() <= 5);
        QTRY_COMPARE(pageState(*w.map_browser1)[QStringLiteral("near")][QStringLiteral("shop")].toString(), shop);
        // The map shows the shop and every rider the panel lists.
        const auto outOfView = [&] {
            QStringList out;
            QList<QPair<QString, QString>> points{{shops.cell(shopRow, CompanyX), shops.cell(shopRow, CompanyY)}};
            for (const NearSawon& r : w.nearestSawons().sawons())
                points.append({r.x, r.y});
            for (const auto& [x, y] : points)
                if (!runInPage(*w.map_browser1, QStringLiteral("__screenOf(%1, %2).inside").arg(x, y)).toBool())
                    out << x + u',' + y;
            return out;
        };
        QTRY_COMPARE(outOfView(), QStringList());

        // A rider put right on the shop becomes the nearest, in the panel and among the rings.
        const SawonListModel& sawons = w.sawonList().model();
        const int far = firstRowWhere(sawons, [&](int r) {
            const QString phone = sawons.cell(r, SawonPhone);
            return sawons.cell(r, SawonState) == QLatin1String("1") && !phone.isEmpty() &&
                   (w.lst_near->model()->rowCount() == 0 ||
                    w.lst_near->model()->index(0, 0).data(NearestSawonsModel::PhoneRole).toString() != phone);
        });
        QVERIFY(far >= 0);
        const QString phone = sawons.cell(far, SawonPhone);
        m_center.lines->sendLine(QStringLiteral("ZM5501|%1|1|%2|%3|0")
                                     .arg(phone, shops.cell(shopRow, CompanyX), shops.cell(shopRow, CompanyY)));
        QTRY_COMPARE(w.lst_near->model()->index(0, 0).data(NearestSawonsModel::PhoneRole).toString(), phone);
        QCOMPARE(w.lst_near->model()->index(0, 0).data(NearestSawonsModel::DistanceRole).toString(),
                 QStringLiteral("0 m"));
        QTRY_VERIFY(pageState(*w.map_browser1)[QStringLiteral("near")][QStringLiteral("riders")].toArray().contains(
            QJsonValue(phone)));

        // Down to the second entry with the keys, Enter: the map goes to that rider.
        w.lst_near->setFocus();
        w.lst_near->setCurrentIndex(w.lst_near->model()->index(0, 0));
        QTest::keyClick(w.lst_near, Qt::Key_Down);
        QCOMPARE(w.lst_near->currentIndex().row(), 1);
        const QString second = w.lst_near->currentIndex().data(NearestSawonsModel::PhoneRole).toString();
        const int secondRow = sawons.firstRowWithPhone(second);
        QTest::keyClick(w.lst_near, Qt::Key_Return);
        QTRY_COMPARE(qint64(pageState(*w.map_browser1)[QStringLiteral("center")][QStringLiteral("x")].toDouble()),
                     sawons.cell(secondRow, SawonX).toLongLong());
        QTRY_COMPARE(outOfView(), QStringList());

        QTest::mouseClick(w.btn_near_close, Qt::LeftButton);
        QVERIFY(!w.pnl_near->isVisible());
        QTRY_COMPARE(pageState(*w.map_browser1)[QStringLiteral("near")][QStringLiteral("shop")].toString(), QString());
    }

    // Enter on a shop row opens its nearest riders and leaves the map where it is; a double-click
    // on a shop centres the map on it once and opens the panel.
    void shopKeysNeverMoveTheMap() {
        SignedInWindow s(m_center);
        Tmainf& w = s.window();
        QVERIFY(s.signIn());
        QVERIFY(s.pageLoaded());
        w.btn_companyClick();
        QTRY_VERIFY(w.grid_company->isVisible());
        const QAbstractItemModel& model = *w.grid_company->model();
        const std::optional<PageCenter> before = readCentre(*w.map_browser1);
        QVERIFY(before);
        const int row = firstRowWhere(model, [&](int r) {
            return hasPosition(model, r, kCompanyPosition) && model.index(r, CompanyX).data().toString() != before->x;
        });
        QVERIFY(row >= 0);
        QVERIFY(countCentreCalls(*w.map_browser1));

        w.grid_company->setFocus();
        w.grid_company->setCurrentIndex(model.index(row, CompanyName));
        QTest::keyClick(w.grid_company, Qt::Key_Return);
        QTRY_VERIFY(w.pnl_near->isVisible());
        QCOMPARE(w.edt_company_name->text(), model.index(row, CompanyName).data().toString());
        QCOMPARE(centreCalls(*w.map_browser1), 0);
        QCOMPARE(readCentre(*w.map_browser1), before);

        QTest::mouseClick(w.btn_near_close, Qt::LeftButton);
        QVERIFY(!w.pnl_near->isVisible());
        const QModelIndex cell = model.index(row, CompanyName);
        w.grid_company->scrollTo(cell);
        // A double click is a click and then the double click.
        const QPoint at = w.grid_company->visualRect(cell).center();
        QTest::mouseClick(w.grid_company->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(w.grid_company->viewport(), Qt::LeftButton, {}, at);
        QTRY_VERIFY(w.pnl_near->isVisible());
        QCOMPARE(centreCalls(*w.map_browser1), 1);
        const PageCenter shop{model.index(row, CompanyX).data().toString(),
                              model.index(row, CompanyY).data().toString()};
        QCOMPARE(readCentre(*w.map_browser1), shop);
    }

    // A page that lost statements while away gets both lists whole again.
    void pageWithoutItsPictureGetsBothLists() {
        SignedInWindow s(m_center);
        Tmainf& w = s.window();
        QVERIFY(s.signIn());
        QSignalSpy riders(&w.sawonList().model(), &QAbstractItemModel::modelReset);
        QSignalSpy shops(&w.companyList().model(), &QAbstractItemModel::modelReset);
        emit w.map_browser1->needsFullPicture();
        QTRY_VERIFY(w.centerDatabase().idle());
        QCOMPARE(riders.size(), 1);
        QCOMPARE(shops.size(), 1);
    }

    // Database down at the sign-in: the retry connects once the server is back, the panel turns
    // to its connected look and, with the link up, both lists fill. A server that then restarts
    // under the signed-in station shows as waiting, and the retry brings the connection and the
    // lists back, with what changed meanwhile.
    void databaseComesAndGoes() {
        testing::FbPrivateServer server;
        QVERIFY2(server.isValid(), qPrintable(server.error()));
        const FbConnectParams db = server.params(QStringLiteral("center.fdb"));
        democenter::createDemoDatabase(db, democenter::DemoDbSize::Normal);
        QVERIFY2(server.stop(), qPrintable(server.error()));

        SignedInWindow s(m_center, db, m_center.deploymentFor(db));
        Tmainf& w = s.window();
        w.Timer3.setInterval(100);
        QVERIFY(s.signIn());
        QVERIFY(!w.centerDatabase().IsConnected());
        QVERIFY(w.Timer3.isActive());
        QTRY_VERIFY(w.IPPort_Map->Connected());
        QCOMPARE(w.pnl_server_connect->caption(), kWaiting);
        QCOMPARE(w.sawonList().model().rowCount(), 1);

        QVERIFY2(server.start(db.port), qPrintable(server.error()));
        QTRY_VERIFY_WITH_TIMEOUT(w.centerDatabase().IsConnected(), 20000);
        QCOMPARE(w.pnl_server_connect->caption(), kConnected);
        QTRY_VERIFY(w.centerDatabase().idle());
        QVERIFY(w.sawonList().model().rowCount() > 100);
        QVERIFY(w.companyList().model().rowCount() > 100);
        QVERIFY(!w.Timer3.isActive());

        // The server restarts; the next read finds the connection gone.
        QVERIFY2(server.stop(), qPrintable(server.error()));
        w.Timer3.setInterval(60000);
        const int riders = w.sawonList().model().rowCount();
        QTest::mouseClick(w.btn_sawon, Qt::LeftButton);
        QTRY_VERIFY(w.pnl_sawon->isVisible());
        QCOMPARE(w.sawonList().model().rowCount(), riders);
        QVERIFY(!w.centerDatabase().IsConnected());
        QCOMPARE(w.pnl_server_connect->caption(), kWaiting);
        QVERIFY(w.Timer3.isActive());

        QVERIFY2(server.start(db.port), qPrintable(server.error()));
        const QString newPhone = QStringLiteral("01055550123");
        {
            FbAttachment a = FbAttachment::attach(db);
            FbTransaction tx(a, FbTransaction::Mode::ReadWrite);
            tx.execute("INSERT INTO OFFICE_MAN (OF_CODE, OF_NAME, OF_PDANO, OF_CONNECT, OF_MAPX, OF_MAPY, OF_AGENT) "
                       "VALUES (777001, 'ZZ', '01055550123', '1', '309947', '552096', '01')");
            tx.commit();
        }
        w.Timer3.setInterval(10);
        QTRY_VERIFY_WITH_TIMEOUT(w.centerDatabase().IsConnected(), 20000);
        QCOMPARE(w.pnl_server_connect->caption(), kConnected);
        QTRY_VERIFY(w.centerDatabase().idle());
        QVERIFY(w.sawonList().model().firstRowWithPhone(newPhone) >= 0);
        QCOMPARE(w.sawonList().model().rowCount(), riders + 1);
    }

    // A database host that goes silent under the signed-in station: the read gives up at its
    // deadline as a lost connection, the panel shows waiting with the lists kept, and once the
    // host answers again the retry brings the connection and both lists back.
    void databaseGoesSilent() {
        testing::StallProxy proxy(quint16(m_center.db.port));
        QVERIFY(proxy.isListening());
        FbConnectParams db = m_center.db;
        db.port = proxy.port();
        DeploymentSettings d = m_center.deploymentFor(db);
        d.dbReadTimeoutSeconds = 2;
        SignedInWindow s(m_center, db, d);
        Tmainf& w = s.window();
        QVERIFY(s.signIn());
        QVERIFY(w.centerDatabase().IsConnected());
        QTRY_COMPARE(w.pnl_server_connect->caption(), kConnected);
        const int riders = w.sawonList().model().rowCount();
        const int shops = w.companyList().model().rowCount();
        QVERIFY(riders > 100 && shops > 100);

        proxy.setForwarding(false);
        proxy.resumeAfter(60000); // should the deadline fail, the read succeeds late and the case fails
        w.Timer3.setInterval(60000);
        QTest::mouseClick(w.btn_sawon, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(w.pnl_sawon->isVisible(), 10000);
        QVERIFY(!w.centerDatabase().IsConnected());
        QCOMPARE(w.pnl_server_connect->caption(), kWaiting);
        QVERIFY(w.Timer3.isActive());
        QCOMPARE(w.sawonList().model().rowCount(), riders);

        proxy.setForwarding(true);
        w.Timer3.setInterval(10);
        w.Timer3.start();
        QTRY_VERIFY_WITH_TIMEOUT(w.centerDatabase().IsConnected(), 20000);
        QCOMPARE(w.pnl_server_connect->caption(), kConnected);
        QTRY_VERIFY(w.centerDatabase().idle());
        QCOMPARE(w.sawonList().model().rowCount(), riders);
        QCOMPARE(w.companyList().model().rowCount(), shops);
        QVERIFY(!w.Timer3.isActive());
    }
};

QTEST_MAIN(TestDbMainWindow)
#include "test_db_mainwindow.moc"
