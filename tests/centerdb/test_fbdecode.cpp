// Row decoding, client configuration and error classification of the Firebird client, without a server.
#include "centerdb/fbclient.h"

#include <firebird/Interface.h>

#include <QTest>

#include <cstring>

using namespace tarnwick::centerdb;
using Kind = FbColumnLayout::Kind;

namespace {

// A message of one column: the value at offset 0, the null indicator after its room.
struct Message {
    QByteArray bytes;
    // Kept apart from the bytes, so that a test row can make the layout disagree with the message
    // it describes.
    QList<FbColumnLayout> layout;
};

// Builds a two-byte length, the declared room and a two-byte null indicator: varchar(10, 3, "abc")
// has 14 bytes with the indicator at 12. wireLength is written as given, even when it contradicts
// the room, while the content is cut to fit. The zero fill leaves the indicator at "not null".
Message varchar(unsigned declared, ISC_USHORT wireLength, const QByteArray& content) {
    Message m;
    m.bytes = QByteArray(int(sizeof(ISC_USHORT) + declared + sizeof(short)), '\0');
    std::memcpy(m.bytes.data(), &wireLength, sizeof wireLength);
    std::memcpy(m.bytes.data() + sizeof wireLength, content.constData(),
                size_t(qMin<qsizetype>(content.size(), declared)));
    FbColumnLayout column;
    column.kind = Kind::Text;
    column.offset = 0;
    column.length = declared;
    column.nullOffset = unsigned(sizeof(ISC_USHORT) + declared);
    column.name = "NAME";
    m.layout = {column};
    return m;
}

// The value's own bytes come first and the indicator directly after, at offset 8 for a time stamp.
// An isNull of -1 marks a null while the value's bytes stay in place. column.length keeps its
// default.
template <typename T> Message fixed(Kind kind, const T& value, short isNull = 0) {
    Message m;
    m.bytes = QByteArray(int(sizeof(T) + sizeof(short)), '\0');
    std::memcpy(m.bytes.data(), &value, sizeof value);
    std::memcpy(m.bytes.data() + sizeof value, &isNull, sizeof isNull);
    FbColumnLayout column;
    column.kind = kind;
    column.offset = 0;
    column.nullOffset = unsigned(sizeof(T));
    column.name = "STAMP";
    m.layout = {column};
    return m;
}

// 2026-01-02 is day 61042 after 1858-11-17.
constexpr ISC_DATE kJan2nd2026 = 61042;
// ISC_TIME counts ten-thousandths of a second: 11045 seconds times 10000 plus 1234 is 110451234.
// The 1234 is a fraction that the decoded text must drop.
constexpr ISC_TIME kThreeOFourOFive = (3 * 3600 + 4 * 60 + 5) * 10000 + 1234;

} // namespace

// Lets a Message be stored in a test data column. The macro has to stand outside any namespace and
// before the first addColumn of this type.
Q_DECLARE_METATYPE(Message)

class TestFbDecode : public QObject {
    Q_OBJECT

private slots:
    void decodeRow_data();
    void decodeRow();
    void clientConfig_data();
    void clientConfig();
    void brokenConnection_data();
    void brokenConnection();
};

// A row with a non-empty error text expects decoding to throw; its expected value and null flag
// are then not looked at.
void TestFbDecode::decodeRow_data() {
    QTest::addColumn<Message>("message");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("isNull");
    QTest::addColumn<QByteArray>("error"); // part of the FbError text; empty: no error

    QTest::newRow("text shorter than declared") << varchar(10, 3, "abc") << QByteArray("abc") << false << QByteArray();
    QTest::newRow("text of the declared length")
        << varchar(4, 4, "abcd") << QByteArray("abcd") << false << QByteArray();
    QTest::newRow("empty text") << varchar(4, 0, "") << QByteArray("") << false << QByteArray();
    // Together with the row of declared length this pins the limit: 4 of 4 is accepted, 5 of 4 is
    // refused.
    QTest::newRow("length one past the declared")
        << varchar(4, 5, "abcd") << QByteArray() << false << QByteArray("length 5 exceeds the declared 4");
    // The largest value a two-byte length can hold, in a message of only 14 bytes. It must be
    // refused before any text is copied, or the copy would run far past the buffer.
    QTest::newRow("hostile length 65535")
        << varchar(10, 65535, "abc") << QByteArray() << false << QByteArray("length 65535 exceeds the declared 10");
    // The length is impossible on purpose: the null indicator has to be looked at first, since the
    // length of a null value means nothing.
    Message null = varchar(4, 65535, "");
    const short minusOne = -1;
    std::memcpy(null.bytes.data() + null.layout[0].nullOffset, &minusOne, sizeof minusOne);
    QTest::newRow("null ignores its length") << null << QByteArray() << true << QByteArray();
    Message outside = varchar(10, 3, "abc");
    // The text itself, three bytes long, would still fit. The refusal must come from the layout,
    // whose 200 bytes of room reach past the 14-byte message.
    outside.layout[0].length = 200;
    QTest::newRow("declared room beyond the message")
        << outside << QByteArray() << false << QByteArray("outside the message");
    Message badNull = varchar(4, 1, "a");
    // The message has 8 bytes, so an indicator at 1000 can't be read, and the column must not be
    // taken as either null or filled.
    badNull.layout[0].nullOffset = 1000;
    QTest::newRow("null indicator beyond the message")
        << badNull << QByteArray() << false << QByteArray("null indicator outside");

    QTest::newRow("timestamp") << fixed(Kind::Timestamp, ISC_TIMESTAMP{kJan2nd2026, kThreeOFourOFive})
                               << QByteArray("2026-01-02 03:04:05") << false << QByteArray();
    QTest::newRow("timestamp at midnight of the epoch")
        << fixed(Kind::Timestamp, ISC_TIMESTAMP{0, 0}) << QByteArray("1858-11-17 00:00:00") << false << QByteArray();
    // 86399 seconds plus 9999 ten-thousandths is the last moment of the day; rounding up would
    // give the next date.
    QTest::newRow("last second of a day") << fixed(Kind::Timestamp, ISC_TIMESTAMP{kJan2nd2026, 86399 * 10000 + 9999})
                                          << QByteArray("2026-01-02 23:59:59") << false << QByteArray();
    QTest::newRow("null timestamp") << fixed(Kind::Timestamp, ISC_TIMESTAMP{kJan2nd2026, 0}, -1) << QByteArray() << true
                                    << QByteArray();
    QTest::newRow("date") << fixed(Kind::Date, kJan2nd2026) << QByteArray("2026-01-02") << false << QByteArray();
    QTest::newRow("time") << fixed(Kind::Time, kThreeOFourOFive) << QByteArray("03:04:05") << false << QByteArray();
    // A blob column carries only an eight-byte id. The readable text fills it exactly, without a
    // terminator, so the value can be recognised in what the reader gives back.
    ISC_QUAD blobId;
    std::memcpy(&blobId, "BLOBID42", sizeof blobId);
    QTest::newRow("blob read through its id")
        << fixed(Kind::Blob, blobId) << QByteArray("bytes of BLOBID42") << false << QByteArray();
    QTest::newRow("null blob is not read") << fixed(Kind::Blob, blobId, -1) << QByteArray() << true << QByteArray();
}

void TestFbDecode::decodeRow() {
    QFETCH(Message, message);
    QFETCH(QByteArray, expected);
    QFETCH(bool, isNull);
    QFETCH(QByteArray, error);
    int blobReads = 0;
    // Takes the place of the server and returns the id it was given, which shows that the decoder
    // passed the right bytes. The length 8 is stated because the id has no terminator.
    const FbBlobReader reader = [&](const unsigned char* id) {
        ++blobReads;
        return "bytes of " + QByteArray(reinterpret_cast<const char*>(id), 8);
    };
    try {
        const FbRow row = decodeFbRow(reinterpret_cast<const unsigned char*>(message.bytes.constData()),
                                      std::size_t(message.bytes.size()), message.layout, reader);
        // Getting this far means nothing was thrown, which is wrong for a row that names an error.
        QVERIFY2(error.isEmpty(), "decoded a message that should have been refused");
        QCOMPARE(row.size(), 1);
        QCOMPARE(row.value(0), expected);
        QCOMPARE(row.isNull(0), isNull);
        // One read for a blob with a value and none otherwise: a null blob must not cost a request
        // for an id that means nothing.
        QCOMPARE(blobReads, message.layout[0].kind == Kind::Blob && !isNull ? 1 : 0);
    } catch (const FbError& e) {
        QVERIFY2(!error.isEmpty(), e.what());
        QVERIFY2(QByteArray(e.what()).contains(error), e.what());
        // The error has to name the column, so that a bad message can be traced to its field.
        QVERIFY2(QByteArray(e.what()).contains(message.layout[0].name), e.what());
    }
}

// The texts are compared whole, so the order of the entries and the line ends count too.
// Legacy_Auth is added after the Srp methods, and allowing a plain wire changes Required, which
// insists on encryption, to Enabled, which does not.
void TestFbDecode::clientConfig_data() {
    QTest::addColumn<bool>("legacy");
    QTest::addColumn<bool>("plain");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("defaults") << false << false
                              << QByteArray("Providers = Remote\nAuthClient = Srp256, Srp\nWireCrypt = Required\n");
    QTest::newRow("legacy authentication allowed")
        << true << false
        << QByteArray("Providers = Remote\nAuthClient = Srp256, Srp, Legacy_Auth\nWireCrypt = Required\n");
    QTest::newRow("plain wire allowed") << false << true
                                        << QByteArray(
                                               "Providers = Remote\nAuthClient = Srp256, Srp\nWireCrypt = Enabled\n");
}

void TestFbDecode::clientConfig() {
    QFETCH(bool, legacy);
    QFETCH(bool, plain);
    QFETCH(QByteArray, expected);
    FbConnectParams params;
    // Checked before the flags are set: parameters nobody touched must ask for the strict
    // settings.
    QVERIFY(!params.allowLegacyAuth && !params.allowPlainWire);
    params.allowLegacyAuth = legacy;
    params.allowPlainWire = plain;
    QCOMPARE(params.clientConfig(), expected);
}

// Errors of the network and of a shut-down attachment or database count as broken. An SQL error
// leaves the connection usable, and an error without server codes does not count as broken either.
void TestFbDecode::brokenConnection_data() {
    QTest::addColumn<QList<qint64>>("codes");
    QTest::addColumn<bool>("broken");
    QTest::newRow("network error after a read error") << QList<qint64>{isc_network_error, isc_net_read_err} << true;
    QTest::newRow("write error") << QList<qint64>{isc_net_write_err} << true;
    QTest::newRow("connection shut down") << QList<qint64>{isc_att_shutdown} << true;
    QTest::newRow("database shut down") << QList<qint64>{isc_shutdown} << true;
    QTest::newRow("connection lost") << QList<qint64>{isc_conn_lost} << true;
    QTest::newRow("unknown table") << QList<qint64>{isc_dsql_error, isc_sqlerr} << false;
    QTest::newRow("no codes (found by the client)") << QList<qint64>{} << false;
}

void TestFbDecode::brokenConnection() {
    QFETCH(QList<qint64>, codes);
    QFETCH(bool, broken);
    // The text is the same "x" in every row, so the codes alone account for the different answers.
    QCOMPARE(FbError("x", codes).isConnectionBroken(), broken);
}

// Needs no display, as it runs on a QCoreApplication. The moc file is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestFbDecode)
#include "test_fbdecode.moc"
