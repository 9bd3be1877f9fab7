#include "common/platform.h"

#include <QSignalSpy>
#include <QtTest>

#include <csignal>
#include <stdexcept>

using namespace tarnwick;

class TestPlatform : public QObject {
    Q_OBJECT

private slots:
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
