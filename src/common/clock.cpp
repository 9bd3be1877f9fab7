#include "common/clock.h"

#include <ctime>

namespace tarnwick {

namespace {
std::function<QDateTime()>& source() {
    static std::function<QDateTime()> s;
    return s;
}

// Asking for the local time looks up the time zone each call, which costs more than a whole list
// update; the offset from UTC is looked up at most once a second instead.
QDateTime localNow() {
    static qint64 offsetSecond = -1;
    static int offset = 0;
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    if (ms / 1000 != offsetSecond) {
        offset = QDateTime::fromMSecsSinceEpoch(ms).offsetFromUtc();
        offsetSecond = ms / 1000;
    }
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, offset);
}
} // namespace

QDateTime Clock::now() {
    const auto& s = source();
    return s ? s() : localNow();
}

qint64 Clock::nowMs() {
    const auto& s = source();
    return s ? s().toMSecsSinceEpoch() : QDateTime::currentMSecsSinceEpoch();
}

qint64 Clock::coarseNowMs() {
    const auto& s = source();
    if (s)
        return s().toMSecsSinceEpoch();
#ifdef CLOCK_REALTIME_COARSE
    timespec ts{};
    if (clock_gettime(CLOCK_REALTIME_COARSE, &ts) == 0)
        return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
#endif
    return QDateTime::currentMSecsSinceEpoch();
}

void Clock::setForTests(std::function<QDateTime()> s) {
    source() = std::move(s);
}

} // namespace tarnwick
