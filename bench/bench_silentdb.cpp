// A center database that goes silent in the middle of a fetch: the benchmark's private Firebird server
// (the demo center's large data set) behind a loopback proxy that stops forwarding halfway through the
// read of 30,000 shops. Reports how long the read held the calling thread against its deadline, then,
// with the station's database retry (a connect and both lists 5 s after the loss and 5 s after each
// failed connect), how long after the host answers again both lists are read: with the host back while
// a retry is waiting on it (8 s after the loss), and just after a retry has given up (16 s).
// BM_SilentMidFetchOffThread runs the same through the station's database thread (CenterDbWorker)
// and reports the longest time the asking thread's event loop went without a turn, against the same
// loop with nothing to do (the baseline).
#include "bench/bench_centerdb_env.h"
#include "bench/benchwait.h"
#include "centerdb/centerdb.h"
#include "centerdb/centerdbworker.h"
#include "tests/support/stallproxy.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

using namespace tarnwick;
using namespace tarnwick::centerdb;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kRetryInterval = std::chrono::seconds(5);

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

void BM_SilentMidFetch(benchmark::State& state) {
    const FbConnectParams& params = bench::BenchCenter::instance().params();
    CenterDbSettings settings; // deadlines at their defaults
    settings.databasePath = params.database;
    settings.user = params.user;
    settings.password = params.password;
    const int resumeAfterMs = int(state.range(0));

    for (auto _ : state) {
        testing::StallProxy proxy(quint16(params.port));
        if (!proxy.isListening())
            throw std::runtime_error("the proxy does not listen");
        CenterDatabase db;
        db.ConnectCenterDatabase(QStringLiteral("127.0.0.1"), proxy.port(), settings);
        db.FetchSawonRows({}, 0);
        // A whole read first: how many server reads one shop list takes.
        const int before = proxy.serverReplies();
        const Clock::time_point wholeStart = Clock::now();
        const std::size_t shops = db.FetchCompanyRows({}).size();
        const double wholeRead = seconds(Clock::now() - wholeStart);
        const int perList = proxy.serverReplies() - before;

        proxy.stopAfterServerReplies(std::max(1, perList / 2));
        const Clock::time_point readStart = Clock::now();
        bool lost = false;
        try {
            db.FetchCompanyRows({});
        } catch (const ConnectionLost&) {
            lost = true;
        }
        const Clock::time_point lostAt = Clock::now();
        if (!lost)
            throw std::runtime_error("the read from the silent host did not fail");
        proxy.resumeAfter(resumeAfterMs);

        double longestRetry = 0;
        int attempts = 0;
        Clock::time_point nextTick = lostAt + kRetryInterval;
        for (;;) {
            std::this_thread::sleep_until(nextTick);
            const Clock::time_point tick = Clock::now();
            ++attempts;
            bool back = false;
            try {
                db.ConnectCenterDatabase(QStringLiteral("127.0.0.1"), proxy.port(), settings);
                db.FetchSawonRows({}, 0);
                db.FetchCompanyRows({});
                back = true;
            } catch (const FbError&) {
            }
            const Clock::time_point done = Clock::now();
            longestRetry = std::max(longestRetry, seconds(done - tick));
            if (back) {
                const double stall = seconds(lostAt - readStart);
                const double listsBack = seconds(done - proxy.resumedAt());
                state.counters["stall_s"] = stall;
                state.counters["longest_retry_s"] = longestRetry;
                state.counters["lists_back_s"] = listsBack;
                state.counters["retries"] = attempts;
                std::printf("host silent after %d of %d server reads of %zu shops (a whole read %.2f s):\n"
                            "  the read gave up after %.2f s (deadline %d s)\n"
                            "  host back %.1f s after the loss; %d retries, the longest held the thread %.2f s;"
                            " both lists read %.2f s after the host answered again\n",
                            std::max(1, perList / 2), perList, shops, wholeRead, stall, settings.readTimeoutSeconds,
                            resumeAfterMs / 1000.0, attempts, longestRetry, listsBack);
                break;
            }
            nextTick = done + kRetryInterval;
        }
    }
}

BENCHMARK(BM_SilentMidFetch)->Arg(8000)->Arg(16000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The longest gap between turns of this thread's event loop while it lives.
class LoopWatch {
public:
    LoopWatch() {
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout,
                         [this] { m_longest = std::max(m_longest, m_sinceTurn.restart()); });
        m_sinceTurn.start();
        m_timer.start();
    }
    double longestMs() const { return double(m_longest); }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceTurn;
    qint64 m_longest = 0;
};

// Runs `work` on the database thread and the event loop here until its answer is applied.
CenterDbWorker::Outcome onWorker(CenterDbWorker& worker, CenterDbWorker::Work work) {
    bool answered = false;
    CenterDbWorker::Outcome outcome;
    worker.read(
        std::move(work),
        [&](const CenterDbWorker::Outcome& o) {
            outcome = o;
            answered = true;
        },
        CenterDbWorker::Needs::Nothing);
    bench::spinUntil([&] { return answered; }, 120000, "the database thread did not answer");
    return outcome;
}

void spinFor(Clock::duration d) {
    const Clock::time_point until = Clock::now() + d;
    bench::spinUntil([&] { return Clock::now() >= until; }, 120000, "the wait did not end");
}

void BM_SilentMidFetchOffThread(benchmark::State& state) {
    const FbConnectParams& params = bench::BenchCenter::instance().params();
    CenterDbSettings settings;
    settings.databasePath = params.database;
    settings.user = params.user;
    settings.password = params.password;
    const int resumeAfterMs = int(state.range(0));
    const QString host = QStringLiteral("127.0.0.1");

    for (auto _ : state) {
        double baseline = 0;
        {
            LoopWatch idle;
            spinFor(std::chrono::seconds(2));
            baseline = idle.longestMs();
        }
        testing::StallProxy proxy(quint16(params.port));
        if (!proxy.isListening())
            throw std::runtime_error("the proxy does not listen");
        CenterDbWorker worker;
        const quint16 port = proxy.port();
        if (!onWorker(worker, [&](CenterDatabase& db) {
                db.ConnectCenterDatabase(host, port, settings);
                db.FetchSawonRows({}, 0);
            }))
            throw std::runtime_error("the first read failed");
        int perList = 0;
        onWorker(worker, [&](CenterDatabase& db) {
            const int before = proxy.serverReplies();
            db.FetchCompanyRows({});
            perList = proxy.serverReplies() - before;
        });

        LoopWatch watch;
        proxy.stopAfterServerReplies(std::max(1, perList / 2));
        const Clock::time_point readStart = Clock::now();
        const CenterDbWorker::Outcome lostRead = onWorker(worker, [](CenterDatabase& db) { db.FetchCompanyRows({}); });
        const Clock::time_point lostAt = Clock::now();
        if (lostRead)
            throw std::runtime_error("the read from the silent host did not fail");
        proxy.resumeAfter(resumeAfterMs);

        int attempts = 0;
        Clock::time_point nextTick = lostAt + kRetryInterval;
        for (;;) {
            spinFor(nextTick - Clock::now());
            ++attempts;
            const bool back = bool(onWorker(worker, [&](CenterDatabase& db) {
                db.ConnectCenterDatabase(host, port, settings);
                db.FetchSawonRows({}, 0);
                db.FetchCompanyRows({});
            }));
            const Clock::time_point done = Clock::now();
            if (back) {
                state.counters["stall_s"] = seconds(lostAt - readStart);
                state.counters["lists_back_s"] = seconds(done - proxy.resumedAt());
                state.counters["retries"] = attempts;
                state.counters["gui_block_ms"] = watch.longestMs();
                state.counters["idle_gap_ms"] = baseline;
                std::printf("on the database thread: the read gave up after %.2f s; host back %.1f s after the loss,"
                            " %d retries, both lists read %.2f s after it answered again;\n"
                            "  the asking thread's longest time without an event-loop turn: %.0f ms"
                            " (the bare loop: %.0f ms)\n",
                            seconds(lostAt - readStart), resumeAfterMs / 1000.0, attempts,
                            seconds(done - proxy.resumedAt()), watch.longestMs(), baseline);
                break;
            }
            nextTick = done + kRetryInterval;
        }
    }
}

BENCHMARK(BM_SilentMidFetchOffThread)->Arg(8000)->Arg(16000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    int status = 0;
    try {
        benchmark::RunSpecifiedBenchmarks();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_silentdb: %s\n", e.what());
        status = 1;
    }
    bench::BenchCenter::shutdown();
    benchmark::Shutdown();
    return status;
}
