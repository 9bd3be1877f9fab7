/*
 * Checks CodePage for CP949 in both directions, with text and bytes that have no counterpart on
 * the other side, and its refusal of an unknown name.
 */
#include "common/codepage.h"

#include <QtTest>

using tarnwick::CodePage;

class TestCodePage : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("ascii") << QStringLiteral("ZM5501|010|1") << QByteArray("ZM5501|010|1");
        // CP949 gives each of these syllables two bytes: B0 A1 is 가 and B3 AA is 나.
        QTest::newRow("hangul") << QStringLiteral("가나") << QByteArray("\xB0\xA1\xB3\xAA");
        QTest::newRow("empty") << QString() << QByteArray();
    }
    void roundTrip() {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        CodePage cp("CP949");
        QCOMPARE(cp.encode(text), bytes);
        QCOMPARE(cp.decode(bytes), text);
    }
    void unmappableAndInvalid() {
        CodePage cp("CP949");
        // A character CP949 lacks becomes '?' and the rest survives.
        QCOMPARE(cp.encode(QStringLiteral("a\U0001F600b")), QByteArray("a?b"));
        // A lone lead byte in the middle and a truncated one at the end.
        QCOMPARE(cp.decode(QByteArray("a\xB0") + QByteArray(1, '\0').replace('\0', '\xFF') + "b"),
                 QStringLiteral("a\uFFFD\uFFFDb"));
        // The input ends inside a two-byte character, so the lead byte still waiting must come out
        // as U+FFFD.
        QCOMPARE(cp.decode(QByteArray("a\xB0")), QStringLiteral("a\uFFFD"));
    }
    // The constructor itself throws, so a wrong name shows before any text is converted.
    void unknownCodePage() { QVERIFY_THROWS_EXCEPTION(std::runtime_error, CodePage("NO-SUCH-PAGE")); }
};

QTEST_GUILESS_MAIN(TestCodePage)
#include "test_codepage.moc"
