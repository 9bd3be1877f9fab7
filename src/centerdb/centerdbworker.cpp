#include "centerdb/centerdbworker.h"

#include "common/guard.h"

#include <QMetaObject>

#include <chrono>
#include <optional>

namespace tarnwick::centerdb {

// One read on its way: asked for here, run there, answered here.
struct CenterDbWorker::Answer {
    quint64 generation = 0;
    Work work;
    Apply apply;
    Outcome outcome;
    std::optional<QString> lost; // the reason, when the read found the connection gone
    bool connected = false;
};

CenterDbWorker::CenterDbWorker(const QByteArray& codePage)
    : m_db(std::make_unique<CenterDatabase>(codePage)), m_closed(std::make_unique<CenterDatabase>(codePage)),
      m_runner(std::make_unique<QObject>()) {
    m_thread.setObjectName(QStringLiteral("center database"));
    m_runner->moveToThread(&m_thread);
    m_thread.start();
}

CenterDbWorker::~CenterDbWorker() {
    m_thread.quit();
    // A read may be blocked on a silent server, or about to start one: each is given up at once.
    do
        m_db->AbortPending();
    while (!m_thread.wait(std::chrono::milliseconds(20)));
    m_db->Close();
}

void CenterDbWorker::read(Work work, Apply apply, Needs needs) {
    // One read at a time: what its apply asks for comes before anything asked for later.
    if (m_pending > 0 || (m_stepDepth == 0 && !m_steps.empty())) {
        then([this, work = std::move(work), apply = std::move(apply), needs]() mutable {
            read(std::move(work), std::move(apply), needs);
        });
        return;
    }
    // Nothing is under way, so the connection is as the last answer left it.
    if (needs == Needs::Connection && !m_connected) {
        runStep([&] {
            Outcome outcome;
            try {
                work(*m_closed);
            } catch (...) {
                outcome.error = std::current_exception();
            }
            apply(outcome);
        });
        return;
    }
    auto answer = std::make_shared<Answer>();
    answer->generation = m_generation;
    answer->work = std::move(work);
    answer->apply = std::move(apply);
    ++m_pending;
    setBusy(true);
    CenterDatabase* db = m_db.get();
    QObject* receiver = &m_receiver;
    QMetaObject::invokeMethod(
        m_runner.get(),
        [this, db, receiver, answer] {
            db->setConnectionLostHandler([&answer](const QString& reason) { answer->lost = reason; });
            try {
                answer->work(*db);
            } catch (...) {
                answer->outcome.error = std::current_exception();
            }
            db->setConnectionLostHandler({});
            answer->connected = db->IsConnected();
            answer->work = nullptr; // its captures go here, where they were used
            QMetaObject::invokeMethod(
                receiver, [this, answer] { answered(answer); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void CenterDbWorker::answered(const std::shared_ptr<Answer>& answer) {
    if (answer->generation != m_generation)
        return;
    m_connected = answer->connected;
    ++m_stepDepth;
    m_insertAt = 0;
    if (answer->lost && m_lostHandler)
        Guarded("CenterDbWorker: connection lost", [&] { m_lostHandler(*answer->lost); });
    // Close() may have run meanwhile: then nothing of this read is applied any more.
    if (answer->generation == m_generation && answer->apply)
        Guarded("CenterDbWorker: answer", [&] { answer->apply(answer->outcome); });
    --m_stepDepth;
    if (answer->generation != m_generation)
        return;
    --m_pending;
    pump();
    setBusy(m_pending > 0);
}

void CenterDbWorker::then(Step step) {
    if (m_pending == 0 && (m_stepDepth > 0 || m_steps.empty())) {
        runStep(step);
        return;
    }
    if (m_stepDepth > 0) {
        m_steps.insert(m_steps.begin() + qsizetype(m_insertAt), std::move(step));
        ++m_insertAt;
    } else {
        m_steps.push_back(std::move(step));
    }
    checkBackPressure();
}

void CenterDbWorker::runStep(const Step& step) {
    if (++m_stepDepth == 1)
        m_insertAt = 0;
    Guarded("CenterDbWorker: step", [&] { step(); });
    --m_stepDepth;
}

void CenterDbWorker::pump() {
    if (m_stepDepth > 0)
        return;
    const quint64 generation = m_generation;
    while (m_pending == 0 && !m_steps.empty() && generation == m_generation) {
        const Step step = std::move(m_steps.front());
        m_steps.pop_front();
        checkBackPressure();
        runStep(step);
    }
}

void CenterDbWorker::setBusy(bool busy) {
    if (busy == m_busy)
        return;
    m_busy = busy;
    if (m_busyHook)
        Guarded("CenterDbWorker: busy", [&] { m_busyHook(busy); });
}

void CenterDbWorker::checkBackPressure() {
    bool pause = m_paused;
    if (!m_paused && m_steps.size() >= kMaxWaitingSteps)
        pause = true;
    else if (m_paused && m_steps.size() <= kMaxWaitingSteps / 2)
        pause = false;
    if (pause == m_paused)
        return;
    m_paused = pause;
    if (m_backPressure)
        Guarded("CenterDbWorker: back-pressure", [&] { m_backPressure(pause); });
}

void CenterDbWorker::Close() {
    ++m_generation;
    m_steps.clear();
    m_insertAt = 0;
    m_pending = 0;
    m_connected = false;
    m_db->AbortPending();
    CenterDatabase* db = m_db.get();
    QMetaObject::invokeMethod(
        m_runner.get(), [db] { db->Close(); }, Qt::QueuedConnection);
    checkBackPressure();
    setBusy(false);
}

} // namespace tarnwick::centerdb
