/*
 * Checks how values become script text for the map page: quoted literals, whole call statements
 * built from them, and the page's address. It also pins which statements count as a plain call and
 * may share a script, and feeds built statements into that check so that builder and checker stay
 * in agreement. The last slots cover RecordingMapPage, the page double that keeps statements in a
 * list and can hold back its answers. Most slots are tables: the slot ending in _data supplies the
 * rows for the one of the same name.
 */
#include "map/mappage.h"
#include "map/mapscript.h"
#include "map/recordingmappage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace tarnwick;

class TestMapScript : public QObject {
    Q_OBJECT
private slots:
    // The second column is the script text including its quotes. Backslashes are doubled once more
    // for C++, so "'O\\'Neil'" here is 'O\'Neil' in the script.
    void literal_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("literal");
        QTest::newRow("plain") << QStringLiteral("309947") << QStringLiteral("'309947'");
        QTest::newRow("empty") << QString() << QStringLiteral("''");
        QTest::newRow("single quote") << QStringLiteral("O'Neil") << QStringLiteral("'O\\'Neil'");
        // Unescaped, the first quote would end the literal and alert(1) would run as code. With a
        // backslash before each quote the whole value stays text.
        QTest::newRow("quote ending the statement")
            << QStringLiteral("'); alert(1); ('") << QStringLiteral("'\\'); alert(1); (\\''");
        QTest::newRow("backslash") << QStringLiteral("a\\b") << QStringLiteral("'a\\\\b'");
        // Both characters need their own escape: a\' becomes a\\\'. Escaping just the quote would
        // give a\\', where the two backslashes pair up and the quote closes the literal.
        QTest::newRow("backslash before quote") << QStringLiteral("a\\'") << QStringLiteral("'a\\\\\\''");
        QTest::newRow("CR and LF") << QStringLiteral("a\r\nb") << QStringLiteral("'a\\r\\nb'");
        // Script parsers may take these two characters for line ends, which would break a literal,
        // so they are written as codes.
        QTest::newRow("line and paragraph separators")
            << QStringLiteral("a\u2028b\u2029c") << QStringLiteral("'a\\u2028b\\u2029c'");
        // An HTML parser ends a script at the closing tag even inside a literal. Escaping the
        // slash after "<" hides the tag, and the script still reads the same value; the next row
        // shows that other slashes stay as they are.
        QTest::newRow("closing script tag") << QStringLiteral("</script><b>") << QStringLiteral("'<\\/script><b>'");
        QTest::newRow("slash elsewhere kept") << QStringLiteral("a/b") << QStringLiteral("'a/b'");
        QTest::newRow("double quote and markup kept")
            << QStringLiteral("<font color=\"red\">(3)</font>") << QStringLiteral("'<font color=\"red\">(3)<\\/font>'");
        QTest::newRow("hangul") << QStringLiteral("김기사") << QStringLiteral("'김기사'");
    }
    void literal() {
        QFETCH(QString, value);
        QFETCH(QString, literal);
        QCOMPARE(ScriptLiteral(value), literal);
    }

    // The double-quoted form the page's call lists carry: the same rules, and a JSON string too.
    void doubleQuoted_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("literal");
        QTest::newRow("plain") << QStringLiteral("309947") << QStringLiteral("\"309947\"");
        QTest::newRow("double quote escaped, single as a code")
            << QStringLiteral("a\"b'c") << QStringLiteral("\"a\\\"b\\u0027c\"");
        QTest::newRow("backslash, CR, LF, tab")
            << QStringLiteral("a\\\r\n\tb") << QStringLiteral("\"a\\\\\\r\\n\\tb\"");
        // JSON forbids raw control characters inside a string; those without a short escape get
        // four hex digits.
        QTest::newRow("other control characters")
            << QString(QChar(0x01)) + QChar(0x1f) << QStringLiteral("\"\\u0001\\u001f\"");
        QTest::newRow("line and paragraph separators")
            << QStringLiteral("a\u2028b\u2029c") << QStringLiteral("\"a\\u2028b\\u2029c\"");
        QTest::newRow("closing script tag") << QStringLiteral("</script>") << QStringLiteral("\"<\\/script>\"");
        QTest::newRow("hangul") << QStringLiteral("김기사") << QStringLiteral("\"김기사\"");
    }
    void doubleQuoted() {
        QFETCH(QString, value);
        QFETCH(QString, literal);
        // Starts with text already in place to show that the function appends and doesn't
        // overwrite.
        QString out = QStringLiteral("x=");
        AppendScriptString(out, value, ScriptQuote::Double);
        QCOMPARE(out, QStringLiteral("x=") + literal);
        // Wrapped in brackets because the document is read as an array. Parsing it back must give
        // the original value, which proves the literal is valid JSON and loses nothing.
        const QJsonDocument json = QJsonDocument::fromJson("[" + literal.toUtf8() + "]");
        QCOMPARE(json.array().at(0).toString(), value);
    }

    void statement_data() {
        // The spacing is part of the contract, as statements are compared as text: one space
        // inside the parentheses and after each comma, but none when there are no arguments.
        QTest::addColumn<QString>("function");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("statement");
        QTest::newRow("no arguments") << QStringLiteral("removePolygon") << QStringList()
                                      << QStringLiteral("removePolygon();");
        QTest::newRow("one argument") << QStringLiteral("setPolygon") << QStringList{QStringLiteral("1,2;3,4")}
                                      << QStringLiteral("setPolygon( '1,2;3,4' );");
        QTest::newRow("four arguments, empty key")
            << QStringLiteral("setPointCenter")
            << QStringList{QStringLiteral("309947"), QStringLiteral("552096"), QString(), QString()}
            << QStringLiteral("setPointCenter( '309947', '552096', '', '' );");
        // A list holding one empty string isn't an empty list: it gives removeMarkerMan( '' ) and
        // not removeMarkerMan(), so the page function still receives its argument.
        QTest::newRow("one empty argument")
            << QStringLiteral("removeMarkerMan") << QStringList{QString()} << QStringLiteral("removeMarkerMan( '' );");
        QTest::newRow("lists") << QStringLiteral("setAllMarkerMan")
                               << QStringList{QStringLiteral("1|2|"), QStringLiteral("3|4|"), QStringLiteral("a|b|"),
                                              QStringLiteral("x|y|")}
                               << QStringLiteral("setAllMarkerMan( '1|2|', '3|4|', 'a|b|', 'x|y|' );");
    }
    void statement() {
        QFETCH(QString, function);
        QFETCH(QStringList, args);
        QFETCH(QString, statement);
        QCOMPARE(BuildScriptStatement(function, args), statement);
    }

    // The name goes into the script without quotes, so escaping can't help there. It must be one
    // bare identifier; even the dot of a member access is refused.
    void badFunctionName_data() {
        QTest::addColumn<QString>("function");
        QTest::newRow("empty") << QString();
        QTest::newRow("statement inside") << QStringLiteral("alert(1);x");
        QTest::newRow("leading digit") << QStringLiteral("1abc");
        QTest::newRow("member access") << QStringLiteral("window.close");
    }
    void badFunctionName() {
        QFETCH(QString, function);
        // The argument is a harmless one, which leaves the name as the sole cause of the
        // exception.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, BuildScriptStatement(function, {QStringLiteral("a")}));
    }

    void pageUrl_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("x");
        QTest::addColumn<QString>("y");
        QTest::addColumn<QByteArray>("address");
        QTest::newRow("plain") << QStringLiteral("https://localhost") << QStringLiteral("309947")
                               << QStringLiteral("552096")
                               << QByteArray("https://localhost/api/naver/map-manager.php?rX=309947&rY=552096");
        // The base's trailing slash must not be doubled in front of the path.
        QTest::newRow("port and trailing slash")
            << QStringLiteral("https://127.0.0.1:8443/") << QStringLiteral("1") << QStringLiteral("2")
            << QByteArray("https://127.0.0.1:8443/api/naver/map-manager.php?rX=1&rY=2");
        // Left as they are, "&" would start a second rY parameter and "#" would cut off the rest
        // as a fragment. Hangul is encoded as its UTF-8 bytes, so 가 becomes %EA%B0%80.
        QTest::newRow("characters that need encoding")
            << QStringLiteral("http://h") << QStringLiteral("1&rY=9 #") << QStringLiteral("가")
            << QByteArray("http://h/api/naver/map-manager.php?rX=1%26rY%3D9%20%23&rY=%EA%B0%80");
        QTest::newRow("empty values") << QStringLiteral("https://h") << QString() << QString()
                                      << QByteArray("https://h/api/naver/map-manager.php?rX=&rY=");
    }
    void pageUrl() {
        QFETCH(QString, base);
        QFETCH(QString, x);
        QFETCH(QString, y);
        QFETCH(QByteArray, address);
        const QUrl url = MapPageUrl(base, x, y);
        QCOMPARE(url.toEncoded(), address);
        // Reading the address back must return the values unchanged. A missed "&" would show here
        // as rX being just "1".
        const QUrlQuery query(url);
        QCOMPARE(query.queryItemValue(QStringLiteral("rX"), QUrl::FullyDecoded), x);
        QCOMPARE(query.queryItemValue(QStringLiteral("rY"), QUrl::FullyDecoded), y);
    }

    // The base may hold a scheme, a host, a port and a lone trailing slash, as the rows above
    // show. A path or query of its own is refused, because the page's path and parameters are
    // added to it.
    void badWebHost_data() {
        QTest::addColumn<QString>("base");
        QTest::newRow("empty") << QString();
        QTest::newRow("no scheme") << QStringLiteral("localhost");
        QTest::newRow("other scheme") << QStringLiteral("file:///etc");
        QTest::newRow("with a path") << QStringLiteral("https://h/x");
        QTest::newRow("with a query") << QStringLiteral("https://h?a=1");
    }
    void badWebHost() {
        QFETCH(QString, base);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, MapPageUrl(base, QStringLiteral("1"), QStringLiteral("2")));
    }

    // Only what always parses alone and stays inside a block may share a script with others.
    void plainCall_data() {
        // Plain means one name, a list of single-quoted literals and the closing ");", with
        // nothing before or after.
        QTest::addColumn<QString>("statement");
        QTest::addColumn<bool>("plain");
        QTest::newRow("no arguments") << "removePolygon();" << true;
        // The values contain code and braces, but the builder has escaped them, so they remain
        // inside literals and the statement still counts as plain.
        QTest::newRow("built with awkward values")
            << BuildScriptStatement(QStringLiteral("setMarkerMan"),
                                    {QStringLiteral("'); } catch (e) {} alert(1); try { ('"),
                                     QStringLiteral("a\\b\r\n\u2028"), QStringLiteral("</script>"), QString()})
            << true;
        QTest::newRow("hex and unicode escapes") << "f( '\\x41\\u00e9' );" << true;
        QTest::newRow("unclosed literal") << "setMarkerMan( 'a" << false;
        QTest::newRow("missing close") << "setMarkerMan( 'a', 'b'" << false;
        // Inside a surrounding try block this would end the block early and run code outside its
        // catch.
        QTest::newRow("closes the block around it") << "} catch (e) {} alert(1); try {" << false;
        QTest::newRow("code after the call") << "f( 'a' ); alert(1);" << false;
        QTest::newRow("code inside the arguments") << "f( 'a' + alert(1) );" << false;
        // Valid script, yet refused: the accepted form is the one BuildScriptStatement writes,
        // with single quotes.
        QTest::newRow("double-quoted literal") << "f( \"a\" );" << false;
        QTest::newRow("raw line break in a literal") << "f( 'a\nb' );" << false;
        QTest::newRow("escaped line break in a literal") << "f( 'a\\\nb' );" << false;
        QTest::newRow("short hex escape") << "f( '\\x4' );" << false;
        QTest::newRow("short unicode escape") << "f( '\\u12' );" << false;
        // if( 'a' ); even parses, as a condition with an empty body, but it isn't a call; new();
        // doesn't parse at all. Looking like a name isn't enough, so keywords are turned down.
        QTest::newRow("keyword as name") << "if( 'a' );" << false;
        QTest::newRow("keyword, no arguments") << "new();" << false;
        QTest::newRow("member call") << "window.close();" << false;
        QTest::newRow("assignment") << "window.__x = 1;" << false;
        QTest::newRow("empty") << "" << false;
    }
    void plainCall() {
        QFETCH(QString, statement);
        QFETCH(bool, plain);
        QCOMPARE(IsPlainCallStatement(statement), plain);
    }

    void recordingPage() {
        RecordingMapPage page;
        page.center = {QStringLiteral("309947"), QStringLiteral("552096")};
        // The quote in the value shows that the page receives the escaped statement, the same text
        // BuildScriptStatement makes.
        RunPageFunction(page, QStringLiteral("setPolygon"), {QStringLiteral("a'b")});
        QCOMPARE(page.statements, QStringList({QStringLiteral("setPolygon( 'a\\'b' );")}));
    }

    // Answered at once, or kept until the test completes it, oldest first, each exactly once.
    void recordingPageAsyncRead() {
        RecordingMapPage page;
        page.center = {QStringLiteral("1"), QStringLiteral("2")};
        QList<std::optional<PageCenter>> answers;
        // Captures answers by reference, so the list must outlive reads that are still pending.
        const auto record = [&](std::optional<PageCenter> c) { answers.append(c); };
        page.ReadPageCenterAsync(record);
        // The answer is there as soon as the call returns, so code using this page can't count on
        // a delay unless deferReads is set.
        QCOMPARE(answers, (QList<std::optional<PageCenter>>{page.center}));
        // A page that isn't loaded still answers, with nullopt, so a caller waiting for its
        // callback is never left hanging.
        page.loaded = false;
        page.ReadPageCenterAsync(record);
        QCOMPARE(answers.size(), 2);
        QCOMPARE(answers.last(), std::nullopt);

        answers.clear();
        page.loaded = true;
        page.deferReads = true;
        page.ReadPageCenterAsync(record);
        page.ReadPageCenterAsync(record);
        QVERIFY(answers.isEmpty());
        QCOMPARE(page.pendingReads.size(), 2);
        // The given centre goes to the older read in place of page.center. The second completion
        // names none and finds the page unloaded, so that read gets nullopt.
        page.completeRead(PageCenter{QStringLiteral("3"), QStringLiteral("4")});
        page.loaded = false;
        page.completeRead();
        QCOMPARE(answers, (QList<std::optional<PageCenter>>{PageCenter{QStringLiteral("3"), QStringLiteral("4")},
                                                            std::nullopt}));
        // Both reads are used up, so another completion is a mistake in the test and throws
        // instead of calling a callback twice.
        QVERIFY_THROWS_EXCEPTION(std::logic_error, page.completeRead());
        // Four reads were asked for, but the one made while the page was unloaded leaves no
        // statement: 1 + 0 + 2 = 3.
        QCOMPARE(page.statements.count(QStringLiteral("getPointCenter2();")), 3);
    }
};

QTEST_GUILESS_MAIN(TestMapScript)
#include "test_mapscript.moc"
