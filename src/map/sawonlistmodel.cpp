#include "sawonlistmodel.h"

#include <QColor>

#include <algorithm>

namespace tarnwick {

namespace {

const SawonCells kBlank{};

} // namespace

SawonListModel::SawonListModel(QObject* parent) : QAbstractTableModel(parent) {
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
    if (const int c = QString::compare(a[SawonAgent], b[SawonAgent]))
        return c;
    if (const int c = QString::compare(b[SawonState], a[SawonState]))
        return c;
    return QString::compare(a[SawonName], b[SawonName]);
}

int SawonListModel::rowCount(const QModelIndex& parent) const {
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
    if (role == Qt::BackgroundRole) {
        const QString& state = cell(index.row(), SawonState);
        if (state == QLatin1String("0"))
            return QColor(192, 192, 192);
        if (state == QLatin1String("1"))
            return QColor(Qt::white);
        if (state == QLatin1String("2"))
            return QColor(255, 128, 64);
    }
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

int SawonListModel::firstRow(const KeyIndex& index, const QString& key) const {
    if (key.isEmpty())
        return -1;
    int best = -1;
    const auto [begin, end] = index.equal_range(key);
    for (auto it = begin; it != end; ++it) {
        const int pos = m_pos[*it];
        if (best < 0 || pos < best)
            best = pos;
    }
    return best;
}

void SawonListModel::indexRow(int id) {
    const SawonCells& c = m_store[id];
    if (!c[SawonCode].isEmpty())
        m_byCode.insert(c[SawonCode], id);
    if (!c[SawonPhone].isEmpty())
        m_byPhone.insert(c[SawonPhone], id);
}

void SawonListModel::unindexRow(int id) {
    const SawonCells& c = m_store[id];
    if (!c[SawonCode].isEmpty())
        m_byCode.remove(c[SawonCode], id);
    if (!c[SawonPhone].isEmpty())
        m_byPhone.remove(c[SawonPhone], id);
}

int SawonListModel::newId(const SawonCells& cells) {
    if (!m_free.empty()) {
        const int id = m_free.back();
        m_free.pop_back();
        m_store[id] = cells;
        return id;
    }
    m_store.push_back(cells);
    m_pos.push_back(-1);
    return int(m_store.size()) - 1;
}

void SawonListModel::renumber(int from, int to) {
    for (int p = from; p <= to; ++p)
        m_pos[m_order[p]] = p;
}

void SawonListModel::replaceAll(std::vector<SawonCells> rows) {
    beginResetModel();
    if (rows.empty())
        rows.push_back(kBlank);
    m_store = std::move(rows);
    m_free.clear();
    m_order.resize(m_store.size());
    for (size_t i = 0; i < m_order.size(); ++i)
        m_order[i] = int(i);
    std::stable_sort(m_order.begin(), m_order.end(),
                     [this](int a, int b) { return compareRows(m_store[a], m_store[b]) < 0; });
    m_pos.assign(m_store.size(), -1);
    renumber(0, int(m_order.size()) - 1);
    m_byCode.clear();
    m_byPhone.clear();
    m_byCode.reserve(qsizetype(m_store.size()));
    m_byPhone.reserve(qsizetype(m_store.size()));
    for (int id = 0; id < int(m_store.size()); ++id)
        indexRow(id);
    endResetModel();
}

int SawonListModel::appendBlankRow() {
    const int row = rowCount();
    beginInsertRows({}, row, row);
    const int id = newId(kBlank);
    m_order.push_back(id);
    m_pos[id] = row;
    endInsertRows();
    return row;
}

void SawonListModel::setRow(int row, const SawonCells& cells) {
    const int id = m_order[row];
    SawonCells& old = m_store[id];
    const bool rekey = old[SawonCode] != cells[SawonCode] || old[SawonPhone] != cells[SawonPhone];
    if (rekey)
        unindexRow(id);
    old = cells;
    if (rekey)
        indexRow(id);
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void SawonListModel::deleteRow(int row) {
    if (rowCount() <= 1) {
        setRow(row, kBlank);
        return;
    }
    const int id = m_order[row];
    beginRemoveRows({}, row, row);
    unindexRow(id);
    m_store[id] = kBlank;
    m_pos[id] = -1;
    m_free.push_back(id);
    m_order.erase(m_order.begin() + row);
    renumber(row, int(m_order.size()) - 1);
    endRemoveRows();
}

int SawonListModel::placeRow(int row) {
    const int n = rowCount();
    const SawonCells& moving = this->row(row);
    // Positions in the list without the moving row, which is in order.
    const auto at = [&](int p) -> const SawonCells& { return m_store[m_order[p < row ? p : p + 1]]; };
    int lo = 0;
    int hi = n - 1;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (compareRows(at(mid), moving) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    const int lower = lo;
    hi = n - 1;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (compareRows(at(mid), moving) <= 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    const int upper = lo;
    // Among equal rows a stable sort keeps the earlier list position first.
    const int target = std::clamp(row, lower, upper);
    if (target == row)
        return row;
    beginMoveRows({}, row, row, {}, target > row ? target + 1 : target);
    if (target > row) {
        std::rotate(m_order.begin() + row, m_order.begin() + row + 1, m_order.begin() + target + 1);
        renumber(row, target);
    } else {
        std::rotate(m_order.begin() + target, m_order.begin() + row, m_order.begin() + row + 1);
        renumber(target, row);
    }
    endMoveRows();
    return target;
}

} // namespace tarnwick
