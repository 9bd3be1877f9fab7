// The demo center's map page in Qt WebEngine, served over HTTPS by the demo web host: what each of its
// functions draws and removes, its lists and labels, the polygon text, the centre it reports, its
// coordinate conversion and the land drawn under the grid.
#include "tests/support/demowebhost.h"
#include "tests/support/pagescript.h"
#include "tools/democenter/webhost.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {

// Nothing is escaped. A value that holds quotes has to go in another way, as labels() does with a
// JSON array.
QString lit(const QString& s) {
    // Test values hold no quote, backslash or line break; the station's own quoting is tested with it.
    return QLatin1Char('\'') + s + QLatin1Char('\'');
}

// Builds one call with every argument as a string: setFollowMan and B give setFollowMan('B'); and
// an empty list gives setResize();. The closing semicolon lets calls be joined into one script,
// which burstOfMovesAsOneByOne() relies on.
QString call(const QString& fn, const QStringList& args) {
    QStringList l;
    for (const QString& a : args)
        l << lit(a);
    return fn + QLatin1Char('(') + l.join(QLatin1Char(',')) + QLatin1String(");");
}

} // namespace

// One host and one view serve all the tests, and init() loads the page anew before each test and
// each data row, so markers, zoom and marks do not carry over. The tests call the page's own
// functions through js(), then read the result from __mapState(), from the label elements or from
// the canvas pixels. Drawing comes later than the call, so whatever depends on a frame waits for
// drawCount() to grow or polls.
class TestPageMap : public QObject {
    Q_OBJECT
    std::unique_ptr<democenter::WebHost> m_host;
    // Declared after the host, so that it is also destroyed before it.
    std::unique_ptr<QWebEngineView> m_view;

    QVariant js(const QString& script) { return tarnwick::testing::evalInPage(m_view->page(), script); }
    // The state crosses as JSON text, which keeps null apart from a missing value: isNull() on the
    // mark, polygon or spider passes only when the page really reports null. A script that fails
    // gives an empty object.
    QJsonObject state() {
        return QJsonDocument::fromJson(js(QStringLiteral("JSON.stringify(__mapState())")).toString().toUtf8()).object();
    }
    // Takes "riders" or "shops". The keys are sorted as text, so the tests do not depend on the
    // order in which the page holds its markers, and "10" would come before "2".
    QStringList keys(const QString& kind) {
        QStringList out;
        for (const QJsonValue& v : state().value(kind).toArray())
            out << v.toObject().value(QStringLiteral("key")).toString();
        out.sort();
        return out;
    }
    // The spy has to exist before load() is called, or an early signal could be missed. The result
    // is false both after 30 seconds without an answer and when the page reports a failed load.
    bool load(const QString& x, const QString& y) {
        QSignalSpy loaded(m_view.get(), &QWebEngineView::loadFinished);
        m_view->load(m_host->mapPageUrl(x, y));
        return loaded.wait(30000) && loaded.last().first().toBool();
    }
    // Grows as the page draws. Tests note it before an action and wait until it is larger, which
    // tells a new frame from the one already on screen.
    int drawCount() { return js(QStringLiteral("__mapState(false).drawCount")).toInt(); }
    // The land arrives after the page itself, so a test that compares pixels waits for this first.
    bool landLoaded() { return js(QStringLiteral("__land().loaded")).toBool(); }
    // Share of a spread of canvas pixels that show the land's fill.
    double landShare() {
        // Samples every 50th column and 35th row from pixel 5, which on a 1000 by 700 canvas is 20
        // by 20 points. Each pixel takes four bytes, hence the index times 4. The colour has to
        // match exactly, so a sample that falls on a grid line, marker or blended edge counts as
        // not land.
        return js(QStringLiteral(
                      "(function () {"
                      "  var c = document.querySelector('canvas.tw-canvas');"
                      "  var d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
                      "  var land = 0, n = 0;"
                      "  for (var y = 5; y < c.height; y += 35)"
                      "    for (var x = 5; x < c.width; x += 50, n++) {"
                      "      var i = (y * c.width + x) * 4;"
                      "      if (d[i] === 0xf4 && d[i + 1] === 0xf1 && d[i + 2] === 0xe6 && d[i + 3] === 255) land++;"
                      "    }"
                      "  return land / n;"
                      "})()"))
            .toDouble();
    }
    // A digest of the canvas's pixels.
    QString canvasDigest() {
        // Each byte is mixed in as h * 31 + byte, kept to 32 bits; Math.imul keeps the product
        // exact where an ordinary multiplication would lose low bits. The order of the bytes
        // counts, and the size in front keeps canvases of different sizes from comparing equal.
        return js(QStringLiteral("(function () {"
                                 "  var c = document.querySelector('canvas.tw-canvas');"
                                 "  var d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
                                 "  var h = 0;"
                                 "  for (var i = 0; i < d.length; i++) h = (Math.imul(h, 31) + d[i]) | 0;"
                                 "  return c.width + 'x' + c.height + ':' + h;"
                                 "})()"))
            .toString();
    }
    // Waits for the frame after `action` (a script run at once).
    void drawnAfter(const QString& action) {
        // Read before the script runs, so a frame drawn during the script counts too.
        const int drawn = drawCount();
        js(action + QStringLiteral("; 1"));
        // Asks for more rather than exactly one more, since one action can lead to several frames.
        QTRY_VERIFY_WITH_TIMEOUT(drawCount() > drawn, 10000);
    }
    // The operator's zoom buttons, one step.
    void zoomStep(bool in) {
        // Clicks the Leaflet button itself: %1 becomes in or out, giving .leaflet-control-zoom-in
        // for a step closer. It returns once a frame has followed, so loops can read zoom() and
        // the labels straight after.
        drawnAfter(QStringLiteral("document.querySelector('.leaflet-control-zoom-%1').click()")
                       .arg(in ? QLatin1String("in") : QLatin1String("out")));
    }
    int zoom() { return js(QStringLiteral("__mapState(false).zoom")).toInt(); }
    // Riders and shops spread as the demo center's database has them: evenly over 20 by 20 km of
    // inner Seoul, with Korean names; the same for the same sizes.
    void loadScene(int riders, int shops) {
        // A fixed seed and a simple generator make the scene repeatable. Each rnd() call moves the
        // sequence on, so adding, removing or reordering one changes all later positions and
        // names. Positions run from 300000 to 320000 and from 540000 to 560000; every fourth
        // rider, starting with the first, carries a red count. Both lists are set in one script.
        drawnAfter(QStringLiteral(
                       "(function (nr, ns) {"
                       "  var seed = 20261215;"
                       "  function rnd(n) { seed = (Math.imul(seed, 1103515245) + 12345) & 0x7fffffff; return (seed "
                       ">>> 8) % n; }"
                       "  var kinds = ['김밥천국', '홍콩반점', '치킨마루', '국밥한그릇', '버거하우스', '떡볶이당'];"
                       "  var branches = ['종로점', '명동점', '을지로점', '광화문점', '동대문점'];"
                       "  var names = ['김민준', '이서연', '박도윤', '최지우', '정하준'];"
                       "  var xs = '', ys = '', ks = '', ls = '';"
                       "  for (var i = 0; i < nr; i++) {"
                       "    xs += (300000 + rnd(20001)) + '|'; ys += (540000 + rnd(20001)) + '|';"
                       "    ks += '0102' + (1000000 + i) + '|';"
                       "    ls += names[rnd(5)] + (i % 4 ? '' : '<font color=\"red\">(' + rnd(9) + ')</font>') + '|';"
                       "  }"
                       "  setAllMarkerMan(xs, ys, ks, ls);"
                       "  xs = ''; ys = ''; ks = ''; ls = '';"
                       "  for (var j = 0; j < ns; j++) {"
                       "    xs += (300000 + rnd(20001)) + '|'; ys += (540000 + rnd(20001)) + '|';"
                       "    ks += (j + 1) + '|'; ls += kinds[rnd(6)] + ' ' + branches[rnd(5)] + '|';"
                       "  }"
                       "  setAllMarkerHouse(xs, ys, ks, ls);"
                       "})(%1, %2)")
                       .arg(riders)
                       .arg(shops));
    }
    // The labels shown, by their boxes on the page: how many of each kind and which pairs overlap.
    QVariantMap labelBoxes() {
        // Hidden and empty labels are left out. Two boxes overlap only if they share some area:
        // one that ends at 50 and one that starts at 50 do not. At most five overlapping pairs are
        // returned, as text for the failure message, and texts follow the order of the elements in
        // the document.
        return js(QStringLiteral(
                      "(function () {"
                      "  var boxes = [];"
                      "  document.querySelectorAll('.tw-label').forEach(function (e) {"
                      "    var r = e.getBoundingClientRect();"
                      "    if (!e.hidden && r.width > 0 && r.height > 0)"
                      "      boxes.push({ r: r, rider: e.classList.contains('tw-label-rider'), text: e.textContent });"
                      "  });"
                      "  var overlaps = [];"
                      "  for (var a = 0; a < boxes.length; a++)"
                      "    for (var b = a + 1; b < boxes.length; b++) {"
                      "      var p = boxes[a].r, q = boxes[b].r;"
                      "      if (p.left < q.right && q.left < p.right && p.top < q.bottom && q.top < p.bottom)"
                      "        overlaps.push(boxes[a].text + ' / ' + boxes[b].text);"
                      "    }"
                      "  var riders = boxes.filter(function (b) { return b.rider; });"
                      "  return { labels: boxes.length, riders: riders.length, shops: boxes.length - riders.length,"
                      "           overlaps: overlaps.slice(0, 5).join('; '), texts: boxes.map(function (b) { return "
                      "b.text; }) };"
                      "})()"))
            .toMap();
    }
    // The clusters as last held by the page, each with its kind, its count and the x and y in view
    // pixels that clickAt() takes.
    QJsonArray clusters() {
        return QJsonDocument::fromJson(
                   js(QStringLiteral("JSON.stringify(__mapState(false).clusters)")).toString().toUtf8())
            .array();
    }
    // Sends a real mouse click rather than a script event. The web view hands its input to an
    // inner widget, its focus proxy, so the click goes there, or to the view itself if there is
    // none.
    void clickAt(QPointF p) {
        QWidget* target = m_view->focusProxy() ? m_view->focusProxy() : m_view.get();
        QTest::mouseClick(target, Qt::LeftButton, {}, p.toPoint());
    }

    // getPointCenter2() leaves the centre in the page's first two input fields instead of
    // returning it, so it has to run before they are read. The result is X and Y as text in whole
    // metres, such as 309947 and 552096.
    QStringList centre() {
        js(QStringLiteral("getPointCenter2(); 1"));
        return js(QStringLiteral("[document.getElementsByTagName('input')[0].value, "
                                 "document.getElementsByTagName('input')[1].value]"))
            .toStringList();
    }

    // What the page shows of its riders: their markers and marks as held, the labels placed and the
    // canvas as drawn (a digest of its pixels).
    QString picture() {
        // Riders and labels are sorted, so two pages that hold the same things in a different
        // order give the same text. Label positions are rounded to whole pixels. The stale flag is
        // last in each rider's entry, and burstOfMovesAsOneByOne() removes it from there by
        // position.
        return js(QStringLiteral("(function () {"
                                 "  var s = __mapState(false);"
                                 "  var riders = s.riders.map(function (r) { return [r.key, r.x, r.y, r.label, "
                                 "r.stale]; }).sort();"
                                 "  var labels = [];"
                                 "  document.querySelectorAll('.tw-label').forEach(function (e) {"
                                 "    var r = e.getBoundingClientRect();"
                                 "    if (!e.hidden && r.width > 0) labels.push([e.textContent, Math.round(r.left), "
                                 "Math.round(r.top)]);"
                                 "  });"
                                 "  var c = document.querySelector('canvas.tw-canvas');"
                                 "  var d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
                                 "  var h = 0;"
                                 "  for (var i = 0; i < d.length; i++) h = (Math.imul(h, 31) + d[i]) | 0;"
                                 "  return JSON.stringify({ riders: riders, mark: s.mark, markDrawn: s.markDrawn, "
                                 "follow: s.follow,"
                                 "    drawn: s.ridersDrawn, labels: labels.sort(), canvas: h });"
                                 "})()"))
            .toString();
    }

private slots:
    void initTestCase() {
        m_host = std::make_unique<tarnwick::testing::DemoWebHost>();
        // Trust the demo CA for this process only, and let the page through when its chain verifies.
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        // QSslCertificate::verify() takes its roots from the default configuration, so the demo CA
        // has to be added there for the handler below to find the chain valid.
        conf.addCaCertificate(m_host->caCertificate());
        QSslConfiguration::setDefaultConfiguration(conf);
        m_view = std::make_unique<QWebEngineView>();
        // The browser engine does not look at Qt's CA list, so it reports the demo certificate as
        // an error and leaves the decision to this handler.
        connect(m_view->page(), &QWebEnginePage::certificateError, this, [](const QWebEngineCertificateError& e) {
            // Accepting or rejecting needs an object that is not const. The copy shares its
            // decision with the original, so the answer still reaches the engine.
            QWebEngineCertificateError err = e;
            // The host name is checked along with the chain: a certificate from the demo CA for
            // another host is rejected.
            if (QSslCertificate::verify(err.certificateChain(), err.url().host()).isEmpty())
                err.acceptCertificate();
            else
                err.rejectCertificate();
        });
        // Several tests count on this size: they take (500, 350) as the middle of the map. A test
        // that changes it has to set it back.
        m_view->resize(1000, 700);
        m_view->show();
    }
    // Runs before each data row as well. The address is central Seoul, which is also the centre
    // the page falls back on, see centreFromAddress_data().
    void init() { QVERIFY(load(QStringLiteral("309947"), QStringLiteral("552096"))); }
    // The view goes first, so that no page is still open on the host when it stops.
    void cleanupTestCase() {
        m_view.reset();
        m_host.reset();
    }

    // Served locally, nothing from outside: every request the page made went to the demo host.
    void assetsServedLocally() {
        QVERIFY(js(QStringLiteral("typeof L === 'object' && L.version")).toString() == QLatin1String("1.9.4"));
        // The slash after the origin matters: without it, an address on port 4430 would pass as
        // one on port 443.
        const QVariant outside =
            js(QStringLiteral("performance.getEntriesByType('resource').map(function (e) { return e.name; })"
                              ".filter(function (n) { return n.indexOf(location.origin + '/') !== 0; })"));
        QCOMPARE(outside.toStringList(), QStringList());
        // The station calls these by name, so each has to be a global function. The name is the
        // failure message.
        for (const char* fn :
             {"setAllMarkerMan", "removeAllMarkerMan", "setMarkerMan", "removeMarkerMan", "setAllMarkerHouse",
              "removeAllMarkerHouse", "setPointCenter", "getPointCenter2", "setPolygon", "removePolygon", "setResize"})
            QVERIFY2(js(QStringLiteral("typeof window.%1").arg(QLatin1String(fn))).toString() == "function", fn);
    }

    // Known point: WGS84 126.9784 E 37.5667 N is Bessel KATEC 309947.26 E, 552096.16 N.
    void conversionKnownPoint() {
        // fromLatLng takes latitude first and returns X, then Y. A tolerance of 1 cm fits the two
        // decimals of the known values.
        const QVariantList k = js(QStringLiteral("__katec.fromLatLng(37.5667, 126.9784)")).toList();
        QVERIFY(qAbs(k.at(0).toDouble() - 309947.26) < 0.01);
        QVERIFY(qAbs(k.at(1).toDouble() - 552096.16) < 0.01);
    }

    // Every whole-metre position over Korea and its waters comes back as the same whole metres.
    void conversionRoundTrip() {
        // Samples 201 by 200 positions. The uneven steps of 2999 and 4513 m vary the last digits,
        // so the points do not all sit on round coordinates. Each goes to latitude and longitude
        // and back, and has to round to where it began.
        const QVariant bad =
            js(QStringLiteral("(function () {"
                              "  var bad = [], worst = 0;"
                              "  for (var x = 100001; x <= 700000; x += 2999)"
                              "    for (var y = 1; y <= 900000; y += 4513) {"
                              "      var ll = __katec.toLatLng(x, y);"
                              "      var k = __katec.fromLatLng(ll[0], ll[1]);"
                              "      worst = Math.max(worst, Math.abs(k[0] - x), Math.abs(k[1] - y));"
                              "      if (Math.round(k[0]) !== x || Math.round(k[1]) !== y) bad.push([x, y]);"
                              "    }"
                              "  return { bad: bad.length, worst: worst };"
                              "})()"));
        const QVariantMap m = bad.toMap();
        QCOMPARE(m.value(QStringLiteral("bad")).toInt(), 0);
        // Stricter than the rounding needs: an error just under 0.5 m would still give the right
        // metre, but the bound is 0.1 m. The worst value is shown on failure.
        QVERIFY2(m.value(QStringLiteral("worst")).toDouble() < 0.1, qPrintable(m.value("worst").toString()));
    }

    void centreFromAddress_data() {
        QTest::addColumn<QString>("rX");
        QTest::addColumn<QString>("rY");
        QTest::addColumn<QStringList>("reported");
        QTest::newRow("whole metres") << "310123"
                                      << "551987" << QStringList{"310123", "551987"};
        QTest::newRow("blanks around") << " 310123 "
                                       << "551987" << QStringList{"310123", "551987"};
        QTest::newRow("fraction rounds") << "310123.6"
                                         << "551987.2" << QStringList{"310124", "551987"};
        // One bad coordinate discards both: the good Y of 551987 is not combined with the default
        // X.
        QTest::newRow("not a number: default centre") << "abc"
                                                      << "551987" << QStringList{"309947", "552096"};
        QTest::newRow("empty: default centre") << ""
                                               << "" << QStringList{"309947", "552096"};
    }
    // Loads the page a second time, after init(), now with the row's coordinates in the address.
    void centreFromAddress() {
        QFETCH(QString, rX);
        QFETCH(QString, rY);
        QFETCH(QStringList, reported);
        QVERIFY(load(rX, rY));
        QCOMPARE(centre(), reported);
    }

    void setPointCenter() {
        // The last two arguments are the key and label of a marker; left empty, they only move the
        // map.
        js(call(QStringLiteral("setPointCenter"), {"320000", "540000", "", ""}));
        QCOMPARE(centre(), (QStringList{"320000", "540000"}));
        // Not a position: the map stays where it is.
        js(call(QStringLiteral("setPointCenter"), {"0", "540000", "", ""}));
        js(call(QStringLiteral("setPointCenter"), {"x", "y", "", ""}));
        // Neither call above may move the map, not even along the one axis whose value was good.
        QCOMPARE(centre(), (QStringList{"320000", "540000"}));
        // With a key and label the page also remembers whom it was centred on, though no rider
        // with that key exists here.
        js(call(QStringLiteral("setPointCenter"), {"321000", "541000", "01012345678", "김기사"}));
        const QJsonObject c = state().value(QStringLiteral("center")).toObject();
        QCOMPARE(c.value(QStringLiteral("key")).toString(), QStringLiteral("01012345678"));
        QCOMPARE(c.value(QStringLiteral("label")).toString(), QStringLiteral("김기사"));
        QCOMPARE(centre(), (QStringList{"321000", "541000"}));
        // A resize keeps the centre to the metre.
        m_view->resize(613, 411);
        // Both sides of the new size are odd, so the middle falls between pixels, at 306.5 by
        // 205.5. Rounding the centre to a pixel would show as a shift in metres.
        js(QStringLiteral("setResize(); 1"));
        QCOMPARE(centre(), (QStringList{"321000", "541000"}));
        // The view is shared, and later tests expect the full size.
        m_view->resize(1000, 700);
    }

    // The operator dragging the map moves the reported centre.
    void draggedCentre() {
        js(QStringLiteral("(function () { var m = document.getElementById('map'); return 1; })()"));
        const QStringList before = centre();
        QWidget* target = m_view->focusProxy() ? m_view->focusProxy() : m_view.get();
        // Pressed in the middle and moved in ten steps of 20 left and 10 up, ending at (300, 250).
        // The page has to see movement while the button is down to take it as a drag rather than a
        // click.
        QTest::mousePress(target, Qt::LeftButton, {}, QPoint(500, 350));
        for (int i = 1; i <= 10; ++i)
            QTest::mouseMove(target, QPoint(500 - 20 * i, 350 - 10 * i), 10);
        QTest::mouseRelease(target, Qt::LeftButton, {}, QPoint(300, 250), 10);
        // Polled, because the page handles the mouse events in its own time. Only the direction is
        // checked below, so the test does not depend on the scale or on how far the map glides
        // after the release.
        QTRY_VERIFY_WITH_TIMEOUT(centre() != before, 5000);
        const QStringList after = centre();
        QVERIFY(after.at(0).toInt() > before.at(0).toInt()); // dragged left: the centre moves east
        QVERIFY(after.at(1).toInt() < before.at(1).toInt()); // dragged up: the centre moves south
    }

    // The four lists are matched by position, with a bar after each item, so an empty item still
    // holds its place. Each row spoils one thing and shows which riders remain.
    void riderLists_data() {
        QTest::addColumn<QStringList>("lists"); // X, Y, keys, labels
        QTest::addColumn<QStringList>("riders");
        QTest::newRow("aligned, empty label kept")
            << QStringList{"309000|310000|311000|", "552000|553000|554000|", "010A|010B|010C|", "가|||"}
            << QStringList{"010A=가", "010B=", "010C="};
        // The second X is empty, so 010B is dropped while 010C still gets the third position and
        // the label c. Closing the gap would give every later rider its neighbour's data.
        QTest::newRow("empty X skips only its rider")
            << QStringList{"309000||311000|", "552000|553000|554000|", "010A|010B|010C|", "a|b|c|"}
            << QStringList{"010A=a", "010C=c"};
        // Each rider fails for a different reason: X of zero, a negative X, an X that is text, and
        // for the last a Y of zero.
        QTest::newRow("zero, negative and text positions skipped")
            << QStringList{"0|-5|x1|311000|", "552000|553000|554000|0|", "010A|010B|010C|010D|", "a|b|c|d|"}
            << QStringList{};
        QTest::newRow("empty key skipped")
            << QStringList{"309000|310000|", "552000|553000|", "|010B|", "a|b|"} << QStringList{"010B=b"};
        QTest::newRow("unterminated last item")
            << QStringList{"309000|310000", "552000|553000", "010A|010B", "a|b"} << QStringList{"010A=a", "010B=b"};
        // A label list that runs out gives empty labels; it does not drop the riders.
        QTest::newRow("short label list")
            << QStringList{"309000|310000|", "552000|553000|", "010A|010B|", "a|"} << QStringList{"010A=a", "010B="};
        QTest::newRow("same key twice: last wins")
            << QStringList{"309000|310000|", "552000|553000|", "010A|010A|", "a|b|"} << QStringList{"010A=b"};
        QTest::newRow("fractional position")
            << QStringList{"309000.5|", "552000.25|", "010A|", "a|"} << QStringList{"010A=a"};
    }
    // Compares "key=label" texts, sorted on this side; the expected lists are written in that
    // order.
    void riderLists() {
        QFETCH(QStringList, lists);
        QFETCH(QStringList, riders);
        // A previous set is replaced, not added to.
        js(call(QStringLiteral("setAllMarkerMan"), {"300000|", "550000|", "OLD|", "old|"}));
        js(call(QStringLiteral("setAllMarkerMan"), lists));
        QStringList got;
        for (const QJsonValue& v : state().value(QStringLiteral("riders")).toArray())
            got << v.toObject().value("key").toString() + '=' + v.toObject().value("label").toString();
        got.sort();
        QCOMPARE(got, riders);
    }

    // Goes through adding, moving, refusing and removing single riders against a set of three, and
    // checks who is left and with which data.
    void singleRiders() {
        js(call(QStringLiteral("setAllMarkerMan"),
                {"309000|310000|311000|", "552000|553000|554000|", "010A|010B|010C|", "a|b|c|"}));
        js(call(QStringLiteral("setMarkerMan"), {"312000", "555000", "010D", "d"}));
        js(call(QStringLiteral("setMarkerMan"), {"309500", "552500", "010A", "a2"})); // moves A
        js(call(QStringLiteral("setMarkerMan"), {"0", "552500", "010B", "b2"}));      // no position: B stays
        js(call(QStringLiteral("removeMarkerMan"), {"010C", "c"}));
        js(call(QStringLiteral("removeMarkerMan"), {"010Z", ""})); // unknown phone: nothing happens
        QCOMPARE(keys("riders"), (QStringList{"010A", "010B", "010D"}));
        // A has the new position and label. B still has its old label, which shows that a call
        // with a bad position changes nothing at all.
        for (const QJsonValue& v : state().value(QStringLiteral("riders")).toArray()) {
            const QJsonObject r = v.toObject();
            if (r.value("key") == QLatin1String("010A")) {
                QCOMPARE(r.value("x").toString(), QStringLiteral("309500"));
                QCOMPARE(r.value("label").toString(), QStringLiteral("a2"));
            }
            if (r.value("key") == QLatin1String("010B"))
                QCOMPARE(r.value("label").toString(), QStringLiteral("b"));
        }
        // removeAllMarkerMan removes the listed phones.
        js(call(QStringLiteral("removeAllMarkerMan"), {"010A||010D|"}));
        // The empty item in the middle of the list does not end it: 010D after it is removed too,
        // and only B is left.
        QCOMPARE(keys("riders"), (QStringList{"010B"}));
    }

    // Rider moves given in one task (as one batch from the station brings them) leave the page as the
    // same calls one by one, each drawn before the next: positions, labels, the selected and followed
    // marks bound to their riders, where they are drawn. A read right after the calls sees the new
    // positions at once.
    void burstOfMovesAsOneByOne() {
        // The pictures compared below include a digest of the canvas, so the land has to be in
        // place in all three runs.
        QTRY_VERIFY_WITH_TIMEOUT(landLoaded(), 10000);
        const QString setUp = call(QStringLiteral("setAllMarkerMan"),
                                   {"309700|309900|310100|", "552000|552100|552200|", "A|B|C|", "a|b|c|"});
        // The order matters: A moves before and after it is marked, B moves twice once followed, C
        // is refused once and then moved, and D first appears through a move. The last position
        // given for each rider is the one that has to remain.
        const QStringList calls = {
            call(QStringLiteral("setMarkerMan"), {"309750", "552050", "A", "a"}),
            call(QStringLiteral("setPointCenter"), {"309750", "552050", "A", "a"}),
            call(QStringLiteral("setFollowMan"), {"B"}),
            call(QStringLiteral("setMarkerMan"), {"309800", "552080", "A", "a<font color=\"red\">(2)</font>"}),
            call(QStringLiteral("setMarkerMan"), {"309950", "552150", "B", "b"}),
            call(QStringLiteral("setMarkerMan"), {"310000", "551950", "B", "b2"}),
            call(QStringLiteral("setMarkerMan"), {"0", "552000", "C", "c"}), // no position: C stays
            call(QStringLiteral("setMarkerMan"), {"310150", "552250", "C", "c3"}),
            call(QStringLiteral("setMarkerMan"), {"309820", "552090", "A", "a<font color=\"red\">(3)</font>"}),
            call(QStringLiteral("setMarkerMan"), {"309850", "551900", "D", "d"}),
            call(QStringLiteral("setMarkerMan"), {"309870", "551880", "D", "d"}),
            call(QStringLiteral("setMarkerMan"), {"310050", "552000", "B", "b2"}),
        };
        // First run: a frame is awaited after every call, and the picture at the end is what the
        // other two runs are held to.
        drawnAfter(setUp);
        for (const QString& c : calls)
            drawnAfter(c + QStringLiteral("setStaleMan('')")); // a frame after each, also after one that draws nothing
        QTest::qWait(600);                                     // past the riders' index rebuild
        drawnAfter(QStringLiteral("setStaleMan('')"));
        const QString oneByOne = picture();
        const QJsonObject held = QJsonDocument::fromJson(oneByOne.toUtf8()).object();
        // The mark was set at 309750 and has followed rider A to its last position. Checking this
        // here keeps the comparisons below from passing on pictures that are equal but wrong.
        QCOMPARE(held.value("mark").toObject().value("x").toString(), QStringLiteral("309820"));
        QCOMPARE(held.value("follow").toString(), QStringLiteral("B"));
        QVERIFY(held.value("markDrawn").toBool());

        // A fresh page for the second run, so nothing from the first can help it.
        QVERIFY(load(QStringLiteral("309947"), QStringLiteral("552096")));
        QTRY_VERIFY_WITH_TIMEOUT(landLoaded(), 10000);
        drawnAfter(setUp);
        // The calls and the reading are one script, so no frame can be drawn between them: the
        // state has to be right before drawing catches up.
        const QString readAtOnce =
            js(calls.join(QString()) +
               QStringLiteral("JSON.stringify([__mapState(false).riders.map(function (r) { "
                              "return [r.key, r.x, r.y, r.label]; }).sort(), __mapState(false).mark])"))
                .toString();
        QJsonArray riders;
        for (const QJsonValue& r : held.value("riders").toArray()) {
            QJsonArray a = r.toArray();
            a.removeLast(); // stale
            riders.append(a);
        }
        // The two rider lists were sorted in the page with and without the stale flag. The keys
        // differ, so the key alone decides the order and the lists line up.
        QCOMPARE(QJsonDocument::fromJson(readAtOnce.toUtf8()).array(), (QJsonArray{riders, held.value("mark")}));
        QTest::qWait(600);
        drawnAfter(QStringLiteral("setStaleMan('')"));
        // The same wait and extra frame as in the first run, then the same picture down to the
        // canvas pixels.
        QCOMPARE(picture(), oneByOne);

        // Both as a page given the end positions in one list draws them.
        QVERIFY(load(QStringLiteral("309947"), QStringLiteral("552096")));
        QTRY_VERIFY_WITH_TIMEOUT(landLoaded(), 10000);
        // The riders start at their end positions, but the map is still centred on 309750, 552050
        // as in the other runs. Centring on A's end position would shift the view and change every
        // pixel.
        drawnAfter(
            call(QStringLiteral("setAllMarkerMan"), {"309820|310050|310150|309870|", "552090|552000|552250|551880|",
                                                     "A|B|C|D|", "a<font color=\"red\">(3)</font>|b2|c3|d|"}) +
            call(QStringLiteral("setPointCenter"), {"309750", "552050", "A", "a"}) +
            call(QStringLiteral("setFollowMan"), {"B"}));
        QTest::qWait(600);
        drawnAfter(QStringLiteral("setStaleMan('')"));
        QCOMPARE(picture(), oneByOne);
    }

    void shops() {
        js(call(QStringLiteral("setAllMarkerHouse"),
                {"309000|310000||311000|", "552000|553000|554000|555000|", "1|2|3|4|", "가게|나게|다게|라게|"}));
        // The third shop has no X and is skipped; the fourth keeps its own position and name.
        QCOMPARE(keys("shops"), (QStringList{"1", "2", "4"}));
        js(call(QStringLiteral("removeAllMarkerHouse"), {"2|4|"}));
        QCOMPARE(keys("shops"), (QStringList{"1"}));
        // Riders and shops are separate layers even with the same key.
        js(call(QStringLiteral("setMarkerMan"), {"309000", "552000", "1", "r"}));
        js(call(QStringLiteral("removeAllMarkerHouse"), {"1|"}));
        QCOMPARE(keys("shops"), QStringList());
        // Removing shop 1 has to leave rider 1 alone, so a key is unique only within its layer.
        QCOMPARE(keys("riders"), QStringList{"1"});
    }

    // Waiting for the shops after the riders, the page runs its list reading and clustering over a
    // made-up list of its own, in three steps: nothing of it is ever shown. Shops that come with the
    // riders need none.
    void listsAroundTheWarmUp_data() {
        QTest::addColumn<bool>("shopsLater");
        QTest::newRow("shops after the warm-up") << true;
        QTest::newRow("shops with the riders") << false;
    }
    // One path gives the page time to warm up between the riders and the shops, the other leaves
    // no gap. Both have to end with the same markers.
    void listsAroundTheWarmUp() {
        QFETCH(bool, shopsLater);
        const QString riders =
            call(QStringLiteral("setAllMarkerMan"), {"309000|310000|", "552000|552400|", "r1|r2|", "가|나|"});
        const QString shops = call(QStringLiteral("setAllMarkerHouse"), {"309500|", "552200|", "s1|", "가게|"});
        // Counts the warm-up entries in the page's own load log, one for each step.
        const auto warmUps = [this] {
            return js(QStringLiteral("JSON.parse(__loadLog()).entries.filter(function (e) {"
                                     "  return e.what === 'warm-up'; }).length"))
                .toInt();
        };
        if (shopsLater) {
            js(riders + QStringLiteral(" 1"));
            // All three steps have to be logged before the shops are sent, or the warm-up would
            // not have run in full.
            QTRY_COMPARE_WITH_TIMEOUT(warmUps(), 3, 5000);
            QCOMPARE(keys(QStringLiteral("riders")), (QStringList{"r1", "r2"}));
            QCOMPARE(keys(QStringLiteral("shops")), QStringList());
            drawnAfter(shops);
        } else {
            // Both lists go in one script, so the shops are there before the page gets a chance to
            // wait for them.
            drawnAfter(riders + shops);
            // Long enough for an unwanted warm-up to show in the log; without the pause the count
            // of 0 below would prove little.
            QTest::qWait(300);
        }
        QCOMPARE(warmUps(), shopsLater ? 3 : 0);
        QCOMPARE(keys(QStringLiteral("riders")), (QStringList{"r1", "r2"}));
        QCOMPARE(keys(QStringLiteral("shops")), QStringList{"s1"});
        // Forces one more frame, so that the counts describe a drawing made after everything has
        // settled. At the start zoom these markers stand too far apart to cluster.
        drawnAfter(QStringLiteral("setResize()"));
        const QJsonObject s = state();
        QCOMPARE(s.value(QStringLiteral("clusterCount")).toInt(), 0);
        QCOMPARE(s.value(QStringLiteral("shopsDrawn")).toInt(), 1);
        QCOMPARE(s.value(QStringLiteral("ridersDrawn")).toInt(), 2);
    }

    // The mark a centring call sets stands on the marker of that key, rider or shop, and goes with it.
    void selectedMark_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("mark"); // "layer:key@x,y", empty for none
        // A rider and a shop with the same key at different places. The position given to
        // setPointCenter() then decides which of them is marked, as the last two rows show.
        const QString both = QStringLiteral(
            "setAllMarkerMan('309000|', '552000|', '1|', 'r|'); setAllMarkerHouse('310000|', '553000|', '1|', 's|');");
        QTest::newRow("rider") << "setAllMarkerMan('309000|', '552000|', 'A|', 'a|');"
                                  "setPointCenter('309000', '552000', 'A', 'a');"
                               << "rider:A@309000,552000";
        QTest::newRow("rider moved after") << "setAllMarkerMan('309000|', '552000|', 'A|', 'a|');"
                                              "setPointCenter('309000', '552000', 'A', 'a');"
                                              "setMarkerMan('309100', '552100', 'A', 'a');"
                                           << "rider:A@309100,552100";
        QTest::newRow("shop") << "setAllMarkerHouse('310000|', '553000|', 'S|', 's|');"
                                 "setPointCenter('310000', '553000', 'S', 's');"
                              << "shop:S@310000,553000";
        QTest::newRow("shop gone in a reload") << "setAllMarkerHouse('310000|', '553000|', 'S|', 's|');"
                                                  "setPointCenter('310000', '553000', 'S', 's');"
                                                  "setAllMarkerHouse('311000|', '553000|', 'T|', 't|');"
                                               << "";
        QTest::newRow("shop removed") << "setAllMarkerHouse('310000|', '553000|', 'S|', 's|');"
                                         "setPointCenter('310000', '553000', 'S', 's');"
                                         "removeAllMarkerHouse('S|');"
                                      << "";
        // The position alone marks nothing: without a marker of that key there is no mark.
        QTest::newRow("no marker with the key") << "setPointCenter('309000', '552000', 'A', 'a');"
                                                << "";
        QTest::newRow("label only") << "setAllMarkerMan('309000|', '552000|', 'A|', 'a|');"
                                       "setPointCenter('309000', '552000', '', 'a');"
                                    << "";
        QTest::newRow("a centre without key clears it") << "setAllMarkerMan('309000|', '552000|', 'A|', 'a|');"
                                                           "setPointCenter('309000', '552000', 'A', 'a');"
                                                           "setPointCenter('309500', '552500', '', '');"
                                                        << "";
        QTest::newRow("key of both, at the shop") << both + "setPointCenter('310000', '553000', '1', 's');"
                                                  << "shop:1@310000,553000";
        QTest::newRow("key of both, at the rider") << both + "setPointCenter('309000', '552000', '1', 'r');"
                                                   << "rider:1@309000,552000";
    }
    // Turns the mark into the form "shop:S@310000,553000", or an empty text for null, so that a
    // single comparison covers layer, key and position.
    void selectedMark() {
        QFETCH(QString, script);
        QFETCH(QString, mark);
        js(script + QStringLiteral("1"));
        const QJsonValue m = state().value(QStringLiteral("mark"));
        const QJsonObject o = m.toObject();
        QCOMPARE(m.isNull() ? QString()
                            : o.value("layer").toString() + ':' + o.value("key").toString() + '@' +
                                  o.value("x").toString() + ',' + o.value("y").toString(),
                 mark);
        // The mark itself is known at once, but markDrawn changes only with a frame, so it is
        // polled.
        QTRY_COMPARE_WITH_TIMEOUT(state().value(QStringLiteral("markDrawn")).toBool(), !mark.isEmpty(), 5000);
    }

    // Demo and --scale sizes, from the page's start zoom out to the whole city and in to the closest
    // streets: labels are shown, riders' among them, and no two of them overlap anywhere.
    void labelsNeverOverlap_data() {
        QTest::addColumn<int>("riders");
        QTest::addColumn<int>("shops");
        QTest::newRow("demo") << 300 << 900;
        QTest::newRow("scale") << 9898 << 30000;
    }
    void labelsNeverOverlap() {
        QFETCH(int, riders);
        QFETCH(int, shops);
        // The middle of the square that loadScene() fills, so markers lie on every side of the
        // view.
        js(call(QStringLiteral("setPointCenter"), {"310000", "550000", "", ""}));
        loadScene(riders, shops);
        // Every shop has to be taken; a scene with some dropped would make the overlap checks
        // easier.
        QCOMPARE(js(QStringLiteral("__mapState(false).shopCount")).toInt(), shops);
        QVariantMap b;
        // No label on another, and the labels shown at that zoom.
        const auto check = [&] {
            // Returns an empty text when all is well, otherwise the zoom and the overlapping
            // pairs. The boxes stay in b for the checks that follow a call.
            b = labelBoxes();
            return b.value("overlaps").toString().isEmpty()
                       ? QString()
                       : QStringLiteral("zoom %1: %2").arg(zoom()).arg(b.value("overlaps").toString());
        };
        QString bad = check(); // after the reload
        QVERIFY2(bad.isEmpty(), qPrintable(bad));
        QVERIFY(b.value("riders").toInt() > 0);
        // Goes out to zoom 10 and then in to 18, checking after every step, so labels are tested
        // both as markers gather and as they part.
        while (zoom() > 10) {
            zoomStep(false);
            bad = check();
            QVERIFY2(bad.isEmpty(), qPrintable(bad));
        }
        QVariantMap close;
        while (zoom() < 18) {
            zoomStep(true);
            bad = check();
            QVERIFY2(bad.isEmpty(), qPrintable(bad));
            // Keeps the boxes of zoom 17, since b is overwritten at the next step.
            if (zoom() == 17)
                close = b;
        }
        // Close in, the crowded city shows both kinds of labels.
        if (shops >= 30000) {
            QVERIFY(close.value("riders").toInt() > 0);
            QVERIFY(close.value("shops").toInt() > 0);
        }
        // A pan brings other markers in; their labels fit around those already there.
        drawnAfter(QStringLiteral("__panBy(300, 170)"));
        bad = check();
        QVERIFY2(bad.isEmpty(), qPrintable(bad));
    }

    // Eight shops on one spot: four of their labels fit around it (right, left, above, below), the
    // others are left out. A rider on that spot takes the first place, and the shops' labels keep off
    // its larger dot.
    void riderLabelWins() {
        // The rider comes second on purpose of the check: the shops' labels are already placed
        // when it arrives and have to give way.
        js(call(QStringLiteral("setPointCenter"), {"315000", "545000", "", ""}));
        QString xs, ys, ids, names;
        // Eight shops with different keys and names but one position, more than there are places
        // for labels around it.
        for (int i = 1; i <= 8; ++i) {
            xs += QStringLiteral("315000|");
            ys += QStringLiteral("545000|");
            ids += QString::number(i) + u'|';
            names += QStringLiteral("가게%1|").arg(i);
        }
        js(call(QStringLiteral("setAllMarkerHouse"), {xs, ys, ids, names}));
        // Goes to the closest zoom the tests use, where the shops on this spot show labels.
        while (zoom() < 18)
            zoomStep(true);
        QVariantMap b = labelBoxes();
        QCOMPARE(b.value("overlaps").toString(), QString());
        QCOMPARE(b.value("shops").toInt(), 4);
        drawnAfter(call(QStringLiteral("setAllMarkerMan"), {"315000|", "545000|", "010R|", "김기사|"}));
        b = labelBoxes();
        QCOMPARE(b.value("overlaps").toString(), QString());
        // The rider's label is the first in the document, although the shops were set before it.
        QCOMPARE(b.value("texts").toStringList().value(0), QStringLiteral("김기사"));
        QCOMPARE(b.value("riders").toInt(), 1);
        // Fewer than the four from before, as the rider's label now holds one of the places.
        QVERIFY(b.value("shops").toInt() < 4);
        // Drawn above the shops: the rider's blue under the spot, not a shop's green.
        QCOMPARE(js(QStringLiteral("(function () {"
                                   "  var c = document.querySelector('canvas.tw-canvas');"
                                   "  var r = window.devicePixelRatio || 1;"
                                   "  var d = c.getContext('2d').getImageData(Math.round((c.width / r / 2 + 3) * r),"
                                   "    Math.round((c.height / r / 2 + 3) * r), 1, 1).data;"
                                   "  return [d[0], d[1], d[2]];"
                                   "})()"))
                     .toList(),
                 (QVariantList{0x0d, 0x47, 0xa1}));
    }

    // At --scale, zoomed out over the city: shops and riders gathered into clusters with their counts,
    // every shop counted once; a click on a cluster zooms in on it until it parts.
    void clustersOpenOnClick() {
        js(call(QStringLiteral("setPointCenter"), {"310000", "550000", "", ""}));
        loadScene(9898, 30000);
        // Stops at zoom 11, where the whole scene is still in view; one step closer and shops
        // outside the page would be missing from the count.
        while (zoom() > 11)
            zoomStep(false);
        QJsonArray cs = clusters();
        int shopCount = 0;
        bool riderClusters = false;
        for (const QJsonValue& v : cs) {
            const QJsonObject c = v.toObject();
            // A marker on its own is drawn as itself, so a cluster has at least two.
            QVERIFY(c.value("count").toInt() >= 2);
            if (c.value("kind") == QLatin1String("shop"))
                shopCount += c.value("count").toInt();
            else
                riderClusters = true;
        }
        QVERIFY(riderClusters);
        // The whole 20 km square is in view at zoom 11 in a 1000 by 700 page.
        QCOMPARE(shopCount + js(QStringLiteral("__mapState(false).shopsDrawn")).toInt(), 30000);
        // The cluster nearest the middle, clicked as the operator would.
        QJsonObject target;
        // The starting value is larger than any distance on the page, so the first cluster is
        // always taken. Distances are measured from (500, 350), the middle of the view.
        double best = 1e9;
        for (const QJsonValue& v : cs) {
            const QJsonObject c = v.toObject();
            const double d = std::hypot(c.value("x").toDouble() - 500, c.value("y").toDouble() - 350);
            if (d < best) {
                best = d;
                target = c;
            }
        }
        const int before = zoom();
        // Noted before the click, so the wait below cannot be satisfied by an earlier frame.
        const int drawn = drawCount();
        clickAt({target.value("x").toDouble(), target.value("y").toDouble()});
        QTRY_VERIFY_WITH_TIMEOUT(drawCount() > drawn, 5000);
        // At least one step closer; how many depends on how far the markers of that cluster lie
        // apart.
        QVERIFY2(zoom() > before, qPrintable(QString::number(zoom())));
        QCOMPARE(labelBoxes().value("overlaps").toString(), QString());
    }

    // Six shops in one building cannot be parted by zooming: a click fans them out with their labels,
    // and a click beside them closes the fan.
    void clusterFansOut() {
        // Centred on the shops' own position, so their cluster is in the middle of the view.
        js(call(QStringLiteral("setPointCenter"), {"330000", "570000", "", ""}));
        drawnAfter(call(QStringLiteral("setAllMarkerHouse"),
                        {"330000|330000|330000|330000|330000|330000|", "570000|570000|570000|570000|570000|570000|",
                         "1|2|3|4|5|6|", "일|이|삼|사|오|육|"}));
        QJsonArray cs = clusters();
        QCOMPARE(cs.size(), 1);
        QCOMPARE(cs.at(0).toObject().value("count").toInt(), 6);
        const int before = zoom();
        const int drawn = drawCount();
        clickAt({cs.at(0).toObject().value("x").toDouble(), cs.at(0).toObject().value("y").toDouble()});
        QTRY_VERIFY_WITH_TIMEOUT(drawCount() > drawn, 5000);
        // Unlike in clustersOpenOnClick(), the zoom must stay: coming closer could not separate
        // markers on one point.
        QCOMPARE(zoom(), before);
        const QJsonObject spider = state().value(QStringLiteral("spider")).toObject();
        QCOMPARE(spider.value("kind").toString(), QStringLiteral("shop"));
        QCOMPARE(spider.value("count").toInt(), 6);
        // The fan takes the place of its cluster while it is open.
        QCOMPARE(clusters().size(), 0);
        QVariantMap b = labelBoxes();
        QCOMPARE(b.value("shops").toInt(), 6);
        QCOMPARE(b.value("overlaps").toString(), QString());
        const int fanned = drawCount();
        // Far from the fan in the middle of the view, and on no marker.
        clickAt({100, 100});
        QTRY_VERIFY_WITH_TIMEOUT(drawCount() > fanned, 5000);
        // Closing the fan brings back the single cluster.
        QVERIFY(state().value(QStringLiteral("spider")).isNull());
        QCOMPARE(clusters().size(), 1);
    }

    // 30,000 shops are taken and drawn; labels are left out while they stand in clusters.
    void manyShops() {
        const int drawn = drawCount();
        // A grid of 200 shops to a row and 150 rows, 30 m apart, covering about 6 by 4.5 km. The
        // lists are built in the page, which avoids passing them through as script text.
        js(QStringLiteral("(function () {"
                          "  var xs = '', ys = '', ids = '', names = '';"
                          "  for (var i = 0; i < 30000; i++) {"
                          "    xs += (306000 + (i % 200) * 30) + '|'; ys += (550000 + Math.floor(i / 200) * 30) + '|';"
                          "    ids += i + '|'; names += 'shop ' + i + '|';"
                          "  }"
                          "  setAllMarkerHouse(xs, ys, ids, names); return 1;"
                          "})()"));
        QTRY_VERIFY_WITH_TIMEOUT(drawCount() > drawn, 10000);
        // Read once and used for both checks, so they describe the same moment.
        const QJsonObject s =
            QJsonDocument::fromJson(js(QStringLiteral("JSON.stringify(__mapState(false))")).toString().toUtf8())
                .object();
        QCOMPARE(s.value(QStringLiteral("shopCount")).toInt(), 30000);
        QCOMPARE(s.value(QStringLiteral("shopLabelsShown")).toBool(), false);
    }

    void labels_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("pieces"); // text, "@colour" after a coloured piece, pieces joined by "+"
        // This exact form, a red font element around a count at the end, is the only markup the
        // rows show being understood: it gives two pieces, the second one coloured.
        QTest::newRow("name with count") << QStringLiteral("김기사<font color=\"red\">(3)</font>")
                                         << QStringLiteral("김기사+(3)@red");
        QTest::newRow("plain name") << QStringLiteral("김기사") << QStringLiteral("김기사");
        QTest::newRow("other markup stays text") << QStringLiteral("<b>x</b>") << QStringLiteral("<b>x</b>");
        QTest::newRow("script stays text") << QStringLiteral("<img src=x onerror=\"window.__alerted=1\">")
                                           << QStringLiteral("<img src=x onerror=\"window.__alerted=1\">");
        // Markup inside the count makes the whole label plain text, tags included.
        QTest::newRow("markup inside the count stays text") << QStringLiteral("a<font color=\"red\"><i>1</i></font>")
                                                            << QStringLiteral("a<font color=\"red\"><i>1</i></font>");
        QTest::newRow("entity not decoded") << QStringLiteral("a&amp;b") << QStringLiteral("a&amp;b");
    }
    void labels() {
        QFETCH(QString, label);
        QFETCH(QString, pieces);
        // The label is passed as a one-item JSON array, read back with [0]. JSON escapes the
        // quotes in it, which call() would not, and QJsonDocument writes only arrays and objects
        // at the top level.
        const QString labelJs = QString::fromUtf8(QJsonDocument(QJsonArray{label}).toJson(QJsonDocument::Compact));
        js(QStringLiteral("setMarkerMan('309947', '552096', 'K', %1[0]); 1").arg(labelJs));
        // The page was just loaded, so this rider is the only one.
        const QJsonObject r = state().value(QStringLiteral("riders")).toArray().at(0).toObject();
        QCOMPARE(r.value("label").toString(), label);
        QStringList got;
        for (const QJsonValue& p : r.value("pieces").toArray()) {
            const QJsonObject o = p.toObject();
            // A piece without a colour is text alone; a coloured one reads like "(3)@red".
            got << o.value("text").toString() + (o.value("color").isString() ? "@" + o.value("color").toString() : "");
        }
        QCOMPARE(got.join('+'), pieces);
        // Shown as text, never parsed as HTML.
        QTRY_VERIFY_WITH_TIMEOUT(js(QStringLiteral("__mapState(false).riderLabelsShown")).toBool(), 5000);
        // What is shown is the pieces put together: for the first row the name and (3) without the
        // tags, for the others the label as it was given.
        QString shown;
        for (const QJsonValue& p : r.value("pieces").toArray())
            shown += p.toObject().value("text").toString();
        QCOMPARE(labelBoxes().value("texts").toStringList(), QStringList{shown});
        // The image's error handler would have set this, so undefined shows that the markup did
        // not run.
        QCOMPARE(js(QStringLiteral("typeof window.__alerted")).toString(), QStringLiteral("undefined"));
        // None of the tags used in the rows may have become an element.
        QCOMPARE(js(QStringLiteral("document.querySelectorAll('img, b, i, font').length")).toInt(), 0);
    }

    // Points are split by semicolons and their coordinates by a comma. At least three readable
    // points are needed. The error flag is separate from the count, as a polygon can be drawn and
    // still have a bad point to report.
    void polygon_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("points"); // -1: none drawn
        QTest::addColumn<bool>("error");
        QTest::newRow("triangle") << "309000,552000;310500,552000;310500,553200" << 3 << false;
        QTest::newRow("blanks and trailing separator")
            << " 309000 , 552000 ; 310500,552000;310500,553200;310000,553500; " << 4 << false;
        // Four points are given and one cannot be read: the other three are drawn and the error is
        // reported as well.
        QTest::newRow("one bad point skipped") << "309000,552000;x,1;310500,552000;310500,553200" << 3 << true;
        QTest::newRow("two points") << "309000,552000;310500,552000" << -1 << true;
        QTest::newRow("empty") << "" << -1 << true;
        QTest::newRow("other separators") << "309000 552000|310500 552000|310500 553200" << -1 << true;
    }
    void polygon() {
        QFETCH(QString, text);
        QFETCH(int, points);
        QFETCH(bool, error);
        // A good polygon is shown first, so that an unreadable one is seen to remove it and not
        // merely to draw nothing.
        js(call(QStringLiteral("setPolygon"), {"300000,550000;301000,550000;301000,551000"}));
        js(call(QStringLiteral("setPolygon"), {text}));
        const QJsonObject s = state();
        if (points < 0) {
            QVERIFY(s.value("polygon").isNull()); // an unreadable polygon replaces the one shown
        } else {
            QCOMPARE(s.value("polygon").toObject().value("points").toArray().size(), points);
            // The text is kept as it was given, blanks and trailing separator included, not
            // rebuilt from the points.
            QCOMPARE(s.value("polygon").toObject().value("text").toString(), text);
        }
        QCOMPARE(!s.value("polygonError").toString().isEmpty(), error);
        js(QStringLiteral("removePolygon(); 1"));
        QVERIFY(state().value("polygon").isNull());
    }

    // The canvas really shows a shop marker under the centre, and the polygon's fill.
    void pixels() {
        const int drawn = drawCount();
        js(call(QStringLiteral("setAllMarkerHouse"), {"315000|", "545000|", "7|", "가게|"}));
        // Puts the shop exactly in the middle of the canvas, so the pixel offsets below are
        // measured from it.
        js(call(QStringLiteral("setPointCenter"), {"315000", "545000", "", ""}));
        QTRY_VERIFY_WITH_TIMEOUT(drawCount() > drawn, 5000);
        // The offsets are in page pixels from the middle. The canvas has r times as many pixels on
        // a dense screen, so its size is divided by r first and the sum multiplied by r at the
        // end.
        const QString pixelAt = QStringLiteral(
            "(function (dx, dy) {"
            "  var c = document.querySelector('canvas.tw-canvas');"
            "  var r = window.devicePixelRatio || 1;"
            "  var x = Math.round((c.width / r / 2 + dx) * r), y = Math.round((c.height / r / 2 + dy) * r);"
            "  var d = c.getContext('2d').getImageData(x, y, 1, 1).data;"
            "  return [d[0], d[1], d[2], d[3]];"
            "})(%1, %2)");
        // One pixel off the middle is still well within the shop's dot. The last value, 255, says
        // that it is opaque.
        QCOMPARE(js(pixelAt.arg(1).arg(1)).toList(), (QVariantList{0x6a, 0x9f, 0x6d, 255}));
        // Away from it only the land shows.
        QTRY_VERIFY_WITH_TIMEOUT(landLoaded(), 10000);
        // Polled, because the land has to be drawn in a frame after it has loaded.
        QTRY_COMPARE_WITH_TIMEOUT(js(pixelAt.arg(200).arg(170)).toList(), (QVariantList{0xf4, 0xf1, 0xe6, 255}), 5000);
    }

    // A trail fades piece by piece with the age of each piece's older end, the faintest at ten
    // minutes, with no gap where one shade gives way to the next: at the middle of each piece and at
    // each joint, the share of the trail's colour over what was there before.
    void trailShades() {
        QTRY_VERIFY_WITH_TIMEOUT(landLoaded(), 10000);
        // __screenOf gives the page position of a KATEC point, so the probes stay on the trail at
        // any scale. Y is fixed at the trail's own 552496.
        const QString rgbAt = QStringLiteral("(function (x, y) {"
                                             "  var p = __screenOf(x, y);"
                                             "  var c = document.querySelector('canvas.tw-canvas');"
                                             "  var r = window.devicePixelRatio || 1;"
                                             "  var d = c.getContext('2d').getImageData(Math.round(p.x * r), "
                                             "Math.round(p.y * r), 1, 1).data;"
                                             "  return [d[0], d[1], d[2]];"
                                             "})(%1, 552496)");
        // Points 400 m apart eastwards, north of the centre's mark, the newest last; probed at each
        // piece's middle and joint.
        QStringList probes;
        // Nine probes 200 m apart from 309147 to 310747: even ones are the trail's points, odd
        // ones the middles of its pieces.
        for (int i = 0; i <= 8; ++i)
            probes << QString::number(309147 + 200 * i);
        const auto colours = [&] {
            QList<QVariantList> out;
            for (const QString& x : probes)
                out << js(rgbAt.arg(x)).toList();
            return out;
        };
        // A fresh frame with the land in it comes first, so the colours read before the trail are
        // the true background.
        int drawn = drawCount();
        js(call(QStringLiteral("setResize"), {}));
        QTRY_VERIFY_WITH_TIMEOUT(drawCount() > drawn, 5000);
        const QList<QVariantList> before = colours();
        drawn = drawCount();
        // The lists run from oldest to newest, with the age of each point in seconds last. Five
        // points make four pieces.
        js(call(QStringLiteral("setTrailMan"), {"k", "309147|309547|309947|310347|310747|",
                                                "552496|552496|552496|552496|552496|", "900|450|300|150|0|"}));
        QTRY_VERIFY_WITH_TIMEOUT(drawCount() > drawn, 5000);
        const QList<QVariantList> after = colours();
        const QColor trail(0x6a, 0x1b, 0x9a);
        // Works out how far a pixel moved from its old colour to the trail's. With red going from
        // 244 towards 106, a result of 175 is -69 of -138, a share of 0.5. Channels where the two
        // colours differ by 40 or less are skipped, as rounding would weigh too much there, and
        // the largest share is taken.
        const auto share = [&](int i) {
            double best = 0;
            const int t[3] = {trail.red(), trail.green(), trail.blue()};
            for (int c = 0; c < 3; ++c)
                if (const int span = t[c] - before[i][c].toInt(); std::abs(span) > 40)
                    best = std::max(best, double(after[i][c].toInt() - before[i][c].toInt()) / span);
            return best;
        };
        // Pieces from ages 900 (faintest), 450, 300 and 150 s: shares 0.15, 0.25, 0.5, 0.75.
        const double expected[4] = {0.15, 0.25, 0.5, 0.75};
        // The odd probes 1, 3, 5 and 7 are the middles of the four pieces, from the oldest to the
        // newest.
        for (int piece = 0; piece < 4; ++piece)
            QVERIFY2(std::abs(share(1 + 2 * piece) - expected[piece]) < 0.08,
                     qPrintable(QStringLiteral("piece %1: %2").arg(piece).arg(share(1 + 2 * piece))));
        // Probes 2, 4 and 6 are the inner joints; 0 and 8 are the trail's ends. A gap would leave
        // the background there and a share near 0.
        for (int joint = 2; joint <= 6; joint += 2)
            QVERIFY2(share(joint) > 0.1, qPrintable(QStringLiteral("joint %1: %2").arg(joint).arg(share(joint))));
        js(call(QStringLiteral("removeTrailMan"), {"k"}));
    }

    // The land cut at build time is served beside the page and read whole: the peninsula, its
    // islands and its neighbours' coasts.
    void landServed() {
        QTRY_VERIFY_WITH_TIMEOUT(landLoaded(), 10000);
        const QVariantMap l = js(QStringLiteral("__land()")).toMap();
        QCOMPARE(l.value(QStringLiteral("error")).toString(), QString());
        // More than 500 outlines means that the islands are there too; a file cut short or
        // simplified to the mainland would have far fewer.
        QVERIFY2(l.value(QStringLiteral("rings")).toInt() > 500, qPrintable(l.value("rings").toString()));
        const QStringList fetched =
            js(QStringLiteral("performance.getEntriesByType('resource').map(function (e) { return e.name; })"))
                .toStringList();
        // Compared as a full address, so the land has to come from the same host and port as the
        // page.
        QVERIFY(fetched.contains(m_host->mapPageUrl(QString(), QString()).resolved(QUrl("/map/land.json")).toString()));
    }

    void landAt_data() {
        QTest::addColumn<QString>("x");
        QTest::addColumn<QString>("y");
        QTest::addColumn<bool>("land");
        QTest::newRow("Seoul") << "309947"
                               << "552096" << true;
        QTest::newRow("Jeju, an island") << "265310"
                                         << "90295" << true;
        QTest::newRow("Pyongyang, north of the border") << "205375"
                                                        << "716430" << true;
        QTest::newRow("Tsushima, a neighbour's island") << "519722"
                                                        << "201031" << true;
        QTest::newRow("Yellow Sea") << "129691"
                                    << "381924" << false;
        QTest::newRow("Korea Strait") << "509867"
                                      << "256384" << false;
        // Lies inside the outline of the mainland, so the answer is right only if holes are taken
        // out of the land.
        QTest::newRow("Chungju Lake, a hole in the land") << "405538"
                                                          << "483947" << false;
    }
    // Where the drawn land is, by KATEC point.
    void landAt() {
        QFETCH(QString, x);
        QFETCH(QString, y);
        QFETCH(bool, land);
        QTRY_VERIFY_WITH_TIMEOUT(landLoaded(), 10000);
        // The coordinates are put in without quotes and reach __land() as numbers, unlike the
        // arguments built by call().
        QCOMPARE(js(QStringLiteral("__land(%1, %2).onLand").arg(x, y)).toBool(), land);
    }

    // The distances grow from a short move to one across the country, so both reusing the paths
    // and leaving their region are covered.
    void landAfterRecentring_data() {
        QTest::addColumn<QString>("x");
        QTest::addColumn<QString>("y");
        QTest::newRow("2 km on, inland") << "311500"
                                         << "553300";
        QTest::newRow("to the coast at Incheon, within the paths' region") << "290000"
                                                                           << "545000";
        QTest::newRow("far out at sea, beyond it") << "190000"
                                                   << "560000";
        QTest::newRow("down the peninsula to Busan") << "490000"
                                                     << "280000";
    }
    // Land paths built around one view and reused after the station recentres the map draw the
    // same canvas as paths built afresh at the new centre.
    void landAfterRecentring() {
        QFETCH(QString, x);
        QFETCH(QString, y);
        QTRY_VERIFY_WITH_TIMEOUT(landLoaded(), 10000);
        // A frame at the start position first, so that paths for that view exist before the map is
        // moved.
        drawnAfter(QStringLiteral("setStaleMan('')"));
        // The empty key sets no mark, which the freshly loaded page would not have either.
        drawnAfter(call(QStringLiteral("setPointCenter"), {x, y, "", ""}));
        const QString reused = canvasDigest();
        // Loads the page directly at the new centre, where no earlier paths can exist. It starts
        // at the same zoom, which the first part never changed.
        QVERIFY(load(x, y));
        QTRY_VERIFY_WITH_TIMEOUT(landLoaded(), 10000);
        drawnAfter(QStringLiteral("setStaleMan('')"));
        // The digests cover every pixel and the canvas size, so even a shift of one pixel in the
        // land would show.
        QCOMPARE(canvasDigest(), reused);
    }

    // The canvas shows the land around Seoul and none out at sea. Run by hand with
    // TARNWICK_SCREENSHOT=<png path> for a picture of the peninsula with a marker on Seoul.
    void landDrawn() {
        QTRY_VERIFY_WITH_TIMEOUT(landLoaded(), 10000);
        // Not the full share, since the grid and other things drawn on top take some of the
        // sampled pixels.
        QTRY_VERIFY_WITH_TIMEOUT(landShare() > 0.9, 5000);
        js(call(QStringLiteral("setPointCenter"), {"129691", "381924", "", ""}));
        // The Yellow Sea point of landAt_data(). Not one sample may show land, and the check is
        // polled until the moved map has been drawn.
        QTRY_COMPARE_WITH_TIMEOUT(landShare(), 0.0, 5000);
        // Without the variable the test ends here, so an ordinary run writes no file.
        const QString path = qEnvironmentVariable("TARNWICK_SCREENSHOT");
        if (!path.isEmpty()) {
            js(call(QStringLiteral("setMarkerMan"), {"309947", "552096", "S", "서울"}));
            js(QStringLiteral(
                "for (var i = 0; i < 7; i++) document.querySelector('.leaflet-control-zoom-out').click(); 1"));
            // Taken after the zooming out and before the last move, so the frame awaited belongs
            // to the final view.
            const int drawn = drawCount();
            js(call(QStringLiteral("setPointCenter"), {"350000", "420000", "", ""}));
            QTRY_VERIFY_WITH_TIMEOUT(drawCount() > drawn, 5000);
            // Gives the zoom and the last frame time to reach the widget before it is grabbed.
            QTest::qWait(500);
            QVERIFY(m_view->grab().save(path));
        }
    }
};

// The view is a widget, so the test needs the full QApplication that this macro creates.
QTEST_MAIN(TestPageMap)
#include "test_page_map.moc"
