#pragma once

#include <sqlite3.h>

#include <QString>

#include <memory>
#include <stdexcept>
#include <utility>

namespace tarnwick {

struct SqliteDbCloser {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct SqliteStmtFinalizer {
    void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};

using SqliteDb = std::unique_ptr<sqlite3, SqliteDbCloser>;
using SqliteStmt = std::unique_ptr<sqlite3_stmt, SqliteStmtFinalizer>;

// A fresh private in-memory database, opened defensively; throws when SQLite cannot open one.
inline SqliteDb OpenMemoryDb() {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    SqliteDb db(raw);
    if (rc != SQLITE_OK)
        throw std::runtime_error(std::string("cannot open an in-memory database: ") +
                                 (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
    // The settings file comes from disk and is loaded into this database: whatever its schema
    // holds must not be able to act (functions in it, triggers, views, writes to its own pages).
    const std::pair<int, int> options[] = {{SQLITE_DBCONFIG_DEFENSIVE, 1},
                                           {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
                                           {SQLITE_DBCONFIG_ENABLE_TRIGGER, 0},
                                           {SQLITE_DBCONFIG_ENABLE_VIEW, 0}};
    for (const auto& [option, value] : options) {
        if (sqlite3_db_config(raw, option, value, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open the in-memory database defensively");
    }
    return db;
}

// Runs statements that take no values and return no rows; throws with SQLite's message.
inline void ExecPlain(sqlite3* db, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        const std::string message = err ? err : sqlite3_errmsg(db);
        sqlite3_free(err);
        throw std::runtime_error(message);
    }
}

} // namespace tarnwick
