#pragma once

#include "settings/infolog.h"
#include "settings/sqlitehandles.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace tarnwick {

class CodePage;
struct TStationFields;

inline constexpr const char* kSettingsFileName = "MemMap/SQLMTSetup.bin";
// Far above any real table of a few rows, low enough that a stray file cannot exhaust memory.
inline constexpr qint64 kMaxSettingsFileBytes = 16 * 1024 * 1024;

// Seams for tests; production leaves them empty.
// The time of log entries comes from Clock::now().
struct TdmfSeams {
    std::function<QStringList()> localIps; // default: GetLocalIp
    std::function<void()> beforeReplace;   // runs after the new settings file is flushed, before it
                                           // replaces the old one; may throw to simulate a failure
};

// The data module: the in-memory settings table SETUP, its file, and the remembered account
// from "tarnwick.ini". Construction runs DataModuleCreate, destruction DataModuleDestroy.
class Tdmf {
public:
    // folder stands for the executable's folder; fields are filled at creation; codePage is
    // the one of the ini file and the log. fields and codePage must outlive the module.
    Tdmf(const QString& folder, TStationFields& fields, const CodePage& codePage, TdmfSeams seams = {});
    ~Tdmf();
    Tdmf(const Tdmf&) = delete;
    Tdmf& operator=(const Tdmf&) = delete;

    QString LoginId;   // "ID" of [USER] in tarnwick.ini, as stored (enciphered)
    QString LoginPass; // "PW" of [USER], as stored (enciphered)

    void DataModuleCreate();
    // Saves the table; runs once, also when called before destruction.
    void DataModuleDestroy();
    // A statement changed rows of the table: saves it at once, so that a crash, a power cut or a
    // killed process keeps what was stored. Not while the module is being created; a table that
    // has not changed since its last save is not written again. Failures are swallowed.
    void SetupChanged();

    // Creates the table SETUP in memory when missing. Failures are swallowed.
    void DefineSetupTable();
    // Loads the table from its file when the file is there and not empty; replaces the table's
    // definition and rows. Throws std::runtime_error with the reason when the file is damaged,
    // too large, holds anything but the plain table SETUP (a view, triggers), or cannot be read.
    void ImportToBin();
    // Saves the table to its file safely (ReplaceFileSafely). A damaged file is first kept as
    // "MemMap/SQLMTSetup.bin.bad"; a file that could not be read is left as it is and nothing is
    // saved over it. Failures are swallowed.
    void ExportToBin();

    // Why the settings file could not be loaded at start, and what becomes of it; empty when it
    // was loaded or absent. The run then starts as a first start does.
    QString loadError() const { return m_loadError; }

    sqlite3* database() const { return m_db.get(); }
    const TInfoLog& log() const { return m_log; }
    QString folder() const { return m_folder; }
    QString settingsFilePath() const;
    QString iniFilePath() const;

private:
    // Throws on failure.
    void saveTable();
    // Whether a text read from the table is one a statement could have stored; logs it when not.
    bool fitsStoredText(const QString& value, const QString& what) const;

    QString m_folder;
    TStationFields& m_fields;
    const CodePage& m_codePage;
    TdmfSeams m_seams;
    TInfoLog m_log;
    SqliteDb m_db;
    QString m_loadError;
    bool m_keepDamagedFile = false;
    bool m_leaveFileAlone = false; // it exists but could not be read: never overwrite it
    bool m_destroyed = false;
    bool m_creating = false;
    QByteArray m_savedImage; // the table as last written to the file
};

} // namespace tarnwick
