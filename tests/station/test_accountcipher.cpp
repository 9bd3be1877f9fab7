/*
 * Checks the cipher that turns account text into a stored string and back. A phrase gives a
 * 32-byte key; the text's code-page bytes are filled up to whole 16-byte blocks, enciphered with
 * AES-256 in ECB mode and written as base64. Deciphering goes the other way and cuts the fill off
 * again. The static steps deriveKey, aesEcb and unpad are tested alone, then encipher and decipher
 * together against fixed values, so a change that breaks values already stored shows up here.
 */
#include "station/accountcipher.h"

#include <QtTest>

using tarnwick::AccountCipher;

namespace {

// The two lengths take different ways to a key: exactly 16 characters are used directly, as 16
// times 2 bytes make the 32 needed, while the 10-character phrase is hashed.
const QString kPhrase16 = QStringLiteral("Tarnwick16Phrase");
const QString kPhrase10 = QStringLiteral("velmora#10");

} // namespace

class TestAccountCipher : public QObject {
    Q_OBJECT
private slots:
    void keys_data() {
        QTest::addColumn<QString>("phrase");
        QTest::addColumn<QByteArray>("keyHex");
        // 16 characters: the phrase itself in UTF-16LE.
        QTest::newRow("16 characters") << kPhrase16
                                       << QByteArray(
                                              "5400610072006e007700690063006b0031003600500068007200610073006500");
        // Other lengths: `printf '%s' velmora#10 | openssl dgst -sha1`, then its first 12 bytes again.
        QTest::newRow("10 characters") << kPhrase10
                                       << QByteArray(
                                              "87da9460ab22a475acabd681e46173d98a050fff87da9460ab22a475acabd681");
    }
    // SHA-1 gives only 20 bytes, so its first 12 are repeated to reach 32.
    void keys() {
        QFETCH(QString, phrase);
        QFETCH(QByteArray, keyHex);
        QCOMPARE(AccountCipher::deriveKey(phrase, "CP949").toHex(), keyHex);
    }

    // The constructor itself refuses, before any text is enciphered. The braces matter: with
    // parentheses the statement would declare a function named QString and construct nothing.
    void emptyPhraseRefused() { QVERIFY_THROWS_EXCEPTION(std::invalid_argument, AccountCipher{QString()}); }

    void aesMatchesFips197() {
        // FIPS 197 appendix C.3 (AES-256).
        const QByteArray key = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
        const QByteArray plain = QByteArray::fromHex("00112233445566778899aabbccddeeff");
        // One whole block goes in and one comes out: aesEcb adds no fill of its own. The last
        // argument chooses enciphering (true) or deciphering (false).
        const QByteArray cipher = AccountCipher::aesEcb(key, plain, true);
        QCOMPARE(cipher.toHex(), QByteArray("8ea2b7ca516745bfeafc49904b496089"));
        QCOMPARE(AccountCipher::aesEcb(key, cipher, false), plain);
    }

    // Expected values were made once with OpenSSL on the padded bytes, for example for "a" and
    // the 10-character phrase:
    //   printf 'a\x80\0\0\0\0\0\0\0\0\0\0\0\0\0\0' | openssl enc -aes-256-ecb -nopad -K <key hex> | base64
    void vectors_data() {
        QTest::addColumn<QString>("phrase");
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QString>("stored");
        // Empty text is stored as empty text, without the block of fill that the padding rule
        // would otherwise give.
        QTest::newRow("16-char key, empty") << kPhrase16 << QString() << QString();
        QTest::newRow("16-char key, 1 byte") << kPhrase16 << "a"
                                             << "U2Rmfuaiz6Shai65OqAe7Q==";
        QTest::newRow("16-char key, 15 bytes") << kPhrase16 << "demo1234abcdefg"
                                               << "RnKgpcQzvGrNoKTLc+5nSg==";
        // The fill takes at least one byte, so 16 bytes of text need a second block: 32 bytes, or
        // 44 base64 characters. This row and the next begin with the same 21 characters, because
        // ECB enciphers an equal first block to equal bytes.
        QTest::newRow("16-char key, 16 bytes") << kPhrase16 << "0123456789abcdef"
                                               << "1Gk9btFgNVisJZ2BbWfOSjy8/F3ncdqY1L3gqHrTlgs=";
        QTest::newRow("16-char key, 17 bytes") << kPhrase16 << "0123456789abcdefg"
                                               << "1Gk9btFgNVisJZ2BbWfOShFGqWlNL5An1BOBkBKIZgU=";
        QTest::newRow("10-char key, empty") << kPhrase10 << QString() << QString();
        QTest::newRow("10-char key, 1 byte") << kPhrase10 << "a"
                                             << "ry+QmZKjEOzZUF9/Rxhtag==";
        QTest::newRow("10-char key, 15 bytes") << kPhrase10 << "demo1234abcdefg"
                                               << "LqgCjgSG1+LCpj9prqJfsw==";
        QTest::newRow("10-char key, 16 bytes") << kPhrase10 << "0123456789abcdef"
                                               << "19ckN0i4MQDu/FgSNl50eEsuak5HUblIWx7y8+N0N3Y=";
        QTest::newRow("10-char key, 17 bytes") << kPhrase10 << "0123456789abcdefg"
                                               << "19ckN0i4MQDu/FgSNl50eBxi34NQOq1a8d+i80VUwbs=";
        // "가나" is B0A1 B3AA in CP949: the code-page bytes are enciphered, not UTF-8.
        QTest::newRow("10-char key, hangul") << kPhrase10 << QStringLiteral("가나") << "qHyFHGedwcuTZOhdAhsdvg==";
    }
    // Each row is checked both ways, so the stored form has to match exactly and not just survive
    // a round trip.
    void vectors() {
        QFETCH(QString, phrase);
        QFETCH(QString, plain);
        QFETCH(QString, stored);
        const AccountCipher cipher(phrase, "CP949");
        QCOMPARE(cipher.encipher(plain), stored);
        QCOMPARE(cipher.decipher(stored), plain);
    }

    void storedLengths() {
        const AccountCipher cipher(kPhrase10);
        // One to 15 bytes plus the mark fit one block. Its 16 bytes leave one over after five
        // groups of three, hence 24 characters ending in "==".
        for (int n = 1; n <= 15; ++n) {
            const QString stored = cipher.encipher(QString(n, QLatin1Char('x')));
            QCOMPARE(stored.size(), 24);
            QVERIFY(stored.endsWith(QLatin1String("==")));
        }
        QCOMPARE(cipher.encipher(QString(16, QLatin1Char('x'))).size(), 44);
    }

    // The fill is a byte 0x80 and then zeros. unpad looks for the last 0x80 in the last 16 bytes
    // and cuts there; what follows the mark may be anything.
    void unpadding_data() {
        QTest::addColumn<QByteArray>("padded");
        QTest::addColumn<QByteArray>("plain");
        const QByteArray zeros(14, '\0');
        QTest::newRow("ordinary fill") << QByteArray("a\x80") + zeros << QByteArray("a");
        QTest::newRow("bytes after the mark not examined")
            << QByteArray("ab\x80\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d") << QByteArray("ab");
        // The cut is at the second 0x80, at index 3, so the first one stays as text. The literal
        // is split because "\x80b" would be read as one longer hex escape.
        QTest::newRow("last 0x80 of the block counts")
            << QByteArray("a\x80") + "b\x80" + QByteArray(12, '\0') << QByteArray("a\x80") + "b";
        QTest::newRow("whole fill block")
            << QByteArray(16, 'x') + QByteArray("\x80") + QByteArray(15, '\0') << QByteArray(16, 'x');
        // With no mark in the last block, that block is dropped whole and the 16 bytes before it
        // remain.
        QTest::newRow("last block without mark adds nothing")
            << QByteArray(16, 'x') + QByteArray(16, 'y') << QByteArray(16, 'x');
        // The search does not go back past the last block: the 0x80 at the very start is kept as
        // text.
        QTest::newRow("mark only in an earlier block") << QByteArray("\x80") + QByteArray(15, 'x') + QByteArray(16, 'y')
                                                       << QByteArray("\x80") + QByteArray(15, 'x');
    }
    void unpadding() {
        QFETCH(QByteArray, padded);
        QFETCH(QByteArray, plain);
        QCOMPARE(AccountCipher::unpad(padded), plain);
    }

    // Two kinds of failure: characters outside the base64 alphabet, and valid base64 whose 15 or
    // 17 bytes are not a whole number of 16-byte blocks.
    void unreadableStoredValues_data() {
        QTest::addColumn<QString>("stored");
        QTest::newRow("not base64") << "not*base64!";
        QTest::newRow("15 bytes") << QString::fromLatin1(QByteArray(15, 'x').toBase64());
        QTest::newRow("17 bytes") << QString::fromLatin1(QByteArray(17, 'x').toBase64());
    }
    void unreadableStoredValues() {
        QFETCH(QString, stored);
        const AccountCipher cipher(kPhrase10);
        // Callers can tell this from an empty phrase: std::invalid_argument is not a
        // std::runtime_error.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, cipher.decipher(stored));
    }

    void otherPhraseGivesOtherText() {
        // Nothing detects a wrong key; the value just comes back as something else.
        const QString stored = AccountCipher(kPhrase10).encipher(QStringLiteral("demo"));
        // Phrases and text are fixed and the cipher uses nothing random, so the result is the same
        // on every run. The call must also return normally, not throw.
        QVERIFY(AccountCipher(kPhrase16).decipher(stored) != QStringLiteral("demo"));
    }
};

QTEST_GUILESS_MAIN(TestAccountCipher)
#include "test_accountcipher.moc"
