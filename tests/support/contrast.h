#pragma once

// The contrast ratio of two colours as WCAG 2.x defines it, for the tests of what the operator reads:
// (L1 + 0.05) / (L2 + 0.05) over the relative luminances, the lighter one on top. 4.5 is the AA
// figure for normal text.

#include <QColor>

#include <algorithm>
#include <cmath>

namespace tarnwick::testing {

inline constexpr double kReadableContrast = 4.5;

inline double relativeLuminance(const QColor& colour) {
    const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    const QColor c = colour.toRgb();
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

inline double contrastRatio(const QColor& a, const QColor& b) {
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace tarnwick::testing
