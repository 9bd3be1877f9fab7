#include "map/companylist.h"

#include "common/guard.h"

#include "common/func.h"
#include "common/stationfields.h"
#include "map/mappage.h"
#include "map/markerlist.h"

namespace tarnwick {

// Starts with the same single blank row that replaceAll leaves for an empty result, so the model
// has a row before the first load too.
CompanyListModel::CompanyListModel(QObject* parent) : QAbstractTableModel(parent) {
    m_rows.resize(1);
}

const QStringList& CompanyListModel::headers() {
    static const QStringList h{QStringLiteral("아이디"),     QStringLiteral("상호"),      QStringLiteral("전화번호"),
                               QStringLiteral("접속상태"),   QStringLiteral("좌표X"),     QStringLiteral("좌표Y"),
                               QStringLiteral("핸드폰번호"), QStringLiteral("대리점코드")};
    return h;
}

// One width per column, in CompanyColumn order; only the name (80) and the two phone columns (110
// each) are above zero.
const QList<int>& CompanyListModel::columnWidths() {
    static const QList<int> w{0, 80, 110, 0, 0, 0, 110, 0};
    return w;
}

int CompanyListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

int CompanyListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(std::tuple_size_v<CompanyCells>);
}

QVariant CompanyListModel::data(const QModelIndex& index, int role) const {
    // The bounds are tested here because cell() indexes the rows without a check.
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return {};
    return cell(index.row(), index.column());
}

QVariant CompanyListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < headers().size())
        return headers().at(section);
    return {};
}

Qt::ItemFlags CompanyListModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void CompanyListModel::replaceAll(std::vector<CompanyCells> rows) {
    beginResetModel();
    if (rows.empty())
        rows.emplace_back();
    m_rows = std::move(rows);
    endResetModel();
}

CompanyCells CompanyRowFromRecord(const CompanyRecord& r) {
    // Without "|" in any cell: the id is the shop's key in every page call, full list or single.
    const auto cell = [](const QString& value) { return TrimText(ListItemText(value)); };
    CompanyCells c{cell(r.id),   cell(r.name), cell(r.tel),  cell(r.type),
                   cell(r.mapX), cell(r.mapY), cell(r.htel), cell(r.agent)};
    // Tested after trimming, so an agency made of blanks also becomes "01".
    if (c[CompanyAgent].isEmpty())
        c[CompanyAgent] = QStringLiteral("01");
    return c;
}

CompanyList::CompanyList(TStationFields& fields, MapPage& page, CompanyFetch fetch)
    : m_fields(fields), m_page(page), m_fetch(std::move(fetch)) {}

CompanyList::Prepared CompanyList::PrepareList(const std::vector<CompanyRecord>& records) {
    Prepared out;
    out.rows.reserve(records.size());
    out.markers.reserveFor(records, &CompanyRecord::mapX, &CompanyRecord::mapY, &CompanyRecord::id,
                           &CompanyRecord::name);
    for (const CompanyRecord& record : records) {
        out.rows.push_back(CompanyRowFromRecord(record));
        const CompanyCells& c = out.rows.back();
        out.markers.append(c[CompanyX], c[CompanyY], c[CompanyId], c[CompanyName]);
    }
    return out;
}

void CompanyList::LoadCompanyList() {
    try {
        takeList(PrepareList(m_fetch(
            ChooseAgencyFilter(m_fields.FLevel, m_fields.FOtherDeny, m_fields.FAgentSingle, m_fields.FAgentNo))));
    } catch (...) {
        NoteFailure("CompanyList::LoadCompanyList");
        // A failed read keeps the rows; a failed page call leaves the new rows in place.
    }
}

void CompanyList::LoadPreparedList(Prepared prepared) {
    try {
        takeList(std::move(prepared));
    } catch (...) {
        NoteFailure("CompanyList::LoadPreparedList");
    }
}

void CompanyList::takeList(Prepared prepared) {
    const MarkerLists lists = std::move(prepared.markers);
    m_model.replaceAll(std::move(prepared.rows));

    if (!lists.longEnough())
        return;
    if (m_fields.FCompanyView == QLatin1String("1"))
        RunPageFunction(m_page, QStringLiteral("setAllMarkerHouse"), {lists.x, lists.y, lists.keys, lists.labels});
    else
        RunPageFunction(m_page, QStringLiteral("removeAllMarkerHouse"), {lists.keys});
}

std::optional<CompanyDetails> CompanyList::detailsAt(int row) const {
    if (row < 0 || row >= m_model.rowCount())
        return std::nullopt;
    return CompanyDetails{m_model.cell(row, CompanyName), m_model.cell(row, CompanyId), m_model.cell(row, CompanyTel),
                          m_model.cell(row, CompanyHtel)};
}

std::optional<CompanyDetails> CompanyList::clickRow(int row) {
    std::optional<CompanyDetails> details = detailsAt(row);
    if (!details)
        return details;
    // detailsAt has already refused a row out of range, which cell() would not notice.
    const QString& x = m_model.cell(row, CompanyX);
    const QString& y = m_model.cell(row, CompanyY);
    try {
        // Without two positive coordinates only the centring is skipped; the details are still
        // returned, as they are when the page call throws.
        if (IsPositiveNumber(x) && IsPositiveNumber(y))
            RunPageFunction(m_page, QStringLiteral("setPointCenter"), {x, y, details->hint, details->name});
    } catch (...) {
        NoteFailure("CompanyList::clickRow");
    }
    return details;
}

void CompanyList::applyViewSwitch(bool checked) {
    m_fields.FCompanyView = checked ? QStringLiteral("1") : QStringLiteral("0");
    LoadCompanyList();
}

} // namespace tarnwick
