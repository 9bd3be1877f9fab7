/*
 * Checks a search by name or phone number in which a lone initial consonant stands for the
 * syllables that begin with it. HangulInitials() reduces a text to its initials, MatchesSearch()
 * decides whether one row is shown for a query, and HangulSearch holds a query that can be
 * compared with another. Many rows share one name and phone number, so that only the query
 * changes.
 */
#include "common/hangulsearch.h"

#include <QtTest>

using namespace tarnwick;

class TestHangulSearch : public QObject {
    Q_OBJECT
private slots:
    void initials_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("syllables") << QStringLiteral("김민수") << QStringLiteral("ㄱㅁㅅ");
        // These are U+AC00 and U+D7A3, the two ends of the syllable block; a range check that is
        // off by one fails here or on the neighbours U+ABFF and U+D7A4 below.
        QTest::newRow("first and last syllable of the block") << QStringLiteral("가힣") << QStringLiteral("ㄱㅎ");
        QTest::newRow("double initials") << QStringLiteral("까따빠싸짜") << QStringLiteral("ㄲㄸㅃㅆㅉ");
        // Unicode gives each initial 588 syllables in a row. 닭 (U+B2ED) lies 1773 after U+AC00,
        // and 1773 / 588 is 3, which is ㄷ; the remainder carries the vowel and the final.
        QTest::newRow("syllable with a final") << QStringLiteral("닭") << QStringLiteral("ㄷ");
        QTest::newRow("others kept") << QStringLiteral("BBQ 치킨 2호점") << QStringLiteral("BBQ ㅊㅋ 2ㅎㅈ");
        QTest::newRow("jamo and neighbours of the block kept")
            << QStringLiteral("ㄱㅏ\uABFF\uD7A4") << QStringLiteral("ㄱㅏ\uABFF\uD7A4");
    }
    void initials() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(HangulInitials(text), expected);
    }

    void matches_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("phone");
        QTest::addColumn<bool>("expected");
        const QString kim = QStringLiteral("김민수");
        const QString phone = QStringLiteral("010-1234-5678");
        QTest::newRow("empty query shows every row") << "" << kim << phone << true;
        // The query is trimmed first, so blanks alone count as no query and hide nothing.
        QTest::newRow("blank query shows every row") << "  " << kim << phone << true;
        QTest::newRow("empty query shows the blank row") << ""
                                                         << ""
                                                         << "" << true;
        QTest::newRow("full name") << QStringLiteral("김민수") << kim << phone << true;
        QTest::newRow("syllables inside the name") << QStringLiteral("민수") << kim << phone << true;
        QTest::newRow("syllables out of order") << QStringLiteral("수민") << kim << phone << false;
        QTest::newRow("query around blanks trimmed") << QStringLiteral(" 민수 ") << kim << phone << true;
        QTest::newRow("jamo only") << QStringLiteral("ㄱㅁㅅ") << kim << phone << true;
        QTest::newRow("jamo inside the name") << QStringLiteral("ㅁㅅ") << kim << phone << true;
        QTest::newRow("jamo of another initial") << QStringLiteral("ㄱㅂㅅ") << kim << phone << false;
        QTest::newRow("jamo longer than the name") << QStringLiteral("ㄱㅁㅅㅇ") << kim << phone << false;
        QTest::newRow("syllable then jamo") << QStringLiteral("김ㅁㅅ") << kim << phone << true;
        QTest::newRow("jamo then syllable") << QStringLiteral("ㄱ민") << kim << phone << true;
        // The match works one way only: a consonant in the query stands for a syllable in the
        // name, not the reverse.
        QTest::newRow("syllable does not stand for its initial")
            << QStringLiteral("김") << QStringLiteral("ㄱㅁㅅ") << "" << false;
        QTest::newRow("jamo finds the same jamo in the name")
            << QStringLiteral("ㅅ") << QStringLiteral("ㅅㅅ배달") << "" << true;
        // ㄱ and ㄲ are separate initials, so neither stands for the other.
        QTest::newRow("plain initial does not find the double one")
            << QStringLiteral("ㄱ") << QStringLiteral("까치") << "" << false;
        QTest::newRow("double initial") << QStringLiteral("ㄲㅊ") << QStringLiteral("까치") << "" << true;
        // Both 김 and 민 contain this vowel, yet only initial consonants stand for syllables.
        QTest::newRow("vowel jamo is a plain character") << QStringLiteral("ㅣ") << kim << phone << false;
        QTest::newRow("latin any case") << "bbq" << QStringLiteral("BBQ 치킨") << "" << true;
        QTest::newRow("latin upper query") << "CHICKEN"
                                           << "Chicken Hof"
                                           << "" << true;
        // The blank inside the query has to match the one in the name: "Q", blank, then 치 for ㅊ.
        QTest::newRow("mixed latin and jamo") << QStringLiteral("q ㅊ") << QStringLiteral("BBQ 치킨") << "" << true;
        QTest::newRow("digits in the name") << QStringLiteral("2ㅎ") << QStringLiteral("역전 2호점") << "" << true;
        QTest::newRow("phone digits") << "1234" << kim << phone << true;
        // Dashes are passed over when numbers are compared: 010-1234-5678 is searched as
        // 01012345678, which contains 0101234.
        QTest::newRow("phone digits across a dash") << "0101234" << kim << phone << true;
        QTest::newRow("phone with dashes against plain digits") << "010-1234" << kim << "01012345678" << true;
        QTest::newRow("query with blanks") << "1234 5678" << kim << "01012345678" << true;
        QTest::newRow("phone with blanks") << "0101234" << kim << "010 1234 5678" << true;
        QTest::newRow("phone digits that are not there") << "5679" << kim << phone << false;
        // Without its dash the query has no digits left, and an empty text would be found in every
        // number.
        QTest::newRow("dash alone finds no phone") << "-" << kim << phone << false;
        // The whole query has to be found in the name or in the phone number; a part from each is
        // not enough.
        QTest::newRow("name and digits together") << QStringLiteral("김 010") << kim << phone << false;
        QTest::newRow("anything in an empty row") << QStringLiteral("ㄱ") << ""
                                                  << "" << false;
    }
    void matches() {
        QFETCH(QString, query);
        QFETCH(QString, name);
        QFETCH(QString, phone);
        QFETCH(bool, expected);
        QCOMPARE(MatchesSearch(query, name, phone), expected);
    }

    void queriesDifferingInEndBlanksAreEqual() {
        // Equality goes by the trimmed query, so a blank typed at the end does not make a new
        // search.
        QCOMPARE(HangulSearch(QStringLiteral("김 ")), HangulSearch(QStringLiteral("김")));
        QVERIFY(!(HangulSearch(QStringLiteral("김")) == HangulSearch(QStringLiteral("김ㅁ"))));
        QVERIFY(HangulSearch(QStringLiteral(" ")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestHangulSearch)
#include "test_hangulsearch.moc"
