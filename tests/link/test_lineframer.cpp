/*
 * Checks how LineFramer cuts a byte stream into lines when reads end at arbitrary places. Each
 * table row feeds its reads in order to one framer, so what is held back from one read affects the
 * next, and compares the collected lines and the number of overlong ones. A separate test covers
 * the cap used when none is given.
 */
#include "link/lineframer.h"

#include <QtTest>

using tarnwick::LineFramer;

class TestLineFramer : public QObject {
    Q_OBJECT
private slots:
    void frames_data();
    void frames();
    void defaultCapIsOneMebibyte();
};

void TestLineFramer::frames_data() {
    QTest::addColumn<QByteArrayList>("reads");
    QTest::addColumn<int>("cap");
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<int>("overlong");

    QTest::newRow("one line") << QByteArrayList{"ZM5506|1|2\n"} << 64 << QByteArrayList{"ZM5506|1|2"} << 0;
    QTest::newRow("piece then its rest") << QByteArrayList{"ZM6381|30", "9947|552096\n"} << 64
                                         << QByteArrayList{"ZM6381|309947|552096"} << 0;
    QTest::newRow("line cut into many reads")
        << QByteArrayList{"ZM", "55", "01|0105", "5510001|1", "|309947|552096|0", "\n"} << 64
        << QByteArrayList{"ZM5501|01055510001|1|309947|552096|0"} << 0;
    QTest::newRow("two lines and a piece in one read")
        << QByteArrayList{"a\nb\nc"} << 64 << QByteArrayList{"a", "b"} << 0;
    QTest::newRow("line feed alone in the next read")
        << QByteArrayList{"abc", "\n"} << 64 << QByteArrayList{"abc"} << 0;
    // A carriage return is removed only directly before a line feed. When a read ends in one, the
    // decision has to wait for the next read: "a\r" then "\n" gives "a", but "a\r" then "b\n"
    // keeps it.
    QTest::newRow("carriage return before line feed") << QByteArrayList{"a\r\n"} << 64 << QByteArrayList{"a"} << 0;
    QTest::newRow("carriage return and line feed in two reads")
        << QByteArrayList{"a\r", "\n"} << 64 << QByteArrayList{"a"} << 0;
    QTest::newRow("carriage return at the end of a read, the line goes on")
        << QByteArrayList{"a\r", "b\n"} << 64 << QByteArrayList{"a\rb"} << 0;
    QTest::newRow("carriage return inside a line stays")
        << QByteArrayList{"a\rb\n"} << 64 << QByteArrayList{"a\rb"} << 0;
    QTest::newRow("empty line") << QByteArrayList{"\n"} << 64 << QByteArrayList{""} << 0;
    QTest::newRow("no line feed yet") << QByteArrayList{"abc"} << 64 << QByteArrayList{} << 0;
    // The cap counts the line without its line feed, so four characters pass with a cap of 4 and
    // five do not.
    QTest::newRow("line exactly at the cap") << QByteArrayList{"abcd\n"} << 4 << QByteArrayList{"abcd"} << 0;
    QTest::newRow("over the cap dropped, next kept") << QByteArrayList{"abcde\nok\n"} << 4 << QByteArrayList{"ok"} << 1;
    // Eleven characters spread over four reads are one long line and count once. The rest is
    // skipped up to the line feed, after which "ok" is framed normally.
    QTest::newRow("over the cap across reads")
        << QByteArrayList{"abc", "de", "fghij", "k\nok\n"} << 4 << QByteArrayList{"ok"} << 1;
    QTest::newRow("over the cap in one read without line feed, then a line")
        << QByteArrayList{"abcdefghij", "xyz\n", "ok\n"} << 4 << QByteArrayList{"ok"} << 1;
    QTest::newRow("two long lines") << QByteArrayList{"abcdef\nghijkl\n"} << 4 << QByteArrayList{} << 2;
    QTest::newRow("high bytes pass through")
        << QByteArrayList{"ZM6382|\xb1\xb8\xbf\xaa\n"} << 64 << QByteArrayList{"ZM6382|\xb1\xb8\xbf\xaa"} << 0;
}

void TestLineFramer::frames() {
    QFETCH(QByteArrayList, reads);
    QFETCH(int, cap);
    QFETCH(QByteArrayList, lines);
    QFETCH(int, overlong);

    LineFramer framer(cap);
    QByteArrayList gotLines;
    int gotOverlong = 0;
    for (const QByteArray& read : reads) {
        const LineFramer::Lines framed = framer.feed(read);
        gotLines += framed.lines;
        gotOverlong += framed.overlong;
        // Nothing beyond the cap is ever held back.
        QVERIFY(framer.pendingSize() <= cap);
    }
    QCOMPARE(gotLines, lines);
    QCOMPARE(gotOverlong, overlong);
}

void TestLineFramer::defaultCapIsOneMebibyte() {
    const qsizetype mib = 1024 * 1024;
    LineFramer framer;
    QCOMPARE(framer.feed(QByteArray(mib, 'a') + "\n").lines.first().size(), mib);

    // One byte more, fed in pieces, is dropped as a whole and the stream stays in step.
    const QByteArray longLine = QByteArray(mib + 1, 'b') + "\nZM6383\n";
    QByteArrayList lines;
    int overlong = 0;
    // The input is 1048585 bytes long, so it takes ten reads of 100000 and a last one of 48585.
    // The minimum is needed because first() must not ask for more than is left.
    for (qsizetype pos = 0; pos < longLine.size(); pos += 100000) {
        const LineFramer::Lines framed =
            framer.feed(QByteArrayView(longLine).sliced(pos).first(std::min<qsizetype>(100000, longLine.size() - pos)));
        lines += framed.lines;
        overlong += framed.overlong;
        QVERIFY(framer.pendingSize() <= mib);
    }
    QCOMPARE(lines, QByteArrayList{"ZM6383"});
    QCOMPARE(overlong, 1);
}

QTEST_GUILESS_MAIN(TestLineFramer)
#include "test_lineframer.moc"
