/*
 * Turns scenario lines into updates of rider rows, with callers handing lines in and one thread
 * talking to the database. note() parses a line into a News and put() merges it into m_pending;
 * run() swaps that map out and write() sends it as one transaction. The mutex guards the map, the
 * counters and the stop flag, and is released during the database work. m_noted and m_handled are
 * running numbers by which waitWritten() tells whether its news has been tried.
 */
#include "tools/democenter/sawonrecorder.h"

#include "common/func.h"

#include <QStringList>

#include <chrono>
#include <cstdio>

using namespace tarnwick::centerdb;

namespace democenter {

namespace {

bool positive(const QString& text) {
    bool ok = false;
    return text.toLongLong(&ok) > 0 && ok;
}

// An empty value goes in as NULL, which COALESCE in the update turns into the column's present
// value.
FbParam valueOrNull(const QByteArray& value) {
    if (value.isEmpty())
        return nullptr;
    return value;
}

} // namespace

SawonRecorder::SawonRecorder(const QList<ScenarioSawon>& riders, Options options) : m_options(std::move(options)) {
    for (const ScenarioSawon& r : riders) {
        bool ok = false;
        const qint64 code = r.code.toLongLong(&ok);
        // A rider whose code is no number stays out of both maps, so lines about it look up -1 and
        // are ignored.
        if (!ok)
            continue;
        m_codeOfPhone.insert(r.phone, code);
        m_codeOfText.insert(r.code, code);
    }
    // Started last, once both maps are filled: they never change afterwards, so note() reads them
    // without the lock.
    m_thread = std::thread([this] { run(); });
}

SawonRecorder::~SawonRecorder() {
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

// Empty fields leave the older value standing: a position with state "1" followed by a bare state
// "2" gives the same position with state "2" and the later date.
void SawonRecorder::merge(News& into, const News& newer) {
    for (auto [field, value] : {std::pair{&into.x, &newer.x}, std::pair{&into.y, &newer.y},
                                std::pair{&into.state, &newer.state}, std::pair{&into.date, &newer.date}}) {
        if (!value->isEmpty())
            *field = *value;
    }
}

void SawonRecorder::note(const QString& line, const QDateTime& at) {
    const QStringList f = line.split(QLatin1Char('|'));
    qint64 code = -1;
    News news;
    news.date = tarnwick::DateTimeText(QStringLiteral("-"), at).toLatin1();
    if (f.size() >= 3 && f[0] == QLatin1String("ZM5501")) {
        code = m_codeOfPhone.value(f[1], -1);
        news.state = f[2].toLatin1();
        // The position is taken as a pair or not at all: "0" or plain text in either field leaves
        // both empty.
        if (f.size() >= 5 && positive(f[3]) && positive(f[4])) {
            news.x = f[3].toLatin1();
            news.y = f[4].toLatin1();
        }
    } else if (f.size() >= 3 && f[0] == QLatin1String("ZM5504")) {
        code = m_codeOfText.value(f[1], -1);
        news.state = f[2].toLatin1();
    } else if (f.size() >= 2 && f[0] == QLatin1String("ZM5505")) {
        code = m_codeOfText.value(f[1], -1);
        news.state = "0";
    }
    if (code < 0)
        return;
    put(code, news);
}

void SawonRecorder::put(qint64 code, const News& news) {
    {
        const std::lock_guard lock(m_mutex);
        ++m_noted;
        const auto it = m_pending.find(code);
        if (it != m_pending.end()) {
            merge(*it, news);
        } else if (m_pending.size() < m_options.maxPending) {
            m_pending.insert(code, news);
        } else {
            ++m_counts.dropped;
            return;
        }
    }
    m_wake.notify_one();
}

bool SawonRecorder::waitWritten(int timeoutMs) {
    std::unique_lock lock(m_mutex);
    const qint64 target = m_noted;
    if (m_handled >= target && m_pending.isEmpty())
        return m_lastOk;
    m_wake.notify_one();
    const bool through =
        m_done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_handled >= target; });
    return through && m_lastOk;
}

SawonRecorder::Counts SawonRecorder::counts() const {
    const std::lock_guard lock(m_mutex);
    Counts c = m_counts;
    c.pending = m_pending.size();
    return c;
}

void SawonRecorder::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        // put() signals m_wake during the gathering wait below as well, but the predicate there
        // looks at m_stop alone, so only a stop cuts the gathering short.
        m_wake.wait(lock, [&] { return m_stop || !m_pending.isEmpty(); });
        if (m_pending.isEmpty())
            return; // stopped with nothing left
        // Gather the news of a while, so that one transaction carries many riders.
        m_wake.wait_for(lock, std::chrono::milliseconds(m_options.batchMs), [&] { return m_stop; });
        const QHash<qint64, News> batch = std::exchange(m_pending, {});
        // Read under the same lock as the swap, so it does not count news that put() adds during
        // the write.
        const qint64 noted = m_noted;
        const bool stopping = m_stop;
        lock.unlock();
        const bool ok = write(batch);
        lock.lock();
        if (ok) {
            m_counts.written += batch.size();
        } else {
            ++m_counts.failedBatches;
            // Back in line under what came meanwhile, within the bound.
            for (auto it = batch.cbegin(); it != batch.cend(); ++it) {
                // What arrived during the failed write is newer and is laid over the old: an old
                // position with state "1" and a new state "0" end as that position with "0".
                const auto newer = m_pending.find(it.key());
                if (newer != m_pending.end()) {
                    News older = it.value();
                    merge(older, *newer);
                    *newer = older;
                } else if (m_pending.size() < m_options.maxPending) {
                    m_pending.insert(it.key(), it.value());
                } else {
                    ++m_counts.dropped;
                }
            }
        }
        // Advanced after a failure too, so waiters wake and get false from m_lastOk instead of
        // sitting out their timeout.
        m_handled = noted;
        m_lastOk = ok;
        m_done.notify_all();
        // `stopping` was read before the write, so a stop that came during it still gives waiting
        // news a round of its own; a failure in a round begun after the stop ends the thread.
        if (stopping && (!ok || m_pending.isEmpty()))
            return;
    }
}

bool SawonRecorder::write(const QHash<qint64, News>& batch) {
    const auto timeout = std::chrono::milliseconds(m_options.writeTimeoutMs);
    try {
        if (!m_attachment.isAttached()) {
            const FbWatchdog::Deadline deadline = m_watchdog.armAttach(m_options.db, timeout);
            m_attachment = FbAttachment::attach(m_options.db);
        }
        // The locals of the try block are destroyed before the catch block runs, so the
        // transaction and statement are gone when m_attachment is replaced there.
        const FbWatchdog::Deadline deadline = m_watchdog.arm(m_attachment, timeout);
        FbTransaction tx(m_attachment, FbTransaction::Mode::ReadWrite);
        FbStatement update(tx, "UPDATE OFFICE_MAN SET OF_MAPX = COALESCE(?, OF_MAPX), OF_MAPY = COALESCE(?, OF_MAPY),"
                               " OF_CONNECT = COALESCE(?, OF_CONNECT), OF_CONNECT_DATE = COALESCE(?, OF_CONNECT_DATE)"
                               " WHERE OF_CODE = ?");
        for (auto it = batch.cbegin(); it != batch.cend(); ++it) {
            const News& n = it.value();
            update.execute(tx,
                           {valueOrNull(n.x), valueOrNull(n.y), valueOrNull(n.state), valueOrNull(n.date), it.key()});
        }
        tx.commit();
        m_failing = false;
        return true;
    } catch (const std::exception& e) {
        // Told once until a write succeeds again; the retries follow every batch.
        if (!std::exchange(m_failing, true))
            std::fprintf(stderr, "democenter: the riders' rows cannot be written (%s); trying again\n", e.what());
        // A new attach next time: the failure may have been the connection's.
        m_attachment = FbAttachment();
        return false;
    }
}

} // namespace democenter
