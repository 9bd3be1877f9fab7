/*
 * Pins down the exact results of the text helpers: splitting a line into fields, cleaning a value,
 * reading an integer out of loose text and writing dates. Where a slot has a partner ending in
 * _data, Qt Test runs it once for each row the partner adds. The rows settle the edge cases, such
 * as empty fields, stray signs and range limits, so a change in one of them shows up by its row
 * name.
 */
#include "common/func.h"

#include <QtTest>

#include <stdexcept>

using namespace tarnwick;

class TestFunc : public QObject {
    Q_OBJECT
private slots:
    void getToken_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("expected");
        QTest::newRow("first field") << "ok|a|b" << 0 << "ok";
        QTest::newRow("last field") << "ok|a|b" << 2 << "b";
        // The empty piece between the bars is not counted, so "ok||5" holds two tokens: 0 is "ok"
        // and 1 is "5".
        QTest::newRow("empty field dropped, later field moves up") << "ok||5" << 1 << "5";
        // A blank piece still counts when the text is split; only the trimming afterwards makes it
        // empty. That is why "5" stays at index 2 in the next row.
        QTest::newRow("blank field trims to empty") << "ok| |5" << 1 << "";
        QTest::newRow("blank field keeps later position") << "ok| |5" << 2 << "5";
        QTest::newRow("index equal to field count") << "ok|a|b" << 3 << "";
        QTest::newRow("index far past the end") << "ok" << 40 << "";
        QTest::newRow("negative index") << "ok|a" << -1 << "";
        QTest::newRow("field trimmed both ends") << "ok|\t x \x01|y" << 1 << "x";
        // The tokens are "ok", "a", "b" and "c", so index 2 is "b" although only one bar stands
        // before it.
        QTest::newRow("carriage return ends a field") << "ok|a\rb|c" << 2 << "b";
        QTest::newRow("line feed ends a field") << "ok|a\nb" << 2 << "b";
        // CR, LF and the bar stand side by side, with only empty pieces between them, and those
        // are dropped.
        QTest::newRow("CR LF between fields adds nothing") << "ok\r\n|a" << 1 << "a";
        // Built from parts because a QString made from a plain C string ends at the first NUL.
        QTest::newRow("NUL ends a field") << QString("ok|a") + QChar(0) + "b" << 2 << "b";
        QTest::newRow("quotes are ordinary characters") << "ok|\"a|b\"" << 1 << "\"a";
        QTest::newRow("leading separators ignored") << "||ok|a" << 0 << "ok";
        QTest::newRow("empty text") << "" << 0 << "";
        QTest::newRow("hangul kept") << QStringLiteral("ok|홍길동|x") << 1 << QStringLiteral("홍길동");
        // QString::trimmed() would take U+3000 off, so it cannot stand in for the trimming
        // expected here.
        QTest::newRow("full-width space is not trimmed")
            << QStringLiteral("ok|\u3000a") << 1 << QStringLiteral("\u3000a");
    }
    void getToken() {
        QFETCH(QString, text);
        QFETCH(int, index);
        QFETCH(QString, expected);
        QCOMPARE(GetToken(text, index, u'|'), expected);
    }

    void getTokenWideSeparatorNeverSplits() {
        // U+017C has 0x7C ('|') as its low byte: it must not be taken for the separator.
        const QString text = QStringLiteral("a|b\u017Cc");
        QCOMPARE(GetToken(text, 1, u'|'), QStringLiteral("b\u017Cc"));
        // A separator above 255 splits nothing, even where the text holds that very character.
        QCOMPARE(GetToken(QStringLiteral("a\u017Cb"), 0, QChar(0x017C)), QStringLiteral("a\u017Cb"));
    }

    void splitFields() {
        QStringList items{"kept"};
        // Blanks are skipped only at the start of a field: "  a" gives "a" and "c " keeps its end.
        // The empty pieces are neither stored nor counted, and the three fields go after what the
        // list already held.
        QCOMPARE(SplitFields(CharSet{u','}, CharSet{u' '}, "  a, b,,c ,", &items), 3);
        QCOMPARE(items, (QStringList{"kept", "a", "b", "c "}));
        // Empty text and a null list both give 0, and the list keeps its four entries.
        QCOMPARE(SplitFields(CharSet{u','}, CharSet{}, "", &items), 0);
        QCOMPARE(SplitFields(CharSet{u','}, CharSet{}, "a,b", nullptr), 0);
        QCOMPARE(items.size(), 4);
        // A white-space character above 255 is never skipped.
        QStringList wide;
        QCOMPARE(SplitFields(CharSet{u','}, CharSet{u'\u3000'}, QStringLiteral("\u3000a"), &wide), 1);
        QCOMPARE(wide, QStringList{QStringLiteral("\u3000a")});
    }

    void cleanField_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("def");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain value unchanged") << " a b "
                                               << " "
                                               << " a b ";
        // The separator is taken out, not replaced, so the parts close up to "012".
        QTest::newRow("separator removed") << "01|2"
                                           << " "
                                           << "012";
        QTest::newRow("all three removed everywhere") << "&a^b|c&"
                                                      << "0"
                                                      << "abc";
        // The default stands in only when nothing at all is left after the removal; a blank that
        // is left counts as a value.
        QTest::newRow("only removable characters gives default") << "&|^"
                                                                 << " "
                                                                 << " ";
        QTest::newRow("empty gives default") << ""
                                             << "0"
                                             << "0";
        QTest::newRow("blank is not empty") << " "
                                            << "0"
                                            << " ";
    }
    void cleanField() {
        QFETCH(QString, text);
        QFETCH(QString, def);
        QFETCH(QString, expected);
        QCOMPARE(CleanField(text, def), expected);
    }

    void toInt64_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("plain") << "309947" << qint64(309947);
        QTest::newRow("fraction cut") << "12.9" << qint64(12);
        QTest::newRow("negative fraction cut toward zero") << "-3.7" << qint64(-3);
        // A second point voids the whole number; it does not give 1.
        QTest::newRow("two points") << "1.2.3" << qint64(0);
        QTest::newRow("point alone") << "." << qint64(0);
        QTest::newRow("minus and point") << "-." << qint64(0);
        // With no digit before the point the result is 0, whatever follows it.
        QTest::newRow("point first") << ".5" << qint64(0);
        QTest::newRow("minus point digit") << "-.5" << qint64(0);
        QTest::newRow("trailing point") << "5." << qint64(5);
        // After a digit the minus is dropped like other stray characters, so the digits join to
        // 78.
        QTest::newRow("minus only counts first") << "7-8" << qint64(78);
        QTest::newRow("minus after blanks counts") << "  -42" << qint64(-42);
        // A letter before the minus costs the number its sign, while the blanks in the row above
        // do not.
        QTest::newRow("minus after a letter does not count") << "a-42" << qint64(42);
        QTest::newRow("leading plus dropped") << "+15" << qint64(15);
        QTest::newRow("letters and blanks dropped") << " x1 2y3 " << qint64(123);
        QTest::newRow("minus alone") << "-" << qint64(0);
        QTest::newRow("no digits") << "abc" << qint64(0);
        QTest::newRow("empty") << "" << qint64(0);
        QTest::newRow("control characters only") << "\t\r\n" << qint64(0);
        // There are more digits here than a 64-bit number can have, yet the value fits: the range
        // goes by value, not by length.
        QTest::newRow("leading zeros") << "000000000000000000000000000042" << qint64(42);
        QTest::newRow("largest") << "9223372036854775807" << qint64(9223372036854775807LL);
        // Taken from numeric_limits because 9223372036854775808 without its minus does not fit a
        // signed 64-bit literal.
        QTest::newRow("smallest") << "-9223372036854775808" << std::numeric_limits<qint64>::min();
        // QChar::isDigit() accepts these characters, so a digit test built on it would break this
        // row.
        QTest::newRow("full-width digits are not digits") << QStringLiteral("\uFF11\uFF12") << qint64(0);
    }
    void toInt64() {
        QFETCH(QString, text);
        QFETCH(qint64, expected);
        QCOMPARE(ToInt64(text), expected);
    }

    void toInt64OutOfRange_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("one past largest") << "9223372036854775808";
        QTest::newRow("one below smallest") << "-9223372036854775809";
        // Dropping the "x" joins the two runs of 10 and 15 digits into one number that is far too
        // large.
        QTest::newRow("twenty-five digits with stray characters") << "1234567890x123456789012345";
    }
    void toInt64OutOfRange() {
        QFETCH(QString, text);
        try {
            ToInt64(text);
            // Reached only when ToInt64() returns normally, so a silently wrapped or clamped value
            // fails the test.
            QFAIL("no exception");
        } catch (const std::out_of_range& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains("64-bit"), e.what());
        }
    }

    void sanitizeNumberDefault() {
        // The default is returned for text without digits. "-0.9" has one before the point, so it
        // is cut to "-0", sign included, and the default is not used.
        QCOMPARE(SanitizeNumber("x", "none"), QString("none"));
        QCOMPARE(SanitizeNumber("-0.9", "none"), QString("-0"));
    }

    void dates_data() {
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QDateTime>("moment");
        QTest::addColumn<QString>("dateTime");
        QTest::addColumn<QString>("date");
        // Month, day, hour, minute and second are all below ten, so a missing leading zero would
        // show.
        const QDateTime morning(QDate(2026, 3, 2), QTime(9, 5, 7));
        QTest::newRow("dash separator") << "-" << morning << "2026-03-02 09:05:07"
                                        << "2026-03-02";
        // An empty separator drops the blank and the colons too, not just the dashes.
        QTest::newRow("empty separator") << "" << morning << "20260302090507"
                                         << "20260302";
        // The separator only chooses between the two forms; its own character does not appear in
        // the text.
        QTest::newRow("other separator gives the same dashes") << "/" << morning << "2026-03-02 09:05:07"
                                                               << "2026-03-02";
        QTest::newRow("afternoon uses 24-hour clock")
            << "-" << QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59)) << "2026-12-31 23:59:59"
            << "2026-12-31";
    }
    void dates() {
        QFETCH(QString, separator);
        QFETCH(QDateTime, moment);
        QFETCH(QString, dateTime);
        QFETCH(QString, date);
        QCOMPARE(DateTimeText(separator, moment), dateTime);
        QCOMPARE(DateText(separator, moment), date);
    }

    // The compact date is digits only, so it reads as one number. QDateTime takes midnight for the
    // null QTime.
    void dateTextFeedsToInt64() { QCOMPARE(ToInt64(DateText("", QDateTime(QDate(2026, 1, 9), QTime()))), 20260109LL); }
};

QTEST_GUILESS_MAIN(TestFunc)
#include "test_func.moc"
