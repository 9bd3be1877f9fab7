#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <variant>
#include <vector>

// A thin owner of the Firebird client's handles (OO API of libfbclient). Text travels as the stored
// bytes (connection character set NONE); the caller decodes it with tarnwick::CodePage.
namespace Firebird {
class IAttachment;
class ITransaction;
} // namespace Firebird

namespace tarnwick::centerdb {

// Any failure of the client or the server; what() is Firebird's formatted status text, prefixed
// with the step that failed ("attach 127.0.0.1/3050:/db/x.fdb: ..."). codes() holds the status
// vector's error codes (isc_... of iberror.h) in their order; empty for failures found by this layer.
class FbError : public std::runtime_error {
public:
    explicit FbError(const std::string& message, QList<qint64> codes = {})
        : std::runtime_error(message), m_codes(std::move(codes)) {}

    const QList<qint64>& codes() const { return m_codes; }
    bool hasCode(qint64 code) const { return m_codes.contains(code); }
    // The attachment itself is gone (network cut, server or database shut down): nothing more can
    // run on it, unlike a single statement that failed on a live connection.
    bool isConnectionBroken() const;

private:
    QList<qint64> m_codes;
};

struct FbConnectParams {
    QString host = QStringLiteral("127.0.0.1");
    int port = 3050;  // 0 is read as 3050
    QString database; // path of the database file on the server
    QString user = QStringLiteral("SYSDBA");
    QByteArray password;
    int connectTimeoutSeconds = 10; // 0: the client's own default
    // Off by default: the password check is Srp only and the wire must be encrypted. Legacy_Auth
    // sends a weakly hashed password; a plain wire carries every row in the clear.
    bool allowLegacyAuth = false;
    bool allowPlainWire = false;

    // "host/port:path", the TCP form that never opens a file locally.
    QByteArray connectionString() const;
    // The client configuration sent with every attach (providers, authentication, wire crypt).
    QByteArray clientConfig() const;
};

// A statement parameter: NULL, text as raw bytes, or a 64-bit integer.
using FbParam = std::variant<std::nullptr_t, QByteArray, qint64>;
using FbParams = QList<FbParam>;

// One fetched row. Every column arrives as text: text columns and BLOBs as their stored bytes (CHAR
// keeps its padding), TIMESTAMP as "YYYY-MM-DD HH:NN:SS", DATE as "YYYY-MM-DD", TIME as "HH:NN:SS",
// other numbers as the server casts them to text ("42", "1.50").
struct FbRow {
    QList<QByteArray> values;
    QList<bool> nulls;

    qsizetype size() const { return values.size(); }
    const QByteArray& value(qsizetype column) const { return values.at(column); }
    bool isNull(qsizetype column) const { return nulls.at(column); }
};

// Where one output column sits in a fetched message and how it is turned into text.
struct FbColumnLayout {
    enum class Kind {
        Text,      // VARCHAR: 2-byte length, then at most `length` bytes
        Blob,      // 8-byte BLOB id, read through the blob reader
        Timestamp, // ISC_DATE then ISC_TIME
        Date,      // ISC_DATE: days since 1858-11-17
        Time,      // ISC_TIME: 1/10000 s since midnight
    };
    Kind kind = Kind::Text;
    unsigned offset = 0;
    unsigned nullOffset = 0;
    unsigned length = 0; // declared length of a Text column
    QByteArray name;     // for messages
};

// Reads the bytes of the BLOB whose 8-byte id is given.
using FbBlobReader = std::function<QByteArray(const unsigned char* blobId)>;

// Turns one fetched message into a row. A message that contradicts its layout (a length beyond the
// declared one, an offset outside the message) is a protocol error: FbError, nothing read past it.
FbRow decodeFbRow(const unsigned char* message, std::size_t messageLength, const QList<FbColumnLayout>& layout,
                  const FbBlobReader& readBlob = {});

// One fetched row read in place, for reads that turn rows straight into their own records: text
// points into the fetch buffer, dates and times are written into the view's own room, BLOBs are
// read whole. Values stay valid until the next load.
class FbRowView {
public:
    explicit FbRowView(const QList<FbColumnLayout>& layout, FbBlobReader readBlob = {});

    // Reads one message; fails as decodeFbRow does.
    void load(const unsigned char* message, std::size_t messageLength);

    qsizetype size() const { return qsizetype(m_cells.size()); }
    bool isNull(qsizetype column) const { return m_cells.at(std::size_t(column)).null; }
    QByteArrayView value(qsizetype column) const {
        const Cell& cell = m_cells.at(std::size_t(column));
        return QByteArrayView(cell.data, cell.size);
    }
    // The row as decodeFbRow gives it, every value copied.
    FbRow toRow() const;

private:
    struct Cell {
        const char* data = nullptr;
        qsizetype size = 0;
        qsizetype blob = -1; // index into m_blobs
        bool null = true;
    };
    QList<FbColumnLayout> m_layout;
    FbBlobReader m_readBlob;
    std::vector<Cell> m_cells;
    std::vector<char> m_text; // a fixed slot per column for dates and times
    QList<QByteArray> m_blobs;
};

// Called for each fetched row in order; the view is reused for the next row.
using FbRowVisitor = std::function<void(const FbRowView& row)>;

struct FbResult {
    QList<QByteArray> columns; // names (aliases) as the server reports them, upper case unless quoted
    QList<FbRow> rows;

    // Index of the column named `name` (exact match), -1 when there is none.
    qsizetype columnIndex(const QByteArray& name) const { return columns.indexOf(name); }
};

class FbTransaction;
class FbStatement;

class FbAttachmentHandle;

// An open connection. Transactions and statements share its handle, so the connection stays open
// until the last of them has ended, wherever the FbAttachment object itself has been moved; it is
// detached when the last owner goes.
class FbAttachment {
public:
    // Opens an existing database over TCP; never creates one.
    static FbAttachment attach(const FbConnectParams& params);
    // Creates a new database (default character set NONE, dialect 3, forced writes off: for demo and
    // test databases) and keeps it attached.
    static FbAttachment create(const FbConnectParams& params, int pageSize = 8192);

    FbAttachment() = default; // not attached
    FbAttachment(FbAttachment&& other) noexcept = default;
    FbAttachment& operator=(FbAttachment&& other) noexcept = default;
    FbAttachment(const FbAttachment&) = delete;
    FbAttachment& operator=(const FbAttachment&) = delete;
    ~FbAttachment() = default;

    bool isAttached() const { return handle() != nullptr; }
    // Detaches now, reporting a failure; the last owner detaches silently. Transactions still open on
    // it then fail with "not attached".
    void detach();
    // Deletes the database file on the server and ends the attachment (tests, failed set-ups).
    void dropDatabase();

    Firebird::IAttachment* handle() const;

private:
    friend class FbTransaction;
    friend class FbWatchdog;
    explicit FbAttachment(std::shared_ptr<FbAttachmentHandle> shared) : m_shared(std::move(shared)) {}
    std::shared_ptr<FbAttachmentHandle> m_shared;
};

// Ends a call on an attachment that outlasts its deadline. A thread of the watchdog's own aborts the
// attachment's operation (fb_cancel_abort: the client shuts its socket, so a receive blocked on a
// silent server returns at once with a network error; a cancel request alone would wait on that same
// silent server). The attachment is dead after an abort: only a new attach brings the connection back.
// One deadline at a time; the thread ends with the watchdog.
class FbWatchdog {
public:
    FbWatchdog();
    ~FbWatchdog();
    FbWatchdog(const FbWatchdog&) = delete;
    FbWatchdog& operator=(const FbWatchdog&) = delete;

    // Armed while it lives. Its destructor disarms, after an abort in progress has finished, so the
    // attachment may be closed as soon as it has gone.
    class Deadline {
    public:
        ~Deadline();
        Deadline(const Deadline&) = delete;
        Deadline& operator=(const Deadline&) = delete;
        // True once the watchdog has aborted the attachment's operation.
        bool expired() const;

    private:
        friend class FbWatchdog;
        explicit Deadline(FbWatchdog& watchdog) : m_watchdog(watchdog) {}
        FbWatchdog& m_watchdog;
    };

    // Aborts the attachment's operation unless the returned deadline has gone within `timeout`.
    // Throws FbError when the attachment is not attached or a deadline is already armed.
    [[nodiscard]] Deadline arm(const FbAttachment& attachment, std::chrono::milliseconds timeout);
    // For an attach to `params`, which has no handle to cancel yet: the client's own connect time-out
    // ends only the wait for the server's first answer, and a server falling silent later in the
    // handshake would hold the attach for good. At expiry the sockets to the server's port that were
    // opened since arming are shut down, and the attach fails with a network error.
    [[nodiscard]] Deadline armAttach(const FbConnectParams& params, std::chrono::milliseconds timeout);
    // From any thread: the call watched now, if any, is aborted at once as at its deadline.
    void expireNow();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// A transaction; rolled back in the destructor unless committed. It holds its attachment's handle
// itself, so moving or destroying the FbAttachment object does not pull the connection from under it.
class FbTransaction {
public:
    enum class Mode {
        ReadOnly,  // read committed, read only: every read of the station
        ReadWrite, // read committed, read-write, waits on locks: set-up and tests
    };

    FbTransaction(const FbAttachment& attachment, Mode mode);
    FbTransaction(FbTransaction&& other) noexcept;
    FbTransaction& operator=(FbTransaction&& other) noexcept;
    FbTransaction(const FbTransaction&) = delete;
    FbTransaction& operator=(const FbTransaction&) = delete;
    ~FbTransaction();

    bool isActive() const { return m_handle != nullptr; }
    void commit();
    void rollback();

    // Prepares, runs and fetches all rows of one statement (parameters bound by position to "?").
    FbResult execute(const QByteArray& sql, const FbParams& params = {});
    // The same, handing each row to `visit` as it arrives instead of keeping it; returns the column names.
    QList<QByteArray> execute(const QByteArray& sql, const FbParams& params, const FbRowVisitor& visit);

    Firebird::ITransaction* handle() const { return m_handle; }

private:
    friend class FbStatement;
    void close() noexcept;
    std::shared_ptr<FbAttachmentHandle> m_attachment; // held until the transaction ends
    Firebird::ITransaction* m_handle = nullptr;
};

// A prepared statement that can run many times (bulk inserts), in any transaction of its attachment.
class FbStatement {
public:
    FbStatement(FbTransaction& transaction, const QByteArray& sql);
    FbStatement(FbStatement&& other) noexcept;
    FbStatement& operator=(FbStatement&& other) noexcept;
    FbStatement(const FbStatement&) = delete;
    FbStatement& operator=(const FbStatement&) = delete;
    ~FbStatement();

    // Runs with these parameters and fetches all rows (none for statements without a result).
    FbResult execute(FbTransaction& transaction, const FbParams& params = {});
    // The same, handing each row to `visit` as it arrives instead of keeping it.
    void execute(FbTransaction& transaction, const FbParams& params, const FbRowVisitor& visit);

    const QByteArray& sql() const { return m_sql; }
    const QList<QByteArray>& columns() const;

private:
    struct Impl;
    QByteArray m_sql;
    std::unique_ptr<Impl> m_impl;
};

} // namespace tarnwick::centerdb
