/*
 * Holds the rider rows behind a Qt table view, sorted, with look-up by code and by phone. A row's
 * cells sit in m_store under an id that stays the same while the row is listed; m_order gives the
 * id at each position and m_pos the way back. Moving a row only logs a shift, which positionOf
 * replays on demand and settlePositions clears, so a move need not renumber the list at once.
 * After a change to a row's cells, placeRow sorts that one row back in and expects the others to
 * be in order.
 */
#include "map/sawonlistmodel.h"

#include "map/markerlist.h"

#include <QColor>

#include <algorithm>
#include <stdexcept>

namespace tarnwick {

namespace {

const SawonCells kBlank{};

// The order of QString::compare (UTF-16 code units, case-sensitive), inline for the short texts of
// a row's sort key.
int compareText(const QString& a, const QString& b) {
    // Digits compare as text, not as numbers: "10" comes before "9". When one text begins the
    // other the shorter is first, so "01" precedes "010".
    const qsizetype n = std::min(a.size(), b.size());
    const QChar* pa = a.constData();
    const QChar* pb = b.constData();
    for (qsizetype i = 0; i < n; ++i) {
        if (pa[i] != pb[i])
            return pa[i].unicode() < pb[i].unicode() ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

} // namespace

SawonListModel::SawonListModel(QObject* parent) : QAbstractTableModel(parent) {
    // An empty replace puts in one blank row, so the model holds at least one row from the start;
    // deleteRow keeps it that way.
    replaceAll({});
}

const QStringList& SawonListModel::headers() {
    static const QStringList h{QStringLiteral("등록코드"), QStringLiteral("이름"),      QStringLiteral("전화번호"),
                               QStringLiteral("상태"),     QStringLiteral("좌표X"),     QStringLiteral("좌표Y"),
                               QStringLiteral("접속일시"), QStringLiteral("대리점코드")};
    return h;
}

const QList<int>& SawonListModel::columnWidths() {
    static const QList<int> w{0, 80, 110, 0, 0, 0, 130, 0};
    return w;
}

int SawonListModel::compareRows(const SawonCells& a, const SawonCells& b) {
    // Agency rises, state falls (a and b are swapped), name rises: within an agency "2" comes
    // before "1" and "1" before "0". Phone, position and time play no part, so changing them
    // cannot move a row.
    if (const int c = compareText(a[SawonAgent], b[SawonAgent]))
        return c;
    if (const int c = compareText(b[SawonState], a[SawonState]))
        return c;
    return compareText(a[SawonName], b[SawonName]);
}

int SawonListModel::rowCount(const QModelIndex& parent) const {
    // Counted from m_order, because m_store also holds the emptied slots of deleted rows.
    return parent.isValid() ? 0 : int(m_order.size());
}

int SawonListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(std::tuple_size_v<SawonCells>);
}

QVariant SawonListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return {};
    if (role == Qt::DisplayRole)
        return cell(index.row(), index.column());
    if (role == Qt::BackgroundRole)
        return stateColour(cell(index.row(), SawonState));
    return {};
}

QVariant SawonListModel::stateColour(const QString& state) {
    if (state == QLatin1String("0"))
        return QColor(192, 192, 192);
    if (state == QLatin1String("1"))
        return QColor(Qt::white);
    if (state == QLatin1String("2"))
        return QColor(255, 128, 64);
    return {};
}

QVariant SawonListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < headers().size())
        return headers().at(section);
    return {};
}

Qt::ItemFlags SawonListModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

int SawonListModel::firstRowWithPhone(const QString& key) const {
    // Mostly the very text asked for before, passed along: told without a compare.
    if (!m_lastPhone.isEmpty() && SamePhone(key, m_lastPhone))
        return m_lastPhoneRow;
    // A miss is kept too, as -1, so repeated messages for an unlisted phone cost no search.
    // Whatever gives a row a new phone or takes one away must therefore clear m_lastPhone.
    m_lastPhoneRow = firstRow(m_byPhone, key);
    m_lastPhone = key;
    return m_lastPhoneRow;
}

void SawonListModel::addRowWatcher(RowWatcher* watcher) const {
    // The model does not own its watchers: it holds bare pointers and calls them until
    // removeRowWatcher, which has to come before the watcher is destroyed. Adding one twice has no
    // effect.
    if (std::find(m_watchers.begin(), m_watchers.end(), watcher) == m_watchers.end())
        m_watchers.push_back(watcher);
}

void SawonListModel::removeRowWatcher(RowWatcher* watcher) const {
    m_watchers.erase(std::remove(m_watchers.begin(), m_watchers.end(), watcher), m_watchers.end());
}

int SawonListModel::firstRow(const KeyIndex& index, const QString& key) const {
    if (key.isEmpty())
        return -1;
    int best = -1;
    // Rows may share a key and the hash gives them in no list order, so their positions are
    // compared and the lowest wins: positions 7 and 3 give 3.
    const auto [begin, end] = index.equal_range(key);
    for (auto it = begin; it != end; ++it) {
        const int pos = positionOf(*it);
        if (best < 0 || pos < best)
            best = pos;
    }
    return best;
}

void SawonListModel::indexRow(int id) {
    const SawonCells& c = m_store[id];
    if (!c[SawonCode].isEmpty())
        m_byCode.insert(c[SawonCode], id);
    m_phoneShared[size_t(id)] = 0;
    if (c[SawonPhone].isEmpty())
        return;
    m_byPhone.insert(c[SawonPhone], id);
    const auto [begin, end] = m_byPhone.equal_range(c[SawonPhone]);
    if (std::next(begin) == end)
        return;
    for (auto it = begin; it != end; ++it)
        m_phoneShared[size_t(*it)] = 1;
}

void SawonListModel::unindexRow(int id) {
    // Reads the keys from the store, so it has to run before the cells are overwritten; otherwise
    // the old entries would stay in the indexes.
    const SawonCells& c = m_store[id];
    if (!c[SawonCode].isEmpty())
        m_byCode.remove(c[SawonCode], id);
    m_phoneShared[size_t(id)] = 0;
    if (c[SawonPhone].isEmpty())
        return;
    m_byPhone.remove(c[SawonPhone], id);
    // The one row left with the phone has it to itself.
    if (const auto [begin, end] = m_byPhone.equal_range(c[SawonPhone]); begin != end && std::next(begin) == end)
        m_phoneShared[size_t(*begin)] = 0;
}

int SawonListModel::newId(const SawonCells& cells) {
    if (!m_free.empty()) {
        const int id = m_free.back();
        m_free.pop_back();
        m_store[id] = cells;
        readCoordinates(id);
        return id;
    }
    m_store.push_back(cells);
    m_xy.emplace_back();
    m_phoneShared.push_back(0);
    m_pos.push_back(-1);
    m_posAt.push_back(m_moves);
    readCoordinates(int(m_store.size()) - 1);
    return int(m_store.size()) - 1;
}

void SawonListModel::readCoordinates(int id) {
    const SawonCells& c = m_store[size_t(id)];
    m_xy[size_t(id)] = {NumberOrZero(c[SawonX]), NumberOrZero(c[SawonY])};
}

void SawonListModel::renumber(int from, int to) {
    for (int p = from; p <= to; ++p) {
        m_pos[m_order[p]] = p;
        m_posAt[m_order[p]] = m_moves;
    }
}

int SawonListModel::positionOf(int id) const {
    int p = m_pos[id];
    if (p < 0)
        return p;
    // Replays the moves made since this position was stored: with 4 stored, a shift of rows 3 to 5
    // by -1 gives 3. A row outside the range last renumbered keeps an older stamp, so the start is
    // raised to m_shiftBase; without that, k - m_shiftBase would wrap below zero.
    for (quint64 k = std::max(m_posAt[id], m_shiftBase); k < m_moves; ++k) {
        const Shift& s = m_shifts[size_t(k - m_shiftBase)];
        if (p >= s.from && p <= s.to)
            p += s.by;
    }
    m_pos[id] = p;
    m_posAt[id] = m_moves;
    return p;
}

void SawonListModel::settlePositions() {
    if (m_shifts.empty())
        return;
    int first = m_shifts.front().first;
    int last = m_shifts.front().last;
    for (const Shift& s : m_shifts) {
        first = std::min(first, s.first);
        last = std::max(last, s.last);
    }
    m_shifts.clear();
    m_shiftBase = m_moves;
    renumber(first, last);
}

void SawonListModel::noteMove(int id, int target, const Shift& shift) {
    // The list has moved already: the move is noted before any renumbering reads the list.
    m_shifts.push_back(shift);
    ++m_moves;
    // Stamped after m_moves has risen, so the row's own shift is not replayed on it; target is
    // already its final position.
    m_pos[id] = target;
    m_posAt[id] = m_moves;
    if (m_shifts.size() >= size_t(kPendingMoves))
        settlePositions();
}

std::vector<int> SawonListModel::listOrder(const std::vector<SawonCells>& rows) {
    std::vector<int> order(rows.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    std::stable_sort(order.begin(), order.end(),
                     [&rows](int a, int b) { return compareRows(rows[size_t(a)], rows[size_t(b)]) < 0; });
    return order;
}

void SawonListModel::replaceAll(std::vector<SawonCells> rows) {
    std::vector<int> order = listOrder(rows);
    replaceAll(std::move(rows), std::move(order));
}

void SawonListModel::replaceAll(std::vector<SawonCells> rows, std::vector<int> order) {
    // Checked before the reset begins, so a wrong size leaves the model untouched. Only the size
    // is tested: the caller has to give each row index once.
    if (order.size() != rows.size())
        throw std::invalid_argument("rider list: an order that is not of these rows");
    beginResetModel();
    if (rows.empty()) {
        rows.push_back(kBlank);
        order.push_back(0);
    }
    m_store = std::move(rows);
    m_xy.assign(m_store.size(), SawonCoordinates{});
    for (int id = 0; id < int(m_store.size()); ++id)
        readCoordinates(id);
    m_free.clear();
    m_order = std::move(order);
    m_shifts.clear();
    m_shiftBase = m_moves;
    m_pos.assign(m_store.size(), -1);
    m_posAt.assign(m_store.size(), m_moves);
    renumber(0, int(m_order.size()) - 1);
    m_byCode.clear();
    m_byPhone.clear();
    m_byCode.reserve(qsizetype(m_store.size()));
    m_byPhone.reserve(qsizetype(m_store.size()));
    m_phoneShared.assign(m_store.size(), 0);
    for (int id = 0; id < int(m_store.size()); ++id)
        indexRow(id);
    // Cleared once the rows have changed: a look-up from a slot of the begin signal saw the old ones.
    m_lastPhone.clear();
    endResetModel();
}

int SawonListModel::appendBlankRow() {
    const int row = rowCount();
    beginInsertRows({}, row, row);
    const int id = newId(kBlank);
    // An append shifts no other row, so pending shifts stay valid, and the stamp of m_moves keeps
    // them off the new one. The row is not indexed, having neither code nor phone yet; setRow does
    // that.
    m_order.push_back(id);
    m_pos[id] = row;
    m_posAt[id] = m_moves;
    m_lastPhone.clear();
    endInsertRows();
    return row;
}

void SawonListModel::setRow(int row, const SawonCells& cells) {
    const int id = m_order[row];
    SawonCells& old = m_store[id];
    const bool rekey = old[SawonCode] != cells[SawonCode] || old[SawonPhone] != cells[SawonPhone];
    const QString leaving = old[SawonPhone] != cells[SawonPhone] ? old[SawonPhone] : QString();
    if (rekey)
        unindexRow(id);
    old = cells;
    readCoordinates(id);
    if (rekey) {
        indexRow(id);
        m_lastPhone.clear();
    }
    rowChanged(row);
    if (!leaving.isEmpty())
        emit phoneLeft(leaving);
}

void SawonListModel::setCell(int row, SawonColumn column, const QString& text) {
    // Both are hash keys: a change here would leave the indexes holding the old text. setRow takes
    // the row out of them and puts it back.
    if (column == SawonCode || column == SawonPhone)
        throw std::invalid_argument("a rider's code and phone change only with the whole row");
    const int id = m_order[row];
    m_store[id][column] = text;
    if (column == SawonX)
        m_xy[size_t(id)].x = NumberOrZero(text);
    else if (column == SawonY)
        m_xy[size_t(id)].y = NumberOrZero(text);
}

bool SawonListModel::setPosition(int row, const QString& x, const QString& y) {
    const qint64 vx = NumberOrZero(x);
    const qint64 vy = NumberOrZero(y);
    // Both or neither: an X of 500 with a Y of 0 leaves the old pair in place, so the row does not
    // mix two positions.
    if (vx <= 0 || vy <= 0)
        return false;
    const int id = m_order[row];
    m_store[id][SawonX] = x;
    m_store[id][SawonY] = y;
    m_xy[size_t(id)] = {vx, vy};
    return true;
}

void SawonListModel::rowChanged(int row) {
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    for (size_t i = 0; i < m_watchers.size(); ++i)
        m_watchers[i]->rowChanged(row);
}

void SawonListModel::deleteRow(int row) {
    // The last row is blanked instead of removed, which keeps the minimum of one row.
    if (rowCount() <= 1) {
        setRow(row, kBlank);
        return;
    }
    const int id = m_order[row];
    const QString leaving = m_store[id][SawonPhone];
    beginRemoveRows({}, row, row);
    // Pending shifts speak of positions that still count this row, so they are settled before it
    // leaves m_order. Settling after m_pos is set to -1 would also write a position back over it.
    settlePositions();
    unindexRow(id);
    m_store[id] = kBlank;
    m_xy[size_t(id)] = {};
    m_pos[id] = -1;
    m_free.push_back(id);
    m_order.erase(m_order.begin() + row);
    renumber(row, int(m_order.size()) - 1);
    m_lastPhone.clear();
    endRemoveRows();
    if (!leaving.isEmpty())
        emit phoneLeft(leaving);
}

int SawonListModel::placeRow(int row) {
    const int n = rowCount();
    const SawonCells& moving = this->row(row);
    // Positions in the list without the moving row, which is in order.
    const auto at = [&](int p) -> const SawonCells& { return m_store[m_order[p < row ? p : p + 1]]; };
    // Most updates leave the row between its neighbours: no search, no move.
    const bool afterPrevious = row == 0 || compareRows(at(row - 1), moving) <= 0;
    const bool beforeNext = row == n - 1 || compareRows(at(row), moving) >= 0;
    if (afterPrevious && beforeNext)
        return row;
    // Among equal rows a stable sort keeps the earlier list position first. Moving down, the row goes
    // before the first row not below it; moving up, after the last row not above it.
    int lo = afterPrevious ? row + 1 : 0;
    int hi = afterPrevious ? n - 1 : row - 1;
    // Take the keys A F C E G with F at row 1. C is below F, so lo starts at 2 and hi at 4; G at 3
    // sets hi to 3, E at 2 sets lo to 3, and F goes to 3: A C E F G.
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        const int c = compareRows(at(mid), moving);
        if (afterPrevious ? c < 0 : c <= 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    const int target = lo;
    if (target == row)
        return row;
    // Qt wants the row to insert before, counted while the moving row is still in place, so a move
    // down passes target + 1: from 1 to 3 it passes 4.
    beginMoveRows({}, row, row, {}, target > row ? target + 1 : target);
    const int id = m_order[row];
    // The phone last looked up stays found: on the moving row, or on one the move shifts by one.
    if (!m_lastPhone.isEmpty()) {
        if (m_store[id][SawonPhone] == m_lastPhone) {
            // Another row with this phone may now come first, so the answer is dropped; a sole
            // holder just takes its new position.
            if (m_phoneShared[size_t(id)])
                m_lastPhone.clear();
            else
                m_lastPhoneRow = target;
        } else if (m_lastPhoneRow > row && m_lastPhoneRow <= target) {
            --m_lastPhoneRow;
        } else if (m_lastPhoneRow >= target && m_lastPhoneRow < row) {
            ++m_lastPhoneRow;
        }
    }
    if (target > row) {
        std::rotate(m_order.begin() + row, m_order.begin() + row + 1, m_order.begin() + target + 1);
        // A row going from 1 to 3 sends rows 2 and 3 back by one. The last two numbers take in row
        // 1 as well: they are the range settlePositions has to renumber.
        noteMove(id, target, Shift{row + 1, target, -1, row, target});
    } else {
        std::rotate(m_order.begin() + target, m_order.begin() + row, m_order.begin() + row + 1);
        noteMove(id, target, Shift{target, row - 1, +1, target, row});
    }
    endMoveRows();
    for (size_t i = 0; i < m_watchers.size(); ++i)
        m_watchers[i]->rowMoved(row, target);
    return target;
}

} // namespace tarnwick
