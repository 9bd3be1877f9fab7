#include "map/listfilter.h"

#include <algorithm>

namespace tarnwick {

ListFilter::ListFilter(int nameColumn, QList<int> phoneColumns, QObject* parent)
    : QAbstractProxyModel(parent), m_nameColumn(nameColumn), m_phoneColumns(std::move(phoneColumns)) {}

void ListFilter::setSourceModel(QAbstractItemModel* source) {
    // The empty reader makes matchesRow fetch its texts through the source's data().
    setSource(source, {});
}

// One reset encloses the whole exchange, so views do not read the new source through the old row
// list. The old source is disconnected first, otherwise its signals would go on changing m_rows.
void ListFilter::setSource(QAbstractItemModel* source, CellText cellText) {
    beginResetModel();
    m_cellText = std::move(cellText);
    if (QAbstractItemModel* old = sourceModel())
        disconnect(old, nullptr, this, nullptr);
    QAbstractProxyModel::setSourceModel(source);
    if (source) {
        connect(source, &QAbstractItemModel::dataChanged, this, &ListFilter::sourceDataChanged);
        connect(source, &QAbstractItemModel::rowsInserted, this, &ListFilter::sourceRowsInserted);
        connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this, &ListFilter::sourceRowsAboutToBeRemoved);
        connect(source, &QAbstractItemModel::rowsRemoved, this, &ListFilter::sourceRowsRemoved);
        connect(source, &QAbstractItemModel::rowsAboutToBeMoved, this, &ListFilter::sourceRowsAboutToBeMoved);
        connect(source, &QAbstractItemModel::rowsMoved, this, &ListFilter::sourceRowsMoved);
        connect(source, &QAbstractItemModel::layoutAboutToBeChanged, this, &ListFilter::sourceLayoutAboutToBeChanged);
        connect(source, &QAbstractItemModel::layoutChanged, this, &ListFilter::sourceLayoutChanged);
        connect(source, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
        connect(source, &QAbstractItemModel::modelReset, this, [this] {
            // Refilled before the reset ends, because views read the row count again as soon as it
            // does.
            refilterAll();
            endResetModel();
        });
        connect(source, &QAbstractItemModel::headerDataChanged, this,
                [this](Qt::Orientation orientation, int first, int last) {
                    if (orientation == Qt::Horizontal)
                        emit headerDataChanged(orientation, first, last);
                });
    }
    refilterAll();
    endResetModel();
}

void ListFilter::setQuery(const QString& query) {
    // Kept even when the parsed search is unchanged, so query() returns the text as last set.
    m_queryText = query;
    HangulSearch search(query);
    if (search == m_search)
        return;
    m_search = std::move(search);
    if (!sourceModel())
        return;
    // One layout change rather than a signal per appearing or leaving row: a short query can drop
    // thousands of scattered rows at once. Selected rows that stay shown stay selected.
    emit layoutAboutToBeChanged();
    // Read after the signal, on which selection models store their selection as persistent
    // indexes. Each one is remembered by source row, since proxy rows change with the filter. With
    // rows {2, 5, 9} shown, an index at proxy row 1 stands for source row 5; if the new query
    // leaves {5, 7}, it moves to proxy row 0. If it leaves only {7}, the position found holds 7
    // and not 5, so the index becomes invalid.
    const QModelIndexList from = persistentIndexList();
    std::vector<int> sourceRows;
    sourceRows.reserve(size_t(from.size()));
    for (const QModelIndex& i : from)
        sourceRows.push_back(m_rows[size_t(i.row())]);
    refilterAll();
    QModelIndexList to;
    to.reserve(from.size());
    for (qsizetype k = 0; k < from.size(); ++k) {
        const int pos = lowerBound(sourceRows[size_t(k)]);
        const bool shown = pos < int(m_rows.size()) && m_rows[size_t(pos)] == sourceRows[size_t(k)];
        to.append(shown ? createIndex(pos, from[k].column()) : QModelIndex());
    }
    changePersistentIndexList(from, to);
    emit layoutChanged();
}

int ListFilter::singleMatch() const {
    if (m_search.isEmpty() || m_rows.size() != 1)
        return -1;
    return m_rows.front();
}

bool ListFilter::acceptsRow(int sourceRow) const {
    if (m_search.isEmpty())
        return true;
    if (!sourceModel())
        return false;
    return matchesRow(sourceRow);
}

// Expects a source and a non-empty query, which the callers check. The name or any one phone
// column is enough. Both branches apply the same test and differ only in how they read the text,
// so a change to one belongs in the other.
bool ListFilter::matchesRow(int sourceRow) const {
    if (m_cellText) {
        if (m_search.matchesName(m_cellText(sourceRow, m_nameColumn)))
            return true;
        for (const int c : m_phoneColumns)
            if (m_search.matchesPhone(m_cellText(sourceRow, c)))
                return true;
        return false;
    }
    const auto text = [&](int column) { return sourceModel()->index(sourceRow, column).data().toString(); };
    if (m_search.matchesName(text(m_nameColumn)))
        return true;
    for (const int c : m_phoneColumns)
        if (m_search.matchesPhone(text(c)))
            return true;
    return false;
}

void ListFilter::refilterAll() {
    m_rows.clear();
    if (!sourceModel())
        return;
    const int n = sourceModel()->rowCount();
    // Without a query each proxy row equals its source row, and no cell has to be read.
    if (m_search.isEmpty()) {
        m_rows.resize(size_t(n));
        for (int r = 0; r < n; ++r)
            m_rows[size_t(r)] = r;
        return;
    }
    for (int r = 0; r < n; ++r)
        if (matchesRow(r))
            m_rows.push_back(r);
}

// With m_rows {2, 5, 9}, source row 5 gives 1, row 6 gives 2 and row 10 gives 3. The result can
// equal the size and can point at a different row, so a caller asking whether a row is shown must
// check both.
int ListFilter::lowerBound(int sourceRow) const {
    return int(std::lower_bound(m_rows.begin(), m_rows.end(), sourceRow) - m_rows.begin());
}

QModelIndex ListFilter::mapToSource(const QModelIndex& proxyIndex) const {
    if (!proxyIndex.isValid() || !sourceModel() || proxyIndex.row() >= int(m_rows.size()))
        return {};
    return sourceModel()->index(m_rows[size_t(proxyIndex.row())], proxyIndex.column());
}

QModelIndex ListFilter::mapFromSource(const QModelIndex& sourceIndex) const {
    if (!sourceIndex.isValid() || sourceIndex.model() != sourceModel())
        return {};
    const int pos = lowerBound(sourceIndex.row());
    // A source row hidden by the query has no proxy index.
    if (pos >= int(m_rows.size()) || m_rows[size_t(pos)] != sourceIndex.row())
        return {};
    return createIndex(pos, sourceIndex.column());
}

QModelIndex ListFilter::index(int row, int column, const QModelIndex& parent) const {
    if (parent.isValid() || row < 0 || column < 0 || row >= rowCount() || column >= columnCount())
        return {};
    return createIndex(row, column);
}

QModelIndex ListFilter::parent(const QModelIndex&) const {
    return {};
}

QModelIndex ListFilter::sibling(int row, int column, const QModelIndex&) const {
    return index(row, column);
}

int ListFilter::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ListFilter::columnCount(const QModelIndex& parent) const {
    return parent.isValid() || !sourceModel() ? 0 : sourceModel()->columnCount();
}

// Answered from the shown rows; the source would still report children when the query hides all of
// them.
bool ListFilter::hasChildren(const QModelIndex& parent) const {
    return !parent.isValid() && !m_rows.empty();
}

QVariant ListFilter::headerData(int section, Qt::Orientation orientation, int role) const {
    if (!sourceModel())
        return {};
    // Column headers stay when no row is shown.
    if (orientation == Qt::Horizontal)
        return sourceModel()->headerData(section, orientation, role);
    if (section < 0 || section >= int(m_rows.size()))
        return {};
    return sourceModel()->headerData(m_rows[size_t(section)], orientation, role);
}

void ListFilter::sourceDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                   const QList<int>& roles) {
    if (!topLeft.isValid() || topLeft.parent().isValid())
        return;
    // Each row is judged by what is shown now and what matches now, and its position is looked up
    // again because the previous row may have changed m_rows. With {2, 5} shown, source row 4
    // starting to match gets position 1 and gives {2, 4, 5}. A row that is neither shown nor
    // accepted needs no signal.
    for (int r = topLeft.row(); r <= bottomRight.row(); ++r) {
        const int pos = lowerBound(r);
        const bool shown = pos < int(m_rows.size()) && m_rows[size_t(pos)] == r;
        const bool accepted = acceptsRow(r);
        if (shown && accepted) {
            emit dataChanged(index(pos, topLeft.column()), index(pos, bottomRight.column()), roles);
        } else if (shown) {
            beginRemoveRows({}, pos, pos);
            m_rows.erase(m_rows.begin() + pos);
            endRemoveRows();
        } else if (accepted) {
            beginInsertRows({}, pos, pos);
            m_rows.insert(m_rows.begin() + pos, r);
            endInsertRows();
        }
    }
}

void ListFilter::sourceRowsInserted(const QModelIndex& parent, int first, int last) {
    if (parent.isValid())
        return;
    const int count = last - first + 1;
    // Shown rows at or after the insertion are renumbered first, even when no new row matches,
    // because their source rows have already shifted. With {2, 5, 9} and two rows inserted at 5,
    // the list becomes {2, 7, 11}; if both new rows match, they go in at position 1 and give {2,
    // 5, 6, 7, 11}.
    const int pos = lowerBound(first);
    for (size_t p = size_t(pos); p < m_rows.size(); ++p)
        m_rows[p] += count;
    std::vector<int> added;
    for (int r = first; r <= last; ++r)
        if (acceptsRow(r))
            added.push_back(r);
    if (added.empty())
        return;
    beginInsertRows({}, pos, pos + int(added.size()) - 1);
    m_rows.insert(m_rows.begin() + pos, added.begin(), added.end());
    endInsertRows();
}

void ListFilter::sourceRowsAboutToBeRemoved(const QModelIndex& parent, int first, int last) {
    if (parent.isValid())
        return;
    // The shown rows among those leaving are the positions from p0 up to, but not including, p1.
    // If there are none, the view is told nothing and m_removing keeps the second half from ending
    // a removal that was never begun.
    const int p0 = lowerBound(first);
    const int p1 = lowerBound(last + 1);
    m_removing = p0 < p1;
    if (m_removing)
        beginRemoveRows({}, p0, p1 - 1);
}

void ListFilter::sourceRowsRemoved(const QModelIndex& parent, int first, int last) {
    if (parent.isValid())
        return;
    // Runs even when no shown row left, because later rows still need new numbers. Removing source
    // rows 4 to 6 from {2, 5, 9} drops 5 and lowers 9 by 3, giving {2, 6}.
    const int count = last - first + 1;
    const auto p0 = m_rows.begin() + lowerBound(first);
    const auto tail = m_rows.erase(p0, m_rows.begin() + lowerBound(last + 1));
    for (auto it = tail; it != m_rows.end(); ++it)
        *it -= count;
    if (m_removing) {
        m_removing = false;
        endRemoveRows();
    }
}

void ListFilter::sourceRowsAboutToBeMoved(const QModelIndex& parent, int first, int last, const QModelIndex& destParent,
                                          int dest) {
    m_moving = false;
    if (parent.isValid() || destParent.isValid())
        return;
    const int p0 = lowerBound(first);
    const int p1 = lowerBound(last + 1);
    // A shown row that keeps its place among the shown rows is no move for the view.
    if (p0 < p1)
        m_moving = beginMoveRows({}, p0, p1 - 1, {}, lowerBound(dest));
}

void ListFilter::sourceRowsMoved(const QModelIndex& parent, int first, int last, const QModelIndex& destParent,
                                 int dest) {
    // A target from first to last + 1 leaves the source order as it was.
    if (parent.isValid() || destParent.isValid() || (dest >= first && dest <= last + 1))
        return;
    const int count = last - first + 1;
    // All three positions are found before any number changes, since lowerBound needs the list in
    // order.
    const auto p0 = m_rows.begin() + lowerBound(first);
    const auto p1 = m_rows.begin() + lowerBound(last + 1);
    const auto pd = m_rows.begin() + lowerBound(dest);
    // The moved rows and the rows they pass swap places; both keep their own order.
    if (dest > last) {
        // Moving source row 2 to before row 7 in {2, 5, 9} turns 2 into 6 and 5 into 4; the
        // rotation then restores the order as {4, 6, 9}.
        std::for_each(p0, p1, [&](int& r) { r += dest - last - 1; });
        std::for_each(p1, pd, [&](int& r) { r -= count; });
        std::rotate(p0, p1, pd);
    } else {
        // Moving source row 9 to before row 3 in {2, 5, 9} turns 9 into 3 and 5 into 6, and the
        // rotation gives {2, 3, 6}.
        std::for_each(p0, p1, [&](int& r) { r -= first - dest; });
        std::for_each(pd, p0, [&](int& r) { r += count; });
        std::rotate(pd, p0, p1);
    }
    if (m_moving) {
        m_moving = false;
        endMoveRows();
    }
}

void ListFilter::sourceLayoutAboutToBeChanged() {
    emit layoutAboutToBeChanged();
    // Translated to source indexes while m_rows still matches the old order. Being persistent,
    // they are carried along by the source as it rearranges its rows.
    m_layoutProxy = persistentIndexList();
    m_layoutSource.clear();
    for (const QModelIndex& i : m_layoutProxy)
        m_layoutSource.append(QPersistentModelIndex(mapToSource(i)));
}

void ListFilter::sourceLayoutChanged() {
    // Has to come before the mapping below, which searches m_rows. The new indexes keep the order
    // of m_layoutProxy, as the two lists are paired entry by entry; a row no longer shown yields
    // an invalid index.
    refilterAll();
    QModelIndexList to;
    to.reserve(m_layoutSource.size());
    for (const QPersistentModelIndex& s : m_layoutSource)
        to.append(mapFromSource(s));
    changePersistentIndexList(m_layoutProxy, to);
    m_layoutProxy.clear();
    m_layoutSource.clear();
    emit layoutChanged();
}

QString SearchCountText(const ListFilter& filter, int listed) {
    if (!filter.filtering())
        return QString();
    return QStringLiteral("%1 / %2").arg(filter.rowCount()).arg(listed);
}

} // namespace tarnwick
