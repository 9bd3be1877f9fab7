#include "map/stale.h"

#include "map/sawonlistmodel.h"

#include <QDateTime>
#include <QStringList>

#include <algorithm>

namespace tarnwick {

namespace {

bool isLiveState(const QString& state) {
    return state == QLatin1String("1") || state == QLatin1String("2");
}

// The number written in text[from, from + n), or -1 when it is not all digits.
int digitsAt(const QString& text, int from, int n) {
    int v = 0;
    // Indexes without a bounds check; the caller has already required 19 characters.
    for (int i = from; i < from + n; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        v = v * 10 + (c - u'0');
    }
    return v;
}

} // namespace

qint64 StampMSecs(const QString& text) {
    if (text.size() != 19 || text[4] != u'-' || text[7] != u'-' || text[10] != u' ' || text[13] != u':' ||
        text[16] != u':')
        return -1;
    const QDate date(digitsAt(text, 0, 4), digitsAt(text, 5, 2), digitsAt(text, 8, 2));
    const int h = digitsAt(text, 11, 2);
    const int m = digitsAt(text, 14, 2);
    const int s = digitsAt(text, 17, 2);
    if (!date.isValid() || !QTime::isValid(h, m, s, 0))
        return -1;
    // A full reload reads thousands of stamps, mostly of a few days: the zone is asked once a day.
    static QDate offsetDate;
    static qint64 offsetSecs = 0;
    // The offset at local noon serves the whole date. The cache is static and has no lock, so
    // calls must stay on one thread.
    if (date != offsetDate) {
        offsetSecs = QDateTime(date, QTime(12, 0)).offsetFromUtc();
        offsetDate = date;
    }
    const qint64 utcMidnight = QDateTime(date, QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    // At UTC+9, "2026-12-15 14:03:05" is 50585 s into the day; less 32400 s that leaves 18185 s,
    // which is 05:03:05 UTC.
    return utcMidnight + (qint64(h) * 3600 + m * 60 + s - offsetSecs) * 1000;
}

QString AgoText(qint64 seconds) {
    // A time ahead of the clock reads as "0분 전".
    seconds = std::max<qint64>(seconds, 0);
    if (seconds < 3600)
        return QStringLiteral("%1분 전").arg(seconds / 60);
    if (seconds < 86400)
        return QStringLiteral("%1시간 전").arg(seconds / 3600);
    return QStringLiteral("%1일 전").arg(seconds / 86400);
}

StaleTracker::StaleTracker(qint64 thresholdSeconds) : m_thresholdMs(thresholdSeconds * 1000) {}

void StaleTracker::touch(const QString& key, qint64 atMs, bool live) {
    if (key.isEmpty())
        return;
    m_sawons.insert(key, Entry{atMs, live});
    // The key leaves both sets, so fresh news alone does not make the page differ.
    m_stale.remove(key);
    m_sent.remove(key);
}

void StaleTracker::forget(const QString& key) {
    m_sawons.remove(key);
    m_stale.remove(key);
    m_sent.remove(key);
}

void StaleTracker::resetFrom(const SawonListModel& model) {
    m_sawons.clear();
    m_stale.clear();
    m_sawons.reserve(model.rowCount());
    for (int r = 0; r < model.rowCount(); ++r) {
        const SawonCells& c = model.row(r);
        if (c[SawonPhone].isEmpty())
            continue;
        const qint64 at = StampMSecs(c[SawonDate]);
        if (at >= 0)
            m_sawons.insert(c[SawonPhone], Entry{at, isLiveState(c[SawonState])});
    }
    // Makes pageDiffers() true until the next markSent(), even if the new stale set is empty.
    m_pageKnown = false;
}

bool StaleTracker::sweep(qint64 nowMs) {
    m_sweptAtMs = nowMs;
    m_stale.clear();
    if (m_thresholdMs > 0) {
        // The limit itself is still fresh: with 300 s and nowMs 1000000, an entry at 700000 stays
        // and one at 699999 is stale.
        const qint64 before = nowMs - m_thresholdMs;
        for (auto it = m_sawons.cbegin(); it != m_sawons.cend(); ++it)
            if (it->live && it->atMs < before)
                m_stale.insert(it.key());
    }
    return pageDiffers();
}

void StaleTracker::markSent() {
    m_sent = m_stale;
    m_pageKnown = true;
}

qint64 StaleTracker::staleSeconds(const QString& key) const {
    if (!m_stale.contains(key))
        return -1;
    // Counts to the sweep, not to the present, so the value holds still between sweeps.
    return (m_sweptAtMs - m_sawons.value(key).atMs) / 1000;
}

QString StaleTracker::staleKeyList() const {
    QStringList keys(m_stale.cbegin(), m_stale.cend());
    // A QSet has no fixed order; sorting gives the same text for the same set.
    keys.sort();
    QString out;
    for (const QString& k : keys) {
        out += k;
        out += u'|';
    }
    return out;
}

} // namespace tarnwick
