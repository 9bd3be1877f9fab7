#include "common/codepage.h"
#include "settings/inifile.h"
#include "settings/safefile.h"

#include "tests/support/testfiles.h"

#include <QtTest>

#include <stdexcept>

#include <sys/stat.h>

using namespace tarnwick;
using tarnwick::testing::readFile;
using tarnwick::testing::writeFile;

namespace {

int modeOf(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

} // namespace

// The remembered account and the settings file are both rewritten through ReplaceFileSafely.
class TestSafeFile : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // A permissive umask shows the mode chosen by the code, not the one the test runs with.
        ::umask(0022);
    }

    void modeOfTheNewFile_data() {
        QTest::addColumn<int>("before"); // -1: no file yet
        QTest::addColumn<int>("after");
        QTest::newRow("new file is private") << -1 << 0600;
        QTest::newRow("readable by all becomes private") << 0644 << 0600;
        QTest::newRow("administrator's 600 kept") << 0600 << 0600;
        QTest::newRow("stricter read-only mode kept") << 0400 << 0400;
    }
    void modeOfTheNewFile() {
        QFETCH(int, before);
        QFETCH(int, after);
        QTemporaryDir dir;
        const QString path = dir.filePath("tarnwick.ini");
        if (before >= 0) {
            writeFile(path, "[USER]\r\nID=old\r\n");
            QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(before)) == 0);
        }
        WriteUserIni(path, CodePage("CP949"), "aGk=", "cHc=");
        QCOMPARE(readFile(path), QByteArray("[USER]\r\nID=aGk=\r\nPW=cHc=\r\n"));
        QCOMPARE(QString::number(modeOf(path), 8), QString::number(after, 8));
    }

    // A link planted at ".new" must not carry the account to where it points, nor be followed.
    void linkAtTheNewFileIsNotFollowed_data() {
        QTest::addColumn<bool>("dangling");
        QTest::newRow("link to an existing file") << false;
        QTest::newRow("dangling link") << true;
    }
    void linkAtTheNewFileIsNotFollowed() {
        QFETCH(bool, dangling);
        QTemporaryDir dir;
        const QString path = dir.filePath("tarnwick.ini");
        const QString victim = dir.filePath("victim");
        if (!dangling)
            writeFile(victim, "keep me");
        QVERIFY(QFile::link(victim, path + ".new"));
        ReplaceFileSafely(path, "secret");
        QCOMPARE(readFile(path), QByteArray("secret"));
        QVERIFY(!QFileInfo(path).isSymLink());
        QCOMPARE(modeOf(path), 0600);
        if (dangling)
            QVERIFY(!QFileInfo::exists(victim));
        else
            QCOMPARE(readFile(victim), QByteArray("keep me"));
        QVERIFY(!QFileInfo(path + ".new").isSymLink() && !QFileInfo::exists(path + ".new"));
    }

    void staleNewFileIsReplaced() {
        QTemporaryDir dir;
        const QString path = dir.filePath("settings");
        writeFile(path + ".new", "left over from a crash, and longer than the new content");
        QVERIFY(::chmod(QFile::encodeName(path + ".new").constData(), 0666) == 0);
        ReplaceFileSafely(path, "new");
        QCOMPARE(readFile(path), QByteArray("new"));
        QCOMPARE(modeOf(path), 0600);
    }

    // A folder in the way is not ours to remove: the call fails and leaves both as they were.
    void folderAtTheNewFileFails() {
        QTemporaryDir dir;
        const QString path = dir.filePath("settings");
        writeFile(path, "old");
        QVERIFY(QDir().mkdir(path + ".new"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, ReplaceFileSafely(path, "new"));
        QCOMPARE(readFile(path), QByteArray("old"));
        QVERIFY(QFileInfo(path + ".new").isDir());
    }

    // The finished file is on disk before it takes the old one's place, and the rename is too.
    void moveSyncsBeforeTheRename() {
        QTemporaryDir dir;
        const QString from = dir.filePath(".download");
        const QString to = dir.filePath("program");
        writeFile(from, "new build");
        writeFile(to, "old build");
        QStringList synced;
        SetSyncObserverForTests([&](const QString& p) {
            synced << QFileInfo(p).fileName() + (QFileInfo::exists(to) && readFile(to) == "new build" ? "+" : "-");
        });
        MoveFileSafely(from, to);
        SetSyncObserverForTests({});
        QCOMPARE(readFile(to), QByteArray("new build"));
        QVERIFY(!QFileInfo::exists(from));
        QCOMPARE(synced, (QStringList{".download-", QFileInfo(dir.path()).fileName() + "+"}));
    }
};

QTEST_GUILESS_MAIN(TestSafeFile)
#include "test_safefile.moc"
