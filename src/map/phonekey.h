#pragma once

// Comparing riders' phones, inline and from their last digits.

#include <QString>

#include <cstring>

namespace tarnwick {

// Whether two phones are the same, inline: a rider line asks this of several keys. Phones of one
// length mostly differ in their last digit, which is compared first; one text shared by both is
// the same without a compare.
inline bool SamePhone(const QString& a, const QString& b) {
    const qsizetype n = a.size();
    if (n != b.size())
        return false;
    const QChar* pa = a.constData();
    const QChar* pb = b.constData();
    if (pa == pb || n == 0)
        return true;
    return pa[n - 1] == pb[n - 1] && std::memcmp(pa, pb, size_t(n) * sizeof(QChar)) == 0;
}

// One of 64 bits picked by a phone's last two characters. The bits of a few phones ORed together
// tell at once that most other phones are none of them; equal phones always share their bit.
inline quint64 PhoneBit(const QString& phone) {
    const qsizetype n = phone.size();
    if (n == 0)
        return 0;
    const QChar* p = phone.constData();
    const unsigned last = p[n - 1].unicode();
    const unsigned before = n > 1 ? p[n - 2].unicode() : 0u;
    return quint64(1) << ((last * 11u + before) & 63u);
}

} // namespace tarnwick
