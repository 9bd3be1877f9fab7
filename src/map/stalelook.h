#pragma once

#include <QIdentityProxyModel>

namespace tarnwick {

class StaleTracker;

// The rider list as the operator sees it: a rider whose position has gone old is shown in italics in
// a dark grey, and its time column tells how long ago it was heard of ("2026-12-15 14:03:05 7분 전").
// Only the view's texts change; the list's own cells and row colours stay as they are. refresh()
// repaints after a sweep.
class StaleLook : public QIdentityProxyModel {
public:
    StaleLook(const StaleTracker& tracker, int keyColumn, int timeColumn, QObject* parent = nullptr);

    // The text colour of an old row: the lightest grey that still reads on every row colour of the
    // list, the orange of state "2" being the darkest of them.
    static QColor staleTextColor();

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    void refresh();

private:
    qint64 staleSeconds(const QModelIndex& index) const;

    const StaleTracker& m_tracker;
    int m_keyColumn;
    int m_timeColumn;
};

} // namespace tarnwick
