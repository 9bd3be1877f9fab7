#pragma once

#include <QDateTime>

#include <functional>

namespace tarnwick {

// The station's one clock. Everything that stamps or compares a time asks it, so tests can set it.
class Clock {
public:
    // The local date and time, or what a test has set.
    static QDateTime now();
    // The same moment as milliseconds since the epoch; cheap, for what is stamped on every line.
    static qint64 nowMs();
    // The same to within the system clock's tick (a few milliseconds), never ahead of nowMs():
    // about a fifth of its cost, for what every line stamps and keeps only to the second.
    static qint64 coarseNowMs();
    // Makes now() answer from `source`; an empty function gives the real clock back.
    static void setForTests(std::function<QDateTime()> source);
};

} // namespace tarnwick
