/*
 * Builds lists whose items end in "|" and reads numbers from texts. MarkerLists::append adds one
 * item to each of the four lists, so the same position in each belongs to the same marker.
 * IsPositiveNumber and NumberOrZero both read through QuickToInt64, which leaves unusual texts to
 * ToInt64.
 */
#include "map/markerlist.h"

#include "common/func.h"

#include <stdexcept>

namespace tarnwick {

namespace {

const QChar kEnd = u'|';

void appendItem(QString& list, const QString& item) {
    // Tested first so that the usual item is appended without a temporary string; a|b goes in as
    // "ab|".
    if (item.contains(kEnd))
        list += ListItemText(item);
    else
        list += item;
    list += kEnd;
}

} // namespace

QString ListItemText(const QString& text) {
    if (!text.contains(kEnd))
        return text;
    QString item = text;
    item.remove(kEnd);
    return item;
}

void MarkerLists::append(const QString& itemX, const QString& itemY, const QString& key, const QString& label) {
    appendItem(x, itemX);
    appendItem(y, itemY);
    appendItem(keys, key);
    appendItem(labels, label);
}

void MarkerLists::reserve(qsizetype xChars, qsizetype yChars, qsizetype keyChars, qsizetype labelChars) {
    x.reserve(xChars);
    y.reserve(yChars);
    keys.reserve(keyChars);
    labels.reserve(labelChars);
}

qint64 QuickToInt64(const QString& text) {
    // Plain digits, the usual form of coordinates and counts, need none of ToInt64's cleaning; 18
    // digits always fit in 64 bits.
    if (const qsizetype n = text.size(); n > 0 && n <= 18) {
        qint64 value = 0;
        qsizetype i = 0;
        for (; i < n; ++i) {
            const char16_t c = text.at(i).unicode();
            if (c < u'0' || c > u'9')
                break;
            value = value * 10 + (c - u'0');
        }
        // Falls short of n when a sign, space or other character stopped the loop: the partial
        // value is dropped and ToInt64 reads the whole text.
        if (i == n)
            return value;
    }
    return ToInt64(text);
}

qint64 NumberOrZero(const QString& text) {
    try {
        return QuickToInt64(text);
    } catch (const std::out_of_range&) {
        return 0;
    }
}

bool IsPositiveNumber(const QString& text) {
    return NumberOrZero(text) > 0;
}

} // namespace tarnwick
