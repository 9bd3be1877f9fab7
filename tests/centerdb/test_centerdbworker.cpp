// The database thread's order: reads held on a gate (no server is asked), steps and answers
// recorded in the order this thread applies them.
#include "centerdb/centerdbworker.h"

#include <QtTest>

#include <atomic>

using namespace tarnwick::centerdb;

namespace {

// Holds the database thread until opened.
struct Gate {
    std::atomic<bool> open{false};
    void wait() const {
        while (!open)
            QThread::msleep(1);
    }
};

} // namespace

class TestCenterDbWorker : public QObject {
    Q_OBJECT
private slots:
    // What runs when: a step asked for while a read is under way waits for its answer; what an
    // answer or a step asks for comes before what was asked for after it.
    void answersAndStepsKeepTheirOrder() {
        CenterDbWorker worker;
        Gate gate;
        QStringList order;
        worker.then([&] { order << "step 1"; }); // nothing under way: at once
        QCOMPARE(order, QStringList{"step 1"});
        worker.read([&](CenterDatabase&) { gate.wait(); },
                    [&](const CenterDbWorker::Outcome&) {
                        order << "answer A";
                        worker.then([&] { order << "step from A"; });
                        worker.read([](CenterDatabase&) {},
                                    [&](const CenterDbWorker::Outcome&) { order << "answer C (asked by A)"; },
                                    CenterDbWorker::Needs::Nothing);
                    },
                    CenterDbWorker::Needs::Nothing);
        worker.then([&] {
            order << "step 2";
            worker.then([&] { order << "step inside step 2"; });
        });
        worker.read([](CenterDatabase&) {}, [&](const CenterDbWorker::Outcome&) { order << "answer B"; },
                    CenterDbWorker::Needs::Nothing);
        worker.then([&] { order << "step 3"; });
        QCOMPARE(order, QStringList{"step 1"});
        QVERIFY(!worker.idle());
        gate.open = true;
        QTRY_VERIFY(worker.idle());
        QCOMPARE(order, (QStringList{"step 1", "answer A", "step from A", "answer C (asked by A)", "step 2",
                                     "step inside step 2", "answer B", "step 3"}));
    }

    // With the connection closed a read that needs it fails at once, here, as a read of a closed
    // connection does; a failing work reaches its apply.
    void closedConnectionFailsAtOnce() {
        CenterDbWorker worker;
        bool failed = false;
        worker.read([](CenterDatabase& db) { db.FetchCompanyRows({}); },
                    [&](const CenterDbWorker::Outcome& outcome) { failed = !outcome; });
        QVERIFY(failed);
        QVERIFY(worker.idle());
        failed = false;
        worker.read([](CenterDatabase&) { throw FbError("gone"); },
                    [&](const CenterDbWorker::Outcome& outcome) { failed = !outcome; }, CenterDbWorker::Needs::Nothing);
        QTRY_VERIFY(failed);
    }

    // Close drops the steps that wait and the answer on its way; the busy hook is told both ways.
    void closeDropsWhatWaits() {
        CenterDbWorker worker;
        Gate gate;
        QList<bool> busy;
        worker.setBusyHook([&](bool on) { busy << on; });
        bool applied = false;
        bool stepped = false;
        worker.read([&](CenterDatabase&) { gate.wait(); }, [&](const CenterDbWorker::Outcome&) { applied = true; },
                    CenterDbWorker::Needs::Nothing);
        worker.then([&] { stepped = true; });
        worker.Close();
        QVERIFY(worker.idle());
        gate.open = true;
        QTest::qWait(100);
        QVERIFY(!applied && !stepped);
        QCOMPARE(busy, (QList<bool>{true, false}));
    }

    // Steps piling up behind a read stop the reading of the link, and free it at half the bound.
    void waitingStepsHoldTheLinkBack() {
        CenterDbWorker worker;
        Gate gate;
        QList<bool> pauses;
        worker.setBackPressure([&](bool pause) { pauses << pause; });
        worker.read([&](CenterDatabase&) { gate.wait(); }, {}, CenterDbWorker::Needs::Nothing);
        for (std::size_t i = 0; i + 1 < CenterDbWorker::kMaxWaitingSteps; ++i)
            worker.then([] {});
        QVERIFY(pauses.isEmpty());
        worker.then([] {});
        QCOMPARE(pauses, QList<bool>{true});
        gate.open = true;
        QTRY_VERIFY(worker.idle());
        QCOMPARE(pauses, (QList<bool>{true, false}));
    }
};

QTEST_GUILESS_MAIN(TestCenterDbWorker)
#include "test_centerdbworker.moc"
