#pragma once

// The station's clock held at a time the test sets, for as long as the object lives: its destructor
// gives the real clock back, so a test that fails half-way leaves no later test reading its time.

#include "common/clock.h"

#include <QDateTime>

namespace tarnwick::testing {

class ScopedClock {
public:
    explicit ScopedClock(const QDateTime& at) : m_now(at) {
        Clock::setForTests([this] { return m_now; });
    }
    ~ScopedClock() { Clock::setForTests({}); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

    void set(const QDateTime& at) { m_now = at; }
    void advance(qint64 seconds) { m_now = m_now.addSecs(seconds); }
    QDateTime now() const { return m_now; }

private:
    QDateTime m_now;
};

} // namespace tarnwick::testing
