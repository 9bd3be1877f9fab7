#include "common/platform.h"

#include <QSignalSpy>
#include <QtTest>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <unistd.h>

using namespace tarnwick;

class TestPlatform : public QObject {
    Q_OBJECT

private slots:
    void largeBlockBoundJoinsTheTunables_data() {
        QTest::addColumn<QByteArray>("current");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("none") << QByteArray() << QByteArray("glibc.malloc.mmap_threshold=131072");
        QTest::newRow("others kept") << QByteArray("glibc.malloc.arena_max=2")
                                     << QByteArray("glibc.malloc.arena_max=2:glibc.malloc.mmap_threshold=131072");
        QTest::newRow("a bound given stays")
            << QByteArray("glibc.malloc.mmap_threshold=65536:glibc.malloc.arena_max=2")
            << QByteArray("glibc.malloc.mmap_threshold=65536:glibc.malloc.arena_max=2");
    }
    void largeBlockBoundJoinsTheTunables() {
        QFETCH(QByteArray, current);
        QFETCH(QByteArray, expected);
        QCOMPARE(platform::tunablesWithLargeBlockBound(current, 128 * 1024), expected);
    }

#ifdef __GLIBC__
    // Once a large block has been freed, a block of a fraction of its size still gets a mapping of its
    // own (the allocator would otherwise cut it from the heap), and the helper processes are told.
    void largeBlocksStayReturnable() {
        const QByteArray saved = qgetenv("GLIBC_TUNABLES");
        platform::keepLargeBlocksReturnable();
        QVERIFY(qgetenv("GLIBC_TUNABLES").contains("glibc.malloc.mmap_threshold="));
        if (saved.isNull())
            qunsetenv("GLIBC_TUNABLES");
        else
            qputenv("GLIBC_TUNABLES", saved);
        void* large = std::malloc(8 * 1024 * 1024);
        QVERIFY(large);
        static_cast<volatile char*>(large)[0] = 1;
        std::free(large);
        const size_t mappedBefore = mallinfo2().hblks;
        void* block = std::malloc(1024 * 1024);
        QVERIFY(block);
        const size_t mappedAfter = mallinfo2().hblks;
        std::free(block);
        QCOMPARE(mappedAfter, mappedBefore + 1);
    }

    // Freed blocks between blocks still in use go back to the system.
    void freedMemoryGoesBack() {
        const auto residentKb = [] {
            QFile statm(QStringLiteral("/proc/self/statm"));
            if (!statm.open(QIODevice::ReadOnly))
                return qint64(-1);
            return statm.readAll().split(' ').value(1).toLongLong() * (sysconf(_SC_PAGESIZE) / 1024);
        };
        // 64 MB in blocks of 4 kB, each but every 64th freed again: what stays pins the heap's top.
        std::vector<char*> blocks;
        for (int i = 0; i < 16384; ++i) {
            blocks.push_back(static_cast<char*>(std::malloc(4096)));
            std::memset(blocks.back(), 1, 4096);
        }
        for (size_t i = 0; i < blocks.size(); ++i)
            if (i % 64 != 63)
                std::free(std::exchange(blocks[i], nullptr));
        const qint64 before = residentKb();
        platform::releaseFreedMemory();
        const qint64 after = residentKb();
        for (char* b : blocks)
            std::free(b);
        QVERIFY2(before - after > 32 * 1024, qPrintable(QStringLiteral("%1 kB -> %2 kB").arg(before).arg(after)));
    }
#endif

    void signalReachesTheEventLoop_data() {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }
    void signalReachesTheEventLoop() {
        QFETCH(int, signalNumber);
        QuitSignals quit;
        quit.install(0);
        QVERIFY(QuitSignals::handles(signalNumber));
        QSignalSpy spy(&quit, &QuitSignals::received);
        QCOMPARE(std::raise(signalNumber), 0);
        QVERIFY(spy.wait(5000));
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), signalNumber);
        // A later signal is a request of its own.
        QCOMPARE(std::raise(signalNumber), 0);
        QVERIFY(spy.wait(5000));
        QCOMPARE(spy.size(), 2);
    }

    // A session's end sends SIGTERM and SIGHUP together: one request, not a first and a second.
    void signalsArrivingTogetherAreOneRequest() {
        QuitSignals quit;
        quit.install(0);
        QSignalSpy spy(&quit, &QuitSignals::received);
        QCOMPARE(std::raise(SIGTERM), 0);
        QCOMPARE(std::raise(SIGHUP), 0);
        QVERIFY(spy.wait(5000));
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), SIGTERM);
    }

    void previousHandlersComeBack() {
        const auto ignored = std::signal(SIGHUP, SIG_IGN);
        {
            QuitSignals quit;
            quit.install(0);
            QVERIFY(QuitSignals::handles(SIGHUP));
            QVERIFY_THROWS_EXCEPTION(std::logic_error, quit.install(0));
        }
        QVERIFY(!QuitSignals::handles(SIGHUP));
        QVERIFY(std::signal(SIGHUP, ignored) == SIG_IGN);
    }

    // A link where the finished file should be is never followed to sync (and then rename) what it
    // points to.
    void syncFileRefusesALink() {
        QTemporaryDir dir;
        const QString target = dir.filePath("target");
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(QFile::link(target, dir.filePath("link")));
        platform::syncFile(target);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, platform::syncFile(dir.filePath("link")));
    }

    // Not every file system lets a folder be synced: the answer is false, never a throw.
    void syncFolderIsBestEffort() {
        QTemporaryDir dir;
        QVERIFY(platform::syncFolder(dir.path()));
        QVERIFY(!platform::syncFolder(dir.filePath("missing")));
    }

    void failedRenameNamesTheTarget() {
        QTemporaryDir dir;
        const QString to = dir.filePath("program");
        try {
            platform::renameOver(dir.filePath("missing"), to);
            QFAIL("a missing file was renamed");
        } catch (const std::runtime_error& e) {
            QVERIFY2(QString::fromLocal8Bit(e.what()).contains(to), e.what());
        }
    }
};

QTEST_GUILESS_MAIN(TestPlatform)
#include "test_platform.moc"
