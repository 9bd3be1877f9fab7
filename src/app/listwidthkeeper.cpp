#include "app/listwidthkeeper.h"

#include "common/guard.h"

#include <QHeaderView>
#include <QScopedValueRollback>
#include <QSplitter>
#include <QTableView>

namespace tarnwick {

namespace {

// More than any screen is wide: the splitter gives the map what the panels leave.
constexpr int kMapShare = 100000;

} // namespace

ListWidthKeeper::ListWidthKeeper(QSplitter& splitter, Panel sawonPanel, Panel companyPanel, Panel nearPanel,
                                 Grid sawonGrid, Grid companyGrid, QObject* parent)
    : QObject(parent),
      m_splitter(splitter), m_panels{sawonPanel, companyPanel, nearPanel}, m_grids{std::move(sawonGrid),
                                                                                   std::move(companyGrid)} {
    for (int i = 0; i < 3; ++i)
        m_shownPanel[i] = m_panels[i].defaultWidth;
    applyPanelWidths();
    m_storeTimer.setSingleShot(true);
    m_storeTimer.setInterval(kStoreDelayMs);
    connect(&m_storeTimer, &QTimer::timeout, this, [this] { Guarded("ListWidthKeeper: store", [this] { store(); }); });
    connect(&m_splitter, &QSplitter::splitterMoved, this,
            [this] { Guarded("splitter_listsMoved", [this] { panelsMoved(); }); });
    for (Grid& grid : m_grids) {
        QTableView* view = grid.view;
        connect(view->horizontalHeader(), &QHeaderView::sectionResized, this,
                [this, view](int logicalIndex, int, int newSize) {
                    Guarded("sectionResized", [&] { columnResized(view, logicalIndex, newSize); });
                });
    }
}

void ListWidthKeeper::setDataModule(Tdmf* dmf) {
    if (!dmf) {
        if (m_storeTimer.isActive()) {
            m_storeTimer.stop();
            store();
        }
        m_dmf = nullptr;
        return;
    }
    m_dmf = dmf;
    if (const std::optional<ListWidths> stored = ReadListWidths(*dmf))
        showStored(*stored);
}

void ListWidthKeeper::showStored(const ListWidths& stored) {
    const QScopedValueRollback<bool> showing(m_showing, true);
    m_widths = stored;
    const int panels[3] = {stored.sawonPanel, stored.companyPanel, stored.nearPanel};
    for (int i = 0; i < 3; ++i)
        m_shownPanel[i] = ShownPanelWidth(panels[i], m_panels[i].defaultWidth);
    applyPanelWidths();
    const QList<int>* columns[2] = {&stored.sawonColumns, &stored.companyColumns};
    for (int g = 0; g < 2; ++g) {
        const QList<int> shown = ShownColumnWidths(*columns[g], m_grids[g].defaultWidths);
        for (int c = 0; c < shown.size(); ++c) {
            if (shown[c] > 0)
                m_grids[g].view->setColumnWidth(c, shown[c]);
        }
    }
}

void ListWidthKeeper::applyPanelWidths() {
    // A hidden panel keeps the size given here and comes back with it.
    QList<int> sizes;
    for (int i = 0; i < m_splitter.count(); ++i) {
        int size = kMapShare;
        for (int p = 0; p < 3; ++p) {
            if (m_splitter.widget(i) == m_panels[p].widget)
                size = m_shownPanel[p];
        }
        sizes << size;
    }
    m_splitter.setSizes(sizes);
}

void ListWidthKeeper::panelsMoved() {
    const QList<int> sizes = m_splitter.sizes();
    int* stored[3] = {&m_widths.sawonPanel, &m_widths.companyPanel, &m_widths.nearPanel};
    for (int p = 0; p < 3; ++p) {
        const int i = m_splitter.indexOf(m_panels[p].widget);
        // A hidden panel's size reads 0; it keeps the width it comes back with.
        if (i < 0 || m_panels[p].widget->isHidden() || sizes.value(i) <= 0 || sizes.value(i) == m_shownPanel[p])
            continue;
        m_shownPanel[p] = sizes.value(i);
        *stored[p] = m_shownPanel[p];
        m_storeTimer.start();
    }
}

void ListWidthKeeper::columnResized(QTableView* view, int logicalIndex, int newSize) {
    // Hiding a column resizes it to nothing; that is no width of the operator's.
    if (m_showing || newSize <= 0)
        return;
    for (int g = 0; g < 2; ++g) {
        if (m_grids[g].view != view)
            continue;
        QList<int>& stored = g == 0 ? m_widths.sawonColumns : m_widths.companyColumns;
        const QList<int>& defaults = m_grids[g].defaultWidths;
        if (logicalIndex >= defaults.size() || defaults[logicalIndex] == 0)
            return;
        stored = QList<int>();
        for (int c = 0; c < defaults.size(); ++c)
            stored << (defaults[c] == 0 ? 0 : view->columnWidth(c));
        m_storeTimer.start();
    }
}

void ListWidthKeeper::store() {
    if (m_dmf)
        StoreListWidths(*m_dmf, m_widths);
}

} // namespace tarnwick
