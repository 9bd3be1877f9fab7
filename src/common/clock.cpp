#include "clock.h"

namespace tarnwick {

namespace {
std::function<QDateTime()>& source() {
    static std::function<QDateTime()> s;
    return s;
}
} // namespace

QDateTime Clock::now() {
    const auto& s = source();
    return s ? s() : QDateTime::currentDateTime();
}

void Clock::setForTests(std::function<QDateTime()> s) {
    source() = std::move(s);
}

} // namespace tarnwick
