#include "map/followlook.h"

#include "map/follow.h"

#include <QFont>

namespace tarnwick {

FollowLook::FollowLook(const FollowMode& follow, int keyColumn, int nameColumn, QObject* parent)
    : QIdentityProxyModel(parent), m_follow(follow), m_keyColumn(keyColumn), m_nameColumn(nameColumn) {}

// Reads the key through the base class: calling this class's data() would recurse without end if
// the key and name columns were the same.
bool FollowLook::followed(const QModelIndex& index) const {
    if (m_follow.followedKey().isEmpty())
        return false;
    return m_follow.follows(QIdentityProxyModel::data(index.siblingAtColumn(m_keyColumn), Qt::DisplayRole).toString());
}

QVariant FollowLook::data(const QModelIndex& index, int role) const {
    if (role == Qt::FontRole && followed(index)) {
        // Bold over whatever the looks below give (an old position's italics stay).
        const QVariant below = QIdentityProxyModel::data(index, role);
        QFont bold = below.isValid() ? below.value<QFont>() : QFont();
        bold.setBold(true);
        return bold;
    }
    if (role == Qt::DisplayRole && index.column() == m_nameColumn && followed(index))
        return mark() + QIdentityProxyModel::data(index, role).toString();
    return QIdentityProxyModel::data(index, role);
}

// Covers the whole table, as neither the row that lost the mark nor the one that gained it is
// known here.
void FollowLook::refresh() {
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1), {Qt::DisplayRole, Qt::FontRole});
}

} // namespace tarnwick
