#pragma once

#include "centerdb/fbclient.h"
#include "tools/democenter/scenario.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>

// Writes what the scenario tells of its riders (position, state and the time of the news) into their
// OFFICE_MAN rows, as a real center's database follows its riders: a station that reloads its lists
// finds them where they are now. The line server only hands lines over: note() holds a lock for a
// moment and never waits on the database. A thread of the recorder's own gathers the news for a
// while and writes the newest of each rider in one transaction; news of a rider waiting to be
// written replaces the older, so a slow database costs no more memory than one entry per rider,
// and no more than maxPending riders wait at once.
namespace democenter {

class SawonRecorder {
public:
    struct Options {
        tarnwick::centerdb::FbConnectParams db;
        int batchMs = 1000;           // news gathered this long goes in one transaction
        qsizetype maxPending = 20000; // riders with news not yet written; news of a further one is dropped
        int writeTimeoutMs = 10000;   // the longest an attach or one transaction may take
    };
    struct Counts {
        qint64 written = 0;       // rider rows written
        qint64 dropped = 0;       // news dropped: too many riders waiting
        qint64 failedBatches = 0; // transactions that failed; their news waits for the next
        qsizetype pending = 0;    // riders with news not yet written
    };

    // riders: the scenario's riders, which tie the phone of "ZM5501" to the code of the row.
    SawonRecorder(const QList<ScenarioSawon>& riders, Options options);
    // Writes what is waiting (one try, within writeTimeoutMs), then stops.
    ~SawonRecorder();
    SawonRecorder(const SawonRecorder&) = delete;
    SawonRecorder& operator=(const SawonRecorder&) = delete;

    // One line the scenario sent, heard at `at` (local time): "ZM5501" gives a rider's state and,
    // when both are positive, its position; "ZM5504" its state; "ZM5505" that it has gone (state
    // "0"). Each stamps OF_CONNECT_DATE with `at`, as the station stamps the row it changes; other
    // lines are no news of a row.
    void note(const QString& line, const QDateTime& at);
    // Waits until everything noted before has been through a transaction, at most timeoutMs; true
    // when it was written.
    bool waitWritten(int timeoutMs);
    Counts counts() const;

private:
    struct News {
        QByteArray x; // empty: as the row has it
        QByteArray y;
        QByteArray state;
        QByteArray date;
    };
    static void merge(News& into, const News& newer);
    void put(qint64 code, const News& news);
    void run();
    bool write(const QHash<qint64, News>& batch);

    Options m_options;
    QHash<QString, qint64> m_codeOfPhone;
    QHash<QString, qint64> m_codeOfText;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    QHash<qint64, News> m_pending;
    qint64 m_noted = 0;   // news noted so far
    qint64 m_handled = 0; // news noted before the last transaction began
    bool m_lastOk = true;
    bool m_stop = false;
    Counts m_counts;

    // Used by the writing thread only.
    tarnwick::centerdb::FbWatchdog m_watchdog;
    tarnwick::centerdb::FbAttachment m_attachment;
    bool m_failing = false;
    std::thread m_thread;
};

} // namespace democenter
