// The nearest riders and the trails on the real demo page: the page offers the functions, the rings
// and lines the station's calls draw, and a page without the functions gets no call.
#include "map/nearestsawons.h"
#include "map/nearmarks.h"
#include "map/sawonlistmodel.h"
#include "mapview/mapbrowser.h"
#include "tests/support/demowebhost.h"
#include "tests/support/pageprobe.h"
#include "tests/support/scopedclock.h"
#include "tools/democenter/webhost.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QWebEnginePage>
#include <QtTest>

#include <memory>

#include <optional>

using namespace tarnwick;
using namespace tarnwick::testing;

namespace {

const QDateTime kNow(QDate(2026, 12, 15), QTime(18, 0, 0));

// Pads i to four digits, so rider 7 gets 01010000007.
QString phone(int i) {
    return QStringLiteral("0101000%1").arg(i, 4, 10, QChar(u'0'));
}

// Flattens a JSON array to text, turning numbers into strings. QString::number keeps six
// significant digits of a double, so 310180 stays 310180 while 1000000 would become 1e+06.
QStringList strings(const QJsonValue& v) {
    QStringList out;
    for (const QJsonValue& s : v.toArray())
        out << (s.isString() ? s.toString() : QString::number(s.toDouble()));
    return out;
}

PageExtras extrasOf(MapBrowser& b) {
    b.flushStatements();
    return PageExtrasFrom(evalInPage(b.page(), QString::fromLatin1(kPageExtrasQuery)));
}

} // namespace

class TestPageNearMarks : public QObject {
    Q_OBJECT
    std::unique_ptr<democenter::WebHost> m_web;
    std::unique_ptr<MapBrowser> m_browser;
    SawonListModel m_model;
    std::optional<testing::ScopedClock> m_clock;

    // Rider i's line: the list row moves, the page's marker with it, then the station hears of it.
    void move(NearMarks& marks, int i, int dx) {
        const int row = m_model.firstRowWithPhone(phone(i));
        const QString x = QString::number(310000 + dx);
        m_model.setCell(row, SawonX, x);
        m_model.rowChanged(row);
        m_model.placeRow(row);
        RunPageFunction(*m_browser, QStringLiteral("setMarkerMan"), {x, QStringLiteral("550000"), phone(i), phone(i)});
        marks.sawonUpdated(phone(i));
        // Each line in a turn of its own.
        QCoreApplication::processEvents();
    }

private slots:
    void initTestCase() {
        m_web = std::make_unique<tarnwick::testing::DemoWebHost>();
        m_clock.emplace(kNow);
    }
    void cleanupTestCase() {
        m_clock.reset();
        m_web.reset();
    }
    void init() {
        m_clock->set(kNow);
        std::vector<SawonCells> rows;
        for (int i = 1; i <= 7; ++i)
            rows.push_back({QString::number(i), phone(i), phone(i), QStringLiteral("1"),
                            QString::number(310000 + 100 * i), QStringLiteral("550000"),
                            kNow.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), QStringLiteral("01")});
        m_model.replaceAll(rows);
        m_browser = std::make_unique<MapBrowser>(m_web->webHostUrl().toString(),
                                                 QList<QSslCertificate>{m_web->caCertificate()});
        m_browser->resize(900, 700);
        m_browser->show();
        QVERIFY(loadAndWait(*m_browser, QStringLiteral("310000"), QStringLiteral("550000")));
    }
    void cleanup() { m_browser.reset(); }

    // What the station learns from the page about the two functions, with some of them taken away.
    void pageOffers_data() {
        QTest::addColumn<QString>("takeAway");
        QTest::addColumn<bool>("nearMarks");
        QTest::addColumn<bool>("trailMan");
        QTest::addColumn<bool>("fitPoints");
        QTest::newRow("the demo page") << "" << true << true << true;
        QTest::newRow("no removeTrailMan") << "delete window.removeTrailMan;" << true << false << true;
        QTest::newRow("none of them")
            << "delete window.setNearMarks; delete window.setTrailMan; delete window.fitPoints;" << false << false
            << false;
    }
    void pageOffers() {
        QFETCH(QString, takeAway);
        QFETCH(bool, nearMarks);
        QFETCH(bool, trailMan);
        QFETCH(bool, fitPoints);
        evalInPage(m_browser->page(), takeAway + QStringLiteral("1"));
        const PageExtras e = extrasOf(*m_browser);
        QCOMPARE(e.nearMarks, nearMarks);
        QCOMPARE(e.trailMan, trailMan);
        QCOMPARE(e.fitPoints, fitPoints);
        QVERIFY(e.staleMan && e.followMan && e.mapMoved);
    }

    // A shop selected, riders moving, one followed: the page rings the shop and the five, and draws
    // the lines of those with positions; all of it goes when nothing is selected or followed.
    void ringsAndLinesDrawn() {
        MapBrowser& b = *m_browser;
        QString xs, ys, keys;
        for (int i = 1; i <= 7; ++i) {
            xs += QString::number(310000 + 100 * i) + u'|';
            ys += QStringLiteral("550000|");
            keys += phone(i) + u'|';
        }
        RunPageFunction(b, QStringLiteral("setAllMarkerMan"), {xs, ys, keys, keys});
        RunPageFunction(b, QStringLiteral("setAllMarkerHouse"), {"310000|", "550000|", "77|", "가게|"});
        NearestSawons nearest(m_model, 300);
        NearMarks marks(nearest, m_model, b);
        marks.pageLoaded(extrasOf(b));

        move(marks, 1, 100);
        m_clock->advance(30);
        move(marks, 1, 150);
        move(marks, 7, 700);
        m_clock->advance(30);
        move(marks, 1, 180);
        move(marks, 7, 650);
        nearest.setShop(QStringLiteral("77"), QStringLiteral("310000"), QStringLiteral("550000"));
        marks.setFollowed(phone(7));

        QJsonObject s = pageState(b);
        const QJsonObject near = s.value(QStringLiteral("near")).toObject();
        QCOMPARE(near.value(QStringLiteral("shop")).toString(), QStringLiteral("77"));
        const QStringList five{phone(1), phone(2), phone(3), phone(4), phone(5)};
        QCOMPARE(strings(near.value(QStringLiteral("riders"))), five);
        QCOMPARE(strings(near.value(QStringLiteral("ringed"))), QStringList{"77"} + five);
        const QJsonArray trails = s.value(QStringLiteral("trails")).toArray();
        QCOMPARE(trails.size(), 2);
        const QJsonObject t1 = trails.at(0).toObject();
        QCOMPARE(t1.value(QStringLiteral("key")).toString(), phone(1));
        QCOMPARE(strings(t1.value(QStringLiteral("xs"))), (QStringList{"310100", "310150", "310180"}));
        QCOMPARE(strings(t1.value(QStringLiteral("ages"))), (QStringList{"60", "30", "0"}));
        QCOMPARE(trails.at(1).toObject().value(QStringLiteral("key")).toString(), phone(7));
        // Painted: six rings, two pieces of line for each rider with three points.
        QTRY_COMPARE(pageState(b).value(QStringLiteral("ringsDrawn")).toInt(), 6);
        QTRY_COMPARE(pageState(b).value(QStringLiteral("trailSegmentsDrawn")).toInt(), 2 + 1);

        // Rider 7 comes closest: it is ringed first, rider 5 loses its ring.
        move(marks, 7, 50);
        s = pageState(b);
        QCOMPARE(strings(s.value(QStringLiteral("near")).toObject().value(QStringLiteral("riders"))),
                 (QStringList{phone(7), phone(1), phone(2), phone(3), phone(4)}));

        nearest.clearShop();
        marks.setFollowed(QString());
        s = pageState(b);
        QCOMPARE(s.value(QStringLiteral("near")).toObject().value(QStringLiteral("shop")).toString(), QString());
        QVERIFY(s.value(QStringLiteral("near")).toObject().value(QStringLiteral("riders")).toArray().isEmpty());
        QVERIFY(s.value(QStringLiteral("trails")).toArray().isEmpty());
        QTRY_COMPARE(pageState(b).value(QStringLiteral("ringsDrawn")).toInt(), 0);
    }

    // The panel opens on a shop whose nearest riders are kilometres apart: the map, still centred on
    // the shop, shows all five; choosing one centres on it, marks it and keeps them all in view, also
    // after the operator has zoomed in on another corner.
    void nearestAllInView() {
        MapBrowser& b = *m_browser;
        const QList<QPoint> at{{310000 + 2500, 550000 + 1800},
                               {310000 - 3100, 550000 - 500},
                               {310000 + 400, 550000 - 3600},
                               {310000 - 1200, 550000 + 3900},
                               {310000 + 4200, 550000 - 2200},
                               {330000, 570000},
                               {331000, 571000}};
        QString xs, ys, keys;
        for (int i = 1; i <= 7; ++i) {
            const int row = m_model.firstRowWithPhone(phone(i));
            m_model.setCell(row, SawonX, QString::number(at[i - 1].x()));
            m_model.setCell(row, SawonY, QString::number(at[i - 1].y()));
            m_model.rowChanged(row);
            m_model.placeRow(row);
            xs += QString::number(at[i - 1].x()) + u'|';
            ys += QString::number(at[i - 1].y()) + u'|';
            keys += phone(i) + u'|';
        }
        RunPageFunction(b, QStringLiteral("setAllMarkerMan"), {xs, ys, keys, keys});
        RunPageFunction(b, QStringLiteral("setAllMarkerHouse"), {"310000|", "550000|", "77|", "가게|"});
        NearestSawons nearest(m_model, 300);
        NearMarks marks(nearest, m_model, b);
        marks.pageLoaded(extrasOf(b));
        const auto inView = [&](const QPoint& p) {
            b.flushStatements();
            return evalInPage(b.page(), QStringLiteral("__screenOf(%1, %2).inside").arg(p.x()).arg(p.y())).toBool();
        };
        const auto allInView = [&] {
            QStringList out;
            for (const QPoint& p : at.mid(0, 5) + QList<QPoint>{{310000, 550000}})
                if (!inView(p))
                    out << QStringLiteral("%1,%2").arg(p.x()).arg(p.y());
            return out;
        };
        // The shop is centred as a click on its row does; at the page's zoom most riders are outside.
        RunPageFunction(b, QStringLiteral("setPointCenter"), {"310000", "550000", "77", "가게"});
        QVERIFY(!allInView().isEmpty());
        nearest.setShop(QStringLiteral("77"), QStringLiteral("310000"), QStringLiteral("550000"));
        QCOMPARE(nearest.sawons().size(), size_t(5));
        marks.showAll();
        QCOMPARE(allInView(), QStringList());
        QVERIFY(!inView(at[5])); // not one of the five: the fit is no wider than it needs
        const auto centre = [&] {
            const QJsonObject c = pageState(b).value(QStringLiteral("center")).toObject();
            return QStringLiteral("%1,%2").arg(c.value("x").toDouble()).arg(c.value("y").toDouble());
        };
        QCOMPARE(centre(), QStringLiteral("310000,550000")); // the shop stays in the middle
        // The fit is the station's own move, not the operator's.
        QCOMPARE(evalInPage(b.page(), QStringLiteral("takeMapMoved()")).toBool(), false);

        evalInPage(b.page(), QStringLiteral("setPointCenter('340000', '580000', '', ''); "
                                            "document.querySelector('.leaflet-control-zoom-in').click(); 1"));
        QVERIFY(!inView({310000, 550000}));
        marks.centreOnEntry(2);
        QCOMPARE(allInView(), QStringList());
        QCOMPARE(centre(), QStringLiteral("%1,%2").arg(nearest.sawons()[2].x, nearest.sawons()[2].y));
        const QJsonObject s = pageState(b);
        QCOMPARE(s.value(QStringLiteral("mark")).toObject().value(QStringLiteral("key")).toString(),
                 nearest.sawons()[2].phone);
    }

    // A page without the functions: selecting, moving, following and the ticks make no page call.
    void pageWithoutThemLeftAlone() {
        MapBrowser& b = *m_browser;
        evalInPage(b.page(),
                   QStringLiteral("delete window.setNearMarks; delete window.setTrailMan; delete window.fitPoints; 1"));
        NearestSawons nearest(m_model, 300);
        NearMarks marks(nearest, m_model, b);
        marks.pageLoaded(extrasOf(b));
        b.flushStatements();
        const int calls = b.scriptCallCount();
        nearest.setShop(QStringLiteral("77"), QStringLiteral("310000"), QStringLiteral("550000"));
        marks.showAll();
        marks.setFollowed(phone(7));
        for (int i = 1; i <= 7; ++i) {
            const int row = m_model.firstRowWithPhone(phone(i));
            m_model.setCell(row, SawonX, QString::number(310000 + 50 * (8 - i)));
            m_model.rowChanged(row);
            m_model.placeRow(row);
            marks.sawonUpdated(phone(i));
        }
        marks.tick();
        nearest.clearShop();
        marks.setFollowed(QString());
        QCOMPARE(nearest.scanCount() > 0, true);
        b.flushStatements();
        QCOMPARE(b.scriptCallCount(), calls);
    }
};

QTEST_MAIN(TestPageNearMarks)
#include "test_page_nearmarks.moc"
