/*
 * Checks which folder the station keeps its files in and which deployment file it reads.
 * StationFolder gives either the executable's folder or the user's data folder, depending on a
 * marker file and on whether the first takes files; DeploymentFilePath then chooses between the
 * station's own file and a system one. HOME and XDG_DATA_HOME are pointed into m_home before the
 * first test, so the real user's folders are not touched. The tests share m_home, and its data
 * folder is removed before each test and data row.
 */
#include "settings/stationfolder.h"

#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;

namespace {

// Keeps the permission bits with the set-id and sticky bits, and drops the file type. A path that
// cannot be examined gives -1, which equals no real mode.
int modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

// Leaves an empty file at path; one that already exists is emptied, as WriteOnly truncates.
void touch(const QString& path) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
}

} // namespace

class TestStationFolder : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;

    // Must agree with the XDG_DATA_HOME set in initTestCase: that folder plus "tarnwick".
    QString userFolder() const { return m_home.filePath("data/tarnwick"); }

private slots:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        // A permissive umask shows the mode chosen by the code, not the one the test runs with.
        ::umask(0022);
        qputenv("HOME", QFile::encodeName(m_home.path()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.filePath("data")));
    }

    // Runs before each data row too, so a user folder found after a call was made by that call and
    // is not left from an earlier row.
    void init() { QDir(m_home.filePath("data")).removeRecursively(); }

    void chosenFolder_data() {
        QTest::addColumn<bool>("writable");
        QTest::addColumn<bool>("marked"); // the package's marker beside the executable
        QTest::addColumn<bool>("portable");
        QTest::newRow("writable folder is kept") << true << false << true;
        QTest::newRow("read-only folder gives the user's") << false << false << false;
        // The marker outweighs the write check: this row differs from the first only in having it,
        // and gets the user's folder.
        QTest::newRow("installed folder is left alone even when writable") << true << true << false;
    }
    void chosenFolder() {
        QFETCH(bool, writable);
        QFETCH(bool, marked);
        QFETCH(bool, portable);
        QTemporaryDir appDir;
        if (marked)
            touch(appDir.filePath(kInstalledMarkerFileName));
        QStringList asked;
        // Takes the place of the real write check, so the answer comes from the row and not from
        // the disk, and notes each folder it is asked about.
        const QString folder = StationFolder(appDir.path(), [&](const QString& dir) {
            asked << dir;
            return writable;
        });
        QCOMPARE(folder, portable ? appDir.path() : userFolder());
        // The portable layout leaves the user's data folder untouched.
        QCOMPARE(QFileInfo(userFolder()).isDir(), !portable);
        // Without the marker the check is made exactly once, on the executable's folder itself.
        // With it, the test leaves open whether the check is made.
        if (!marked)
            QCOMPARE(asked, QStringList{appDir.path()});
    }

    // The check that production uses, on folders that refuse files even to root.
    void probeOfRealFolders_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("portable");
        QTest::newRow("temporary folder") << "temp" << true;
        QTest::newRow("folder that takes no files") << "/proc" << false;
        QTest::newRow("missing folder") << "missing" << false;
        QTest::newRow("plain file instead of a folder") << "file" << false;
        QTest::newRow("folder without write permission") << "r-x" << false;
    }
    // No check is passed here, so StationFolder uses its own on the real folder.
    void probeOfRealFolders() {
        QFETCH(QString, kind);
        QFETCH(bool, portable);
        QTemporaryDir tmp;
        QString appDir = tmp.path();
        if (kind == "/proc") {
            appDir = kind;
        } else if (kind == "missing") {
            appDir = tmp.filePath("gone");
        } else if (kind == "file") {
            appDir = tmp.filePath("file");
            touch(appDir);
        } else if (kind == "r-x") {
            // Root may write whatever the mode says, so this row would see a usable folder; the
            // other rows still run.
            if (::geteuid() == 0)
                QSKIP("permission bits do not stop root");
            QVERIFY(::chmod(QFile::encodeName(appDir).constData(), 0555) == 0);
        }
        QCOMPARE(StationFolder(appDir), portable ? appDir : userFolder());
        // Write permission is given back before tmp is cleaned up, since removing entries from a
        // folder needs it.
        if (kind == "r-x")
            QVERIFY(::chmod(QFile::encodeName(appDir).constData(), 0755) == 0);
        // The probe is gone again.
        if (kind == "temp")
            QCOMPARE(QDir(appDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // It may hold the remembered account: its owner's alone, whatever the umask; the folders above
    // it are made as well.
    void userFolderIsPrivate() {
        // init has removed the data folder, so both it and the folder inside it have to be made by
        // the call below.
        QVERIFY(!QFileInfo::exists(m_home.filePath("data")));
        QCOMPARE(StationFolder(QStringLiteral("/proc")), userFolder());
        QVERIFY(QFileInfo(userFolder()).isDir());
        // With the umask 0022 a folder made with default permissions would end as 755, so 700
        // shows that the mode is set on purpose. Octal text makes a mismatch readable.
        QCOMPARE(QString::number(modeOf(userFolder()), 8), QString("700"));
    }

    // Without XDG_DATA_HOME the folder is the usual one under the home folder, and it does not
    // follow the program's name.
    void userFolderUnderHome() {
        const QByteArray saved = qgetenv("XDG_DATA_HOME");
        qunsetenv("XDG_DATA_HOME");
        const QString folder = UserStationFolder();
        // Put back before the comparison: a failing QCOMPARE leaves the function at once, and
        // later tests would then run without the variable.
        qputenv("XDG_DATA_HOME", saved);
        QCOMPARE(folder, m_home.filePath(".local/share/tarnwick"));
    }

    // The result is a path, not a promise that the file exists: in the second and the last row the
    // station has no file of its own, yet its path is expected.
    void deploymentFile_data() {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("ownFile");
        QTest::addColumn<bool>("systemFallback"); // a system file is offered
        QTest::addColumn<QString>("expected");    // "own" or "system"
        QTest::newRow("portable reads its own") << false << true << true << "own";
        QTest::newRow("portable never reads the system's") << false << false << true << "own";
        QTest::newRow("installed: the user's own first") << true << true << true << "own";
        QTest::newRow("installed without its own: the system's") << true << false << true << "system";
        QTest::newRow("installed, no system place") << true << false << false << "own";
    }
    void deploymentFile() {
        QFETCH(bool, installed);
        QFETCH(bool, ownFile);
        QFETCH(bool, systemFallback);
        QFETCH(QString, expected);
        QTemporaryDir appDir;
        QTemporaryDir userDir;
        QTemporaryDir etc;
        // Nothing tells the function directly that the program is installed; it shows only in the
        // station folder being another than the executable's.
        const QString station = installed ? userDir.path() : appDir.path();
        const QString own = QDir(station).filePath("tarnwick.conf");
        const QString system = etc.filePath("tarnwick.conf");
        if (ownFile)
            touch(own);
        // The system file exists in every row, so a row that expects "own" shows that it was
        // passed over and not merely missing. An empty path stands for no system place.
        touch(system);
        // A path spelled with a trailing slash is still the same folder.
        const QString appDirSpelled = installed ? appDir.path() : appDir.path() + '/';
        // In the second row a plain text comparison of the two folders would differ by the slash,
        // take the station for an installed one and return the system file.
        QCOMPARE(DeploymentFilePath(station, appDirSpelled, systemFallback ? system : QString()),
                 expected == "own" ? own : system);
    }

    void systemFileIsUnderEtc() { QCOMPARE(SystemDeploymentFilePath(), QString("/etc/tarnwick/tarnwick.conf")); }
};

QTEST_GUILESS_MAIN(TestStationFolder)
#include "test_stationfolder.moc"
