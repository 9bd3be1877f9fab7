#include "listgrid.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QTableView>

namespace tarnwick {

void SetupListGrid(QTableView& view, QAbstractItemModel& model, const QList<int>& widths) {
    view.setModel(&model);
    view.verticalHeader()->hide();
    view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view.verticalHeader()->setDefaultSectionSize(view.fontMetrics().height() + 6);
    view.horizontalHeader()->setFixedHeight(22);
    view.horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    view.horizontalHeader()->setSectionsClickable(false);
    view.setSortingEnabled(false);
    view.setWordWrap(false);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setSelectionMode(QAbstractItemView::SingleSelection);
    view.setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (int c = 0; c < widths.size(); ++c) {
        const bool hidden = widths[c] == 0;
        view.setColumnHidden(c, hidden);
        if (!hidden)
            view.setColumnWidth(c, widths[c]);
    }
}

} // namespace tarnwick
