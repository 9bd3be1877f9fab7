/*
 * Runs a real MapBrowser widget against the built map page and checks what reaches the page and
 * what comes back. One in-process HTTPS host serves the whole run, while each test function builds
 * its own browser, so page state does not carry over. A typical test loads the page, sends calls
 * through RunPageFunction or RunScript, then reads the outcome through ReadPageCenter or by
 * evaluating script in the page. Loading and evaluating are asynchronous, so the helpers turn the
 * event loop until an answer or a time limit comes.
 */
#include "mapbrowser.h"
#include "mapscript.h"
#include "webhost.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QtTest>

#include <memory>

using namespace tarnwick;

namespace {

// A demo-center web host with its own CA, serving the built map page over HTTPS on loopback.
struct Host {
    // Declared before web so that it is destroyed after it: members go in reverse order, and the
    // data directory has to outlast the host that uses it.
    QTemporaryDir dir;
    std::unique_ptr<democenter::WebHost> web;
    // Neither port is a fixed number, and callers take the address from base() afterwards.
    // foreignCertificateRefused runs a second Host beside the shared one, and two on one fixed
    // port would collide.
    Host() {
        democenter::WebHostOptions o;
        o.dataDir = dir.path();
        o.signInPort = 0;
        o.webPort = 0;
        o.pageDir = QStringLiteral(TARNWICK_MAP_PAGE_DIR);
        web = std::make_unique<democenter::WebHost>(o);
        web->start();
    }
    QString base() const { return web->webHostUrl().toString(); }
};

// Waits for a result that runJavaScript delivers only later, through a callback. Turning the event
// loop lets that callback run; after 10 seconds without it the function throws. The result is
// shared with the callback because an answer may still arrive after the throw, when the locals
// here are gone. The bool is separate since a script may validly yield an empty QVariant.
QVariant evalJs(QWebEnginePage* page, const QString& script) {
    auto result = std::make_shared<std::pair<bool, QVariant>>(false, QVariant());
    page->runJavaScript(script, [result](const QVariant& v) { *result = {true, v}; });
    if (!QTest::qWaitFor([&] { return result->first; }, 10000))
        throw std::runtime_error("page gave no answer: " + script.toStdString());
    return result->second;
}

QJsonObject pageState(MapBrowser& b) {
    const QVariant v = evalJs(b.page(), QStringLiteral("JSON.stringify(window.__mapState())"));
    return QJsonDocument::fromJson(v.toString().toUtf8()).object();
}

// False both for a reported failure and for no report within 30 seconds. The spy has to exist
// before Navigate, or a signal sent early would be missed.
bool loadAndWait(MapBrowser& b, const QString& x, const QString& y) {
    QSignalSpy loaded(&b, &MapBrowser::pageLoaded);
    b.Navigate(x, y);
    if (!loaded.wait(30000))
        return false;
    return loaded.last().first().toBool();
}

} // namespace

class TestPageMapBrowser : public QObject {
    Q_OBJECT
    std::unique_ptr<Host> m_host;

private slots:
    void initTestCase() { m_host = std::make_unique<Host>(); }
    void cleanupTestCase() { m_host.reset(); }

    // The centre handed in by address comes back unchanged, also after the page has been resized.
    void centreRoundTrip_data() {
        QTest::addColumn<QString>("x");
        QTest::addColumn<QString>("y");
        QTest::newRow("Seoul") << "309947"
                               << "552096";
        QTest::newRow("Busan") << "493570"
                               << "286050";
        QTest::newRow("Jeju") << "242000"
                              << "76000";
        QTest::newRow("far north-east") << "560321"
                                        << "799999";
        QTest::newRow("false origin") << "400000"
                                      << "600000";
    }
    void centreRoundTrip() {
        QFETCH(QString, x);
        QFETCH(QString, y);
        MapBrowser b(m_host->base(), {m_host->web->caCertificate()});
        b.resize(800, 600);
        b.show();
        QVERIFY(loadAndWait(b, x, y));
        QCOMPARE(b.ReadPageCenter(), (PageCenter{x, y}));
        // At 531 by 377 the middle lies on half a pixel, 265.5 by 188.5, so a centre worked out
        // again from whole pixels would come back slightly off.
        b.resize(531, 377);
        b.RunResize();
        QCOMPARE(b.ReadPageCenter(), (PageCenter{x, y}));
        // Swapping the values gives a centre unlike the loaded one, since x and y differ in each
        // row: Seoul becomes 552096, 309947. A read still returning the address's centre would
        // fail.
        RunPageFunction(b, QStringLiteral("setPointCenter"), {y, x, QString(), QString()});
        QCOMPARE(b.ReadPageCenter(), (PageCenter{y, x}));
    }

    // Values with characters that could end a literal or a statement arrive as they were sent.
    void literalsArriveUnchanged_data() {
        QTest::addColumn<QString>("value");
        QTest::newRow("single quotes") << QStringLiteral("O'Neil's '); alert(1); ('");
        QTest::newRow("backslashes") << QStringLiteral("C:\\dir\\ \\' \\\\");
        QTest::newRow("line breaks") << QStringLiteral("a\r\nb\nc\rd");
        // Before ECMAScript 2019 these two characters also counted as line ends inside string
        // literals.
        QTest::newRow("line and paragraph separators") << QStringLiteral("a\u2028b\u2029c");
        QTest::newRow("closing script tag") << QStringLiteral("</script><script>alert(1)</script>");
        QTest::newRow("count markup") << QStringLiteral("김기사<font color=\"red\">(3)</font>");
        QTest::newRow("double quotes and hangul") << QStringLiteral("\"홍길동\" 배달");
    }
    void literalsArriveUnchanged() {
        QFETCH(QString, value);
        MapBrowser b(m_host->base(), {m_host->web->caCertificate()});
        b.resize(800, 600);
        b.show();
        QVERIFY(loadAndWait(b, QStringLiteral("309947"), QStringLiteral("552096")));
        RunPageFunction(b, QStringLiteral("setMarkerMan"),
                        {QStringLiteral("309947"), QStringLiteral("552096"), value, value});
        RunPageFunction(b, QStringLiteral("setPolygon"), {value});
        const QJsonObject s = pageState(b);
        const QJsonArray riders = s.value(QStringLiteral("riders")).toArray();
        QCOMPARE(riders.size(), 1);
        QCOMPARE(riders.at(0).toObject().value(QStringLiteral("key")).toString(), value);
        QCOMPARE(riders.at(0).toObject().value(QStringLiteral("label")).toString(), value);
        // Not a polygon, so the page only reports that it could not read it.
        QVERIFY(s.value(QStringLiteral("polygon")).isNull());
        QVERIFY(!s.value(QStringLiteral("polygonError")).toString().isEmpty());
        QCOMPARE(evalJs(b.page(), QStringLiteral("typeof window.__alerted")).toString(), QStringLiteral("undefined"));
    }

    // Statements given while the page loads run after it has loaded, in the order given; a new
    // navigation drops those kept for the old one.
    void statementsBeforeLoad() {
        MapBrowser b(m_host->base(), {m_host->web->caCertificate()});
        b.resize(800, 600);
        b.show();
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, b.ReadPageCenter());
        // Given before Navigate, so it belongs to no page that will load; the rider count of one
        // below shows it was discarded.
        RunPageFunction(b, QStringLiteral("setMarkerMan"), {"309000", "552000", "dropped", "old page"});
        QSignalSpy loaded(&b, &MapBrowser::pageLoaded);
        b.Navigate(QStringLiteral("309947"), QStringLiteral("552096"));
        QVERIFY(!b.IsPageLoaded());
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, b.ReadPageCenter());
        // The four calls add the first rider, add the second, remove the first, and set the second
        // again under the same key. One rider remains, labelled "moved" at x 309300. A removal run
        // ahead of the first rider's marker would leave two.
        RunPageFunction(b, QStringLiteral("setMarkerMan"), {"309100", "552100", "01011112222", "first"});
        RunPageFunction(b, QStringLiteral("setMarkerMan"), {"309200", "552200", "01033334444", "second"});
        RunPageFunction(b, QStringLiteral("removeMarkerMan"), {"01011112222", "first"});
        RunPageFunction(b, QStringLiteral("setMarkerMan"), {"309300", "552300", "01033334444", "moved"});
        b.RunScript(QStringLiteral("window.__order = (window.__order || []).concat(['a']);"));
        b.RunScript(QStringLiteral("window.__order = (window.__order || []).concat(['b']);"));
        b.RunScript(QStringLiteral("window.__order = (window.__order || []).concat(['c']);"));
        QVERIFY(loaded.wait(30000));
        QVERIFY(loaded.last().first().toBool());
        QVERIFY(b.IsPageLoaded());
        QCOMPARE(evalJs(b.page(), QStringLiteral("window.__order.join('')")).toString(), QStringLiteral("abc"));
        const QJsonArray riders = pageState(b).value(QStringLiteral("riders")).toArray();
        QCOMPARE(riders.size(), 1);
        const QJsonObject r = riders.at(0).toObject();
        QCOMPARE(r.value(QStringLiteral("key")).toString(), QStringLiteral("01033334444"));
        QCOMPARE(r.value(QStringLiteral("label")).toString(), QStringLiteral("moved"));
        QCOMPARE(r.value(QStringLiteral("x")).toString(), QStringLiteral("309300"));
    }

    void navigationDropsKeptStatements() {
        MapBrowser b(m_host->base(), {m_host->web->caCertificate()});
        b.show();
        b.Navigate(QStringLiteral("309947"), QStringLiteral("552096"));
        RunPageFunction(b, QStringLiteral("setMarkerMan"), {"309000", "552000", "01011112222", "old"});
        b.Navigate(QStringLiteral("310000"), QStringLiteral("553000"));
        RunPageFunction(b, QStringLiteral("setMarkerMan"), {"309000", "552000", "01055556666", "new"});
        // A pageLoaded signal would not say which of the two navigations it belongs to, so the
        // loaded state is polled and the centre then confirms the second address.
        QTRY_VERIFY_WITH_TIMEOUT(b.IsPageLoaded(), 30000);
        QCOMPARE(b.ReadPageCenter(), (PageCenter{QStringLiteral("310000"), QStringLiteral("553000")}));
        const QJsonArray riders = pageState(b).value(QStringLiteral("riders")).toArray();
        QCOMPARE(riders.size(), 1);
        QCOMPARE(riders.at(0).toObject().value(QStringLiteral("key")).toString(), QStringLiteral("01055556666"));
    }

    // ReadPageCenter fails on a loaded document without the two input elements.
    void pageWithoutInputs() {
        MapBrowser b(m_host->base(), {m_host->web->caCertificate()});
        b.show();
        QVERIFY(loadAndWait(b, QStringLiteral("309947"), QStringLiteral("552096")));
        // The page stays loaded and still runs script, so the failure below comes from the missing
        // elements, not from the load state.
        evalJs(b.page(), QStringLiteral("document.querySelectorAll('input').forEach(function (e) { e.remove(); }); 1"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, b.ReadPageCenter());
    }

    // A page too busy to answer makes ReadPageCenter fail after its bound instead of waiting on.
    void busyPageTimesOut() {
        MapBrowser b(m_host->base(), {m_host->web->caCertificate()});
        b.show();
        QVERIFY(loadAndWait(b, QStringLiteral("309947"), QStringLiteral("552096")));
        // The loop holds the page's script thread for 3.5 seconds, while this process, separate
        // from the page's renderer, can still time out. The bound in ReadPageCenter has to stay
        // below that for the test to pass; a longer bound needs a longer loop.
        b.RunScript(QStringLiteral("var t = Date.now(); while (Date.now() - t < 3500) {}"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, b.ReadPageCenter());
        // Once the page is free again it answers as before.
        QTRY_VERIFY_WITH_TIMEOUT(evalJs(b.page(), QStringLiteral("1")).toInt() == 1, 10000);
        QCOMPARE(b.ReadPageCenter(), (PageCenter{QStringLiteral("309947"), QStringLiteral("552096")}));
    }

    // A certificate from a CA the station was not given is refused, as is any private certificate when
    // no CA was given at all.
    void foreignCertificateRefused_data() {
        QTest::addColumn<bool>("giveOtherCa");
        QTest::newRow("CA of another host") << true;
        QTest::newRow("no CA") << false;
    }
    void foreignCertificateRefused() {
        QFETCH(bool, giveOtherCa);
        Host other;
        QList<QSslCertificate> cas;
        if (giveOtherCa)
            cas << m_host->web->caCertificate();
        MapBrowser b(other.base(), cas);
        b.show();
        // loadAndWait is also false when nothing is reported in time, so the load state, the
        // failing read and the empty request log are checked as well.
        QVERIFY(!loadAndWait(b, QStringLiteral("309947"), QStringLiteral("552096")));
        QVERIFY(!b.IsPageLoaded());
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, b.ReadPageCenter());
        // Nothing of the page was fetched past the refused handshake.
        QVERIFY(other.web->webRequests().isEmpty());
    }

    // Neither the page (window.open) nor the keyboard (Ctrl+N) opens another window.
    void opensNoWindows() {
        MapBrowser b(m_host->base(), {m_host->web->caCertificate()});
        b.show();
        QVERIFY(loadAndWait(b, QStringLiteral("309947"), QStringLiteral("552096")));
        const auto before = QApplication::topLevelWidgets().size();
        evalJs(b.page(), QStringLiteral("window.__opened = window.open('about:blank'); 1"));
        // A web view can hand keyboard focus to an inner widget, so the shortcut goes to that
        // focus proxy if there is one, otherwise to the browser.
        QTest::keyClick(b.focusProxy() ? b.focusProxy() : &b, Qt::Key_N, Qt::ControlModifier);
        // window.open gives null when refused, and otherwise an object whose closed turns true
        // once the window is shut; either outcome counts as no window.
        QTRY_VERIFY_WITH_TIMEOUT(
            evalJs(b.page(), QStringLiteral("window.__opened === null || window.__opened.closed")).toBool(), 5000);
        QCOMPARE(QApplication::topLevelWidgets().size(), before);
        QCOMPARE(b.objectName(), QStringLiteral("map_browser1"));
    }
};

QTEST_MAIN(TestPageMapBrowser)
#include "test_page_mapbrowser.moc"
