// Runs the built tarnwick-geoconv.
#include <QtTest>

#include <QProcess>

namespace {

// Result of one run. exitCode stays -1 when the program could not be started, ran past the time
// limit or crashed; no test expects -1, so each of these cases fails at the first comparison.
struct Run {
    int exitCode = -1;
    QByteArray out, err;
};

Run runGeoconv(const QStringList& args, const QByteArray& input) {
    QProcess p;
    p.start(QStringLiteral(TARNWICK_GEOCONV_EXE), args);
    Run r;
    if (!p.waitForStarted())
        return r;
    // write() puts the data in QProcess's buffer. waitForFinished() sends it on and collects the
    // child's output meanwhile, so a large input does not leave both sides blocked on full pipes.
    p.write(input);
    // Gives the child end of file on its standard input once the buffer is sent; a program reading
    // to the end would otherwise wait until the timeout.
    p.closeWriteChannel();
    // After a timeout the default result goes back, and the destructor of p kills the child.
    if (!p.waitForFinished(60000))
        return r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

} // namespace

class TestGeoconvCli : public QObject {
    Q_OBJECT

private slots:
    void converts_data();
    void converts();
    void manyLinesStream();
};

// An empty errorMentions demands an empty standard error. A null expected with a non-zero exit
// code leaves standard output unchecked, while QByteArray("\n") demands exactly one blank line.
void TestGeoconvCli::converts_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("errorMentions");

    const QStringList toKatec{"wgs84:geographic", "bessel:katec"};
    QTest::newRow("point from standard input, metres with 4 decimals")
        << toKatec << QByteArray("126.9784 37.5667\n") << QByteArray("309947.2569 552096.1640\n") << 0 << QByteArray();
    QTest::newRow("point from the arguments") << (toKatec + QStringList{"126.9784", "37.5667"}) << QByteArray()
                                              << QByteArray("309947.2569 552096.1640\n") << 0 << QByteArray();
    // 400000 600000 is KATEC's false origin, so the answer is the origin of the projection itself,
    // 128 E 38 N.
    QTest::newRow("degrees with 9 decimals")
        << QStringList{"bessel:katec", "bessel:geographic"} << QByteArray("400000 600000\n")
        << QByteArray("128.000000000 38.000000000\n") << 0 << QByteArray();
    QTest::newRow("tabs, CRLF, plus sign and a last line without line feed")
        << QStringList{"bessel:geographic", "bessel:geographic"} << QByteArray("\t+127.5\t37 \r\n-1e1 0.5")
        << QByteArray("127.500000000 37.000000000\n-10.000000000 0.500000000\n") << 0 << QByteArray();
    QTest::newRow("blank line stays a blank line")
        << QStringList{"bessel:geographic", "bessel:geographic"} << QByteArray("1 2\n\n3 4\n")
        << QByteArray("1.000000000 2.000000000\n\n3.000000000 4.000000000\n") << 0 << QByteArray();
    // A refused line still produces an empty output line, so output line n belongs to input line
    // n. The good lines around it are converted, and the exit code becomes 2.
    QTest::newRow("non-numeric line among good ones")
        << QStringList{"bessel:geographic", "bessel:geographic"} << QByteArray("1 2\n3 x\n5 6\n")
        << QByteArray("1.000000000 2.000000000\n\n5.000000000 6.000000000\n") << 2 << QByteArray("line 2 \"3 x\"");
    QTest::newRow("three numbers") << QStringList{"bessel:geographic", "bessel:geographic"} << QByteArray("1 2 3\n")
                                   << QByteArray("\n") << 2 << QByteArray("line 1");
    QTest::newRow("number glued to text") << QStringList{"bessel:geographic", "bessel:geographic"}
                                          << QByteArray("12abc 3\n") << QByteArray("\n") << 2 << QByteArray("line 1");
    QTest::newRow("not a number is refused") << QStringList{"bessel:geographic", "bessel:geographic"}
                                             << QByteArray("nan 3\n") << QByteArray("\n") << 2 << QByteArray("line 1");
    // 1e308 is a valid number, so this line passes the parser and fails in the projection; it is
    // reported like an unreadable one.
    QTest::newRow("conversion failure names the line")
        << QStringList{"bessel:geographic", "bessel:katec"} << QByteArray("128 38\n1e308 0\n")
        << QByteArray("400000.0000 600000.0000\n\n") << 2 << QByteArray("line 2 \"1e308 0\"");
    QTest::newRow("bad argument point") << (toKatec + QStringList{"126.9784", "north"}) << QByteArray() << QByteArray()
                                        << 2 << QByteArray("126.9784 north");
    QTest::newRow("unknown system") << QStringList{"bessel:katek", "wgs84:geographic"} << QByteArray() << QByteArray()
                                    << 2 << QByteArray("bessel:katek");
    QTest::newRow("unknown ellipsoid") << QStringList{"bessel:katec", "grs80:geographic"} << QByteArray()
                                       << QByteArray() << 2 << QByteArray("grs80:geographic");
    QTest::newRow("wrong number of arguments")
        << QStringList{"bessel:katec"} << QByteArray() << QByteArray() << 2 << QByteArray("usage");
}

void TestGeoconvCli::converts() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, errorMentions);
    const Run r = runGeoconv(args, input);
    QCOMPARE(r.exitCode, exitCode);
    // QByteArray() in the data is null, not just empty, and that tells "do not check" from "must
    // be empty".
    if (!expected.isNull() || exitCode == 0)
        QCOMPARE(r.out, expected);
    if (errorMentions.isEmpty())
        QCOMPARE(r.err, QByteArray());
    else
        QVERIFY2(r.err.contains(errorMentions), r.err.constData());
}

// A large input goes through completely, one output line per input line, and a bad line in the middle stops
// nothing.
void TestGeoconvCli::manyLinesStream() {
    // Index kLines / 2 = 100000 holds the bad line, which is number 100001 in the message because
    // messages count from 1.
    constexpr int kLines = 200000;
    QByteArray input;
    for (int i = 0; i < kLines; ++i) {
        if (i == kLines / 2)
            input += "bad line\n";
        else
            input += QByteArray::number(150000 + i) + " 450000.5\n";
    }
    const Run r = runGeoconv({"bessel:katec", "wgs84:geographic"}, input);
    QCOMPARE(r.exitCode, 2);
    const QList<QByteArray> lines = r.out.split('\n');
    // The line feed after the last line makes split() return one more, empty element.
    QCOMPARE(lines.size(), kLines + 1);
    QCOMPARE(lines.at(kLines / 2), QByteArray());
    // The last input line was converted, so the run did not end at the bad one.
    QVERIFY(!lines.at(kLines - 1).isEmpty());
    QVERIFY2(r.err.contains("line " + QByteArray::number(kLines / 2 + 1) + " \"bad line\""), r.err.constData());
    // Exactly one message: the 199999 good lines cause none.
    QCOMPARE(r.err.count('\n'), 1);
}

QTEST_GUILESS_MAIN(TestGeoconvCli)
#include "test_geoconv_cli.moc"
