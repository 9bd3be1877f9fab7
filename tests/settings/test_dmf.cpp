#include "common/codepage.h"
#include "common/stationfields.h"
#include "settings/dmu.h"
#include "settings/localip.h"
#include "settings/setupquery.h"
#include "tests/support/scopedclock.h"
#include "tests/support/testfiles.h"

#include <QHostAddress>

#include <QtTest>

#include <optional>
#include <stdexcept>

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

using namespace tarnwick;
using tarnwick::testing::readFile;
using tarnwick::testing::writeFile;

namespace {

const QDateTime kNow(QDate(2026, 3, 2), QTime(9, 5, 7));

// A database as a settings file of another making may hold it, opened without the station's guards.
QByteArray imageOf(const char* sql) {
    sqlite3* raw = nullptr;
    sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    SqliteDb db(raw);
    ExecPlain(db.get(), sql);
    sqlite3_int64 size = 0;
    unsigned char* image = sqlite3_serialize(db.get(), "main", &size, 0);
    QByteArray bytes(reinterpret_cast<const char*>(image), qsizetype(size));
    sqlite3_free(image);
    return bytes;
}

const char* const kSetupTable = "CREATE TABLE SETUP (KEY1 TEXT NOT NULL, KEY2 TEXT NOT NULL, VAL1 TEXT, VAL2 TEXT, "
                                "VAL3 TEXT, VAL4 TEXT, VAL5 TEXT, LVAL1 TEXT, LVAL2 TEXT, INT1 INTEGER, INT2 INTEGER, "
                                "INT3 INTEGER, INT4 INTEGER, INT5 INTEGER, PRIMARY KEY (KEY1, KEY2));";

// Same delete-and-insert the server setup panel runs.
bool storeTcpRow(Tdmf& dmf, const QString& address, int port) {
    TSetupQuery q(dmf);
    return ExecSetupQuery(q,
                          QStringLiteral(" DELETE FROM SETUP WHERE (KEY1=?) AND (KEY2=?); "
                                         " INSERT INTO SETUP ( KEY1, KEY2, VAL1, INT1 ) VALUES ( ?, ?, ?, ? ); "),
                          {"tcp", "1", "tcp", "1", address, port}, "btn_server_setup_saveClick:");
}

} // namespace

class TestDmf : public QObject {
    Q_OBJECT

    std::optional<testing::ScopedClock> m_clock;

    std::optional<QTemporaryDir> m_dir;
    CodePage m_cp{"CP949"};
    QStringList m_localIps{"10.1.2.3", "10.9.9.9"};

    QString folder() const { return m_dir->path(); }
    QString settingsFile() const { return folder() + "/MemMap/SQLMTSetup.bin"; }
    QString logFile() const { return folder() + "/Info.log"; }

    TdmfSeams seams() const {
        TdmfSeams s;
        s.localIps = [ips = m_localIps] { return ips; };
        return s;
    }

    // A settings file holding a "tcp" row, as a previous run leaves it.
    void makeSettingsWithTcp(const QString& address, int port) {
        TStationFields f;
        Tdmf dmf(folder(), f, m_cp, seams());
        QVERIFY(storeTcpRow(dmf, address, port));
    }

    QByteArrayList logLines() const {
        QByteArray text = readFile(logFile());
        QByteArrayList lines = text.split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }

private slots:
    void initTestCase() { m_clock.emplace(kNow); }
    void cleanupTestCase() { m_clock.reset(); }

    void init() {
        m_dir.emplace();
        QVERIFY(m_dir->isValid());
        m_localIps = {"10.1.2.3", "10.9.9.9"};
    }

    void settingsSurviveTwoRuns() {
        {
            TStationFields f;
            Tdmf dmf(folder(), f, m_cp, seams());
            QVERIFY(dmf.loadError().isEmpty());
            // First run: the default row is inserted, but the view fields stay empty on this run.
            QCOMPARE(f.FSawonView, QString());
            QCOMPARE(f.FCompanyView, QString());
            QCOMPARE(f.FMapX, QString());
            QCOMPARE(f.FMapY, QString());
            QCOMPARE(f.FTcpIp, QString("10.1.2.3"));
            QCOMPARE(f.FTcpPort, 7077);
            TSetupQuery q(dmf);
            QVERIFY(OpenSetupQuery(q, " SELECT VAL1, VAL2, INT1, INT2 FROM SETUP WHERE (KEY1=?) AND (KEY2=?);",
                                   {"mapcenter", "1"}, "test:"));
            QCOMPARE(q.value(0).toString(), QString());
            QCOMPARE(q.value(2).toLongLong(), 1);
            QCOMPARE(q.value(3).toLongLong(), 1);
        }
        QVERIFY(QFileInfo(settingsFile()).size() > 0);
        {
            TStationFields f;
            Tdmf dmf(folder(), f, m_cp, seams());
            QCOMPARE(f.FSawonView, QString("1"));
            QCOMPARE(f.FCompanyView, QString("1"));
            // The later writers: the close of the window and the rider view switch.
            TSetupQuery q(dmf);
            QVERIFY(ExecSetupQuery(q, " UPDATE SETUP SET VAL1=?, VAL2=? WHERE (KEY1=?) AND (KEY2=?);",
                                   {" 309947 ", QStringLiteral("\t552096 "), "mapcenter", "1"}, "FormCloseQuery:"));
            QVERIFY(ExecSetupQuery(q, " UPDATE SETUP SET INT1=? WHERE (KEY1=?) AND (KEY2=?);", {0, "mapcenter", "1"},
                                   "chk_sawon_viewClick:"));
        }
        {
            TStationFields f;
            Tdmf dmf(folder(), f, m_cp, seams());
            QCOMPARE(f.FMapX, QString("309947"));
            QCOMPARE(f.FMapY, QString("552096"));
            QCOMPARE(f.FSawonView, QString("0"));
            QCOMPARE(f.FCompanyView, QString("1"));
        }
        QVERIFY(!QFile::exists(logFile()));
        QVERIFY(!QFile::exists(settingsFile() + ".new"));
    }

    void tcpRow_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("localIps");
        QTest::addColumn<QString>("tcpIp");
        QTest::addColumn<int>("tcpPort");
        const QStringList ips{"10.1.2.3", "10.9.9.9"};
        QTest::newRow("3 characters: local address and 7077") << "abc" << ips << "10.1.2.3" << 7077;
        QTest::newRow("3 characters after trimming") << "  abc \t" << ips << "10.1.2.3" << 7077;
        QTest::newRow("4 characters kept with stored port") << "abcd" << ips << "abcd" << 7000;
        QTest::newRow("address trimmed") << " 192.168.0.7 " << ips << "192.168.0.7" << 7000;
        QTest::newRow("no local address: short one stays, port 7077") << "abc" << QStringList() << "abc" << 7077;
    }
    void tcpRow() {
        QFETCH(QString, stored);
        QFETCH(QStringList, localIps);
        QFETCH(QString, tcpIp);
        QFETCH(int, tcpPort);
        makeSettingsWithTcp(stored, 7000);
        m_localIps = localIps;
        TStationFields f;
        Tdmf dmf(folder(), f, m_cp, seams());
        QCOMPARE(f.FTcpIp, tcpIp);
        QCOMPARE(f.FTcpPort, tcpPort);
    }

    void failedStatementLogsTwoLines() {
        {
            TStationFields f;
            Tdmf dmf(folder(), f, m_cp, seams());
            TSetupQuery q(dmf);
            // The key pair exists already: the insert fails on the primary key.
            QVERIFY(!ExecSetupQuery(q, " INSERT INTO SETUP ( KEY1, KEY2, VAL1, INT1 ) VALUES ( ?, ?, ?, ? );",
                                    {"mapcenter", "1", QStringLiteral("지점's"), 7}, "Process_ZM5506:"));
            QCOMPARE(logLines().size(), 2);
            // A value holding a line break still gives exactly two lines.
            QVERIFY(!OpenSetupQuery(q, " SELECT VAL1 FROM NOSUCH WHERE KEY1=?;", {"a\r\nb"}, "DataModuleCreate:"));
            // A query without rows is no failure.
            QVERIFY(!OpenSetupQuery(q, " SELECT VAL1 FROM SETUP WHERE KEY1=?;", {"none"}, "DataModuleCreate:"));
        }
        const QByteArray raw = readFile(logFile());
        QVERIFY(raw.endsWith("\r\n"));
        QCOMPARE(raw.count("\r\n"), 4);
        const QByteArrayList lines = logLines();
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines.at(0), QByteArray("2026-03-02 09:05:07\r"));
        QCOMPARE(m_cp.decode(lines.at(1)),
                 QStringLiteral("Process_ZM5506: INSERT INTO SETUP ( KEY1, KEY2, VAL1, INT1 ) "
                                "VALUES ( 'mapcenter', '1', '지점''s', 7 );\r"));
        QVERIFY(lines.at(1).contains("\xC1\xF6\xC1\xA1")); // "지점" in CP949
        QCOMPARE(lines.at(2), QByteArray("2026-03-02 09:05:07\r"));
        QCOMPARE(lines.at(3), QByteArray("DataModuleCreate: SELECT VAL1 FROM NOSUCH WHERE KEY1='a b';\r"));
    }

    void failedStatementsChangeNothing_data() {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QVariantList>("values");
        const QString delIns = " DELETE FROM SETUP WHERE (KEY1=?) AND (KEY2=?); "
                               " INSERT INTO SETUP ( KEY1, KEY2, VAL1, INT1 ) VALUES ( ?, ?, ?, ? ); ";
        QTest::newRow("insert after delete fails") << delIns << QVariantList{"tcp", "1", QVariant(), "1", "x", 1};
        QTest::newRow("fewer values than markers") << delIns << QVariantList{"tcp", "1", "tcp", "1"};
        QTest::newRow("more values than markers") << delIns << QVariantList{"tcp", "1", "tcp", "1", "x", 1, 2};
        QTest::newRow("second statement does not parse")
            << " DELETE FROM SETUP WHERE KEY1=?; INSERT INTO;" << QVariantList{"tcp"};
    }
    void failedStatementsChangeNothing() {
        QFETCH(QString, statement);
        QFETCH(QVariantList, values);
        makeSettingsWithTcp("line.example", 7077);
        TStationFields f;
        Tdmf dmf(folder(), f, m_cp, seams());
        TSetupQuery q(dmf);
        QVERIFY(!ExecSetupQuery(q, statement, values, "btn_server_setup_saveClick:"));
        QCOMPARE(logLines().size(), 2);
        QVERIFY(logLines().at(1).startsWith("btn_server_setup_saveClick: DELETE FROM SETUP"));
        QVERIFY(OpenSetupQuery(q, "SELECT VAL1 FROM SETUP WHERE KEY1=?", {"tcp"}, "test:"));
        QCOMPARE(q.value(0).toString(), QString("line.example"));
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, q.value(1));
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, q.value(0, 1));
    }

    void damagedFile_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");
        QTest::newRow("not a database") << QByteArray("SQLMemTable\x01\x02 garbage", 21) << "not a database";
        QTest::newRow("truncated database") << QByteArray("truncate") << "malformed";
        QTest::newRow("no table SETUP") << imageOf("CREATE TABLE OTHER (A TEXT)") << "no table SETUP";
        QTest::newRow("column missing")
            << imageOf("CREATE TABLE SETUP (KEY1 TEXT, KEY2 TEXT, VAL1 TEXT, VAL2 TEXT, VAL3 TEXT, VAL4 TEXT, "
                       "VAL5 TEXT, LVAL1 TEXT, LVAL2 TEXT, INT1 INTEGER, INT2 INTEGER, INT3 INTEGER, INT4 INTEGER)")
            << "no column INT5";
        // Statements on a view or a table with triggers would go elsewhere while reporting success.
        QTest::newRow("SETUP a view")
            << imageOf("CREATE TABLE REAL_SETUP (KEY1 TEXT, KEY2 TEXT, VAL1 TEXT, VAL2 TEXT, VAL3 TEXT, VAL4 TEXT, "
                       "VAL5 TEXT, LVAL1 TEXT, LVAL2 TEXT, INT1 INTEGER, INT2 INTEGER, INT3 INTEGER, INT4 INTEGER, "
                       "INT5 INTEGER); CREATE VIEW SETUP AS SELECT * FROM REAL_SETUP;")
            << "view";
        QTest::newRow("trigger on SETUP")
            << imageOf((QByteArray(kSetupTable) + "CREATE TABLE SINK (A TEXT); CREATE TRIGGER divert AFTER UPDATE ON "
                                                  "SETUP BEGIN INSERT INTO SINK VALUES (new.VAL1); END;")
                           .constData())
            << "trigger divert";
        QTest::newRow("larger than 16 MiB") << QByteArray(16 * 1024 * 1024 + 1, '\0') << "larger than";
    }
    void damagedFile() {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        if (content == "truncate") {
            makeSettingsWithTcp("line.example", 7077);
            const QByteArray good = readFile(settingsFile());
            QVERIFY(good.size() >= 8192);
            content = good.left(good.size() / 2);
            // Keep the header's page count so the missing pages are noticed.
        }
        writeFile(settingsFile(), content);
        writeFile(settingsFile() + ".bad", "an older damaged file");
        {
            TStationFields f;
            Tdmf dmf(folder(), f, m_cp, seams());
            QVERIFY2(dmf.loadError().contains(reason), qPrintable(dmf.loadError()));
            QVERIFY(dmf.loadError().contains("SQLMTSetup.bin"));
            // The run starts as a first start does: local address, and the "mapcenter" row is
            // there for the view switches to store into.
            QCOMPARE(f.FTcpIp, QString("10.1.2.3"));
            QCOMPARE(f.FTcpPort, 7077);
            QCOMPARE(f.FSawonView, QString());
            TSetupQuery q(dmf);
            QVERIFY(ExecSetupQuery(q, " UPDATE SETUP SET INT1=? WHERE (KEY1=?) AND (KEY2=?);", {0, "mapcenter", "1"},
                                   "chk_sawon_viewClick:"));
            QVERIFY(OpenSetupQuery(q, "SELECT INT1, INT2 FROM SETUP WHERE KEY1=?", {"mapcenter"}, "test:"));
            QCOMPARE(q.value(0).toLongLong(), 0);
            QVERIFY(storeTcpRow(dmf, "new.example", 7077));
        }
        QCOMPARE(readFile(settingsFile() + ".bad"), QByteArray("an older damaged file"));
        QCOMPARE(readFile(settingsFile() + ".bad.1"), content);
        TStationFields f;
        Tdmf dmf(folder(), f, m_cp, seams());
        QVERIFY(dmf.loadError().isEmpty());
        QCOMPARE(f.FTcpIp, QString("new.example"));
        QCOMPARE(f.FSawonView, QString("0"));
        QCOMPARE(f.FCompanyView, QString("1"));
        QVERIFY(!QFile::exists(settingsFile() + ".bad.2"));
        QVERIFY(!QFile::exists(logFile()));
    }

    // A file that is there but cannot be read may hold the operator's server and centre: it is
    // reported and left exactly as it is, also at exit.
    void unreadableFileIsLeftAlone_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("no read permission") << "mode";
        QTest::newRow("a folder in its place") << "folder";
        QTest::newRow("a link to nowhere") << "link";
    }
    void unreadableFileIsLeftAlone() {
        QFETCH(QString, kind);
        QDir().mkpath(folder() + "/MemMap");
        if (kind == "mode") {
            if (::geteuid() == 0)
                QSKIP("file modes do not stop root from reading");
            makeSettingsWithTcp("line.example", 7077);
            QVERIFY(QFile::setPermissions(settingsFile(), QFileDevice::WriteOwner));
        } else if (kind == "folder") {
            QVERIFY(QDir().mkdir(settingsFile()));
        } else {
            QVERIFY(QFile::link(folder() + "/nowhere", settingsFile()));
        }
        const QFileInfo before(settingsFile());
        {
            TStationFields f;
            Tdmf dmf(folder(), f, m_cp, seams());
            QVERIFY2(dmf.loadError().contains("cannot be read"), qPrintable(dmf.loadError()));
            QVERIFY2(dmf.loadError().contains("left as it is"), qPrintable(dmf.loadError()));
            QCOMPARE(f.FTcpIp, QString("10.1.2.3"));
            QVERIFY(storeTcpRow(dmf, "new.example", 7077));
        }
        const QFileInfo after(settingsFile());
        QCOMPARE(after.isDir(), before.isDir());
        QCOMPARE(after.isSymLink(), before.isSymLink());
        QCOMPARE(after.lastModified(), before.lastModified());
        QCOMPARE(after.permissions(), before.permissions());
        QVERIFY(!QFileInfo::exists(settingsFile() + ".bad"));
        QVERIFY(!QFileInfo::exists(settingsFile() + ".new"));
    }

    void emptyFileIsLikeMissing() {
        writeFile(settingsFile(), QByteArray());
        {
            TStationFields f;
            Tdmf dmf(folder(), f, m_cp, seams());
            QVERIFY(dmf.loadError().isEmpty());
            QCOMPARE(f.FTcpIp, QString("10.1.2.3"));
        }
        QVERIFY(!QFile::exists(settingsFile() + ".bad"));
        TStationFields f;
        Tdmf dmf(folder(), f, m_cp, seams());
        QCOMPARE(f.FSawonView, QString("1"));
    }

    void interruptedSaveKeepsOldFile() {
        makeSettingsWithTcp("first.example", 7077);
        const QByteArray before = readFile(settingsFile());
        bool hookRan = false;
        {
            TStationFields f;
            TdmfSeams s = seams();
            s.beforeReplace = [&] {
                hookRan = true;
                // A crash here: the old file is whole, the new one lies beside it.
                QCOMPARE(readFile(settingsFile()), before);
                QVERIFY(QFileInfo(settingsFile() + ".new").size() > 0);
                throw std::runtime_error("power lost");
            };
            Tdmf dmf(folder(), f, m_cp, s);
            QVERIFY(storeTcpRow(dmf, "second.example", 7077));
        }
        QVERIFY(hookRan);
        QCOMPARE(readFile(settingsFile()), before);
        QVERIFY(!QFile::exists(settingsFile() + ".new"));
        TStationFields f;
        Tdmf dmf(folder(), f, m_cp, seams());
        QCOMPARE(f.FTcpIp, QString("first.example"));
    }

    void failedSaveKeepsOldFile() {
        makeSettingsWithTcp("first.example", 7077);
        const QByteArray before = readFile(settingsFile());
        QVERIFY(QDir().mkdir(settingsFile() + ".new"));
        {
            TStationFields f;
            Tdmf dmf(folder(), f, m_cp, seams());
            QVERIFY(storeTcpRow(dmf, "second.example", 7077));
        }
        QCOMPARE(readFile(settingsFile()), before);
        QVERIFY(!QFile::exists(logFile()));
    }

    // A stored row is in the file as soon as its statement has run: a process killed right after
    // (a crash, a power cut, the session's end) keeps it.
    void storedRowSurvivesAKill_data() {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QVariantList>("values");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("expected");
        QTest::newRow("map centre") << " UPDATE SETUP SET  VAL1=?, VAL2=?  WHERE (KEY1=?) AND (KEY2=?); "
                                    << QVariantList{"309947", "552096", "mapcenter", "1"} << "FMapX"
                                    << "309947";
        QTest::newRow("layer switch") << " UPDATE SETUP SET  INT2=?  WHERE (KEY1=?) AND (KEY2=?); "
                                      << QVariantList{0, "mapcenter", "1"} << "FCompanyView"
                                      << "0";
        QTest::newRow("line server") << " DELETE FROM SETUP WHERE (KEY1=?) AND (KEY2=?); "
                                        " INSERT INTO SETUP ( KEY1, KEY2, VAL1, INT1 ) VALUES ( ?, ?, ?, ? ); "
                                     << QVariantList{"tcp", "1", "tcp", "1", "line.example", 7001} << "FTcpIp"
                                     << "line.example";
    }
    void storedRowSurvivesAKill() {
        QFETCH(QString, statement);
        QFETCH(QVariantList, values);
        QFETCH(QString, field);
        QFETCH(QString, expected);
        makeSettingsWithTcp("first.example", 7077);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            try {
                TStationFields f;
                Tdmf dmf(folder(), f, m_cp, seams());
                TSetupQuery q(dmf);
                if (ExecSetupQuery(q, statement, values, "test:"))
                    ::kill(::getpid(), SIGKILL);
            } catch (...) {
            }
            ::_exit(3);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL, "the statement failed in the child");
        TStationFields f;
        Tdmf dmf(folder(), f, m_cp, seams());
        const QString got = field == "FMapX" ? f.FMapX : field == "FCompanyView" ? f.FCompanyView : f.FTcpIp;
        QCOMPARE(got, expected);
        QVERIFY(!QFile::exists(settingsFile() + ".new"));
    }

    // An overlong value is not stored and the one before stays; the file stays small enough to load.
    void overlongValueIsRefused_data() {
        QTest::addColumn<qsizetype>("length");
        QTest::addColumn<bool>("stored");
        QTest::newRow("255 characters stored") << qsizetype(255) << true;
        QTest::newRow("256 characters refused") << qsizetype(256) << false;
        QTest::newRow("17 million characters refused") << qsizetype(17'000'000) << false;
    }
    void overlongValueIsRefused() {
        QFETCH(qsizetype, length);
        QFETCH(bool, stored);
        const QString value(length, u'7');
        const QString update = " UPDATE SETUP SET  VAL1=?, VAL2=?  WHERE (KEY1=?) AND (KEY2=?); ";
        {
            TStationFields f;
            Tdmf dmf(folder(), f, m_cp, seams());
            TSetupQuery q(dmf);
            QVERIFY(ExecSetupQuery(q, update, {"309947", "552096", "mapcenter", "1"}, "FormCloseQuery:"));
            QCOMPARE(ExecSetupQuery(q, update, {value, "552100", "mapcenter", "1"}, "Process_ZM5506:"), stored);
        }
        if (!stored) {
            const QByteArrayList lines = logLines();
            QCOMPARE(lines.size(), 2);
            QVERIFY(lines.at(1).startsWith("Process_ZM5506: UPDATE SETUP"));
            QVERIFY2(lines.at(1).size() < 1000, "the log holds the whole value");
            QVERIFY(lines.at(1).contains(QByteArray::number(length) + " characters"));
        }
        TStationFields f;
        Tdmf dmf(folder(), f, m_cp, seams());
        QVERIFY2(dmf.loadError().isEmpty(), qPrintable(dmf.loadError()));
        QCOMPARE(f.FMapX, stored ? value : QString("309947"));
        QCOMPARE(f.FMapY, stored ? QString("552100") : QString("552096"));
    }

    // A file edited by hand may hold a value no statement would have stored: it is refused at load
    // with a line in the log (never the value), the rest of its row still read.
    void overlongStoredValueIsRefusedAtLoad_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("used");
        QTest::newRow("centre of 255 characters used") << "mapcenter" << 255 << true;
        QTest::newRow("centre of 256 characters refused") << "mapcenter" << 256 << false;
        QTest::newRow("centre of 3 MB refused") << "mapcenter" << 3'000'000 << false;
        QTest::newRow("line server of 255 characters used") << "tcp" << 255 << true;
        QTest::newRow("line server of 256 characters refused") << "tcp" << 256 << false;
    }
    void overlongStoredValueIsRefusedAtLoad() {
        QFETCH(QString, key);
        QFETCH(int, length);
        QFETCH(bool, used);
        const QByteArray value(length, '7');
        const bool centre = key == u"mapcenter";
        const QByteArray sql = QByteArray(kSetupTable) +
                               "INSERT INTO SETUP (KEY1, KEY2, VAL1, VAL2, INT1, INT2) VALUES ('mapcenter', '1', '" +
                               (centre ? value : "309947") + "', '552096', 0, 1);" +
                               "INSERT INTO SETUP (KEY1, KEY2, VAL1, INT1) VALUES ('tcp', '1', '" +
                               (centre ? "line.example" : value) + "', 7078);";
        QVERIFY(writeFile(settingsFile(), imageOf(sql.constData())));
        TStationFields f;
        Tdmf dmf(folder(), f, m_cp, seams());
        QVERIFY2(dmf.loadError().isEmpty(), qPrintable(dmf.loadError()));
        if (centre) {
            QCOMPARE(f.FMapX, used ? QString::fromLatin1(value) : QString());
            QCOMPARE(f.FMapY, used ? QString("552096") : QString());
            QCOMPARE(f.FSawonView, QString("0"));
            QCOMPARE(f.FCompanyView, QString("1"));
        } else {
            QCOMPARE(f.FTcpIp, used ? QString::fromLatin1(value) : QString("10.1.2.3"));
            QCOMPARE(f.FTcpPort, used ? 7078 : 7077);
        }
        if (used) {
            QVERIFY(!QFile::exists(logFile()));
            return;
        }
        const QByteArrayList lines = logLines();
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.at(1).startsWith("DataModuleCreate: the stored "), lines.at(1).constData());
        QVERIFY(lines.at(1).contains(QByteArray::number(length) + " characters"));
        QVERIFY(lines.at(1).size() < 1000);
    }

    void localIpsAreDottedIPv4() {
        QStringList list{"stale"};
        GetLocalIp(list);
        QVERIFY(!list.contains("stale"));
        for (const QString& address : list) {
            QHostAddress parsed;
            QVERIFY2(parsed.setAddress(address) && parsed.protocol() == QAbstractSocket::IPv4Protocol,
                     qPrintable(address));
        }
    }

    void remembersAccountFromIni() {
        writeFile(folder() + "/tarnwick.ini", "[OTHER]\r\nID=no\r\n[USER]\r\nID=aGVsbG8=\r\nPW= cGFzcw== \r\n");
        TStationFields f;
        Tdmf dmf(folder(), f, m_cp, seams());
        QCOMPARE(dmf.LoginId, QString("aGVsbG8="));
        QCOMPARE(dmf.LoginPass, QString("cGFzcw=="));
    }

    void noIniGivesEmptyAccount() {
        TStationFields f;
        Tdmf dmf(folder(), f, m_cp, seams());
        QCOMPARE(dmf.LoginId, QString());
        QCOMPARE(dmf.LoginPass, QString());
    }
};

QTEST_GUILESS_MAIN(TestDmf)
#include "test_dmf.moc"
