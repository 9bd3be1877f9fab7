#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <stdexcept>
#include <variant>

// A thin owner of the Firebird client's handles (OO API of libfbclient). Text travels as the stored
// bytes (connection character set NONE); the caller decodes it with tarnwick::CodePage.
namespace Firebird {
class IAttachment;
class ITransaction;
} // namespace Firebird

namespace tarnwick::centerdb {

// Any failure of the client or the server; what() is Firebird's formatted status text, prefixed
// with the step that failed ("attach 127.0.0.1/3050:/db/x.fdb: ...").
class FbError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct FbConnectParams {
    QString host = QStringLiteral("127.0.0.1");
    int port = 3050;  // 0 is read as 3050
    QString database; // path of the database file on the server
    QString user = QStringLiteral("SYSDBA");
    QByteArray password;
    int connectTimeoutSeconds = 10; // 0: the client's own default

    // "host/port:path", the TCP form that never opens a file locally.
    QByteArray connectionString() const;
};

// A statement parameter: NULL, text as raw bytes, or a 64-bit integer.
using FbParam = std::variant<std::nullptr_t, QByteArray, qint64>;
using FbParams = QList<FbParam>;

// One fetched row. Every column arrives as text: text columns as their stored bytes (CHAR keeps its
// padding), numbers and dates as the server casts them to text ("42", "1.50", "02-JAN-2026 3:04:05.0000").
struct FbRow {
    QList<QByteArray> values;
    QList<bool> nulls;

    qsizetype size() const { return values.size(); }
    const QByteArray& value(qsizetype column) const { return values.at(column); }
    bool isNull(qsizetype column) const { return nulls.at(column); }
};

struct FbResult {
    QList<QByteArray> columns; // names (aliases) as the server reports them, upper case unless quoted
    QList<FbRow> rows;

    // Index of the column named `name` (exact match), -1 when there is none.
    qsizetype columnIndex(const QByteArray& name) const { return columns.indexOf(name); }
};

class FbTransaction;
class FbStatement;

// An open connection; detached in the destructor.
class FbAttachment {
public:
    // Opens an existing database over TCP; never creates one.
    static FbAttachment attach(const FbConnectParams& params);
    // Creates a new database (default character set NONE, dialect 3, forced writes off: for demo and
    // test databases) and keeps it attached.
    static FbAttachment create(const FbConnectParams& params, int pageSize = 8192);

    FbAttachment(FbAttachment&& other) noexcept;
    FbAttachment& operator=(FbAttachment&& other) noexcept;
    FbAttachment(const FbAttachment&) = delete;
    FbAttachment& operator=(const FbAttachment&) = delete;
    ~FbAttachment();

    bool isAttached() const { return m_handle != nullptr; }
    // Detaches now, reporting a failure; the destructor detaches silently.
    void detach();
    // Deletes the database file on the server and ends the attachment (tests, failed set-ups).
    void dropDatabase();

    Firebird::IAttachment* handle() const { return m_handle; }

private:
    explicit FbAttachment(Firebird::IAttachment* handle) : m_handle(handle) {}
    void close() noexcept;
    Firebird::IAttachment* m_handle = nullptr;
};

// A transaction; rolled back in the destructor unless committed. The attachment must outlive it and
// stay where it is.
class FbTransaction {
public:
    enum class Mode {
        ReadOnly,  // read committed, read only: every read of the station
        ReadWrite, // read committed, read-write, waits on locks: set-up and tests
    };

    FbTransaction(FbAttachment& attachment, Mode mode);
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

    FbAttachment& attachment() const { return *m_attachment; }
    Firebird::ITransaction* handle() const { return m_handle; }

private:
    void close() noexcept;
    FbAttachment* m_attachment;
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

    const QByteArray& sql() const { return m_sql; }
    const QList<QByteArray>& columns() const;

private:
    struct Impl;
    QByteArray m_sql;
    std::unique_ptr<Impl> m_impl;
};

} // namespace tarnwick::centerdb
