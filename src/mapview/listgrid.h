#pragma once

#include <QList>
#include <QStyledItemDelegate>

class QAbstractItemModel;
class QTableView;

namespace tarnwick {

// Sets up a list beside the map over one of the list models: a 22-pixel header, the given column
// widths with the zero-width columns hidden (their data stays in the model), columns the operator
// may widen or narrow by dragging a header edge, whole-row single selection in colours that keep
// its text legible, no editing, no sorting by the view (the lists keep their own order), fixed row
// heights so that tens of thousands of rows lay out at once, and a cell whose text is cut showing
// it whole in its tooltip (CutTextTipDelegate).
void SetupListGrid(QTableView& view, QAbstractItemModel& model, const QList<int>& widths);

// Draws cells as the styled delegate does; a cell whose text does not fit, and is shown cut with
// "…", shows it whole, as plain text, in its tooltip. A cell that fits shows none (or the model's
// own tooltip).
class CutTextTipDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Whether the cell's text, as the style draws it in option's rectangle, is cut.
    bool isCut(const QStyleOptionViewItem& option, const QModelIndex& index) const;

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
};

} // namespace tarnwick
