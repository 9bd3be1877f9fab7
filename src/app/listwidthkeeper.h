#pragma once

#include "settings/listwidths.h"

#include <QList>
#include <QObject>
#include <QTimer>

class QSplitter;
class QTableView;
class QWidget;

namespace tarnwick {

class Tdmf;

// Keeps the widths the operator gives the lists beside the map: a panel widened at the splitter
// between it and the map, a column at its header's edge. The stored widths are shown once the data
// module is there; a change is stored a moment after the last drag (a drag moves by the pixel),
// and one still waiting when the data module goes is stored then.
class ListWidthKeeper : public QObject {
    Q_OBJECT
public:
    struct Panel {
        QWidget* widget;
        int defaultWidth;
    };
    struct Grid {
        QTableView* view;
        QList<int> defaultWidths;
    };

    // The panels and the map are the splitter's widgets; a panel starts at its default width.
    ListWidthKeeper(QSplitter& splitter, Panel sawonPanel, Panel companyPanel, Panel nearPanel, Grid sawonGrid,
                    Grid companyGrid, QObject* parent = nullptr);

    // Shows the widths the module stores; null stores a change still waiting, and nothing more.
    void setDataModule(Tdmf* dmf);

    // The widths the operator has given so far (0 or empty: not changed from the default).
    const ListWidths& widths() const { return m_widths; }

    // How long after the last drag a change is stored.
    static constexpr int kStoreDelayMs = 1000;

private:
    void showStored(const ListWidths& stored);
    void applyPanelWidths();
    void panelsMoved();
    void columnResized(QTableView* view, int logicalIndex, int newSize);
    void store();

    QSplitter& m_splitter;
    Panel m_panels[3];
    Grid m_grids[2];
    int m_shownPanel[3] = {};
    Tdmf* m_dmf = nullptr;
    ListWidths m_widths;
    bool m_showing = false; // widths being put in place, not dragged
    QTimer m_storeTimer;
};

} // namespace tarnwick
