// The selected rider's mark on the real demo page, driven by the rider list's own calls: it moves
// with the rider, goes with the rider's marker (state "0", ZM5505, a reload without it, the view
// switch), and an away rider's click marks nothing. The legend's page looks are the page's.
#include "common/stationfields.h"
#include "map/legend.h"
#include "map/sawonlist.h"
#include "mapview/mapbrowser.h"
#include "tests/support/demowebhost.h"
#include "tests/support/pageprobe.h"
#include "tools/democenter/webhost.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QWebEnginePage>
#include <QtTest>

#include <memory>

using namespace tarnwick;
using namespace tarnwick::testing;

namespace {

const QString kA = QStringLiteral("01020000001");
const QString kB = QStringLiteral("01020000002");
const QString kAway = QStringLiteral("01020000003");

SawonRecord rider(const QString& code, const QString& name, const QString& phone, const QString& state,
                  const QString& x, const QString& y) {
    return {code, name, phone, state, x, y, QStringLiteral("2026-12-15 14:03:05"), QStringLiteral("01")};
}

std::vector<SawonRecord> threeRiders() {
    return {rider("1", "김민수", kA, "1", "310000", "550000"), rider("2", "박지훈", kB, "2", "310400", "550300"),
            rider("3", "이서연", kAway, "0", "309000", "551000")};
}

// A colour as the page writes it: "#rrggbb" or "rgba(r, g, b, a)".
QColor cssColour(const QString& css) {
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^rgba\\((\\d+), *(\\d+), *(\\d+), *([0-9.]+)\\)$")).match(css);
    if (!m.hasMatch())
        return QColor(css);
    QColor c(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    c.setAlphaF(m.captured(4).toFloat());
    return c;
}

} // namespace

class TestPageMarks : public QObject {
    Q_OBJECT
    std::unique_ptr<democenter::WebHost> m_web;
    std::unique_ptr<MapBrowser> m_browser;
    TStationFields m_fields;
    std::vector<SawonRecord> m_table;
    std::unique_ptr<SawonList> m_list;

    QJsonObject pageState() { return testing::pageState(*m_browser); }
    // The marks the page holds (0 or 1), each checked to stand on a rider marker of the same key
    // and position: "key@x,y" or empty.
    QString mark() {
        const QJsonObject s = pageState();
        const QJsonValue m = s.value(QStringLiteral("mark"));
        if (m.isNull())
            return QString();
        const QJsonObject o = m.toObject();
        const QString key = o.value(QStringLiteral("key")).toString();
        const QString at = o.value(QStringLiteral("x")).toString() + u',' + o.value(QStringLiteral("y")).toString();
        bool onMarker = false;
        for (const QJsonValue& r : s.value(QStringLiteral("riders")).toArray()) {
            const QJsonObject ro = r.toObject();
            onMarker |=
                ro.value(QStringLiteral("key")).toString() == key &&
                ro.value(QStringLiteral("x")).toString() + u',' + ro.value(QStringLiteral("y")).toString() == at;
        }
        if (!onMarker)
            return QStringLiteral("mark without a marker: ") + key + u'@' + at;
        return key + u'@' + at;
    }
    int row(const QString& phone) { return m_list->model().firstRowWithPhone(phone); }
    // A position line about a rider, as the link hands it to the list.
    void line(const QString& phone, const QString& state, const QString& x, const QString& y) {
        m_list->UpdateSawonRow(QString(), phone, state, x, y);
        m_list->Process_ZM5501(phone, state, x, y, QString());
    }
    // Whether the canvas shows the selected ring's colour just left of the view's centre.
    bool orangeRingAtCentre() {
        const QVariantList p =
            evalInPage(m_browser->page(),
                       QStringLiteral("(function () {"
                                      "  var c = document.querySelector('canvas.tw-canvas');"
                                      "  var r = window.devicePixelRatio || 1;"
                                      "  var x = Math.round((c.width / r / 2 - 11) * r), y = Math.round(c.height / 2);"
                                      "  var d = c.getContext('2d').getImageData(x, y, 1, 1).data;"
                                      "  return [d[0], d[1], d[2]];"
                                      "})()"))
                .toList();
        const QColor ring = DemoPageLooks().selected.colour;
        return p.size() == 3 && qAbs(p[0].toInt() - ring.red()) < 24 && qAbs(p[1].toInt() - ring.green()) < 24 &&
               qAbs(p[2].toInt() - ring.blue()) < 24;
    }

private slots:
    void initTestCase() { m_web = std::make_unique<tarnwick::testing::DemoWebHost>(); }
    void cleanupTestCase() { m_web.reset(); }
    void init() {
        m_fields = TStationFields{};
        m_fields.FLevel = 1;
        m_fields.FSawonView = QStringLiteral("1");
        m_table = threeRiders();
        m_browser = std::make_unique<MapBrowser>(m_web->webHostUrl().toString(),
                                                 QList<QSslCertificate>{m_web->caCertificate()});
        m_browser->resize(900, 700);
        m_browser->show();
        QVERIFY(loadAndWait(*m_browser, QStringLiteral("310000"), QStringLiteral("550000")));
        m_list =
            std::make_unique<SawonList>(m_fields, *m_browser, [this](const AgencyFilter&, qint64) { return m_table; });
        m_list->LoadSawonList(QString());
    }
    void cleanup() {
        m_list.reset();
        m_browser.reset();
    }

    // Clicked, the rider is marked where it is; moving, the mark goes along and the old spot is
    // left bare on the canvas; another rider's news leaves the mark alone.
    void markMovesWithTheRider() {
        m_list->clickRow(row(kA));
        QCOMPARE(mark(), kA + QStringLiteral("@310000,550000"));
        QTRY_VERIFY_WITH_TIMEOUT(orangeRingAtCentre(), 5000);
        line(kA, QStringLiteral("1"), QStringLiteral("313000"), QStringLiteral("550000"));
        QCOMPARE(mark(), kA + QStringLiteral("@313000,550000"));
        QTRY_VERIFY_WITH_TIMEOUT(!orangeRingAtCentre(), 5000);
        line(kB, QStringLiteral("2"), QStringLiteral("310500"), QStringLiteral("550300"));
        line(kA, QStringLiteral("2"), QStringLiteral("313100"), QStringLiteral("550100"));
        QCOMPARE(mark(), kA + QStringLiteral("@313100,550100"));
        QTRY_VERIFY_WITH_TIMEOUT(pageState().value(QStringLiteral("markDrawn")).toBool(), 5000);
    }

    // The legend draws the page's marks with the page's own looks.
    void legendLooksAreThePages() {
        const QJsonObject l =
            QJsonDocument::fromJson(
                evalInPage(m_browser->page(), QStringLiteral("JSON.stringify(__looks())")).toString().toUtf8())
                .object();
        const auto look = [&](const char* name) { return l.value(QLatin1String(name)).toObject(); };
        const auto colour = [&](const char* name, const char* field) {
            return cssColour(look(name).value(QLatin1String(field)).toString());
        };
        const auto number = [&](const char* name, const char* field) {
            return look(name).value(QLatin1String(field)).toDouble();
        };
        const PageLooks& p = DemoPageLooks();
        QCOMPARE(p.rider.fill, colour("rider", "fill"));
        QCOMPARE(p.rider.stroke, colour("rider", "stroke"));
        QCOMPARE(p.rider.size, number("rider", "radius"));
        QCOMPARE(p.staleRider.fill, colour("staleRider", "fill"));
        QCOMPARE(p.staleRider.stroke, colour("staleRider", "stroke"));
        QCOMPARE(p.staleLabelOpacity, number("staleRider", "labelAlpha"));
        QCOMPARE(p.shop.fill, colour("shop", "fill"));
        QCOMPARE(p.shop.stroke, colour("shop", "stroke"));
        QCOMPARE(p.shop.size, number("shop", "size"));
        QCOMPARE(p.selected.colour, colour("selected", "color"));
        QCOMPARE(p.selected.radius, number("selected", "radius"));
        QCOMPARE(p.selected.width, number("selected", "width"));
        const QJsonArray radii = look("followed").value(QStringLiteral("radii")).toArray();
        for (const PageRingLook* r : {&p.followedInner, &p.followedOuter}) {
            QCOMPARE(r->colour, colour("followed", "color"));
            QCOMPARE(r->width, number("followed", "width"));
        }
        QCOMPARE(p.followedInner.radius, radii.at(0).toDouble());
        QCOMPARE(p.followedOuter.radius, radii.at(1).toDouble());
        QCOMPARE(p.followedText, look("followed").value(QStringLiteral("text")).toString());
        for (const PageRingLook* r : {&p.nearest, &p.nearestFirst, &p.nearestShop})
            QCOMPARE(r->colour, colour("nearest", "color"));
        QCOMPARE(p.nearest.radius, number("nearest", "radius"));
        QCOMPARE(p.nearest.width, number("nearest", "width"));
        QCOMPARE(p.nearestFirst.radius, number("nearest", "radius"));
        QCOMPARE(p.nearestFirst.width, number("nearest", "firstWidth"));
        QCOMPARE(p.nearestShop.radius, number("nearest", "shopRadius"));
        QCOMPARE(p.nearestShop.width, number("nearest", "firstWidth"));
        QCOMPARE(p.trail, colour("trail", "color"));
        QCOMPARE(p.label, colour("label", "color"));
        // And the ring on the canvas is the colour the page says.
        m_list->clickRow(row(kA));
        QTRY_VERIFY_WITH_TIMEOUT(orangeRingAtCentre(), 5000);
    }

    // Every way a rider leaves the map takes its mark; a reload that keeps it moves the mark along.
    void markGoesWithTheMarker_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("after"); // the mark left: empty for none
        QTest::newRow("state 0") << "state0"
                                 << "";
        QTest::newRow("ZM5505") << "leave"
                                << "";
        QTest::newRow("reload without it") << "reloadGone"
                                           << "";
        QTest::newRow("reload with it away") << "reloadAway"
                                             << "";
        QTest::newRow("view switch off") << "viewOff"
                                         << "";
        QTest::newRow("reload with it moved") << "reloadMoved"
                                              << "01020000001@311000,551000";
        QTest::newRow("a new page") << "newPage"
                                    << "";
    }
    void markGoesWithTheMarker() {
        QFETCH(QString, how);
        QFETCH(QString, after);
        m_list->clickRow(row(kA));
        QCOMPARE(mark(), kA + QStringLiteral("@310000,550000"));
        if (how == QLatin1String("state0")) {
            line(kA, QStringLiteral("0"), QString(), QString());
        } else if (how == QLatin1String("leave")) {
            m_list->Process_ZM5505(QStringLiteral("1"));
        } else if (how == QLatin1String("reloadGone")) {
            m_table.erase(m_table.begin());
            m_list->LoadSawonList(QString());
        } else if (how == QLatin1String("reloadAway")) {
            m_table[0].state = QStringLiteral("0");
            m_list->LoadSawonList(QString());
        } else if (how == QLatin1String("viewOff")) {
            m_list->applyViewSwitch(false);
        } else if (how == QLatin1String("reloadMoved")) {
            m_table[0].mapX = QStringLiteral("311000");
            m_table[0].mapY = QStringLiteral("551000");
            m_list->LoadSawonList(QString());
        } else if (how == QLatin1String("newPage")) {
            QSignalSpy loaded(m_browser.get(), &MapBrowser::pageLoaded);
            m_browser->Navigate(QStringLiteral("310000"), QStringLiteral("550000"));
            QVERIFY(loaded.wait(30000));
            m_list->LoadSawonList(QString());
        }
        QCOMPARE(mark(), after);
        // Gone for good: the rider's marker set again later is not marked by that.
        if (how == QLatin1String("viewOff"))
            m_list->applyViewSwitch(true);
        else
            line(kA, QStringLiteral("1"), QStringLiteral("312000"), QStringLiteral("552000"));
        QCOMPARE(mark(), after.isEmpty() ? QString() : kA + QStringLiteral("@312000,552000"));
        if (after.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(!pageState().value(QStringLiteral("markDrawn")).toBool(), 5000);
    }

    // An away rider, or one without a position, says so and is marked nowhere; the map still goes to
    // the away rider's last position.
    void awayRiderMarksNothing() {
        m_list->clickRow(row(kA));
        const std::optional<SawonDetails> d = m_list->clickRow(row(kAway));
        QVERIFY(d);
        QCOMPARE(d->datetime, QStringLiteral("2026-12-15 14:03:05 미접속"));
        const QJsonObject s = pageState();
        QVERIFY(s.value(QStringLiteral("mark")).isNull());
        QCOMPARE(s.value(QStringLiteral("center")).toObject().value(QStringLiteral("x")).toDouble(), 309000.0);
        QTRY_VERIFY_WITH_TIMEOUT(!orangeRingAtCentre(), 5000);

        // A connected rider whose position is not known: noted, the map and the mark stay.
        m_list->clickRow(row(kB));
        m_table[1].mapX.clear();
        m_table[1].mapY.clear();
        m_list->LoadSawonList(QString());
        QVERIFY(mark().isEmpty());
        m_list->clickRow(row(kA));
        const std::optional<SawonDetails> noPlace = m_list->clickRow(row(kB));
        QCOMPARE(noPlace->datetime, QStringLiteral("2026-12-15 14:03:05 위치 없음"));
        QCOMPARE(mark(), kA + QStringLiteral("@310000,550000"));
    }
};

QTEST_MAIN(TestPageMarks)
#include "test_page_marks.moc"
