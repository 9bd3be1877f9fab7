#pragma once

#include <QList>

#include <optional>

namespace tarnwick {

class Tdmf;

// The widths the operator gave the lists beside the map: their panels and their columns. They live
// in the settings table's row KEY1 "listwidths", KEY2 "1": VAL1 the rider list's column widths and
// VAL2 the shop list's (every column in order, written "0,80,110,..."), INT1 the rider panel's
// width, INT2 the shop panel's, INT3 the nearest riders' panel's.
struct ListWidths {
    int sawonPanel = 0; // 0: not stored, the default is shown
    int companyPanel = 0;
    int nearPanel = 0;
    QList<int> sawonColumns; // empty: not stored
    QList<int> companyColumns;

    bool operator==(const ListWidths&) const = default;
};

// A panel never gets narrower than its default, nor wider than this.
inline constexpr int kMaxListPanelWidth = 1600;
// A column between these; one dragged to nothing would be lost to the operator.
inline constexpr int kMinListColumnWidth = 16;
inline constexpr int kMaxListColumnWidth = 1000;

// The width to show for a panel: the stored one within [defaultWidth, kMaxListPanelWidth], the
// default when none is stored.
int ShownPanelWidth(int stored, int defaultWidth);
// The widths to show for a list's columns: the stored ones when there is one for every column,
// each within [kMinListColumnWidth, kMaxListColumnWidth]; a column hidden by default (width 0)
// stays hidden, whatever is stored. Otherwise the defaults.
QList<int> ShownColumnWidths(const QList<int>& stored, const QList<int>& defaults);

// The stored row; nullopt when there is none or it cannot be read (a failed statement is logged).
// A column list that is not a list of whole numbers reads as empty.
std::optional<ListWidths> ReadListWidths(Tdmf& dmf);
// Stores the row in place of the one there (delete and insert in one execution); the settings file
// is saved at once. False when the statement failed (it is logged).
bool StoreListWidths(Tdmf& dmf, const ListWidths& widths);

} // namespace tarnwick
