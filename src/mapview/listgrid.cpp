/*
 * Prepares a caller's table view as a single-selection list without in-place editing; the model is
 * attached first, since the columns hidden and sized at the end exist only through it.
 */
#include "listgrid.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QPalette>
#include <QTableView>

namespace tarnwick {

void SetupListGrid(QTableView& view, QAbstractItemModel& model, const QList<int>& widths) {
    view.setModel(&model);
    view.verticalHeader()->hide();
    view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The height is taken from the font once, so a 16-pixel font gives 22-pixel rows; a font
    // changed afterwards does not alter it.
    view.verticalHeader()->setDefaultSectionSize(view.fontMetrics().height() + 6);
    view.horizontalHeader()->setFixedHeight(22);
    view.horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    view.horizontalHeader()->setSectionsClickable(false);
    view.setSortingEnabled(false);
    view.setWordWrap(false);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setSelectionMode(QAbstractItemView::SingleSelection);
    view.setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The selected row in white on a deep blue, focused or not: the style's lighter highlights leave
    // white text too faint to read.
    QPalette palette = view.palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Highlight, QColor(0x1D, 0x48, 0x98));
        palette.setColor(group, QPalette::HighlightedText, QColor(Qt::white));
    }
    view.setPalette(palette);
    for (int c = 0; c < widths.size(); ++c) {
        // Widths {0, 80, 120} hide column 0 and size the next two; columns past the end of the
        // list stay visible at Qt's default width.
        const bool hidden = widths[c] == 0;
        view.setColumnHidden(c, hidden);
        if (!hidden)
            view.setColumnWidth(c, widths[c]);
    }
}

} // namespace tarnwick
