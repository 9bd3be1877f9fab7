#include "common/clock.h"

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

void Clock::setForTests(std::function<QDateTime()> s) {
    source() = std::move(s);
}

} // namespace tarnwick
