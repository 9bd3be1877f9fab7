#pragma once

#include "centerdb/centerdb.h"

#include <QObject>
#include <QThread>

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>

namespace tarnwick::centerdb {

// The center database on a thread of its own, so that no connect or read ever holds the thread that
// asks (the window's, whose browser runs there too). One connection, one thread, reads in the order
// asked. Each read's answer is applied on the asking thread, in the same order; steps handed to
// then() wait until every answer asked for before them has been applied, so the effects come out in
// the order a station that waited on each read would give them.
//
// All calls but AbortPending are made on the thread that created the object.
class CenterDbWorker {
public:
    using BusyHook = CenterDatabase::BusyHook;
    using ConnectionLostHandler = CenterDatabase::ConnectionLostHandler;
    // Told true when the steps waiting behind the reads reach kMaxWaitingSteps, false once they are
    // down to half of it.
    using BackPressure = std::function<void(bool pause)>;
    static constexpr std::size_t kMaxWaitingSteps = 5000;

    // What a read left: the failure its work threw, if any.
    struct Outcome {
        std::exception_ptr error;
        explicit operator bool() const { return !error; }
    };
    using Work = std::function<void(CenterDatabase& db)>;
    using Apply = std::function<void(const Outcome& outcome)>;
    using Step = std::function<void()>;

    explicit CenterDbWorker(const QByteArray& codePage = "CP949");
    ~CenterDbWorker();
    CenterDbWorker(const CenterDbWorker&) = delete;
    CenterDbWorker& operator=(const CenterDbWorker&) = delete;

    // `work` runs on the database thread after every read asked for before; `apply` then runs on
    // this thread. Asked for outside a step while steps wait, the read waits behind them. A read that
    // needs the connection while it is known to be closed fails at once, without a thread to ask:
    // `work` then runs here, on a connection that is never opened, and `apply` right after it.
    enum class Needs { Connection, Nothing };
    void read(Work work, Apply apply, Needs needs = Needs::Connection);
    // Runs `step` now when nothing is waiting; else once the answers asked for so far are applied,
    // and before anything asked for later. Steps and reads asked for inside a step or an apply come
    // right after it. A step's failure is swallowed and noted.
    void then(Step step);
    // No read is under way and no step waits.
    bool idle() const { return m_pending == 0 && m_steps.empty(); }
    std::size_t waitingSteps() const { return m_steps.size(); }

    // Whether the connection is open, as the answers applied so far leave it.
    bool IsConnected() const { return m_connected; }
    // Told true while any read is under way, false once all are applied.
    void setBusyHook(BusyHook hook) { m_busyHook = std::move(hook); }
    // Called, before its apply, for a read that found the connection gone.
    void setConnectionLostHandler(ConnectionLostHandler handler) { m_lostHandler = std::move(handler); }
    void setBackPressure(BackPressure hook) { m_backPressure = std::move(hook); }

    // Gives up a read under way, drops every read and step still waiting and closes the connection;
    // answers still on their way apply nothing.
    void Close();
    // From any thread: a connect or read under way gives up now, as at its deadline.
    void AbortPending() { m_db->AbortPending(); }

private:
    struct Answer;
    void answered(const std::shared_ptr<Answer>& answer);
    void runStep(const Step& step);
    void pump();
    void setBusy(bool busy);
    void checkBackPressure();

    std::unique_ptr<CenterDatabase> m_db;
    std::unique_ptr<CenterDatabase> m_closed; // never connected: what every read finds with no connection
    QThread m_thread;
    std::unique_ptr<QObject> m_runner; // lives on m_thread; reads are queued calls to it
    QObject m_receiver;                // lives here; answers are queued calls to it
    std::deque<Step> m_steps;
    std::size_t m_insertAt = 0; // where steps asked for inside a running step go
    int m_stepDepth = 0;
    int m_pending = 0; // reads asked for whose answers are not applied yet
    quint64 m_generation = 0;
    bool m_connected = false;
    bool m_busy = false;
    bool m_paused = false;
    BusyHook m_busyHook;
    ConnectionLostHandler m_lostHandler;
    BackPressure m_backPressure;
};

} // namespace tarnwick::centerdb
