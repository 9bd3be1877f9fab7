#include "markerlist.h"

#include "func.h"

#include <stdexcept>

namespace tarnwick {

namespace {
const QChar kEnd = u'|';
} // namespace

void MarkerLists::append(const QString& itemX, const QString& itemY, const QString& key, const QString& label) {
    x += itemX;
    x += kEnd;
    y += itemY;
    y += kEnd;
    keys += key;
    keys += kEnd;
    labels += label;
    labels += kEnd;
}

qint64 NumberOrZero(const QString& text) {
    try {
        return ToInt64(text);
    } catch (const std::out_of_range&) {
        return 0;
    }
}

bool IsPositiveNumber(const QString& text) {
    return NumberOrZero(text) > 0;
}

} // namespace tarnwick
