/*
 * Tracks two outage flags and the time the current outage began. Each event sets its flag and
 * calls update, which starts or clears that time; poll measures against it.
 */
#include "feedwatch.h"

#include "clock.h"

namespace tarnwick {

void FeedWatch::linkUp() {
    m_linkDown = false;
    update();
}

void FeedWatch::linkDown() {
    m_linkDown = true;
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
    m_databaseDown = false;
    update();
}

void FeedWatch::update() {
    if (!m_linkDown && !m_databaseDown) {
        // Reached only when both parts are back, so one returning while the other is down neither
        // restarts the time nor allows a second request.
        m_awaySince = QDateTime();
        m_asked = false;
    } else if (m_awaySince.isNull()) {
        // Repeated reports of a loss (each failed retry) keep the time it began.
        m_awaySince = Clock::now();
    }
}

FeedWatch::Notice FeedWatch::poll() {
    if (m_alertSeconds <= 0 || m_awaySince.isNull())
        return {};
    const qint64 away = m_awaySince.secsTo(Clock::now());
    if (away < m_alertSeconds)
        return {};
    Notice notice;
    // 45 seconds away divides to 0 and is raised to 1; 150 seconds gives 2.
    notice.minutesAway = int(qMax<qint64>(1, away / 60));
    notice.askAttention = !m_asked;
    m_asked = true;
    return notice;
}

QString FeedWatch::title(const QString& caption, const Notice& notice) {
    if (notice.minutesAway <= 0)
        return caption;
    return QStringLiteral("%1 — 연결 끊김 %2분").arg(caption).arg(notice.minutesAway);
}

} // namespace tarnwick
