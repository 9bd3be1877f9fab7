/*
 * Tracks when the link or the database went away and when the last line came, and turns both into
 * whole minutes. The event methods set flags and call update(), which keeps the start of the loss;
 * poll() measures from it.
 */
#include "station/feedwatch.h"

#include "common/clock.h"

namespace tarnwick {

void FeedWatch::linkUp() {
    m_linkDown = false;
    // Quiet counts from the connect: a new link owes no line yet.
    if (!m_linkUp)
        m_lastLineMs = Clock::nowMs();
    m_linkUp = true;
    update();
}

void FeedWatch::linkDown() {
    m_linkDown = true;
    m_linkUp = false;
    update();
}

void FeedWatch::databaseConnected() {
    m_databaseDown = false;
    update();
}

void FeedWatch::databaseLost() {
    m_databaseDown = true;
    update();
}

void FeedWatch::stop() {
    m_linkDown = false;
    m_linkUp = false;
    m_databaseDown = false;
    update();
}

// One loss spans both parts: link down at 10:00, database lost at 10:05, link back at 10:10 still
// counts from 10:00 until the database returns.
void FeedWatch::update() {
    if (!m_linkDown && !m_databaseDown) {
        m_awaySince = QDateTime();
        m_asked = false;
    } else if (m_awaySince.isNull()) {
        // Repeated reports of a loss (each failed retry) keep the time it began.
        m_awaySince = Clock::now();
    }
}

int FeedWatch::minutesQuiet() const {
    if (m_quietSeconds <= 0 || !m_linkUp)
        return 0;
    const qint64 quiet = (Clock::nowMs() - m_lastLineMs) / 1000;
    if (quiet < m_quietSeconds)
        return 0;
    // With a setting of 30 seconds, 45 quiet seconds divide to 0 and are raised to 1, since 0
    // means nothing to tell.
    return int(qMax<qint64>(1, quiet / 60));
}

FeedWatch::Notice FeedWatch::poll() {
    Notice notice;
    notice.minutesQuiet = minutesQuiet();
    if (m_alertSeconds <= 0 || m_awaySince.isNull())
        return notice;
    const qint64 away = m_awaySince.secsTo(Clock::now());
    if (away < m_alertSeconds)
        return notice;
    notice.minutesAway = int(qMax<qint64>(1, away / 60));
    // Polling changes state: the first poll past the setting uses up the request, until update()
    // sees both parts back.
    notice.askAttention = !m_asked;
    m_asked = true;
    return notice;
}

QString FeedWatch::title(const QString& caption, const Notice& notice) {
    // Being away outranks being quiet when a notice holds both.
    if (notice.minutesAway > 0)
        return QStringLiteral("%1 — 연결 끊김 %2분").arg(caption).arg(notice.minutesAway);
    if (notice.minutesQuiet > 0)
        return QStringLiteral("%1 — %2").arg(caption, quietText(notice.minutesQuiet));
    return caption;
}

QString FeedWatch::quietText(int minutesQuiet) {
    return QStringLiteral("조용함 %1분").arg(minutesQuiet);
}

} // namespace tarnwick
