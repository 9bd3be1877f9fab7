#pragma once

#include "common/hangulsearch.h"

#include <QAbstractProxyModel>
#include <QList>
#include <QPersistentModelIndex>
#include <QStringView>

#include <functional>
#include <vector>

namespace tarnwick {

// The rows of a list that match the operator's search, in the list's own order: a filter over the
// model, never a sort. Rows the source adds, removes, moves or rewrites (a link message moving a
// rider) are followed one by one, so a rider who starts or stops matching appears or leaves at
// once and the view keeps its selection. A new query refilters every row in one layout change.
// A view shows the filter; mapToSource gives the list's row for a clicked view row, and
// singleMatch the one row that Enter in the search field picks.
class ListFilter : public QAbstractProxyModel {
public:
    // The query is looked for in the text of nameColumn and of each phone column.
    ListFilter(int nameColumn, QList<int> phoneColumns, QObject* parent = nullptr);

    // Reads the texts through data(), as for any model.
    void setSourceModel(QAbstractItemModel* source) override;
    // One of the station's lists: its cells are read in place, which makes a refilter several times
    // faster than going through QVariant.
    template <class Model> void setListModel(Model& model) {
        setSource(&model, [&model](int row, int column) -> QStringView { return model.cell(row, column); });
    }

    void setQuery(const QString& query);
    const QString& query() const { return m_queryText; }

    // Whether the query leaves out any row at all: an empty or blank one shows them all.
    bool filtering() const { return !m_search.isEmpty(); }
    // The source row of the one row the query leaves, or -1 when there is no query or not
    // exactly one row matches.
    int singleMatch() const;
    // Whether a source row matches the query (whether it is shown).
    bool acceptsRow(int sourceRow) const;

    QModelIndex mapToSource(const QModelIndex& proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex& sourceIndex) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    QModelIndex sibling(int row, int column, const QModelIndex& idx) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    using CellText = std::function<QStringView(int row, int column)>;

    void setSource(QAbstractItemModel* source, CellText cellText);
    // Position in m_rows of the first shown row at or after the source row.
    int lowerBound(int sourceRow) const;
    bool matchesRow(int sourceRow) const;
    void refilterAll();

    void sourceDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles);
    void sourceRowsInserted(const QModelIndex& parent, int first, int last);
    void sourceRowsAboutToBeRemoved(const QModelIndex& parent, int first, int last);
    void sourceRowsRemoved(const QModelIndex& parent, int first, int last);
    void sourceRowsAboutToBeMoved(const QModelIndex& parent, int first, int last, const QModelIndex& destParent,
                                  int dest);
    void sourceRowsMoved(const QModelIndex& parent, int first, int last, const QModelIndex& destParent, int dest);
    void sourceLayoutAboutToBeChanged();
    void sourceLayoutChanged();

    int m_nameColumn;
    QList<int> m_phoneColumns;
    CellText m_cellText; // empty: data() of the source
    QString m_queryText;
    HangulSearch m_search;
    std::vector<int> m_rows; // shown source rows, ascending; a proxy row is its position here
    bool m_removing = false; // between the two halves of a source removal
    bool m_moving = false;   // between the two halves of a source move that the view sees
    // Proxy indexes held by views across a source layout change, with where they pointed.
    QModelIndexList m_layoutProxy;
    QList<QPersistentModelIndex> m_layoutSource;
};

// What a search field tells of its list: "3 / 297", the rows that match and the list's rows (listed,
// without an empty list's blank row); empty while the query filters nothing.
QString SearchCountText(const ListFilter& filter, int listed);

} // namespace tarnwick
