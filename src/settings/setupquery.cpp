/*
 * Runs a string of SQL statements as one unit and keeps the rows they return. run() prepares the
 * statements one after another, binds the next values to each one's markers and steps it, under a
 * Savepoint that undoes the work when an exception leaves early. OpenSetupQuery and ExecSetupQuery
 * reach it through runLogged(), which turns an exception into false and a log entry. The rows and
 * the call to SetupChanged() come only after the savepoint is released, so a failed statement
 * leads to neither.
 */
#include "settings/setupquery.h"

#include "settings/dmu.h"
#include "settings/infolog.h"
#include "settings/sqlitehandles.h"

#include <limits>
#include <stdexcept>

namespace tarnwick {

namespace {

// Must be called right after the SQLite call that failed: the message belongs to the connection,
// and a later call on it may replace the text. It is copied into the exception before unwinding
// finalizes the statement and rolls back.
[[noreturn]] void fail(sqlite3* db, const char* what) {
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

// SQLite counts markers from 1, so index starts there. A type not listed in the switch is bound as
// the text toString() gives.
void bindValue(sqlite3* db, sqlite3_stmt* stmt, int index, const QVariant& value) {
    int rc = SQLITE_OK;
    // Only a QVariant without a value becomes NULL; an empty QString goes on to the default branch
    // and is bound as empty text.
    if (!value.isValid() || value.isNull()) {
        rc = sqlite3_bind_null(stmt, index);
    } else {
        switch (value.typeId()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
            rc = sqlite3_bind_int64(stmt, index, value.toLongLong());
            break;
        case QMetaType::ULongLong:
        case QMetaType::ULong: {
            const qulonglong u = value.toULongLong();
            // SQLite integers are signed 64-bit: 9223372036854775808 would turn negative in the
            // cast below, so it is refused instead of stored as another number.
            if (u > qulonglong(std::numeric_limits<qint64>::max()))
                throw std::out_of_range("value out of the integer range: " + std::to_string(u));
            rc = sqlite3_bind_int64(stmt, index, qint64(u));
            break;
        }
        case QMetaType::Double:
        case QMetaType::Float:
            rc = sqlite3_bind_double(stmt, index, value.toDouble());
            break;
        default: {
            const QString string = value.toString();
            // The limit counts UTF-16 units, not the bytes bound: 255 Hangul syllables pass
            // although they take 765 bytes in UTF-8, while 256 ASCII letters are refused.
            if (string.size() > kMaxSetupTextLength)
                throw std::runtime_error("a value of " + std::to_string(string.size()) +
                                         " characters is longer than the " + std::to_string(kMaxSetupTextLength) +
                                         " a setting may hold");
            const QByteArray text = string.toUtf8();
            // SQLITE_TRANSIENT makes SQLite take its own copy; text is destroyed at the end of
            // this case, before the statement is stepped.
            rc = sqlite3_bind_text64(stmt, index, text.constData(), sqlite3_uint64(text.size()), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
            break;
        }
        }
    }
    if (rc != SQLITE_OK)
        fail(db, "cannot bind a value");
}

// Valid only while the statement stands on a row. A blob takes the default branch and is read as
// UTF-8 text.
QVariant columnValue(sqlite3_stmt* stmt, int column) {
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
        return QVariant(qint64(sqlite3_column_int64(stmt, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(stmt, column));
    case SQLITE_NULL:
        return QVariant();
    default: {
        // The text is fetched before its length is asked for, since sqlite3_column_text() may
        // convert the value and sqlite3_column_bytes() then counts the converted bytes.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
        return QVariant(QString::fromUtf8(text, sqlite3_column_bytes(stmt, column)));
    }
    }
}

// Savepoint that rolls back unless released.
class Savepoint {
public:
    // If this throws, the destructor does not run, which is right as there is no savepoint to
    // undo.
    explicit Savepoint(sqlite3* db) : m_db(db) { ExecPlain(m_db, "SAVEPOINT setup_statements"); }
    ~Savepoint() {
        // ROLLBACK TO undoes the changes but leaves the savepoint open, so RELEASE has to follow.
        // The result is ignored because a destructor running during unwinding must not throw.
        if (m_db)
            sqlite3_exec(m_db, "ROLLBACK TO setup_statements; RELEASE setup_statements", nullptr, nullptr, nullptr);
    }
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;
    void release() {
        // m_db is cleared only after RELEASE has succeeded; if it throws, the destructor still
        // rolls back.
        ExecPlain(m_db, "RELEASE setup_statements");
        m_db = nullptr;
    }

private:
    sqlite3* m_db;
};

// Used for the log text, not for execution. Quotes are doubled, so O'Hara becomes 'O''Hara'; a
// bool shows as true or false although bindValue() binds it as 1 or 0.
QString literal(const QVariant& value) {
    if (!value.isValid() || value.isNull())
        return QStringLiteral("NULL");
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toString();
    default: {
        QString text = value.toString();
        text.replace(u'\'', QStringLiteral("''"));
        return u'\'' + text + u'\'';
    }
    }
}

// The values as the log shows them: a text refused for its length is cut, so that the log does not
// swell with it either.
QVariantList cutForLog(const QVariantList& Values) {
    // Works on a copy, as the caller's list is const. A text of 300 characters becomes its first
    // 255 followed by "... (300 characters)".
    QVariantList cut = Values;
    for (QVariant& value : cut) {
        if (!value.isNull() && value.toString().size() > kMaxSetupTextLength)
            value = QString(value.toString().left(kMaxSetupTextLength) +
                            QStringLiteral("... (%1 characters)").arg(value.toString().size()));
    }
    return cut;
}

bool runLogged(TSetupQuery& Query, const QString& Statement, const QVariantList& Values, const QString& OperationName) {
    try {
        Query.close();
        Query.run(Statement, Values);
        return true;
    } catch (const std::exception&) {
        // A failed query ends up empty, so rows of an earlier run cannot be taken for its result.
        Query.close();
        Query.log().WriteLog(OperationName + ExpandStatement(Statement, cutForLog(Values)));
        return false;
    }
}

} // namespace

TSetupQuery::TSetupQuery(Tdmf& dmf) : TSetupQuery(dmf.database(), dmf.log()) {
    // Set in the body because a delegating constructor can initialize no members itself. A
    // non-null m_dmf is what makes run() report changes.
    m_dmf = &dmf;
}

// Owns neither argument: the connection and the log must outlive the query. With m_dmf left null,
// changed rows are not reported to anyone.
TSetupQuery::TSetupQuery(sqlite3* db, const TInfoLog& log) : m_db(db), m_log(log) {}

void TSetupQuery::close() {
    m_rows.clear();
}

QVariant TSetupQuery::value(int column, qsizetype row) const {
    // After a run without rows even value(0) throws, so callers check isEmpty() or the result of
    // OpenSetupQuery first. The column is checked against its own row, since rows of different
    // statements may differ in width.
    if (row < 0 || row >= m_rows.size())
        throw std::out_of_range("the settings query has no row " + std::to_string(row));
    const QVariantList& r = m_rows.at(row);
    if (column < 0 || column >= r.size())
        throw std::out_of_range("the settings query has no column " + std::to_string(column));
    return r.at(column);
}

void TSetupQuery::run(const QString& Statement, const QVariantList& Values) {
    if (!m_db)
        throw std::runtime_error("the settings database is not open");
    m_rows.clear();
    const QByteArray sql = Statement.toUtf8();
    const char* next = sql.constData();
    const char* const end = sql.constData() + sql.size();
    // Counts the values consumed across the whole string, not per statement. With a DELETE of two
    // markers and an INSERT of four it goes 0, 2, 6 and must end at Values.size().
    qsizetype used = 0;
    QList<QVariantList> rows;
    // The counter runs for the life of the connection, so only its difference tells whether this
    // run changed rows. A DELETE that matches nothing leaves it as it was.
    const sqlite3_int64 changesBefore = sqlite3_total_changes64(m_db);
    Savepoint savepoint(m_db);
    while (next < end) {
        sqlite3_stmt* raw = nullptr;
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(m_db, next, int(end - next), &raw, &tail) != SQLITE_OK)
            fail(m_db, "cannot prepare the statement");
        // Lives inside the loop, so each statement is finalized before the savepoint is released
        // or rolled back.
        SqliteStmt stmt(raw);
        next = tail;
        if (!stmt)
            continue; // only blanks or comments were left
        const int markers = sqlite3_bind_parameter_count(stmt.get());
        if (used + markers > Values.size())
            throw std::runtime_error("the statements hold more markers than the " + std::to_string(Values.size()) +
                                     " values given");
        for (int i = 1; i <= markers; ++i)
            bindValue(m_db, stmt.get(), i, Values.at(used++));
        const int columns = sqlite3_column_count(stmt.get());
        while (true) {
            const int rc = sqlite3_step(stmt.get());
            if (rc == SQLITE_DONE)
                break;
            if (rc != SQLITE_ROW)
                fail(m_db, "the statement failed");
            QVariantList row;
            row.reserve(columns);
            for (int c = 0; c < columns; ++c)
                row.append(columnValue(stmt.get(), c));
            rows.append(row);
        }
    }
    // Surplus values are an error too. Throwing here, before release(), also undoes the statements
    // that have already run.
    if (used != Values.size())
        throw std::runtime_error("the statements hold " + std::to_string(used) + " markers but " +
                                 std::to_string(Values.size()) + " values were given");
    // Comes before SetupChanged(), so that the savepoint is closed and the changes stand when the
    // owner is told of them.
    savepoint.release();
    m_rows = std::move(rows);
    if (m_dmf && sqlite3_total_changes64(m_db) != changesBefore)
        m_dmf->SetupChanged();
}

// Walks the statement once, with quote holding the open quote character or null outside quotes.
// For KEY1=? AND VAL1='a?' and the value tcp it gives KEY1='tcp' AND VAL1='a?'. Inserted values
// are not scanned again, so a "?" inside one stays. A doubled quote closes and reopens the quoted
// text, which gives the same output. Markers beyond the last value stay as "?".
QString ExpandStatement(const QString& Statement, const QVariantList& Values) {
    QString out;
    out.reserve(Statement.size());
    qsizetype next = 0;
    QChar quote;
    for (const QChar c : Statement) {
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            out.append(c);
        } else if (c == u'\'' || c == u'"') {
            quote = c;
            out.append(c);
        } else if (c == u'?' && next < Values.size()) {
            out.append(literal(Values.at(next++)));
        } else {
            out.append(c);
        }
    }
    return out;
}

bool OpenSetupQuery(TSetupQuery& Query, const QString& Statement, const QVariantList& Values,
                    const QString& OperationName) {
    // False covers both a failure and an empty result; only the failure leaves a log entry.
    return runLogged(Query, Statement, Values, OperationName) && !Query.isEmpty();
}

bool ExecSetupQuery(TSetupQuery& Query, const QString& Statement, const QVariantList& Values,
                    const QString& OperationName) {
    return runLogged(Query, Statement, Values, OperationName);
}

} // namespace tarnwick
