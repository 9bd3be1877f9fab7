#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <vector>

namespace tarnwick {

// One position of a rider as the link brought it.
struct TrailPoint {
    qint32 x = 0;
    qint32 y = 0;
    qint64 atMs = 0; // milliseconds since the epoch
    friend bool operator==(const TrailPoint&, const TrailPoint&) = default;
};

// The positions of one rider, oldest first, at most kMaxPoints and one a second. A point is stored
// in 12 bytes; the ring grows as points come and never beyond its bound. The newest point and a
// floor under the points' times are kept beside the ring: a line reads none of the points kept, and
// writes one only when a second has passed since the newest, as the points of thousands of riders
// are mostly out of the cache.
class TrailRing {
public:
    static constexpr int kMaxPoints = 120;

    // A position equal to the last one only renews that point's time: a rider standing still adds
    // nothing. A later position within the same second replaces the last one: a flood of lines
    // leaves the rider's trail of the minutes before. The oldest point gives way when the ring is
    // full.
    void add(qint32 x, qint32 y, qint64 atMs);
    // Drops the points older than sinceMs.
    void dropBefore(qint64 sinceMs);
    int size() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }
    TrailPoint at(int i) const;
    // The points at or after sinceMs, oldest first.
    std::vector<TrailPoint> since(qint64 sinceMs) const;
    // Bytes held for the points.
    size_t bytes() const { return m_points.capacity() * sizeof(Stored); }
    // When the last point was added or renewed, to the millisecond; 0 before the first.
    qint64 lastMs() const { return m_lastMs; }

private:
    struct Stored {
        qint32 x;
        qint32 y;
        qint32 secs; // seconds after the ring's base
    };
    static_assert(sizeof(Stored) == 12);

    // The slot of point i (0 the oldest, below size() - 1: the newest is m_last): the head plus i,
    // wrapped once at the end without a division, as the head and i are each below the slots' count.
    size_t slotIndex(int i) const {
        const int k = m_head + i;
        const int n = int(m_points.size());
        return size_t(k >= n ? k - n : k);
    }
    Stored& slot(int i) { return m_points[slotIndex(i)]; }
    const Stored& slot(int i) const { return m_points[slotIndex(i)]; }
    // Drops the oldest point of the ring, while there is one besides the newest.
    void dropOldest() {
        if (++m_head == int(m_points.size()))
            m_head = 0;
        --m_count;
    }

    std::vector<Stored> m_points;
    qint64 m_baseMs = 0; // time of secs 0
    qint64 m_lastMs = 0;
    int m_head = 0;  // slot of the oldest point
    int m_count = 0; // the slots' points and the newest
    Stored m_last{}; // the newest point, while there is one
    // A floor under the times of the points kept: the oldest one's secs when last looked at, lowered
    // by any point added or renewed with an earlier time, kept when the full ring drops its oldest.
    // Only a floor older than asked for sends dropBefore to the points themselves.
    qint32 m_floorSecs = 0;
};

// At most maxPoints of the points, first and last kept, the rest picked evenly between them.
std::vector<TrailPoint> ThinTrail(const std::vector<TrailPoint>& points, int maxPoints);

// The arguments of setTrailMan for one rider: key, X list, Y list, and the age list (whole seconds
// before nowMs), each item followed by "|".
QStringList TrailCallArgs(const QString& key, const std::vector<TrailPoint>& points, qint64 nowMs);

// Where each rider has been since sign-in: the positions seen on the link, per rider (phone) in a
// TrailRing. Only the last kWindowMs count; older points are dropped as new ones come and by
// prune(). At most kMaxSawons riders are kept: a rider beyond that gets no trail. Nothing is
// written anywhere.
class TrailStore {
public:
    static constexpr qint64 kWindowMs = 10 * 60 * 1000;
    static constexpr int kMaxSawons = 50000;
    static constexpr int kPagePoints = 50;

    // A position of the rider at atMs; positions that are not positive 32-bit numbers are no point
    // of a trail (false then).
    bool record(const QString& phone, qint64 x, qint64 y, qint64 atMs);
    // The same, with a handle the caller keeps beside the rider (-1 at first): while it still names
    // this rider's trail no look-up by phone is needed; otherwise it is looked up and set again.
    bool record(const QString& phone, qint64 x, qint64 y, qint64 atMs, int& handle);
    void forget(const QString& phone);
    void clear();
    // Drops what is older than the window as of nowMs, and the riders left without points.
    void prune(qint64 nowMs);

    // The rider's points of the last kWindowMs as of nowMs, thinned to kPagePoints.
    std::vector<TrailPoint> recent(const QString& phone, qint64 nowMs) const;
    // setTrailMan's arguments for the rider as of nowMs; the lists are empty without a trail.
    QStringList pageArgs(const QString& phone, qint64 nowMs) const;
    // When a position of the rider was last recorded (ms since the epoch); -1 when none is kept.
    qint64 lastRecordedMs(const QString& phone) const;

    int sawonCount() const { return int(m_index.size()); }
    const TrailRing* ring(const QString& phone) const;
    // Bytes held for points, over all riders.
    size_t pointBytes() const;

private:
    struct Slot {
        QString phone; // empty while the slot is free
        TrailRing ring;
    };
    void freeSlot(int slot);

    std::vector<Slot> m_slots;
    std::vector<int> m_free;     // free slots
    QHash<QString, int> m_index; // phone -> slot
};

} // namespace tarnwick
