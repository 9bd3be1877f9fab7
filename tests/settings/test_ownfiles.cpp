// The station's own files: each is read only when it is a regular file within its bound, and the log
// is written only into a regular file of its own, never through a link.

#include "common/codepage.h"
#include "common/stationfields.h"
#include "settings/deployment.h"
#include "settings/dmu.h"
#include "settings/infolog.h"
#include "settings/inifile.h"
#include "settings/setupquery.h"
#include "tests/support/scopedclock.h"
#include "tests/support/testfiles.h"

#include <QtTest>

#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;
using tarnwick::testing::readFile;
using tarnwick::testing::writeFile;

namespace {

const QDateTime kNow(QDate(2026, 3, 2), QTime(9, 5, 7));

// A text file of exactly size bytes: body, then a comment line that pads it.
QByteArray paddedTo(const QByteArray& body, qint64 size) {
    QByteArray bytes = body + ";";
    bytes += QByteArray(qsizetype(size) - bytes.size() - 2, 'x');
    bytes += "\r\n";
    return bytes;
}

// Ends the test run when a read hangs, rather than leaving it hanging until its time-out.
struct HangGuard {
    HangGuard() { ::alarm(20); }
    ~HangGuard() { ::alarm(0); }
};

// An open read end keeps a FIFO open for writing for as long as the test needs.
struct FifoReader {
    explicit FifoReader(const QString& path) : fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK)) {}
    ~FifoReader() {
        if (fd >= 0)
            ::close(fd);
    }
    QByteArray pending() const {
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        return n > 0 ? QByteArray(buffer, qsizetype(n)) : QByteArray();
    }
    int fd;
};

} // namespace

class TestOwnFiles : public QObject {
    Q_OBJECT

    std::optional<testing::ScopedClock> m_clock;

    std::optional<QTemporaryDir> m_dir;
    CodePage m_cp{"CP949"};

    QString path(const QString& name) const { return m_dir->filePath(name); }

    static TdmfSeams seams() {
        TdmfSeams s;
        s.localIps = [] { return QStringList{"10.1.2.3"}; };
        return s;
    }

    QByteArray soundContent(const QString& file) {
        if (file == u"tarnwick.ini")
            return "[USER]\r\nID=aGVsbG8=\r\n";
        if (file == u"tarnwick.conf")
            return "[deployment]\nweb_host=https://conf.example\n";
        // The settings file as a run that stored a line server leaves it.
        QTemporaryDir scratch;
        TStationFields f;
        Tdmf dmf(scratch.path(), f, m_cp, seams());
        TSetupQuery q(dmf);
        if (!ExecSetupQuery(q, " INSERT INTO SETUP ( KEY1, KEY2, VAL1, INT1 ) VALUES ( ?, ?, ?, ? ); ",
                            {"tcp", "1", "line.example", 7077}, "test:"))
            return {};
        return readFile(dmf.settingsFilePath());
    }

    static qint64 boundOf(const QString& file) {
        if (file == u"tarnwick.ini")
            return kMaxUserIniBytes;
        if (file == u"tarnwick.conf")
            return kMaxDeploymentFileBytes;
        return kMaxSettingsFileBytes;
    }

private slots:
    void initTestCase() { m_clock.emplace(kNow); }
    void cleanupTestCase() { m_clock.reset(); }
    void init() {
        m_dir.emplace();
        QVERIFY(m_dir->isValid());
    }

    void ownFileIsReadOnlyWhenSound_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("used");
        const struct {
            const char* file;
            const char* label;
        } files[] = {{"tarnwick.ini", "ini"}, {"tarnwick.conf", "conf"}, {"MemMap/SQLMTSetup.bin", "settings"}};
        for (const auto& f : files) {
            const QByteArray label = f.label;
            QTest::newRow(label + ": a regular file") << f.file << "regular" << true;
            QTest::newRow(label + ": a link to a regular file") << f.file << "link" << true;
            if (label != "settings")
                QTest::newRow(label + ": exactly at its bound") << f.file << "at bound" << true;
            QTest::newRow(label + ": one byte past its bound") << f.file << "past bound" << false;
            QTest::newRow(label + ": a FIFO nobody writes") << f.file << "fifo" << false;
            QTest::newRow(label + ": a link to /dev/zero") << f.file << "dev zero" << false;
        }
        QTest::newRow("log: a regular file") << "Info.log"
                                             << "regular" << true;
        QTest::newRow("log: a link to a file elsewhere") << "Info.log"
                                                         << "link" << false;
        QTest::newRow("log: a FIFO nobody reads") << "Info.log"
                                                  << "fifo" << false;
        QTest::newRow("log: a FIFO someone reads") << "Info.log"
                                                   << "read fifo" << false;
    }
    void ownFileIsReadOnlyWhenSound() {
        QFETCH(QString, file);
        QFETCH(QString, kind);
        QFETCH(bool, used);
        const HangGuard guard;
        const QString at = path(file);
        QVERIFY(QDir().mkpath(QFileInfo(at).absolutePath()));
        const bool isLog = file == u"Info.log";
        const QByteArray content = isLog ? QByteArray("earlier entry\r\n") : soundContent(file);
        QVERIFY(!content.isEmpty());
        const QString elsewhere = path("elsewhere");
        std::optional<FifoReader> reader;
        if (kind == u"regular") {
            QVERIFY(writeFile(at, content));
        } else if (kind == u"link") {
            QVERIFY(writeFile(elsewhere, content));
            QVERIFY(QFile::link(elsewhere, at));
        } else if (kind == u"at bound" || kind == u"past bound") {
            const qint64 size = boundOf(file) + (kind == u"past bound" ? 1 : 0);
            if (file.endsWith(u".bin")) {
                QVERIFY(writeFile(at, content));
                QVERIFY(QFile::resize(at, size));
            } else {
                QVERIFY(writeFile(at, paddedTo(content, size)));
            }
            QCOMPARE(QFileInfo(at).size(), size);
        } else if (kind == u"fifo" || kind == u"read fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(at).constData(), 0600), 0);
            if (kind == u"read fifo")
                reader.emplace(at);
        } else {
            QVERIFY(QFile::link("/dev/zero", at));
        }

        if (isLog) {
            TInfoLog log(m_dir->path(), m_cp);
            log.WriteLog("new entry");
            // A FIFO is read only through its reader: opening it to read would wait for a writer.
            const QByteArray written = kind == u"link"          ? readFile(elsewhere)
                                       : kind.contains(u"fifo") ? (reader ? reader->pending() : QByteArray())
                                                                : readFile(at);
            QCOMPARE(written.contains("new entry"), used);
            // A link stays a link, pointing where it pointed.
            if (kind == u"link")
                QVERIFY(QFileInfo(at).isSymLink());
            return;
        }
        if (file == u"tarnwick.conf") {
            const DeploymentSettings s = LoadDeploymentSettings(at);
            QCOMPARE(s.webHost, used ? QString("https://conf.example") : QString("https://localhost"));
            QCOMPARE(s.problems.isEmpty(), used);
            if (!used)
                QVERIFY2(s.problems.first().startsWith(at), qPrintable(s.problems.first()));
            return;
        }
        TStationFields f;
        Tdmf dmf(m_dir->path(), f, m_cp, seams());
        if (file == u"tarnwick.ini") {
            QCOMPARE(dmf.LoginId, used ? QString("aGVsbG8=") : QString());
            QCOMPARE(readFile(dmf.log().path()).contains("the remembered account is not read"), !used);
        } else {
            QCOMPARE(f.FTcpIp, used ? QString("line.example") : QString("10.1.2.3"));
            QCOMPARE(dmf.loadError().isEmpty(), used);
            // A pipe or a device where the file belongs is left in place for whoever put it there.
            if (kind == u"fifo" || kind == u"dev zero")
                QVERIFY2(dmf.loadError().contains("left as it is"), qPrintable(dmf.loadError()));
        }
    }

    // The log keeps the newest entries: one that would take it past its bound moves the file aside
    // (in place of the one moved before) and starts a new one. Each entry here is 31 bytes.
    void logIsCappedKeepingTheNewest_data() {
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("firstInLog");
        QTest::addColumn<int>("firstInPrevious");
        QTest::newRow("the bound filled exactly stays one file") << qint64(93) << 3 << 1 << 0;
        QTest::newRow("one byte short moves the first two aside") << qint64(92) << 3 << 3 << 1;
        QTest::newRow("many entries keep the newest two files") << qint64(93) << 11 << 10 << 7;
    }
    void logIsCappedKeepingTheNewest() {
        QFETCH(qint64, maxBytes);
        QFETCH(int, entries);
        QFETCH(int, firstInLog);
        QFETCH(int, firstInPrevious);
        TInfoLog log(m_dir->path(), m_cp, maxBytes);
        for (int i = 1; i <= entries; ++i)
            log.WriteLog(QStringLiteral("entry %1").arg(i, 2, 10, QChar(u'0')));
        const auto numbers = [](const QByteArray& text) {
            QList<int> found;
            const QByteArrayList lines = text.split('\n');
            for (qsizetype i = 1; i < lines.size(); i += 2)
                found << lines.at(i).mid(6, 2).toInt();
            return found;
        };
        const auto range = [](int first, int last) {
            QList<int> r;
            for (int i = first; first > 0 && i <= last; ++i)
                r << i;
            return r;
        };
        const QByteArray current = readFile(log.path());
        QVERIFY(current.size() <= maxBytes);
        QVERIFY(current.startsWith("2026-03-02 09:05:07\r\nentry "));
        QCOMPARE(numbers(current), range(firstInLog, entries));
        const QByteArray previous = readFile(log.previousPath());
        QVERIFY(previous.size() <= maxBytes);
        QCOMPARE(numbers(previous), range(firstInPrevious, firstInLog - 1));
    }

    // One entry alone never passes the bound: its text is cut.
    void longEntryIsCut() {
        TInfoLog log(m_dir->path(), m_cp);
        log.WriteLog(QString(3'000'000, u'7'));
        const QByteArray text = readFile(log.path());
        QCOMPARE(text.size(), 21 + kMaxInfoLogEntryChars - 1 + 2 + 2);
        QVERIFY(text.endsWith("7\xA1\xA6\r\n")); // "…" in CP949
    }
};

QTEST_GUILESS_MAIN(TestOwnFiles)
#include "test_ownfiles.moc"
