#include "map/mapscript.h"
#include "mapview/mapbrowser.h"
#include "tests/support/demowebhost.h"
#include "tests/support/pageprobe.h"
#include "tests/support/ports.h"
#include "tools/democenter/certs.h"
#include "tools/democenter/webhost.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QWebEnginePage>
#include <QtTest>

#include <cmath>
#include <memory>

#include <signal.h>

using namespace tarnwick;
using namespace tarnwick::testing;

namespace {

// A demo-center web host with its own CA, serving the built map page over HTTPS on loopback.
// With a port given, the host is made but not started, as a web host that is down.
struct Host {
    std::unique_ptr<DemoWebHost> web;
    explicit Host(quint16 port = 0) {
        web = std::make_unique<DemoWebHost>([&](democenter::WebHostOptions& o) { o.webPort = port; }, port == 0);
    }
    QString base() const { return web->webHostUrl().toString(); }
};

QStringList sawonKeys(MapBrowser& b) {
    QStringList keys;
    for (const QJsonValue& r : pageState(b).value(QStringLiteral("riders")).toArray())
        keys << r.toObject().value(QStringLiteral("key")).toString();
    return keys;
}

QStringList markerArgs(int i, const QString& key) {
    return {QString::number(309000 + i), QString::number(552000 + i), key, key};
}

// A closed area of `points` points around the demo centre, each "X,Y;" of whole KATEC metres: 7,000
// points make the 98 KB of a large area line. `shift` moves it, so that areas can be told apart.
QString polygonText(int points, int shift = 0) {
    QString text;
    text.reserve(points * 14);
    for (int i = 0; i < points; ++i) {
        const double a = 2 * M_PI * i / points;
        text += QString::number(309947 + shift + qRound(1000 * std::cos(a))) + u',' +
                QString::number(552096 + qRound(1000 * std::sin(a))) + u';';
    }
    return text;
}

// The answers of ReadPageCenterAsync, and whether one came before the call returned.
struct Reads {
    QList<std::optional<PageCenter>> answers;
    bool inCall = false;
    bool answeredInCall = false;
    void read(MapPage& page) {
        inCall = true;
        page.ReadPageCenterAsync([this](std::optional<PageCenter> c) {
            answeredInCall |= inCall;
            answers.append(c);
        });
        inCall = false;
    }
};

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
        QCOMPARE(readCentre(b), (PageCenter{x, y}));
        Reads reads;
        reads.read(b);
        QTRY_COMPARE(reads.answers.size(), 1);
        QCOMPARE(reads.answers.first(), (PageCenter{x, y}));
        QVERIFY(!reads.answeredInCall);
        b.resize(531, 377);
        b.RunResize();
        QCOMPARE(readCentre(b), (PageCenter{x, y}));
        RunPageFunction(b, QStringLiteral("setPointCenter"), {y, x, QString(), QString()});
        QCOMPARE(readCentre(b), (PageCenter{y, x}));
    }

    // Values with characters that could end a literal or a statement arrive as they were sent.
    void literalsArriveUnchanged_data() {
        QTest::addColumn<QString>("value");
        QTest::newRow("single quotes") << QStringLiteral("O'Neil's '); alert(1); ('");
        QTest::newRow("backslashes") << QStringLiteral("C:\\dir\\ \\' \\\\");
        QTest::newRow("line breaks") << QStringLiteral("a\r\nb\nc\rd");
        QTest::newRow("line and paragraph separators") << QStringLiteral("a\u2028b\u2029c");
        QTest::newRow("closing script tag") << QStringLiteral("</script><script>alert(1)</script>");
        QTest::newRow("count markup") << QStringLiteral("김기사<font color=\"red\">(3)</font>");
        QTest::newRow("double quotes and hangul") << QStringLiteral("\"홍길동\" 배달");
        QTest::newRow("escapes written out") << QStringLiteral("\\\" \\u2028 \\n \"\\\\\"");
        QTest::newRow("tab and control characters") << QStringLiteral("a\tb\u0001c\u001fd\u007f");
        // Each would end the call list early and run what follows, were one of its layers (the JSON
        // string, the literal around the JSON text, the array literal) not escaped.
        QTest::newRow("out of the array literal") << QStringLiteral("']);window.__alerted=1;//");
        QTest::newRow("out of the JSON string") << QStringLiteral("\"]]];window.__alerted=1;//");
        QTest::newRow("out of the JSON text") << QStringLiteral("\"]]]'));window.__alerted=1;//");
        QTest::newRow("escaped quotes written out") << QStringLiteral("\\u0027 \\x27 \\' \\\\'");
        QTest::newRow("lone high surrogate") << QString(QChar(0xd800)) + QStringLiteral("'x") + QChar(0xdbff);
        QTest::newRow("lone low surrogate")
            << QStringLiteral("a") + QChar(0xdc00) + QStringLiteral("\\") + QChar(0xdfff);
        QTest::newRow("pair reversed") << QString(QChar(0xdc00)) + QChar(0xd800);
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
        QCOMPARE(evalInPage(b.page(), QStringLiteral("typeof window.__alerted")).toString(),
                 QStringLiteral("undefined"));
        const QJsonArray riders = s.value(QStringLiteral("riders")).toArray();
        QCOMPARE(riders.size(), 1);
        QCOMPARE(riders.at(0).toObject().value(QStringLiteral("key")).toString(), value);
        QCOMPARE(riders.at(0).toObject().value(QStringLiteral("label")).toString(), value);
        // Unit by unit in the page itself: a lone surrogate could pass the way back as another.
        QStringList units;
        for (const QChar c : value)
            units << QString::number(c.unicode());
        const QString unitsInPage = QStringLiteral("(function (s) { var u = []; for (var i = 0; i < s.length; i++) "
                                                   "u.push(s.charCodeAt(i)); return u.join(','); })(__mapState(false)"
                                                   ".riders[0].%1)");
        QCOMPARE(runInPage(b, unitsInPage.arg(QStringLiteral("key"))).toString(), units.join(u','));
        QCOMPARE(runInPage(b, unitsInPage.arg(QStringLiteral("label"))).toString(), units.join(u','));
        // Not a polygon, so the page only reports that it could not read it.
        QVERIFY(s.value(QStringLiteral("polygon")).isNull());
        QVERIFY(!s.value(QStringLiteral("polygonError")).toString().isEmpty());
    }

    // Statements given while the page loads run after it has loaded, in the order given; a new
    // navigation drops those kept for the old one.
    void statementsBeforeLoad() {
        MapBrowser b(m_host->base(), {m_host->web->caCertificate()});
        b.resize(800, 600);
        b.show();
        QCOMPARE(readCentre(b), std::nullopt);
        RunPageFunction(b, QStringLiteral("setMarkerMan"), {"309000", "552000", "dropped", "old page"});
        QSignalSpy loaded(&b, &MapBrowser::pageLoaded);
        b.Navigate(QStringLiteral("309947"), QStringLiteral("552096"));
        QVERIFY(!b.IsPageLoaded());
        QCOMPARE(readCentre(b), std::nullopt);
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
        // They go a batch at a time, each once the page has finished the one before.
        QTRY_COMPARE(b.queuedStatementCount(), 0);
        QCOMPARE(evalInPage(b.page(), QStringLiteral("window.__order.join('')")).toString(), QStringLiteral("abc"));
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
        QTRY_VERIFY_WITH_TIMEOUT(b.IsPageLoaded(), 30000);
        QCOMPARE(readCentre(b), (PageCenter{QStringLiteral("310000"), QStringLiteral("553000")}));
        const QJsonArray riders = pageState(b).value(QStringLiteral("riders")).toArray();
        QCOMPARE(riders.size(), 1);
        QCOMPARE(riders.at(0).toObject().value(QStringLiteral("key")).toString(), QStringLiteral("01055556666"));
    }

    // A centre read fails on a loaded document without the two input elements, and before any page
    // has loaded; the asynchronous read answers nullopt, later, once.
    void pageWithoutInputs() {
        MapBrowser b(m_host->base(), {m_host->web->caCertificate()});
        b.show();
        Reads before;
        before.read(b);
        QVERIFY(before.answers.isEmpty());
        QTRY_COMPARE(before.answers.size(), 1);
        QCOMPARE(before.answers.first(), std::nullopt);
        QVERIFY(loadAndWait(b, QStringLiteral("309947"), QStringLiteral("552096")));
        evalInPage(b.page(),
                   QStringLiteral("document.querySelectorAll('input').forEach(function (e) { e.remove(); }); 1"));
        QCOMPARE(readCentre(b), std::nullopt);
        Reads reads;
        reads.read(b);
        QTRY_COMPARE(reads.answers.size(), 1);
        QCOMPARE(reads.answers.first(), std::nullopt);
        QVERIFY(!reads.answeredInCall);
        QCOMPARE(before.answers.size(), 1);
    }

    // A page too busy to answer makes a centre read fail after its bound instead of waiting on; the
    // page's late answer does not reach the caller a second time.
    void busyPageTimesOut() {
        MapBrowser b(m_host->base(), {m_host->web->caCertificate()});
        b.show();
        QVERIFY(loadAndWait(b, QStringLiteral("309947"), QStringLiteral("552096")));
        b.RunScript(QStringLiteral("var t = Date.now(); while (Date.now() - t < 3500) {}"));
        QCOMPARE(readCentre(b), std::nullopt);
        // Once the page is free again it answers as before.
        QTRY_VERIFY_WITH_TIMEOUT(evalInPage(b.page(), QStringLiteral("1")).toInt() == 1, 10000);
        QCOMPARE(readCentre(b), (PageCenter{QStringLiteral("309947"), QStringLiteral("552096")}));

        b.RunScript(QStringLiteral("var t = Date.now(); while (Date.now() - t < 3500) {}"));
        Reads reads;
        QElapsedTimer waited;
        waited.start();
        reads.read(b);
        QTRY_COMPARE_WITH_TIMEOUT(reads.answers.size(), 1, 3000);
        QCOMPARE(reads.answers.first(), std::nullopt);
        QVERIFY(waited.elapsed() >= MapBrowser::kReadTimeoutMs - 100);
        // The page's own answer comes after the busy statement, before this one.
        QTRY_VERIFY_WITH_TIMEOUT(evalInPage(b.page(), QStringLiteral("1")).toInt() == 1, 10000);
        QCOMPARE(reads.answers.size(), 1);
    }

    // A page that works through earlier batches for longer than the bound still answers: the bound
    // counts from the last batch it finished, not from the asking.
    void pageBusyWithEarlierBatchesStillAnswers() {
        MapBrowser b(m_host->base(), {m_host->web->caCertificate()});
        b.show();
        QVERIFY(loadAndWait(b, QStringLiteral("309947"), QStringLiteral("552096")));
        b.setReadTimeoutMs(400);
        for (int i = 0; i < 12; ++i) {
            b.RunScript(QStringLiteral("var t = Date.now(); while (Date.now() - t < 150) {}"));
            b.flushStatements();
        }
        Reads reads;
        QElapsedTimer waited;
        waited.start();
        reads.read(b);
        QTRY_COMPARE_WITH_TIMEOUT(reads.answers.size(), 1, 10000);
        QCOMPARE(reads.answers.first(), (PageCenter{QStringLiteral("309947"), QStringLiteral("552096")}));
        QVERIFY2(waited.elapsed() > 1000, "the batches before the read did not keep the page busy");
    }

    // A statement that fails, at run time or by not parsing, stops none of the others given in the same
    // turn, and none can reach outside its own place.
    void failingStatementInBatch_data() {
        QTest::addColumn<QString>("bad");
        QTest::newRow("unknown function") << QStringLiteral("noSuchFunction( 'x' );");
        QTest::newRow("page function throws") << QStringLiteral("getPointCenter2( 'x' ); throw new Error('x');");
        QTest::newRow("throws") << QStringLiteral("throw new Error('x');");
        QTest::newRow("does not parse") << QStringLiteral("setMarkerMan( '309500', '552500', 'unclosed");
        QTest::newRow("closes the block around it")
            << QStringLiteral("} catch (e) {} setMarkerMan( '309500', '552500', 'escaped', '' ); try {");
    }
    void failingStatementInBatch() {
        QFETCH(QString, bad);
        MapBrowser b(m_host->base(), {m_host->web->caCertificate()});
        b.show();
        QVERIFY(loadAndWait(b, QStringLiteral("309947"), QStringLiteral("552096")));
        const int callsBefore = b.scriptCallCount();
        RunPageFunction(b, QStringLiteral("setMarkerMan"), markerArgs(1, QStringLiteral("before")));
        RunPageFunction(b, QStringLiteral("noSuchFunction"), {QStringLiteral("y")});
        b.RunScript(bad);
        RunPageFunction(b, QStringLiteral("setMarkerMan"), markerArgs(2, QStringLiteral("after")));
        RunPageFunction(b, QStringLiteral("setMarkerMan"), markerArgs(3, QStringLiteral("last")));
        QCOMPARE(b.scriptCallCount(), callsBefore); // nothing before the end of the turn
        b.flushStatements();
        QCOMPARE(sawonKeys(b), (QStringList{"before", "after", "last"}));
        QVERIFY(b.scriptCallCount() - callsBefore <= 3);
    }

    // Calls of one turn go to the page as one list of names and arguments; one that fails there stops
    // none of the others. Names are checked as statements would be.
    void failingCallInDataBatch_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("function");
        QTest::newRow("unknown function") << QString() << QStringLiteral("noSuchFunction");
        QTest::newRow("page function throws")
            << QStringLiteral("window.__throws = function () { throw new Error('x'); };") << QStringLiteral("__throws");
        QTest::newRow("not a function") << QStringLiteral("window.__notFunction = 1;")
                                        << QStringLiteral("__notFunction");
    }
    void failingCallInDataBatch() {
        QFETCH(QString, setup);
        QFETCH(QString, function);
        MapBrowser b(m_host->base(), {m_host->web->caCertificate()});
        b.show();
        QVERIFY(loadAndWait(b, QStringLiteral("309947"), QStringLiteral("552096")));
        evalInPage(b.page(),
                   setup + QStringLiteral("let __declared = function (a, b) { window.__declaredArgs = [a, b]; }; 1"));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, RunPageFunction(b, QStringLiteral("not a name")));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 RunPageFunction(b, QStringLiteral("if"), {QStringLiteral("x")}));
        QCOMPARE(b.queuedStatementCount(), 0);
        const int callsBefore = b.scriptCallCount();
        RunPageFunction(b, QStringLiteral("setMarkerMan"), markerArgs(1, QStringLiteral("before")));
        RunPageFunction(b, function, {QStringLiteral("y")});
        // A global declared with let is no property of window, yet a plain call reaches it.
        RunPageFunction(b, QStringLiteral("__declared"), {QStringLiteral("a'\\"), QStringLiteral("</script>")});
        RunPageFunction(b, QStringLiteral("setMarkerMan"), markerArgs(2, QStringLiteral("after")));
        b.flushStatements();
        QCOMPARE(b.scriptCallCount() - callsBefore, 1);
        QCOMPARE(sawonKeys(b), (QStringList{"before", "after"}));
        QCOMPARE(evalInPage(b.page(), QStringLiteral("window.__declaredArgs")).toStringList(),
                 (QStringList{QStringLiteral("a'\\"), QStringLiteral("</script>")}));
    }

    // Names come back in one list, each named once: a call finds the function its name has when its
    // turn comes, though one before it put another there, and names coming back after others reach
    // their own functions, a global declared with let among them.
    void namesLookedUpOnTheirTurn() {
        MapBrowser b(m_host->base(), {m_host->web->caCertificate()});
        b.show();
        QVERIFY(loadAndWait(b, QStringLiteral("309947"), QStringLiteral("552096")));
        evalInPage(b.page(), QStringLiteral("window.__log = [];"
                                            "window.__one = function (x) {"
                                            "  __log.push('one ' + x);"
                                            "  window.__two = function (y) { __log.push('new two ' + y); };"
                                            "};"
                                            "window.__two = function (y) { __log.push('two ' + y); };"
                                            "let __three = function (z) { __log.push('three ' + z); }; 1"));
        const int callsBefore = b.scriptCallCount();
        const QStringList order{"__two", "__one", "__two", "__three", "__two", "__one", "__three"};
        for (qsizetype i = 0; i < order.size(); ++i)
            RunPageFunction(b, order[i], {QString::number(i)});
        b.flushStatements();
        QCOMPARE(b.scriptCallCount() - callsBefore, 1);
        QCOMPARE(evalInPage(b.page(), QStringLiteral("window.__log")).toStringList(),
                 (QStringList{"two 0", "one 1", "new two 2", "three 3", "new two 4", "one 5", "three 6"}));
    }

    // Calls of any number of arguments, in one list with others, arrive with exactly their arguments,
    // called as plain calls are (a sloppy function sees the global object), none shifting the next.
    void callsOfEveryArity_data() {
        QTest::addColumn<int>("arity");
        for (const int n : {0, 1, 2, 6, 7, 9, 10, 12})
            QTest::newRow(qPrintable(QString::number(n))) << n;
    }
    void callsOfEveryArity() {
        QFETCH(int, arity);
        MapBrowser b(m_host->base(), {m_host->web->caCertificate()});
        b.show();
        QVERIFY(loadAndWait(b, QStringLiteral("309947"), QStringLiteral("552096")));
        evalInPage(b.page(), QStringLiteral("window.__calls = []; window.__record = function () {"
                                            "  __calls.push([String(this === window)].concat("
                                            "    Array.prototype.slice.call(arguments)));"
                                            "}; 1"));
        const auto args = [](int n, const QString& tag) {
            QStringList a;
            for (int i = 0; i < n; ++i)
                a << tag + QString::number(i) + QStringLiteral("'\"],\\");
            return a;
        };
        QList<QStringList> sent{args(arity, QStringLiteral("a")), args(1, QStringLiteral("b")),
                                args(arity, QStringLiteral("c")), args(3, QStringLiteral("d"))};
        for (const QStringList& a : sent)
            RunPageFunction(b, QStringLiteral("__record"), a);
        RunPageFunction(b, QStringLiteral("setMarkerMan"), markerArgs(1, QStringLiteral("after")));
        b.flushStatements();
        QCOMPARE(sawonKeys(b), (QStringList{"after"}));
        const QJsonArray calls =
            QJsonDocument::fromJson(runInPage(b, QStringLiteral("JSON.stringify(__calls)")).toString().toUtf8())
                .array();
        QCOMPARE(calls.size(), sent.size());
        for (qsizetype i = 0; i < sent.size(); ++i) {
            QStringList got;
            for (const QJsonValue& v : calls.at(i).toArray())
                got << v.toString();
            QCOMPARE(got, QStringList{QStringLiteral("true")} + sent.at(i));
        }
    }

    // Statements of one turn reach the page in a few calls, all of them and in order, also when they
    // are more than the bound on statements kept before loading.
    void statementsCoalesced() {
        MapBrowser b(m_host->base(), {m_host->web->caCertificate()});
        b.show();
        MapBrowser::Limits limits;
        limits.maxQueuedStatements = 100;
        limits.maxBatchChars = 64 * 1024;
        b.setLimits(limits);
        QSignalSpy full(&b, &MapBrowser::needsFullPicture);
        QVERIFY(loadAndWait(b, QStringLiteral("309947"), QStringLiteral("552096")));
        const int callsBefore = b.scriptCallCount();
        // 500 keys, each moved six times: only the last position of each may stand.
        const int n = 3000;
        for (int i = 0; i < n; ++i)
            RunPageFunction(b, QStringLiteral("setMarkerMan"), markerArgs(i, QStringLiteral("k%1").arg(i % 500)));
        QTRY_COMPARE(b.queuedStatementCount(), 0);
        const int calls = b.scriptCallCount() - callsBefore;
        QVERIFY2(calls <= 10, qPrintable(QString::number(calls)));
        const QJsonArray riders = pageState(b).value(QStringLiteral("riders")).toArray();
        QCOMPARE(riders.size(), 500);
        for (const QJsonValue& v : riders) {
            const QJsonObject r = v.toObject();
            const int k = r.value(QStringLiteral("key")).toString().mid(1).toInt();
            QCOMPARE(r.value(QStringLiteral("x")).toString(), QString::number(309000 + n - 500 + k));
        }
        QCOMPARE(full.size(), 0);
    }

    // A centre read right after a burst of moves reports the last centre set, not an earlier one.
    void readAfterBurst() {
        MapBrowser b(m_host->base(), {m_host->web->caCertificate()});
        b.show();
        QVERIFY(loadAndWait(b, QStringLiteral("309947"), QStringLiteral("552096")));
        for (int i = 1; i <= 50; ++i)
            RunPageFunction(b, QStringLiteral("setPointCenter"),
                            {QString::number(310000 + i * 10), QString::number(553000 + i * 10), QString()});
        Reads reads;
        reads.read(b);
        RunPageFunction(b, QStringLiteral("setPointCenter"), {QStringLiteral("320000"), QStringLiteral("560000"), {}});
        QTRY_COMPARE(reads.answers.size(), 1);
        QCOMPARE(reads.answers.first(), (PageCenter{QStringLiteral("310500"), QStringLiteral("553500")}));
    }

    // A web host that is down when the page is asked for: the load is retried until the host is back,
    // then the statements kept meanwhile run. No full picture is asked for, since nothing was dropped.
    void failedLoadRetried() {
        const quint16 port = testing::freePort();
        Host down(port);
        const QSslCertificate ca = democenter::ensureServerIdentity(down.web->dataDir()).ca;
        MapBrowser b(QStringLiteral("https://127.0.0.1:%1").arg(port), {ca});
        MapBrowser::Limits limits;
        limits.loadRetryMs = 300;
        b.setLimits(limits);
        b.show();
        QSignalSpy loaded(&b, &MapBrowser::pageLoaded);
        QSignalSpy full(&b, &MapBrowser::needsFullPicture);
        QSignalSpy started(b.page(), &QWebEnginePage::loadStarted);
        b.Navigate(QStringLiteral("309947"), QStringLiteral("552096"));
        RunPageFunction(b, QStringLiteral("setMarkerMan"), markerArgs(1, QStringLiteral("kept")));
        QTRY_VERIFY_WITH_TIMEOUT(loaded.size() >= 2, 30000); // the first load and a retry both failed
        QVERIFY(!loaded.at(0).first().toBool() && !loaded.at(1).first().toBool());
        RunPageFunction(b, QStringLiteral("setMarkerMan"), markerArgs(2, QStringLiteral("kept too")));
        down.web->start();
        QTRY_VERIFY_WITH_TIMEOUT(b.IsPageLoaded(), 30000);
        QVERIFY(loaded.last().first().toBool());
        QCOMPARE(sawonKeys(b), (QStringList{"kept", "kept too"}));
        QCOMPARE(full.size(), 0);
        // Loaded: no more retries.
        started.clear();
        QVERIFY(!started.wait(4 * limits.loadRetryMs));
        QVERIFY(b.IsPageLoaded());
    }

    // A new navigation ends the retry of the page that failed: the new page loads once and stays.
    void navigationEndsRetry() {
        const quint16 port = testing::freePort();
        Host down(port);
        const QSslCertificate ca = democenter::ensureServerIdentity(down.web->dataDir()).ca;
        MapBrowser b(QStringLiteral("https://127.0.0.1:%1").arg(port), {ca});
        MapBrowser::Limits limits;
        // Shorter than a load, so a retry left running would restart the new page's load.
        limits.loadRetryMs = 50;
        b.setLimits(limits);
        b.show();
        QVERIFY(!loadAndWait(b, QStringLiteral("309947"), QStringLiteral("552096")));
        down.web->start();
        QSignalSpy started(b.page(), &QWebEnginePage::loadStarted);
        QVERIFY(loadAndWait(b, QStringLiteral("310000"), QStringLiteral("553000")));
        QVERIFY(!started.wait(1000));
        QCOMPARE(started.size(), 1);
        QCOMPARE(readCentre(b), (PageCenter{QStringLiteral("310000"), QStringLiteral("553000")}));
    }

    // Statements kept while the page does not load are bounded in number and in text. On overflow they
    // are dropped, and once the page has loaded it asks, once, for the whole picture; what came after
    // the overflow still runs.
    void keptStatementsBounded_data() {
        QTest::addColumn<int>("maxChars");
        QTest::addColumn<int>("count");
        QTest::newRow("count: one past the bound") << -1 << MapBrowser::Limits().maxQueuedStatements + 1;
        QTest::newRow("text: a small bound") << 4000 << 100;
    }
    void keptStatementsBounded() {
        QFETCH(int, maxChars);
        QFETCH(int, count);
        MapBrowser b(m_host->base(), {m_host->web->caCertificate()});
        MapBrowser::Limits limits;
        if (maxChars > 0)
            limits.maxQueuedChars = maxChars;
        b.setLimits(limits);
        b.show();
        QSignalSpy loaded(&b, &MapBrowser::pageLoaded);
        QSignalSpy full(&b, &MapBrowser::needsFullPicture);
        b.Navigate(QStringLiteral("309947"), QStringLiteral("552096"));
        for (int i = 0; i < count; ++i)
            RunPageFunction(b, QStringLiteral("setMarkerMan"), markerArgs(i, QStringLiteral("dropped %1").arg(i)));
        QVERIFY(b.queuedStatementCount() < count);
        QCOMPARE(full.size(), 0);
        const qsizetype keptBefore = b.queuedStatementCount();
        RunPageFunction(b, QStringLiteral("setMarkerMan"), markerArgs(1, QStringLiteral("after")));
        QVERIFY(loaded.wait(30000));
        QVERIFY(loaded.last().first().toBool());
        QCOMPARE(full.size(), 1);
        const QStringList keys = sawonKeys(b);
        QCOMPARE(keys.size(), keptBefore + 1);
        QCOMPARE(keys.last(), QStringLiteral("after"));
        QVERIFY(!keys.contains(QStringLiteral("dropped 0")));
        // Asked for once: a later load with nothing dropped does not ask again.
        QVERIFY(loadAndWait(b, QStringLiteral("309947"), QStringLiteral("552096")));
        QCOMPARE(full.size(), 1);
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
        QVERIFY(!loadAndWait(b, QStringLiteral("309947"), QStringLiteral("552096")));
        QVERIFY(!b.IsPageLoaded());
        QCOMPARE(readCentre(b), std::nullopt);
        // Nothing of the page was fetched past the refused handshake.
        QVERIFY(other.web->webRequests().isEmpty());
    }

    // A page that loses its markers other than through Navigate asks for the whole picture once it is
    // back: a reload, or its renderer dying (which is also loaded again).
    void lostPictureAsked_data() {
        QTest::addColumn<bool>("crash");
        QTest::newRow("reload") << false;
        QTest::newRow("renderer dies") << true;
    }
    void lostPictureAsked() {
        QFETCH(bool, crash);
        MapBrowser b(m_host->base(), {m_host->web->caCertificate()});
        MapBrowser::Limits limits;
        limits.loadRetryMs = 100;
        b.setLimits(limits);
        b.show();
        QSignalSpy full(&b, &MapBrowser::needsFullPicture);
        QVERIFY(loadAndWait(b, QStringLiteral("309947"), QStringLiteral("552096")));
        RunPageFunction(b, QStringLiteral("setMarkerMan"), markerArgs(1, QStringLiteral("drawn")));
        QCOMPARE(sawonKeys(b), QStringList{"drawn"});
        QCOMPARE(full.size(), 0);
        if (crash) {
            const qint64 pid = b.page()->renderProcessPid();
            QVERIFY(pid > 0);
            QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        } else {
            b.page()->triggerAction(QWebEnginePage::Reload);
        }
        QTRY_VERIFY_WITH_TIMEOUT(full.size() == 1, 30000);
        QVERIFY(b.IsPageLoaded());
        QVERIFY(sawonKeys(b).isEmpty());
    }

    // A page stuck in a script is noticed once it has answered nothing for the hang bound, whether it
    // was running a statement or looping on its own while nothing was asked of it: its renderer is
    // ended, the page loaded again at once and asked for the whole picture. From the moment it is
    // known to be hung, centre reads fail at once; one already waiting fails then, before its own
    // deadline. A page busy for less than the bound is left alone.
    void hungPageReloaded_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("asStatement"); // given to RunScript, else run by the page on its own
        QTest::addColumn<bool>("hangs");
        QTest::newRow("loop in a statement") << QStringLiteral("for (;;) {}") << true << true;
        QTest::newRow("loop of its own, nothing asked")
            << QStringLiteral("setTimeout(function () { for (;;) {} }, 0); 1") << false << true;
        QTest::newRow("busy for less than the bound")
            << QStringLiteral("var t = Date.now(); while (Date.now() - t < 1200) {}") << true << false;
    }
    void hungPageReloaded() {
        QFETCH(QString, script);
        QFETCH(bool, asStatement);
        QFETCH(bool, hangs);
        const int bound = 1500;
        MapBrowser b(m_host->base(), {m_host->web->caCertificate()});
        MapBrowser::Limits limits;
        limits.loadRetryMs = 60000; // longer than the test: the reload must not wait for the retry
        b.setLimits(limits);
        b.setHangTimeoutMs(bound);
        b.show();
        QSignalSpy hung(&b, &MapBrowser::pageHung);
        QSignalSpy full(&b, &MapBrowser::needsFullPicture);
        QVERIFY(loadAndWait(b, QStringLiteral("309947"), QStringLiteral("552096")));
        RunPageFunction(b, QStringLiteral("setMarkerMan"), markerArgs(1, QStringLiteral("drawn")));
        QCOMPARE(sawonKeys(b), QStringList{"drawn"});
        const qint64 pid = b.page()->renderProcessPid();
        QElapsedTimer since;
        since.start();
        if (asStatement) {
            b.RunScript(script);
            b.flushStatements();
        } else {
            evalInPage(b.page(), script);
        }
        Reads waiting;
        if (asStatement)
            waiting.read(b);
        if (!hangs) {
            QVERIFY(!hung.wait(2 * bound));
            QCOMPARE(waiting.answers, (QList<std::optional<PageCenter>>{PageCenter{"309947", "552096"}}));
            QCOMPARE(b.page()->renderProcessPid(), pid);
            QCOMPARE(sawonKeys(b), QStringList{"drawn"});
            QCOMPARE(full.size(), 0);
            return;
        }
        QVERIFY(hung.wait(4 * bound));
        const qint64 noticedMs = since.elapsed();
        // The bound counts from the page's last answer, which an idle check may have drawn a moment
        // before the script was given.
        QVERIFY2(noticedMs >= bound - bound / 5 - 100, qPrintable(QString::number(noticedMs)));
        QVERIFY(!b.IsPageLoaded());
        if (asStatement) {
            // Waiting since before the hang; its own deadline (2 s after its batch) has not come.
            QTRY_COMPARE_WITH_TIMEOUT(waiting.answers.size(), 1, 300);
            QCOMPARE(waiting.answers.first(), std::nullopt);
        }
        Reads reads;
        QElapsedTimer read;
        read.start();
        reads.read(b);
        QTRY_COMPARE_WITH_TIMEOUT(reads.answers.size(), 1, 300);
        QCOMPARE(reads.answers.first(), std::nullopt);
        QVERIFY(!reads.answeredInCall);
        QTRY_VERIFY_WITH_TIMEOUT(full.size() == 1, 30000);
        const qint64 reloadedMs = since.elapsed();
        QVERIFY(b.IsPageLoaded());
        QVERIFY(b.page()->renderProcessPid() != pid);
        QVERIFY(sawonKeys(b).isEmpty()); // a page of its own: the riders come with the whole picture
        QCOMPARE(readCentre(b), (PageCenter{QStringLiteral("309947"), QStringLiteral("552096")}));
        QCOMPARE(hung.size(), 1);
        qInfo("hang bound %d ms: noticed after %lld ms, loaded again after %lld ms", bound, qlonglong(noticedMs),
              qlonglong(reloadedMs));
    }

    // The page sets the pace: while it works on a batch, what is given waits in the station. Past the
    // paced bound, in number or in text, the hook is told to hold back, and told to go on once the
    // page has caught up to half; nothing is dropped and everything arrives in order, a centre read
    // among the statements seeing those before it and none after.
    void pacedByPage_data() {
        QTest::addColumn<int>("maxStatements");
        QTest::addColumn<int>("maxChars");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("labelChars");
        QTest::newRow("count: at the bound") << 40 << 1024 * 1024 << 40 << 8;
        QTest::newRow("text: past the bound") << 10000 << 40000 << 40 << 2000;
    }
    void pacedByPage() {
        QFETCH(int, maxStatements);
        QFETCH(int, maxChars);
        QFETCH(int, count);
        QFETCH(int, labelChars);
        MapBrowser b(m_host->base(), {m_host->web->caCertificate()});
        MapBrowser::Limits limits;
        limits.maxPacedStatements = maxStatements;
        limits.maxPacedChars = maxChars;
        limits.maxBatchChars = 16 * 1024; // several batches
        b.setLimits(limits);
        b.show();
        QVERIFY(loadAndWait(b, QStringLiteral("309947"), QStringLiteral("552096")));
        QList<bool> told;
        qsizetype heldAt = 0, heldChars = 0; // what waited when told to hold back
        b.setBackPressure([&](bool hold) {
            told.append(hold);
            if (hold) {
                heldAt = b.queuedStatementCount();
                heldChars = b.queuedChars();
            }
        });
        const QString label(labelChars, u'가');
        b.RunScript(QStringLiteral("var t = Date.now(); while (Date.now() - t < 1000) {}"));
        QCoreApplication::processEvents();
        QCOMPARE(b.batchesInFlight(), 1);
        const int calls = b.scriptCallCount();
        Reads reads;
        for (int i = 0; i < count; ++i) {
            if (i == count / 2) {
                RunPageFunction(b, QStringLiteral("setPointCenter"), {"310000", "553000", QString()});
                reads.read(b);
                RunPageFunction(b, QStringLiteral("setPointCenter"), {"320000", "560000", QString()});
            }
            RunPageFunction(b, QStringLiteral("setMarkerMan"), markerArgs(i, QStringLiteral("k%1").arg(i)) << label);
        }
        QCoreApplication::processEvents();
        // Nothing went while the page was busy.
        QCOMPARE(b.scriptCallCount(), calls);
        QCOMPARE(told, QList<bool>{true});
        QVERIFY(b.holdingBack());
        // Told on reaching the bound, not before.
        if (heldAt < maxStatements)
            QVERIFY2(heldChars >= maxChars && heldChars < maxChars + labelChars + 100,
                     qPrintable(QString::number(heldChars)));
        else
            QCOMPARE(heldAt, maxStatements);
        QTRY_VERIFY_WITH_TIMEOUT(!b.holdingBack(), 10000);
        QCOMPARE(told, (QList<bool>{true, false}));
        QTRY_COMPARE_WITH_TIMEOUT(b.queuedStatementCount(), 0, 10000);
        QTRY_COMPARE(reads.answers.size(), 1);
        QCOMPARE(reads.answers.first(), (PageCenter{QStringLiteral("310000"), QStringLiteral("553000")}));
        QVERIFY(b.scriptCallCount() - calls >= 3); // in batches, not in one
        QStringList expected;
        for (int i = 0; i < count; ++i)
            expected << QStringLiteral("k%1").arg(i);
        QCOMPARE(sawonKeys(b), expected);
        QCOMPARE(readCentre(b), (PageCenter{QStringLiteral("320000"), QStringLiteral("560000")}));
    }

    // A stream of large areas, given faster than the page draws them: one batch at a time reaches the
    // page, the renderer lives through it, and the last area stands.
    void largeAreaStream() {
        MapBrowser b(m_host->base(), {m_host->web->caCertificate()});
        b.show();
        QSignalSpy full(&b, &MapBrowser::needsFullPicture);
        QVERIFY(loadAndWait(b, QStringLiteral("309947"), QStringLiteral("552096")));
        const qint64 pid = b.page()->renderProcessPid();
        QList<bool> told;
        b.setBackPressure([&told](bool hold) { told.append(hold); });
        const int areas = 300;
        QList<QString> texts;
        for (int i = 0; i < areas; ++i)
            texts << polygonText(7000, i);
        QCOMPARE(texts.first().size() / 1000, 98);
        int given = 0;
        int mostInFlight = 0;
        QTimer stream;
        stream.setInterval(0);
        connect(&stream, &QTimer::timeout, [&] {
            for (int i = 0; i < 10 && given < areas; ++i)
                RunPageFunction(b, QStringLiteral("setPolygon"), {texts.at(given++)});
            mostInFlight = std::max(mostInFlight, b.batchesInFlight());
            if (given == areas)
                stream.stop();
        });
        stream.start();
        QTRY_VERIFY_WITH_TIMEOUT(given == areas && b.queuedStatementCount() == 0, 60000);
        QCOMPARE(mostInFlight, 1);
        QVERIFY(told.size() >= 2 && told.first());
        QVERIFY(!b.holdingBack());
        const QJsonObject polygon = pageState(b).value(QStringLiteral("polygon")).toObject();
        QCOMPARE(polygon.value(QStringLiteral("text")).toString(), texts.last());
        QCOMPARE(b.page()->renderProcessPid(), pid);
        QCOMPARE(full.size(), 0);
    }

    // Neither the page (window.open) nor the keyboard (Ctrl+N) opens another window.
    void opensNoWindows() {
        MapBrowser b(m_host->base(), {m_host->web->caCertificate()});
        b.show();
        QVERIFY(loadAndWait(b, QStringLiteral("309947"), QStringLiteral("552096")));
        const auto before = QApplication::topLevelWidgets().size();
        evalInPage(b.page(), QStringLiteral("window.__opened = window.open('about:blank'); 1"));
        QTest::keyClick(b.focusProxy() ? b.focusProxy() : &b, Qt::Key_N, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(
            evalInPage(b.page(), QStringLiteral("window.__opened === null || window.__opened.closed")).toBool(), 5000);
        QCOMPARE(QApplication::topLevelWidgets().size(), before);
        QCOMPARE(b.objectName(), QStringLiteral("map_browser1"));
    }
};

QTEST_MAIN(TestPageMapBrowser)
#include "test_page_mapbrowser.moc"
