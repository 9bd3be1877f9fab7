#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>

struct sqlite3;

namespace tarnwick {

class TInfoLog;
class Tdmf;

// The most characters a text value bound to a settings statement may hold. The columns hold a few
// dozen characters at most; a value far beyond that (a page's answer gone wrong) would swell the
// settings file past what a load accepts, and with it lose every other setting.
inline constexpr qsizetype kMaxSetupTextLength = 255;

// A query on the in-memory settings database. The caller creates it, hands it to
// OpenSetupQuery or ExecSetupQuery, and reads the rows it holds by column position.
class TSetupQuery {
public:
    // Statements that change rows of the module's table save its file at once (Tdmf::SetupChanged).
    explicit TSetupQuery(Tdmf& dmf);
    TSetupQuery(sqlite3* db, const TInfoLog& log);

    // Forgets the rows of the last run.
    void close();

    bool isEmpty() const { return m_rows.isEmpty(); }
    qsizetype rowCount() const { return m_rows.size(); }
    // Column by position (from 0) of a row (from 0): qint64 for integers, QString for texts, a
    // null QVariant for NULL. Throws std::out_of_range for a row or column that is not there.
    QVariant value(int column, qsizetype row = 0) const;

    // Runs Statement, one or more statements each ended by ";", binding Values in order to the
    // "?" markers across them. Either all statements take effect or none does. Rows of the
    // statements that return rows are kept. A text value longer than kMaxSetupTextLength is refused
    // before any statement runs. Throws std::runtime_error with the reason.
    void run(const QString& Statement, const QVariantList& Values);

    const TInfoLog& log() const { return m_log; }

private:
    sqlite3* m_db;
    const TInfoLog& m_log;
    Tdmf* m_dmf = nullptr;
    QList<QVariantList> m_rows;
};

// Statement with each "?" marker (outside quoted text) replaced by its value as an SQL literal:
// texts quoted, numbers in decimal, NULL for a null value. This is how a statement is logged.
QString ExpandStatement(const QString& Statement, const QVariantList& Values);

// Runs a query; true when it returned at least one row, false when none or on failure.
// A failure is logged: OperationName directly followed by the expanded statement (a text value too
// long to store is cut there).
bool OpenSetupQuery(TSetupQuery& Query, const QString& Statement, const QVariantList& Values,
                    const QString& OperationName);

// Runs statements that return no rows; true on success, false (and logged) on failure.
bool ExecSetupQuery(TSetupQuery& Query, const QString& Statement, const QVariantList& Values,
                    const QString& OperationName);

} // namespace tarnwick
