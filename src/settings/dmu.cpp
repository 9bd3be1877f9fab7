#include "settings/dmu.h"

#include "common/codepage.h"
#include "common/func.h"
#include "common/platform.h"
#include "common/stationfields.h"
#include "settings/inifile.h"
#include "settings/localip.h"
#include "settings/safefile.h"
#include "settings/setupquery.h"
#include "settings/setuprows.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace tarnwick {

namespace {

const char* const kSetupColumns[] = {"KEY1",  "KEY2",  "VAL1", "VAL2", "VAL3", "VAL4", "VAL5",
                                     "LVAL1", "LVAL2", "INT1", "INT2", "INT3", "INT4", "INT5"};

// The sizes are the most a value may hold in the code page; SQLite keeps them as documentation.
const char* const kCreateSetup = "CREATE TABLE IF NOT EXISTS SETUP ("
                                 " KEY1 TEXT(20) NOT NULL,"
                                 " KEY2 TEXT(20) NOT NULL,"
                                 " VAL1 TEXT(80), VAL2 TEXT(80), VAL3 TEXT(80), VAL4 TEXT(80), VAL5 TEXT(80),"
                                 " LVAL1 TEXT(255), LVAL2 TEXT(255),"
                                 " INT1 INTEGER DEFAULT 0, INT2 INTEGER DEFAULT 0, INT3 INTEGER DEFAULT 0,"
                                 " INT4 INTEGER DEFAULT 0, INT5 INTEGER DEFAULT 0,"
                                 " CONSTRAINT ByKey PRIMARY KEY (KEY1, KEY2))";

const QString kOperation = QStringLiteral("DataModuleCreate:");

struct SqliteFree {
    void operator()(void* p) const noexcept { sqlite3_free(p); }
};

[[noreturn]] void damaged(const QString& path, const QString& reason) {
    throw std::runtime_error(QStringLiteral("The settings file %1 cannot be loaded: %2")
                                 .arg(QDir::toNativeSeparators(path), reason)
                                 .toStdString());
}

// Checks that bytes hold a sound SQLite database with the table SETUP; throws with the reason.
void checkSettingsImage(const QString& path, QByteArray& bytes) {
    SqliteDb scratch = OpenMemoryDb();
    if (sqlite3_deserialize(scratch.get(), "main", reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(),
                            bytes.size(), SQLITE_DESERIALIZE_READONLY) != SQLITE_OK)
        damaged(path, QString::fromUtf8(sqlite3_errmsg(scratch.get())));

    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(scratch.get(), "PRAGMA quick_check", -1, &raw, nullptr) != SQLITE_OK)
        damaged(path, QString::fromUtf8(sqlite3_errmsg(scratch.get())));
    SqliteStmt check(raw);
    const int rc = sqlite3_step(check.get());
    if (rc != SQLITE_ROW)
        damaged(path, QString::fromUtf8(sqlite3_errmsg(scratch.get())));
    const QString verdict = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0)));
    if (verdict != u"ok")
        damaged(path, verdict);
    check.reset();

    // Only plain tables and their indexes may come in: a view or a trigger would divert or add to
    // the statements run on SETUP while each reports success.
    if (sqlite3_prepare_v2(scratch.get(), "SELECT type, name, tbl_name, sql FROM sqlite_schema", -1, &raw, nullptr) !=
        SQLITE_OK)
        damaged(path, QString::fromUtf8(sqlite3_errmsg(scratch.get())));
    SqliteStmt schema(raw);
    while (sqlite3_step(schema.get()) == SQLITE_ROW) {
        const auto text = [&](int c) {
            return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(schema.get(), c)));
        };
        const QString type = text(0);
        const QString name = text(1);
        if (type == u"view" && name.compare(u"SETUP", Qt::CaseInsensitive) == 0)
            damaged(path, QStringLiteral("its SETUP is a view, not a table"));
        if (type == u"view" || type == u"trigger")
            damaged(path, QStringLiteral("it holds the %1 %2, which the station does not allow").arg(type, name));
        if (type == u"table" && text(3).simplified().startsWith(u"CREATE VIRTUAL", Qt::CaseInsensitive))
            damaged(path, QStringLiteral("it holds the virtual table %1, which the station does not allow").arg(name));
    }
    schema.reset();

    if (sqlite3_prepare_v2(scratch.get(), "SELECT name FROM pragma_table_info('SETUP')", -1, &raw, nullptr) !=
        SQLITE_OK)
        damaged(path, QString::fromUtf8(sqlite3_errmsg(scratch.get())));
    SqliteStmt columns(raw);
    QStringList names;
    while (sqlite3_step(columns.get()) == SQLITE_ROW)
        names << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(columns.get(), 0)));
    if (names.isEmpty())
        damaged(path, QStringLiteral("it holds no table SETUP"));
    for (const char* column : kSetupColumns) {
        if (!names.contains(QString::fromLatin1(column), Qt::CaseInsensitive))
            damaged(path, QStringLiteral("its table SETUP has no column %1").arg(QString::fromLatin1(column)));
    }
}

// "X.bad", or "X.bad.1", "X.bad.2" ... when an earlier damaged file is kept already.
QString freeBadName(const QString& path) {
    QString name = path + QStringLiteral(".bad");
    for (int n = 1; QFileInfo::exists(name); ++n)
        name = path + QStringLiteral(".bad.") + QString::number(n);
    return name;
}

} // namespace

Tdmf::Tdmf(const QString& folder, TStationFields& fields, const CodePage& codePage, TdmfSeams seams)
    : m_folder(folder), m_fields(fields), m_codePage(codePage), m_seams(std::move(seams)), m_log(folder, codePage),
      m_db(OpenMemoryDb()) {
    DataModuleCreate();
}

Tdmf::~Tdmf() {
    DataModuleDestroy();
}

QString Tdmf::settingsFilePath() const {
    return QDir(m_folder).filePath(QString::fromLatin1(kSettingsFileName));
}

QString Tdmf::iniFilePath() const {
    return QDir(m_folder).filePath(QString::fromLatin1(kUserIniFileName));
}

void Tdmf::DataModuleCreate() {
    // The rows made here are saved with the first change or at the end of the run.
    m_creating = true;
    const auto created = qScopeGuard([this] { m_creating = false; });
    try {
        const UserIniValues ini = ReadUserIni(iniFilePath(), m_codePage);
        LoginId = ini.ID;
        LoginPass = ini.PW;
    } catch (const std::exception& e) {
        // An unreadable ini file only means no remembered account.
        m_log.WriteLog(kOperation + QStringLiteral(" the remembered account is not read: ") +
                       QString::fromUtf8(e.what()));
    }

    DefineSetupTable();
    try {
        ImportToBin();
    } catch (const std::exception& e) {
        // The window reports the reason; this run starts as a first start does, on a fresh table.
        m_loadError = QString::fromUtf8(e.what());
        m_keepDamagedFile = !m_leaveFileAlone;
        try {
            m_db = OpenMemoryDb();
        } catch (const std::exception&) {
        }
        DefineSetupTable();
    }

    try {
        if (const std::optional<ServerRow> server = ReadServerRow(*this, kOperation)) {
            const QString address = TrimText(server->host);
            if (fitsStoredText(address, QStringLiteral("line server's address"))) {
                m_fields.FTcpIp = address;
                m_fields.FTcpPort = qint32(server->port);
            }
        }
        if (const std::optional<MapCenterRow> center = ReadMapCenterRow(*this, kOperation)) {
            const QString x = TrimText(center->x);
            const QString y = TrimText(center->y);
            // Both go into the page's address: a centre that is refused leaves the page's own.
            if (fitsStoredText(x, QStringLiteral("map centre's X")) &&
                fitsStoredText(y, QStringLiteral("map centre's Y"))) {
                m_fields.FMapX = x;
                m_fields.FMapY = y;
            }
            m_fields.FSawonView = QString::number(center->sawonView);
            m_fields.FCompanyView = QString::number(center->companyView);
        } else {
            InsertMapCenterRow(*this, m_fields.FMapX, m_fields.FMapY, kOperation);
        }
    } catch (const std::exception&) {
        // A row that cannot be read leaves the fields as they were.
    }

    if (m_fields.FTcpIp.size() >= 4)
        return;
    try {
        QStringList addresses;
        if (m_seams.localIps)
            addresses = m_seams.localIps();
        else
            GetLocalIp(addresses);
        if (!addresses.isEmpty())
            m_fields.FTcpIp = addresses.first();
    } catch (const std::exception&) {
    }
    m_fields.FTcpPort = 7077;
}

bool Tdmf::fitsStoredText(const QString& value, const QString& what) const {
    // A file edited by hand may hold what no statement would have stored (values are refused there
    // past the same length): such a value would make the page's address too long to load, run
    // after run.
    if (value.size() <= kMaxSetupTextLength)
        return true;
    m_log.WriteLog(kOperation + QStringLiteral(" the stored %1 is refused: %2 characters, more than %3")
                                    .arg(what)
                                    .arg(value.size())
                                    .arg(kMaxSetupTextLength));
    return false;
}

void Tdmf::DataModuleDestroy() {
    if (m_destroyed)
        return;
    m_destroyed = true;
    ExportToBin();
}

void Tdmf::SetupChanged() {
    if (m_creating || m_destroyed)
        return;
    ExportToBin();
}

void Tdmf::DefineSetupTable() {
    try {
        ExecPlain(m_db.get(), kCreateSetup);
    } catch (const std::exception&) {
    }
}

void Tdmf::ImportToBin() {
    const QString path = settingsFilePath();
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return;
    const auto unreadable = [&](const QString& reason) {
        // Whatever keeps it from being read (rights; a folder, a pipe or a device in its place) may
        // be mended; the operator's server and centre in it must not be lost to this run's defaults.
        m_leaveFileAlone = true;
        damaged(path, QStringLiteral("it cannot be read (%1); it is left as it is and this run's settings are not "
                                     "saved")
                          .arg(reason));
    };
    std::optional<QByteArray> read;
    try {
        read = platform::readRegularFile(path, kMaxSettingsFileBytes);
    } catch (const platform::FileReadError& e) {
        if (e.kind() == platform::FileReadError::Kind::TooLarge)
            damaged(path, QStringLiteral("it is larger than %1 bytes").arg(kMaxSettingsFileBytes));
        unreadable(e.reason());
    }
    if (!read)
        unreadable(QStringLiteral("a link to nowhere"));
    QByteArray& bytes = *read;
    if (bytes.isEmpty())
        return;
    checkSettingsImage(path, bytes);

    auto* image = static_cast<unsigned char*>(sqlite3_malloc64(sqlite3_uint64(bytes.size())));
    if (!image)
        damaged(path, QStringLiteral("out of memory"));
    std::memcpy(image, bytes.constData(), size_t(bytes.size()));
    // SQLite owns the image from here, also when the call fails.
    if (sqlite3_deserialize(m_db.get(), "main", image, bytes.size(), bytes.size(),
                            SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE) != SQLITE_OK)
        damaged(path, QString::fromUtf8(sqlite3_errmsg(m_db.get())));
}

void Tdmf::saveTable() {
    if (m_leaveFileAlone)
        return;
    const QString path = settingsFilePath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        throw std::runtime_error("cannot create the folder of " + path.toStdString());
    if (m_keepDamagedFile && QFileInfo::exists(path)) {
        const QString bad = freeBadName(path);
        if (!QFile::copy(path, bad))
            throw std::runtime_error("cannot keep the damaged settings file as " + bad.toStdString());
    }
    m_keepDamagedFile = false;

    sqlite3_int64 size = 0;
    std::unique_ptr<unsigned char, SqliteFree> image(sqlite3_serialize(m_db.get(), "main", &size, 0));
    if (!image)
        throw std::runtime_error("cannot serialize the settings table");
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(image.get()), qsizetype(size));
    // A store of the values already there (a centre asked for again) costs no write and no sync.
    if (bytes == m_savedImage && QFileInfo::exists(path))
        return;
    ReplaceFileSafely(path, bytes, m_seams.beforeReplace);
    m_savedImage = QByteArray(bytes.constData(), bytes.size());
}

void Tdmf::ExportToBin() {
    try {
        saveTable();
    } catch (const std::exception&) {
        // The previous file stays; nothing is shown at exit.
    }
}

} // namespace tarnwick
