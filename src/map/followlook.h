#pragma once

#include <QIdentityProxyModel>

namespace tarnwick {

class FollowMode;

// The rider list as the operator sees it: the followed rider's row is bold and its name carries a
// mark ("▶ 김민수"). Only the view's texts change. refresh() repaints when another rider is followed.
class FollowLook : public QIdentityProxyModel {
public:
    FollowLook(const FollowMode& follow, int keyColumn, int nameColumn, QObject* parent = nullptr);

    // What the followed rider's name starts with.
    static QString mark() { return QStringLiteral("▶ "); }

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    void refresh();

private:
    bool followed(const QModelIndex& index) const;

    const FollowMode& m_follow;
    int m_keyColumn;
    int m_nameColumn;
};

} // namespace tarnwick
