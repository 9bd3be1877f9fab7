#pragma once

#include <QList>

class QAbstractItemModel;
class QTableView;

namespace tarnwick {

// Sets up a list beside the map over one of the list models: a 22-pixel header, the given column
// widths with the zero-width columns hidden (their data stays in the model), whole-row single
// selection in colours that keep its text legible, no editing, no sorting by the view (the lists keep their own order)
// and fixed row heights so that tens of thousands of rows lay out at once.
void SetupListGrid(QTableView& view, QAbstractItemModel& model, const QList<int>& widths);

} // namespace tarnwick
