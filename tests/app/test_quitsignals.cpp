/*
 * Raises real signals in the test process and checks that QuitSignals reports them through the
 * event loop, merges those that arrive together and restores earlier handlers when destroyed.
 * Cases install it before raising, since by default these signals end the process.
 */
#include "quitsignals.h"

#include <QSignalSpy>
#include <QtTest>

#include <csignal>

using namespace tarnwick;

class TestQuitSignals : public QObject {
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
        // The handler has run when raise() returns, but received must come later, from the loop,
        // for wait() to see it.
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
        // Both signals are pending before the loop runs; the first one's number is reported.
        QVERIFY(spy.wait(5000));
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), SIGTERM);
    }

    void previousHandlersComeBack() {
        // Despite its name, the variable holds the handler from before the test.
        const auto ignored = std::signal(SIGHUP, SIG_IGN);
        {
            QuitSignals quit;
            quit.install(0);
            QVERIFY(QuitSignals::handles(SIGHUP));
            QVERIFY_THROWS_EXCEPTION(std::logic_error, quit.install(0));
        }
        QVERIFY(!QuitSignals::handles(SIGHUP));
        // signal() returns the handler it replaces, so this checks for SIG_IGN and restores the
        // original in one call.
        QVERIFY(std::signal(SIGHUP, ignored) == SIG_IGN);
    }
};

QTEST_GUILESS_MAIN(TestQuitSignals)
#include "test_quitsignals.moc"
