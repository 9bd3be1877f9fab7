/*
 * Checks signing in from the request to the answer: how form values are escaped, how the posted
 * body, day code and address are built, and what an answer body does to the station fields. The
 * first slots compare one function's result with a literal. The answer cases share one path: a row
 * gives a raw body, an expected outcome and the fields expected afterwards, and the test applies
 * the body to freshly filled fields. Values written before an error count as part of the expected
 * result.
 */
#include "station/signinanswer.h"
#include "station/signinclient.h"
#include "station/signinform.h"

#include <QtTest>

using namespace tarnwick;

namespace {

// Fields as the main window holds them before the dialog opens, so untouched ones show.
TStationFields startFields() {
    TStationFields f;
    f.FLogin = QStringLiteral("0");
    f.FUserId = QStringLiteral("old-id");
    f.FSmartPhone = QStringLiteral("old-phone");
    f.FLoginLevel = 9;
    f.FCenterId = QStringLiteral("old-center");
    f.FDbIp = QStringLiteral("old.host");
    f.FDbPort = 1;
    return f;
}

// Joins the six fields an answer may write into one line, so a single comparison covers them and a
// mismatch prints them together. FLogin is left out and compared on its own.
QString describe(const TStationFields& f) {
    return QStringList{f.FUserId,   f.FSmartPhone, QString::number(f.FLoginLevel),
                       f.FCenterId, f.FDbIp,       QString::number(f.FDbPort)}
        .join(QLatin1Char('|'));
}

// The phone number and the host carry blanks that the expected fields lack, which checks the
// trimming. The text is one bare object, so callers add the array brackets themselves.
const QByteArray kRow = R"({"smartphone":" 01099990001 ","joinlevel":"2","center_id":"velmora",)"
                        R"("center_server":" 127.0.0.1 ","center_db_port":"3051"})";

// Splices head and rows in as raw text, so a case can leave out a key or give it a wrong type. The
// rows key is written in each body made here, so cases without one spell out their whole body.
QByteArray answer(const QByteArray& rows, const QByteArray& head = R"("results":"1","records":"1","returnmsg":"ok")") {
    return "{" + head + R"(,"rows":)" + rows + "}";
}

} // namespace

class TestSignIn : public QObject {
    Q_OBJECT
private slots:
    void encodeValue_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("encoded");
        // Letters, digits, hyphen, dot and underscore pass through; the tilde is not in this set
        // and becomes %7E further down, unlike in plain URL percent-encoding.
        QTest::newRow("unreserved as they are") << "AZaz09-._" << QByteArray("AZaz09-._");
        QTest::newRow("inner blank") << "a b" << QByteArray("a+b");
        QTest::newRow("plus") << "a+b" << QByteArray("a%2Bb");
        // The value is escaped byte by byte from its UTF-8 form: U+AC00 is EA B0 80 there, hence
        // three escapes for one character.
        QTest::newRow("hangul U+AC00") << QStringLiteral("\uAC00") << QByteArray("%EA%B0%80");
        QTest::newRow("tilde, star, slash, percent") << "~*/%" << QByteArray("%7E%2A%2F%25");
        QTest::newRow("ampersand and equals") << "a&b=c" << QByteArray("a%26b%3Dc");
        QTest::newRow("empty") << QString() << QByteArray();
    }
    void encodeValue() {
        QFETCH(QString, value);
        QFETCH(QByteArray, encoded);
        QCOMPARE(EncodeFormValue(value), encoded);
    }

    void body() {
        // A blank turns into a plus sign, so the plus in p+w has to become %2B or it would read
        // back as a blank.
        QCOMPARE(BuildSignInBody(QStringLiteral("my id"), QStringLiteral("p+w"), QStringLiteral("10.0.0.5"), 20261226),
                 QByteArray("key1=companylogin&key2=20261226&param1=my+id&param2=p%2Bw&param6=10.0.0.5"));
        QCOMPARE(BuildSignInBody(QString(), QString(), QString(), 20261215),
                 QByteArray("key1=companylogin&key2=20261215&param1=&param2=&param6="));
    }

    void dayCode() {
        const QDateTime moment(QDate(2026, 1, 5), QTime(23, 59, 59));
        QCOMPARE(DayCode(moment, 0), qint64(20260105));
        // The offset is added to the yyyymmdd number, not to the calendar: 20260105 + 11 is
        // 20260116, and an offset of -20260105 gives 0, which no date could.
        QCOMPARE(DayCode(moment, 11), qint64(20260116));
        QCOMPARE(DayCode(moment, -20260105), qint64(0));
    }

    void url() {
        QCOMPARE(SignInUrl(QStringLiteral("https://localhost"), 45626).toString(),
                 QStringLiteral("https://localhost:45626/app.delivery/app.delivery.manager.load.php"));
        QCOMPARE(SignInUrl(QStringLiteral("https://map.example.org:8443"), 1234).toString(),
                 QStringLiteral("https://map.example.org:1234/app.delivery/app.delivery.manager.load.php"));
    }

    void answers_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("outcome"); // "in", "refused" or "fails"
        QTest::addColumn<QString>("fields");  // FUserId|FSmartPhone|FLoginLevel|FCenterId|FDbIp|FDbPort after
        const QString untouched = QStringLiteral("old-id|old-phone|9|old-center|old.host|1");
        const QString fromRow = QStringLiteral("me|01099990001|2|velmora|127.0.0.1|3051");

        QTest::newRow("one row") << answer("[" + kRow + "]") << "in" << fromRow;
        QTest::newRow("numbers as counts and values")
            << answer(
                   R"([{"smartphone":"010","joinlevel":3,"center_id":7,"center_server":"db.host","center_db_port":3052}])",
                   R"("results":1,"records":2.5,"returnmsg":0)")
            << "in"
            << "me|010|3|7|db.host|3052";
        // Even the user id stays old-id here, because it is written along with a row and not for
        // the sign-in as such.
        QTest::newRow("empty rows sign in without row fields") << answer("[]") << "in" << untouched;
        QTest::newRow("two rows: the second stands")
            << answer(
                   "[" + kRow +
                   R"(,{"smartphone":"0102","joinlevel":"5","center_id":"c2","center_server":"h2","center_db_port":"4000"}])")
            << "in"
            << "me|0102|5|c2|h2|4000";
        QTest::newRow("port 0 is 3050")
            << answer(
                   R"([{"smartphone":"1","joinlevel":"1","center_id":"c","center_server":"host","center_db_port":"0"}])")
            << "in"
            << "me|1|1|c|host|3050";
        QTest::newRow("empty port is 3050")
            << answer(
                   R"([{"smartphone":"1","joinlevel":"1","center_id":"c","center_server":"host","center_db_port":""}])")
            << "in"
            << "me|1|1|c|host|3050";
        QTest::newRow("port without digits is 3050")
            << answer(
                   R"([{"smartphone":"1","joinlevel":"1","center_id":"c","center_server":"host","center_db_port":"abc"}])")
            << "in"
            << "me|1|1|c|host|3050";
        // "\xC8\xAE\xC0\xCE" is "확인" in CP949, not UTF-8.
        QTest::newRow("code-page bytes in the message")
            << answer("[" + kRow + "]", "\"results\":\"1\",\"records\":\"1\",\"returnmsg\":\"\xC8\xAE\xC0\xCE\"")
            << "in" << fromRow;
        // Plain literals stand in for raw strings because the \x escapes must become bytes. B0 and
        // A1 are each invalid as UTF-8, so the id decodes to two U+FFFD characters and the sign-in
        // still succeeds.
        QTest::newRow("code-page bytes in a row value")
            << answer("[{\"smartphone\":\"010\",\"joinlevel\":\"1\",\"center_id\":\"\xB0\xA1\",\"center_server\":\"h\","
                      "\"center_db_port\":\"1\"}]")
            << "in"
            << "me|010|1|\uFFFD\uFFFD|h|1";
        // 4294967298 is 2^32 + 2, so cutting it to 32 bits leaves 2, and the row is accepted
        // rather than rejected.
        QTest::newRow("level keeps its low 32 bits")
            << answer(
                   R"([{"smartphone":"1","joinlevel":"4294967298","center_id":"c","center_server":"h","center_db_port":"1"}])")
            << "in"
            << "me|1|2|c|h|1";

        // The row in the body is complete, yet nothing of it reaches the fields: a zero count
        // refuses before rows are applied.
        QTest::newRow("results 0") << answer("[" + kRow + "]", R"("results":"0","records":"1","returnmsg":"x")")
                                   << "refused" << untouched;
        QTest::newRow("records 0") << answer("[" + kRow + "]", R"("results":"1","records":"0","returnmsg":"x")")
                                   << "refused" << untouched;
        QTest::newRow("refused without rows")
            << QByteArray(R"({"results":"0","records":"0","returnmsg":"fail"})") << "refused" << untouched;

        QTest::newRow("returnmsg missing")
            << answer("[" + kRow + "]", R"("results":"1","records":"1")") << "fails" << untouched;
        // The message is required even for a refusal, so a body without it throws rather than
        // returning Refused.
        QTest::newRow("returnmsg missing when refused")
            << QByteArray(R"({"results":"0","records":"0"})") << "fails" << untouched;
        QTest::newRow("returnmsg null") << answer("[" + kRow + "]", R"("results":"1","records":"1","returnmsg":null)")
                                        << "fails" << untouched;
        QTest::newRow("results true") << answer("[" + kRow + "]", R"("results":true,"records":"1","returnmsg":"x")")
                                      << "fails" << untouched;
        QTest::newRow("rows missing") << QByteArray(R"({"results":"1","records":"1","returnmsg":"x"})") << "fails"
                                      << untouched;
        QTest::newRow("rows not an array") << answer(kRow) << "fails" << untouched;
        QTest::newRow("row not an object") << answer("[1]") << "fails" << untouched;
        QTest::newRow("not json") << QByteArray("<html>busy</html>") << "fails" << untouched;
        QTest::newRow("json array") << QByteArray("[]") << "fails" << untouched;
        QTest::newRow("empty body") << QByteArray() << "fails" << untouched;
        // The count is larger than a 64-bit integer can hold, and it throws instead of being cut
        // like the level above.
        QTest::newRow("count out of range")
            << answer("[]", R"("results":"99999999999999999999","records":"1","returnmsg":"x")") << "fails"
            << untouched;
        // The fields before the bad key already hold the row's values.
        QTest::newRow("row key with an object")
            << answer(
                   R"([{"smartphone":"010","joinlevel":"4","center_id":{},"center_server":"h","center_db_port":"1"}])")
            << "fails"
            << "me|010|4|old-center|old.host|1";
        // Fields are written in the order smartphone, joinlevel, center_id, center_server, so the
        // missing center_server stops the row after three of them and the old host and port stay.
        QTest::newRow("row key missing") << answer(R"([{"smartphone":"010","joinlevel":"4","center_id":"c"}])")
                                         << "fails"
                                         << "me|010|4|c|old.host|1";
    }
    void answers() {
        QFETCH(QByteArray, body);
        QFETCH(QString, outcome);
        QFETCH(QString, fields);
        TStationFields f = startFields();
        if (outcome == QLatin1String("fails")) {
            QVERIFY_THROWS_EXCEPTION(std::exception, ApplySignInAnswer(body, QStringLiteral("me"), f));
        } else {
            const SignInOutcome expected =
                outcome == QLatin1String("in") ? SignInOutcome::SignedIn : SignInOutcome::Refused;
            QCOMPARE(ApplySignInAnswer(body, QStringLiteral("me"), f), expected);
        }
        // Runs after a throw as well, which is how the partly written rows are checked.
        QCOMPARE(describe(f), fields);
        QCOMPARE(f.FLogin, QStringLiteral("0")); // the dialog sets it, never the answer
    }
};

QTEST_GUILESS_MAIN(TestSignIn)
#include "test_signin.moc"
