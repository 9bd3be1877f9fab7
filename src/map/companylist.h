#pragma once

#include "common/centerrows.h"
#include "map/markerlist.h"

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace tarnwick {

class MapPage;
struct TStationFields;

// One row of the shop list: its eight cells in column order.
using CompanyCells = std::array<QString, 8>;

enum CompanyColumn {
    CompanyId = 0, // the shop's key on the map
    CompanyName = 1,
    CompanyTel = 2,
    CompanyType = 3,
    CompanyX = 4,
    CompanyY = 5,
    CompanyHtel = 6,
    CompanyAgent = 7,
};

// Reads every listed shop from the center database in name order. Throws on any failure.
using CompanyFetch = std::function<std::vector<CompanyRecord>(const AgencyFilter& filter)>;

// The shop list's rows in the order they were read, always at least one (a blank row when there is
// no shop).
class CompanyListModel : public QAbstractTableModel {
public:
    explicit CompanyListModel(QObject* parent = nullptr);

    static const QStringList& headers();
    static const QList<int>& columnWidths();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    const QString& cell(int row, int column) const { return m_rows[size_t(row)][column]; }

    // Replaces every row, in the given order; no rows leave one blank row.
    void replaceAll(std::vector<CompanyCells> rows);

private:
    std::vector<CompanyCells> m_rows;
};

// What the detail fields under the shop list show for a row; `hint` is the shop id that the name
// field carries as its hint.
struct CompanyDetails {
    QString name;
    QString hint;
    QString tel1;
    QString tel2;
    friend bool operator==(const CompanyDetails&, const CompanyDetails&) = default;
};

// The shop list and the shop markers, always loaded as a whole. Its operations swallow their own
// failures.
class CompanyList {
public:
    CompanyList(TStationFields& fields, MapPage& page, CompanyFetch fetch);

    CompanyListModel& model() { return m_model; }
    const CompanyListModel& model() const { return m_model; }

    // Full reload of the list, and every shop's marker in one page call (shown or removed by
    // FCompanyView). A failing read keeps the rows the list had.
    void LoadCompanyList();
    // The list made from the rows read: its rows and markers. It touches no list, so it may be made
    // on the thread that read the rows; LoadPreparedList then does what LoadCompanyList does with
    // those rows.
    struct Prepared {
        std::vector<CompanyCells> rows;
        MarkerLists markers;
    };
    static Prepared PrepareList(const std::vector<CompanyRecord>& records);
    void LoadPreparedList(Prepared prepared);

    // The detail texts of a model row; none for a row outside the list.
    std::optional<CompanyDetails> detailsAt(int row) const;
    // A click on a model row: its details, and the map centred on the shop when its coordinates are
    // valid. A row outside the list (the header) does nothing.
    std::optional<CompanyDetails> clickRow(int row);
    // The view switch has stored its new state: record it and reload.
    void applyViewSwitch(bool checked);

private:
    void takeList(Prepared prepared);

    TStationFields& m_fields;
    MapPage& m_page;
    CompanyFetch m_fetch;
    CompanyListModel m_model;
};

// A record as a list row: each cell without "|" (ListItemText) and trimmed, the agency "01" when it
// has none.
CompanyCells CompanyRowFromRecord(const CompanyRecord& record);

} // namespace tarnwick
