#pragma once

#include <QHash>
#include <QSet>
#include <QString>

namespace tarnwick {

class SawonListModel;

// When each rider's position was last heard of, and which riders have gone quiet for longer than
// the threshold: their positions are old and are shown dimmed. Only riders in a state shown on the
// map ("1", "2") can go stale; the others are tracked but never stale. A rider without a known time
// (a blank or unreadable date) is not tracked.
//
// The stale set changes only at a sweep, except that news of a rider makes it fresh at once. The
// tracker also keeps the set the page was last given, so that the page is told only of changes. The
// page drops a rider's flag by itself whenever that rider's marker is set or removed, which is what
// every update of the rider does; touch() forgets the flag on this side as well.
class StaleTracker {
public:
    // thresholdSeconds 0 or less: no rider ever goes stale.
    explicit StaleTracker(qint64 thresholdSeconds = 300);

    qint64 thresholdSeconds() const { return m_thresholdMs / 1000; }

    // News of the rider at atMs (milliseconds since the epoch); live: its state is shown on the map.
    void touch(const QString& key, qint64 atMs, bool live);
    void forget(const QString& key);
    // Every rider of the list, timed by its "접속일시" cell; the page's flags count as unknown.
    void resetFrom(const SawonListModel& model);

    // Recomputes the stale set as of nowMs; true when it differs from what the page was last given
    // (or what the page holds is unknown).
    bool sweep(qint64 nowMs);
    bool pageDiffers() const { return !m_pageKnown || m_stale != m_sent; }
    // The page was given staleKeyList(); or it lost its flags (unknown until the next send).
    void markSent();
    void pageForgot() { m_pageKnown = false; }

    bool isStale(const QString& key) const { return m_stale.contains(key); }
    // Seconds from the rider's last news to the last sweep; -1 when it is not stale.
    qint64 staleSeconds(const QString& key) const;
    const QSet<QString>& staleKeys() const { return m_stale; }
    // The stale riders' keys in ascending order, each followed by "|".
    QString staleKeyList() const;
    int trackedCount() const { return int(m_sawons.size()); }

private:
    struct Entry {
        qint64 atMs = 0;
        bool live = false;
    };

    QHash<QString, Entry> m_sawons;
    QSet<QString> m_stale;
    QSet<QString> m_sent;
    bool m_pageKnown = false;
    qint64 m_thresholdMs;
    qint64 m_sweptAtMs = 0;
};

// "접속일시" text ("YYYY-MM-DD HH:NN:SS", local time) in milliseconds since the epoch; -1 when it is
// not such a text.
qint64 StampMSecs(const QString& text);

// How long ago, the way the list says it: "7분 전", "3시간 전", "2일 전" (whole units, rounded down).
QString AgoText(qint64 seconds);

} // namespace tarnwick
