// What a dispatcher watching the window all day relies on, against the demo database, the demo
// center's line server and its map page: old positions dimmed and fresh again, the search over the
// lists, the lists read whole after the link comes back, the status bar, and following a rider.
#include "app/mainu.h"
#include "app/messagebox.h"
#include "centerdb/fbclient.h"
#include "common/hangulsearch.h"
#include "tests/support/scopedclock.h"
#include "tests/support/signedinwindow.h"

#include <QColor>
#include <QFont>
#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

#include <optional>

using namespace tarnwick;
using namespace tarnwick::testing;
using namespace tarnwick::centerdb;

namespace {

QStringList jsonTexts(const QJsonValue& value) {
    QStringList out;
    for (const QJsonValue& v : value.toArray())
        out.append(v.toString());
    return out;
}

// The phones of the rows a view shows, in its order.
QStringList viewPhones(const QTableView& view) {
    QStringList out;
    for (int r = 0; r < view.model()->rowCount(); ++r)
        out.append(view.model()->index(r, SawonPhone).data().toString());
    return out;
}

// The phones of the list's rows that the query finds, in list order.
QStringList matchingPhones(const SawonListModel& model, const QString& query) {
    const HangulSearch search(query);
    QStringList out;
    for (int r = 0; r < model.rowCount(); ++r)
        if (search.matches(model.cell(r, SawonName), model.cell(r, SawonPhone)))
            out.append(model.cell(r, SawonPhone));
    return out;
}

bool positive(const QString& coordinate) {
    return coordinate.toLongLong() > 0;
}

// A rider as the center database holds it.
struct CenterSawon {
    QString phone;
    QString state;
    QString x;
    QString y;
    bool onMap() const {
        return (state == QLatin1String("1") || state == QLatin1String("2")) && positive(x) && positive(y);
    }
};

// Every rider the demo account (of level 1, all agencies) lists: those with a full phone number.
QList<CenterSawon> centerSawons(const FbConnectParams& db) {
    FbAttachment a = FbAttachment::attach(db);
    FbTransaction tx(a, FbTransaction::Mode::ReadOnly);
    const FbResult result =
        tx.execute("SELECT OF_PDANO, OF_CONNECT, OF_MAPX, OF_MAPY FROM OFFICE_MAN WHERE STRLEN(OF_PDANO) > 9");
    tx.commit();
    QList<CenterSawon> riders;
    for (const FbRow& row : result.rows)
        riders.append({QString::fromLatin1(row.value(0).trimmed()), QString::fromLatin1(row.value(1).trimmed()),
                       QString::fromLatin1(row.value(2).trimmed()), QString::fromLatin1(row.value(3).trimmed())});
    return riders;
}

// The shops the demo account lists that have a position.
int centerShopsWithPosition(const FbConnectParams& db) {
    FbAttachment a = FbAttachment::attach(db);
    FbTransaction tx(a, FbTransaction::Mode::ReadOnly);
    const FbResult result = tx.execute("SELECT CO_MAPX1, CO_MAPY1 FROM COMPANY WHERE CO_NO > -1");
    tx.commit();
    int count = 0;
    for (const FbRow& row : result.rows)
        if (positive(QString::fromLatin1(row.value(0).trimmed())) &&
            positive(QString::fromLatin1(row.value(1).trimmed())))
            ++count;
    return count;
}

QModelIndex viewRowOf(const QTableView& view, const QString& phone) {
    for (int r = 0; r < view.model()->rowCount(); ++r)
        if (view.model()->index(r, SawonPhone).data().toString() == phone)
            return view.model()->index(r, SawonName);
    return {};
}

} // namespace

class TestDbMainWindowWatch : public QObject {
    Q_OBJECT
private:
    DemoCenterRun m_center;

    void updateSawon(const QString& phone, const QString& x) {
        FbAttachment a = FbAttachment::attach(m_center.db);
        FbTransaction tx(a, FbTransaction::Mode::ReadWrite);
        tx.execute("UPDATE OFFICE_MAN SET OF_MAPX = ?, OF_CONNECT = '2' WHERE OF_PDANO = ?",
                   {x.toLatin1(), phone.toLatin1()});
        tx.commit();
    }

private slots:
    void initTestCase() {
        MessageBoxes::useTestAnswers();
        QString error;
        QVERIFY2(m_center.start(&error), qPrintable(error));
    }

    // At noon of the demo day the riders heard of before 11:55 are old: dimmed on the page, greyed
    // in the list with how long ago. A line about one makes it fresh at once; five quiet minutes
    // later the sweep makes it old again.
    void oldPositionsDimmedAndFreshAgain() {
        testing::ScopedClock clock(QDateTime(QDate(2026, 12, 15), QTime(12, 0, 0)));
        SignedInWindow s(m_center);
        Tmainf& w = s.window();
        QVERIFY(s.signIn());
        QVERIFY(s.working());
        QTRY_VERIFY(w.pageExtras().staleMan);
        s.showSawons();
        const SawonListModel& model = w.sawonList().model();
        const int row = connectedSawon(model, [](const QString& date) { return date < "2026-12-15 11:55:00"; });
        const int freshRow = connectedSawon(model, [](const QString& date) { return date > "2026-12-15 11:55:01"; });
        QVERIFY(row >= 0 && freshRow >= 0);
        const QString phone = model.cell(row, SawonPhone);
        const QString freshPhone = model.cell(freshRow, SawonPhone);
        const QString date = model.cell(row, SawonDate);

        QTRY_VERIFY(pageSawon(*w.map_browser1, phone).value(QStringLiteral("stale")).toBool());
        QVERIFY(pageSawon(*w.map_browser1, freshPhone).contains(QStringLiteral("stale")));
        QVERIFY(!pageSawon(*w.map_browser1, freshPhone).value(QStringLiteral("stale")).toBool());
        QStringList expected =
            QStringList(w.staleMarkers().tracker().staleKeys().cbegin(), w.staleMarkers().tracker().staleKeys().cend());
        expected.sort();
        QCOMPARE(jsonTexts(pageState(*w.map_browser1).value(QStringLiteral("staleRiders"))), expected);

        const QAbstractItemModel& shown = *w.grid_sawon->model();
        const QModelIndex cell = viewRowOf(*w.grid_sawon, phone);
        QVERIFY(cell.isValid());
        QCOMPARE(cell.data(Qt::ForegroundRole).value<QColor>(), StaleLook::staleTextColor());
        QVERIFY(cell.data(Qt::FontRole).value<QFont>().italic());
        const QString shownDate = shown.index(cell.row(), SawonDate).data().toString();
        QVERIFY2(shownDate.startsWith(date + u' ') && shownDate.endsWith(QStringLiteral(" 전")), qPrintable(shownDate));
        QCOMPARE(model.cell(row, SawonDate), date);

        const QString x = QString::number(model.cell(row, SawonX).toLongLong() + 100);
        const QString y = model.cell(row, SawonY);
        QCOMPARE(m_center.lines->sendLine(QStringLiteral("ZM5501|%1|2|%2|%3|0").arg(phone, x, y)), 1);
        QTRY_COMPARE(pageSawon(*w.map_browser1, phone).value(QStringLiteral("x")).toString(), x);
        QVERIFY(!pageSawon(*w.map_browser1, phone).value(QStringLiteral("stale")).toBool());
        const QModelIndex freshCell = viewRowOf(*w.grid_sawon, phone);
        QVERIFY(!freshCell.data(Qt::ForegroundRole).isValid());
        QCOMPARE(shown.index(freshCell.row(), SawonDate).data().toString(), QStringLiteral("2026-12-15 12:00:00"));

        clock.advance(301);
        w.staleMarkers().sweep();
        QTRY_VERIFY(pageSawon(*w.map_browser1, phone).value(QStringLiteral("stale")).toBool());
        QCOMPARE(viewRowOf(*w.grid_sawon, phone).data(Qt::ForegroundRole).value<QColor>(), StaleLook::staleTextColor());
    }

    // stale_minutes counts minutes: with 5, a rider heard 1 or 4 minutes ago is neither greyed in the
    // list nor old in the nearest riders' panel; one heard 5 minutes and a second ago is both.
    void oldAfterMinutesNotSeconds() {
        const QDateTime noon(QDate(2026, 12, 15), QTime(12, 0, 0));
        testing::ScopedClock clock(noon);
        QCOMPARE(m_center.deployment.staleMinutes, 5);
        SignedInWindow s(m_center);
        Tmainf& w = s.window();
        QVERIFY(s.signIn());
        QVERIFY(s.working());
        s.showSawons();
        w.btn_companyClick();
        const CompanyListModel& shops = w.companyList().model();
        const int shopRow = firstRowWhere(shops, [&](int r) { return hasPosition(shops, r, kCompanyPosition); });
        QVERIFY(shopRow >= 0);
        const qint64 shopX = shops.cell(shopRow, CompanyX).toLongLong();
        const QString shopY = shops.cell(shopRow, CompanyY);

        struct Heard {
            int secondsAgo;
            bool old;
            QString phone;
        };
        QList<Heard> riders = {{60, false, {}}, {240, false, {}}, {301, true, {}}};
        const SawonListModel& model = w.sawonList().model();
        // Each put a metre further from the shop, so that the three are its nearest.
        for (qsizetype i = 0; i < riders.size(); ++i) {
            const int row = firstRowWhere(model, [&](int r) {
                const QString phone = model.cell(r, SawonPhone);
                return model.cell(r, SawonState) == QLatin1String("1") && !phone.isEmpty() &&
                       std::none_of(riders.cbegin(), riders.cend(), [&](const Heard& h) { return h.phone == phone; });
            });
            QVERIFY(row >= 0);
            Heard& h = riders[i];
            h.phone = model.cell(row, SawonPhone);
            clock.set(noon.addSecs(-h.secondsAgo));
            const QString x = QString::number(shopX + i);
            QCOMPARE(m_center.lines->sendLine(QStringLiteral("ZM5501|%1|1|%2|%3|0").arg(h.phone, x, shopY)), 1);
            QTRY_COMPARE(model.cell(model.firstRowWithPhone(h.phone), SawonX), x);
        }
        clock.set(noon);
        w.staleMarkers().sweep();
        w.grid_company->setFocus();
        w.grid_company->setCurrentIndex(w.grid_company->model()->index(shopRow, CompanyName));
        QTest::keyClick(w.grid_company, Qt::Key_Return);
        QTRY_VERIFY(w.pnl_near->isVisible());

        const QAbstractItemModel& near = *w.lst_near->model();
        for (const Heard& h : riders) {
            const QByteArray what = QByteArray::number(h.secondsAgo) + " s ago";
            const QModelIndex cell = viewRowOf(*w.grid_sawon, h.phone);
            QVERIFY2(cell.isValid(), what);
            QVERIFY2((cell.data(Qt::ForegroundRole).value<QColor>() == StaleLook::staleTextColor()) == h.old, what);
            int entry = -1;
            for (int r = 0; r < near.rowCount(); ++r)
                if (near.index(r, 0).data(NearestSawonsModel::PhoneRole).toString() == h.phone)
                    entry = r;
            QVERIFY2(entry >= 0, what);
            QVERIFY2(near.index(entry, 0).data(NearestSawonsModel::OldRole).toBool() == h.old, what);
        }
    }

    // Enter in a search field that leaves one row picks it as a click would: selected, its details
    // shown, the map centred on it. With more than one row left Enter does nothing.
    void searchEnterPicksTheOneMatch_data() {
        QTest::addColumn<bool>("riders");
        QTest::addColumn<bool>("single");
        QTest::newRow("rider by phone") << true << true;
        QTest::newRow("shop by telephone") << false << true;
        QTest::newRow("several riders") << true << false;
    }
    void searchEnterPicksTheOneMatch() {
        QFETCH(bool, riders);
        QFETCH(bool, single);
        SignedInWindow s(m_center);
        Tmainf& w = s.window();
        QVERIFY(s.signIn());
        QVERIFY(s.working());
        QTest::mouseClick(riders ? w.btn_sawon : w.btn_company, Qt::LeftButton);
        QTableView* view = riders ? w.grid_sawon : w.grid_company;
        QLineEdit* search = riders ? w.edt_sawon_search : w.edt_company_search;
        QCOMPARE(search->placeholderText(), QStringLiteral("검색"));
        const QAbstractItemModel& list =
            riders ? static_cast<const QAbstractItemModel&>(w.sawonList().model()) : w.companyList().model();
        const int telColumn = riders ? int(SawonPhone) : int(CompanyTel);
        const PositionColumns at = riders ? kSawonPosition : kCompanyPosition;
        const int row = firstRowWhere(
            list, [&](int r) { return hasPosition(list, r, at); }, 10);
        QVERIFY(row >= 0);
        const PageCenter before = *readCentre(*w.map_browser1);

        QTest::keyClicks(search, single ? list.index(row, telColumn).data().toString() : QStringLiteral("010"));
        QCOMPARE(view->model()->rowCount() == 1, single);
        QTest::keyClick(search, Qt::Key_Return);
        if (!single) {
            QVERIFY(!view->currentIndex().isValid());
            QCOMPARE(readCentre(*w.map_browser1), before);
            return;
        }
        QCOMPARE(view->currentIndex().row(), 0);
        QCOMPARE(view->model()->index(0, 1).data().toString(), list.index(row, 1).data().toString());
        QCOMPARE((riders ? w.edt_sawon_name : w.edt_company_name)->text(), list.index(row, 1).data().toString());
        const PageCenter picked{list.index(row, at.x).data().toString(), list.index(row, at.y).data().toString()};
        QCOMPARE(readCentre(*w.map_browser1), picked);
    }

    // With a search in the field, lines that change a shown rider and a hidden one leave the view
    // showing exactly the list's matching rows, in the list's order, with their new cells; a click
    // then still picks the right rider.
    void filteredListFollowsTheLines() {
        SignedInWindow s(m_center);
        Tmainf& w = s.window();
        QVERIFY(s.signIn());
        QVERIFY(s.working());
        s.showSawons();
        const SawonListModel& model = w.sawonList().model();
        const QString query = QStringLiteral("ㄱ");
        w.edt_sawon_search->setText(query); // Hangul comes through the input method, not as keys
        QCOMPARE(viewPhones(*w.grid_sawon), matchingPhones(model, query));
        const QStringList shownPhones = matchingPhones(model, query);
        QVERIFY(shownPhones.size() > 3 && shownPhones.size() < model.rowCount() - 3);
        QString hidden;
        for (int r = 0; r < model.rowCount() && hidden.isEmpty(); ++r)
            if (!shownPhones.contains(model.cell(r, SawonPhone)) && !model.cell(r, SawonPhone).isEmpty())
                hidden = model.cell(r, SawonPhone);
        const QString shown = shownPhones.at(shownPhones.size() / 2);

        // State flips move both riders within the list; the shown one also moves on the map.
        const auto flipped = [&](const QString& phone) {
            return model.cell(model.firstRowWithPhone(phone), SawonState) == QLatin1String("2") ? QStringLiteral("1")
                                                                                                : QStringLiteral("2");
        };
        const QString shownState = flipped(shown);
        const QString hiddenState = flipped(hidden);
        m_center.lines->sendLine(QStringLiteral("ZM5501|%1|%2|311111|551111|0").arg(shown, shownState));
        m_center.lines->sendLine(QStringLiteral("ZM5501|%1|%2|312222|552222|0").arg(hidden, hiddenState));
        QTRY_COMPARE(model.cell(model.firstRowWithPhone(hidden), SawonState), hiddenState);
        QCOMPARE(model.cell(model.firstRowWithPhone(shown), SawonState), shownState);

        QCOMPARE(viewPhones(*w.grid_sawon), matchingPhones(model, query));
        const QModelIndex cell = viewRowOf(*w.grid_sawon, shown);
        QVERIFY(cell.isValid());
        QCOMPARE(w.grid_sawon->model()->index(cell.row(), SawonX).data().toString(), QStringLiteral("311111"));
        QVERIFY(!viewRowOf(*w.grid_sawon, hidden).isValid());

        w.grid_sawon->scrollTo(cell);
        QTest::mouseClick(w.grid_sawon->viewport(), Qt::LeftButton, {}, w.grid_sawon->visualRect(cell).center());
        QCOMPARE(w.edt_sawon_tel->text(), shown);
        QCOMPARE(readCentre(*w.map_browser1), (PageCenter{QStringLiteral("311111"), QStringLiteral("551111")}));

        // The field emptied: every rider again.
        w.edt_sawon_search->clear();
        QCOMPARE(w.grid_sawon->model()->rowCount(), model.rowCount());
    }

    // Lines sent while the link is down never arrive; when it comes back both lists are read whole,
    // so a rider changed in the database meanwhile is right in the list and on the page.
    void linkBackReadsTheListsWhole() {
        SignedInWindow s(m_center);
        Tmainf& w = s.window();
        QVERIFY(s.signIn());
        QVERIFY(s.working());
        const SawonListModel& model = w.sawonList().model();
        const int row = connectedSawon(model);
        QVERIFY(row >= 0);
        const QString phone = model.cell(row, SawonPhone);
        const QString x = QString::number(model.cell(row, SawonX).toLongLong() + 333);

        QSignalSpy riders(&w.sawonList().model(), &QAbstractItemModel::modelReset);
        QSignalSpy shops(&w.companyList().model(), &QAbstractItemModel::modelReset);
        w.Timer2.setInterval(60000);
        QSignalSpy lost(w.IPPort_Map, &LineClient::disconnected);
        QCOMPARE(m_center.lines->dropAll(), 1);
        QVERIFY(lost.wait(5000));
        QVERIFY(w.Timer2.isActive());
        updateSawon(phone, x);
        QCOMPARE(m_center.lines->sendLine(QStringLiteral("ZM5501|%1|2|%2|%3|0").arg(phone, x, model.cell(row, SawonY))),
                 0);
        QCOMPARE(riders.size(), 0);

        w.Timer2.setInterval(10);
        w.Timer2.start();
        QTRY_VERIFY(w.IPPort_Map->Connected());
        // The reads after the reconnect are answered from the database thread, riders first.
        QTRY_COMPARE(shops.size(), 1);
        QCOMPARE(riders.size(), 1);
        QCOMPARE(model.cell(model.firstRowWithPhone(phone), SawonX), x);
        QTRY_COMPARE(pageSawon(*w.map_browser1, phone).value(QStringLiteral("x")).toString(), x);
        QCOMPARE(w.stationStatus().texts()[StationStatus::EventPanel], QStringLiteral("재연결: 목록 다시 읽음"));
    }

    // After a burst of lines the six panels tell the link, the counts, the lines and the last one in
    // words, and the account.
    void statusPanelsAfterABurst() {
        SignedInWindow s(m_center);
        Tmainf& w = s.window();
        QVERIFY(s.signIn());
        QVERIFY(s.working());
        QCOMPARE(w.statusPanels.size(), 6);
        const SawonListModel& model = w.sawonList().model();
        const int row = connectedSawon(model);
        QVERIFY(row >= 0);
        const QString phone = model.cell(row, SawonPhone);
        const QString name = model.cell(row, SawonName).isEmpty() ? phone : model.cell(row, SawonName);
        const int lines = 400;
        QByteArray burst;
        for (int i = 0; i < lines; ++i)
            burst +=
                QStringLiteral("ZM5501|%1|%2|%3|552000|0\n").arg(phone).arg(i % 2 ? 1 : 2).arg(310000 + i).toLatin1();
        QCOMPARE(m_center.lines->sendRaw(burst), 1);
        const QString lastX = QString::number(310000 + lines - 1);
        QTRY_COMPARE(model.cell(model.firstRowWithPhone(phone), SawonX), lastX);

        // The counts the panels should tell, from the database and the burst rather than the
        // station's lists: the burst leaves its rider connected ("1") at its last position.
        int listed = 0;
        int sawonsOnMap = 0;
        for (CenterSawon r : centerSawons(m_center.db)) {
            if (r.phone == phone)
                r = {phone, QStringLiteral("1"), lastX, QStringLiteral("552000")};
            ++listed;
            sawonsOnMap += r.onMap() ? 1 : 0;
        }
        QVERIFY(sawonsOnMap > 0 && sawonsOnMap < listed);
        QTRY_COMPARE(w.statusPanels[StationStatus::EventPanel]->text(), name + QStringLiteral(" 대기"));
        QVERIFY2(w.statusPanels[StationStatus::LinkPanel]->text().startsWith(QStringLiteral("연결 ")),
                 qPrintable(w.statusPanels[StationStatus::LinkPanel]->text()));
        QCOMPARE(w.statusPanels[StationStatus::SawonPanel]->text(),
                 QStringLiteral("지도 %1 / 목록 %2").arg(sawonsOnMap).arg(listed));
        QCOMPARE(w.statusPanels[StationStatus::CompanyPanel]->text(),
                 QStringLiteral("업소 %1").arg(centerShopsWithPosition(m_center.db)));
        QVERIFY2(w.statusPanels[StationStatus::LinePanel]->text().endsWith(QStringLiteral(" · %1줄/분").arg(lines)),
                 qPrintable(w.statusPanels[StationStatus::LinePanel]->text()));
        QCOMPARE(w.statusPanels[StationStatus::AccountPanel]->text(), QStringLiteral("demo · 센터 C001"));
    }

    // A double click follows a rider: its next position centres the map, the row and the marker
    // show it. A pan by the operator ends it; later positions leave the map where the pan left it.
    void followEndsWithAPan() {
        SignedInWindow s(m_center);
        Tmainf& w = s.window();
        QVERIFY(s.signIn());
        QVERIFY(s.working());
        QTRY_VERIFY(w.pageExtras().followMan && w.pageExtras().mapMoved);
        s.showSawons();
        const SawonListModel& model = w.sawonList().model();
        const int row = connectedSawon(model);
        const QString phone = model.cell(row, SawonPhone);
        const QString y = model.cell(row, SawonY);
        const QModelIndex cell = viewRowOf(*w.grid_sawon, phone);
        w.grid_sawon->scrollTo(cell);
        // A double click is a click and then the double click.
        const QPoint at = w.grid_sawon->visualRect(cell).center();
        QTest::mouseClick(w.grid_sawon->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(w.grid_sawon->viewport(), Qt::LeftButton, {}, at);
        QVERIFY(w.followMode().follows(phone));
        QTRY_COMPARE(pageState(*w.map_browser1).value(QStringLiteral("follow")).toString(), phone);
        QVERIFY(viewRowOf(*w.grid_sawon, phone).data(Qt::FontRole).value<QFont>().bold());

        const QString x1 = QString::number(model.cell(row, SawonX).toLongLong() + 500);
        m_center.lines->sendLine(QStringLiteral("ZM5501|%1|2|%2|%3|0").arg(phone, x1, y));
        QTRY_COMPARE(readCentre(*w.map_browser1), (PageCenter{x1, y}));
        QVERIFY(w.followMode().follows(phone));

        runInPage(*w.map_browser1, QStringLiteral("__panBy(250, 0)"));
        QTRY_VERIFY(!w.followMode().follows(phone));
        QTRY_COMPARE(pageState(*w.map_browser1).value(QStringLiteral("follow")).toString(), QString());
        const std::optional<PageCenter> panned = readCentre(*w.map_browser1);
        QVERIFY(panned && *panned != (PageCenter{x1, y}));
        QVERIFY(!viewRowOf(*w.grid_sawon, phone).data(Qt::FontRole).isValid());

        const QString x2 = QString::number(x1.toLongLong() + 500);
        m_center.lines->sendLine(QStringLiteral("ZM5501|%1|2|%2|%3|0").arg(phone, x2, y));
        QTRY_COMPARE(pageSawon(*w.map_browser1, phone).value(QStringLiteral("x")).toString(), x2);
        QCOMPARE(readCentre(*w.map_browser1), panned);
    }

    // The center moving the map (ZM5506) while a rider is followed: following ends, the alert and
    // the last-event panel say why, and the rider's next position leaves the map where the center
    // put it. Without a followed rider the panel only names the move.
    void followEndsWithACentreMove() {
        SignedInWindow s(m_center);
        Tmainf& w = s.window();
        QVERIFY(s.signIn());
        QVERIFY(s.working());
        QTRY_VERIFY(w.pageExtras().followMan);
        s.showSawons();
        const SawonListModel& model = w.sawonList().model();
        const int row = connectedSawon(model);
        const QString phone = model.cell(row, SawonPhone);
        const QString name = model.cell(row, SawonName);
        const QString x = model.cell(row, SawonX);
        const QString y = model.cell(row, SawonY);
        w.grid_sawonDblClickCell(row);
        QVERIFY(w.followMode().follows(phone));
        QVERIFY(viewRowOf(*w.grid_sawon, phone).data(Qt::FontRole).value<QFont>().bold());
        QTRY_COMPARE(pageState(*w.map_browser1).value(QStringLiteral("follow")).toString(), phone);

        const PageCenter centre{QString::number(x.toLongLong() - 3000), QString::number(y.toLongLong() + 2000)};
        m_center.lines->sendLine(QStringLiteral("ZM5506|%1|%2").arg(centre.x, centre.y));
        QTRY_VERIFY(!w.followMode().follows(phone));
        const QString words = QStringLiteral("센터 요청: 지도 이동 · %1 따라가기 끝").arg(name);
        QTRY_COMPARE(w.statusPanels[StationStatus::EventPanel]->text(), words);
        QVERIFY2(w.AdvAlert->isVisible() && w.AdvAlert->lastMessageHtml().contains(words),
                 qPrintable(w.AdvAlert->lastMessageHtml()));
        QTRY_COMPARE(pageState(*w.map_browser1).value(QStringLiteral("follow")).toString(), QString());
        QVERIFY(!viewRowOf(*w.grid_sawon, phone).data(Qt::FontRole).value<QFont>().bold());
        QTRY_COMPARE(readCentre(*w.map_browser1), centre);

        const QString x1 = QString::number(x.toLongLong() + 500);
        m_center.lines->sendLine(QStringLiteral("ZM5501|%1|2|%2|%3|0").arg(phone, x1, y));
        QTRY_COMPARE(pageSawon(*w.map_browser1, phone).value(QStringLiteral("x")).toString(), x1);
        QCOMPARE(readCentre(*w.map_browser1), centre);

        const int alerts = int(w.AdvAlert->messages().size());
        m_center.lines->sendLine(QStringLiteral("ZM5506|%1|%2").arg(x, y));
        QTRY_COMPARE(w.statusPanels[StationStatus::EventPanel]->text(), QStringLiteral("센터 요청: 지도 이동"));
        QCOMPARE(int(w.AdvAlert->messages().size()), alerts);
    }
};

QTEST_MAIN(TestDbMainWindowWatch)
#include "test_db_mainwindow_watch.moc"
