#include "map/trails.h"

#include "map/phonekey.h"

#include <algorithm>
#include <limits>

namespace tarnwick {

void TrailRing::add(qint32 x, qint32 y, qint64 atMs) {
    m_lastMs = atMs;
    if (m_count == 0) {
        m_baseMs = atMs;
        m_head = 0;
        m_floorSecs = 0;
    }
    const qint64 secs64 = (atMs - m_baseMs) / 1000;
    const auto secs =
        qint32(std::clamp<qint64>(secs64, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()));
    m_floorSecs = std::min(m_floorSecs, secs);
    if (m_count > 0) {
        if ((m_last.x == x && m_last.y == y) || m_last.secs == secs) {
            m_last = Stored{x, y, secs};
            return;
        }
        // The newest so far goes to the slots.
        int stored = m_count - 1;
        if (stored == int(m_points.size())) {
            if (stored < kMaxPoints - 1) {
                // Grow in steps up to the bound, never past it; the points first go back in order.
                std::rotate(m_points.begin(), m_points.begin() + m_head, m_points.end());
                m_head = 0;
                const size_t n = size_t(std::min(std::max(8, stored * 2), kMaxPoints - 1));
                m_points.reserve(n);
                m_points.resize(n);
            } else {
                dropOldest();
                --stored;
            }
        }
        slot(stored) = m_last;
    }
    m_last = Stored{x, y, secs};
    ++m_count;
}

void TrailRing::dropBefore(qint64 sinceMs) {
    if (m_count == 0 || m_baseMs + qint64(m_floorSecs) * 1000 >= sinceMs)
        return;
    while (m_count > 1 && m_baseMs + qint64(slot(0).secs) * 1000 < sinceMs)
        dropOldest();
    if (m_count == 1 && m_baseMs + qint64(m_last.secs) * 1000 < sinceMs)
        m_count = 0;
    if (m_count > 0)
        m_floorSecs = m_count > 1 ? slot(0).secs : m_last.secs;
}

TrailPoint TrailRing::at(int i) const {
    const Stored& s = i == m_count - 1 ? m_last : slot(i);
    return {s.x, s.y, m_baseMs + qint64(s.secs) * 1000};
}

std::vector<TrailPoint> TrailRing::since(qint64 sinceMs) const {
    std::vector<TrailPoint> out;
    out.reserve(size_t(m_count));
    for (int i = 0; i < m_count; ++i)
        if (const TrailPoint p = at(i); p.atMs >= sinceMs)
            out.push_back(p);
    return out;
}

std::vector<TrailPoint> ThinTrail(const std::vector<TrailPoint>& points, int maxPoints) {
    const int n = int(points.size());
    if (n <= maxPoints)
        return points;
    if (maxPoints <= 0)
        return {};
    // Handled apart because the span below would be 0 and a divisor.
    if (maxPoints == 1)
        return {points.back()};
    std::vector<TrailPoint> out;
    out.reserve(size_t(maxPoints));
    const qint64 span = maxPoints - 1;
    // Spreads the picks evenly with rounding and keeps both ends: 6 points thinned to 4 give
    // indexes 0, 2, 3 and 5.
    for (qint64 i = 0; i < maxPoints; ++i)
        out.push_back(points[size_t((i * (n - 1) + span / 2) / span)]);
    return out;
}

namespace {

// "00" to "99": two digits a step.
constexpr char kDigitPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                               "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                               "8081828384858687888990919293949596979899";

// 10^0 to 10^19: a number has n digits when it is below the n-th.
constexpr quint64 kPowersOfTen[20] = {1ull,
                                      10ull,
                                      100ull,
                                      1000ull,
                                      10000ull,
                                      100000ull,
                                      1000000ull,
                                      10000000ull,
                                      100000000ull,
                                      1000000000ull,
                                      10000000000ull,
                                      100000000000ull,
                                      1000000000000ull,
                                      10000000000000ull,
                                      100000000000000ull,
                                      1000000000000000ull,
                                      10000000000000000ull,
                                      100000000000000000ull,
                                      1000000000000000000ull,
                                      10000000000000000000ull};

// The number in decimal, then "|", written straight into a list made long enough beforehand: its
// length counted first, then the digits from the last, two a step, in their places. A trail call
// writes three numbers a point.
void writeItem(QChar*& out, qint64 value) {
    if (value < 0) {
        *out++ = u'-';
    }
    // The magnitude as unsigned holds that of the smallest number too.
    quint64 v = value < 0 ? 0 - quint64(value) : quint64(value);
    int digits = 1;
    while (digits < 20 && v >= kPowersOfTen[digits])
        ++digits;
    QChar* p = out + digits;
    out = p;
    while (v >= 100) {
        const auto pair = size_t(v % 100) * 2;
        v /= 100;
        *--p = QLatin1Char(kDigitPairs[pair + 1]);
        *--p = QLatin1Char(kDigitPairs[pair]);
    }
    if (v >= 10) {
        *--p = QLatin1Char(kDigitPairs[v * 2 + 1]);
        *--p = QLatin1Char(kDigitPairs[v * 2]);
    } else {
        *--p = QLatin1Char(char('0' + v));
    }
    *out++ = u'|';
}

// A 64-bit number takes at most 20 characters, its "|" one more.
constexpr qsizetype kItemChars = 21;

} // namespace

QStringList TrailCallArgs(const QString& key, const std::vector<TrailPoint>& points, qint64 nowMs) {
    const auto n = qsizetype(points.size());
    QString xs(n * kItemChars, Qt::Uninitialized);
    QString ys(n * kItemChars, Qt::Uninitialized);
    QString ages(n * kItemChars, Qt::Uninitialized);
    QChar* px = xs.data();
    QChar* py = ys.data();
    QChar* pa = ages.data();
    for (const TrailPoint& p : points) {
        writeItem(px, p.x);
        writeItem(py, p.y);
        writeItem(pa, std::max<qint64>(nowMs - p.atMs, 0) / 1000);
    }
    xs.truncate(px - xs.constData());
    ys.truncate(py - ys.constData());
    ages.truncate(pa - ages.constData());
    return {key, xs, ys, ages};
}

bool TrailStore::record(const QString& phone, qint64 x, qint64 y, qint64 atMs) {
    int handle = -1;
    return record(phone, x, y, atMs, handle);
}

bool TrailStore::record(const QString& phone, qint64 x, qint64 y, qint64 atMs, int& handle) {
    constexpr qint64 kMax = std::numeric_limits<qint32>::max();
    if (phone.isEmpty() || x <= 0 || y <= 0 || x > kMax || y > kMax)
        return false;
    // A handle of a slot freed or given to another rider since fails the compare of the phone.
    if (handle < 0 || size_t(handle) >= m_slots.size() || !SamePhone(m_slots[size_t(handle)].phone, phone)) {
        const auto it = m_index.constFind(phone);
        if (it != m_index.cend()) {
            handle = *it;
        } else {
            if (m_index.size() >= kMaxSawons)
                return false;
            if (m_free.empty()) {
                handle = int(m_slots.size());
                m_slots.emplace_back();
            } else {
                handle = m_free.back();
                m_free.pop_back();
            }
            m_slots[size_t(handle)].phone = phone;
            m_index.insert(phone, handle);
        }
    }
    TrailRing& ring = m_slots[size_t(handle)].ring;
    ring.dropBefore(atMs - kWindowMs);
    ring.add(qint32(x), qint32(y), atMs);
    return true;
}

void TrailStore::freeSlot(int slot) {
    Slot& s = m_slots[size_t(slot)];
    m_index.remove(s.phone);
    s = Slot{};
    m_free.push_back(slot);
}

void TrailStore::forget(const QString& phone) {
    if (const auto it = m_index.constFind(phone); it != m_index.cend())
        freeSlot(*it);
}

void TrailStore::clear() {
    m_slots.clear();
    m_free.clear();
    m_index.clear();
}

void TrailStore::prune(qint64 nowMs) {
    for (size_t i = 0; i < m_slots.size(); ++i) {
        Slot& s = m_slots[i];
        if (s.phone.isEmpty())
            continue;
        s.ring.dropBefore(nowMs - kWindowMs);
        if (s.ring.isEmpty())
            freeSlot(int(i));
    }
}

std::vector<TrailPoint> TrailStore::recent(const QString& phone, qint64 nowMs) const {
    const TrailRing* r = ring(phone);
    if (!r)
        return {};
    return ThinTrail(r->since(nowMs - kWindowMs), kPagePoints);
}

QStringList TrailStore::pageArgs(const QString& phone, qint64 nowMs) const {
    return TrailCallArgs(phone, recent(phone, nowMs), nowMs);
}

qint64 TrailStore::lastRecordedMs(const QString& phone) const {
    const TrailRing* r = ring(phone);
    return r ? r->lastMs() : -1;
}

const TrailRing* TrailStore::ring(const QString& phone) const {
    const auto it = m_index.constFind(phone);
    return it == m_index.cend() ? nullptr : &m_slots[size_t(*it)].ring;
}

size_t TrailStore::pointBytes() const {
    size_t total = 0;
    for (const Slot& s : m_slots)
        total += s.ring.bytes();
    return total;
}

} // namespace tarnwick
