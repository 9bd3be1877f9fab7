#include "map/stalelook.h"

#include "map/stale.h"

#include <QColor>
#include <QFont>

namespace tarnwick {

QColor StaleLook::staleTextColor() {
    return QColor(0x33, 0x33, 0x33);
}

StaleLook::StaleLook(const StaleTracker& tracker, int keyColumn, int timeColumn, QObject* parent)
    : QIdentityProxyModel(parent), m_tracker(tracker), m_keyColumn(keyColumn), m_timeColumn(timeColumn) {}

qint64 StaleLook::staleSeconds(const QModelIndex& index) const {
    // Spares reading the key cell for every painted cell while nobody is stale.
    if (m_tracker.staleKeys().isEmpty())
        return -1;
    // Calls the base class directly, so the key is the source's text without an age suffix.
    const QString key = QIdentityProxyModel::data(index.siblingAtColumn(m_keyColumn), Qt::DisplayRole).toString();
    return m_tracker.staleSeconds(key);
}

QVariant StaleLook::data(const QModelIndex& index, int role) const {
    if (role == Qt::ForegroundRole) {
        if (staleSeconds(index) >= 0)
            return staleTextColor();
    } else if (role == Qt::FontRole) {
        // Only the italics are set: the view's font and any look above this one keep the rest.
        if (staleSeconds(index) >= 0) {
            QFont italic;
            italic.setItalic(true);
            return italic;
        }
    } else if (role == Qt::DisplayRole && index.column() == m_timeColumn) {
        const QVariant text = QIdentityProxyModel::data(index, role);
        if (const qint64 seconds = staleSeconds(index); seconds >= 0)
            return text.toString() + u' ' + AgoText(seconds);
        return text;
    }
    return QIdentityProxyModel::data(index, role);
}

void StaleLook::refresh() {
    // An empty list has no corner cells to name. Otherwise the whole list is announced, because
    // rows that stopped being stale must lose their look too.
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1),
                         {Qt::DisplayRole, Qt::ForegroundRole, Qt::FontRole});
}

} // namespace tarnwick
