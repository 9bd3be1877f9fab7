#pragma once

#include "map/phonekey.h"

#include <QAbstractTableModel>
#include <QList>
#include <QMultiHash>
#include <QString>
#include <QStringList>

#include <array>
#include <vector>

namespace tarnwick {

// One row of the rider list: its eight cells in column order.
using SawonCells = std::array<QString, 8>;

// A row's coordinates as numbers: NumberOrZero of its two cells.
struct SawonCoordinates {
    qint64 x = 0;
    qint64 y = 0;
};

enum SawonColumn {
    SawonCode = 0, // registration code, the key of ZM5504 and ZM5505
    SawonName = 1,
    SawonPhone = 2, // device phone, the rider's key on the map
    SawonState = 3, // "0" not connected, "1" and "2" shown on the map
    SawonX = 4,
    SawonY = 5,
    SawonDate = 6, // time of the last connection change
    SawonAgent = 7,
};

// The rider list's rows, always at least one (a blank row when there is no rider), kept in order by
// agency ascending, state descending and name ascending. Texts compare as plain QString compares
// (UTF-16 code units, case-sensitive; Hangul syllables thus fall in dictionary order), ties keeping
// their previous order as a stable sort would.
//
// Rows live in a store by id; the list order is a vector of ids, so moving a row moves one int.
// Where each id stands is written down lazily: a move notes which stretch of the list shifted by
// one, and a row's position is brought up to date when it is next looked up (each note is a
// comparison), the whole stretch renumbered only after kPendingMoves of them.
// The code and phone columns are indexed, which gives the first row in list order with a given code
// or phone without a scan. Those two columns are only ever written trimmed, so a lookup with an
// exact compare and one with a trimmed cell agree. An empty key matches no row: a blank row belongs
// to no rider.
class SawonListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit SawonListModel(QObject* parent = nullptr);

    static const QStringList& headers();
    static const QList<int>& columnWidths();
    // The background of a row in state `state` ("0" silver, "1" white, "2" orange); none (the view's
    // own) for any other text.
    static QVariant stateColour(const QString& state);
    // < 0, 0 or > 0 as `a` sorts before, with or after `b`.
    static int compareRows(const SawonCells& a, const SawonCells& b);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    const SawonCells& row(int row) const { return m_store[m_order[row]]; }
    // The row's id: it stays with the row wherever the row moves, until the row is removed (or the
    // list replaced); below idBound(). An id freed may be given to a later row.
    int rowId(int row) const { return m_order[row]; }
    int idBound() const { return int(m_store.size()); }
    const QString& cell(int row, int column) const { return m_store[m_order[row]][column]; }
    // The row's coordinates, read when its cells were written: whoever hears of a rider line reads
    // them without parsing the texts again.
    const SawonCoordinates& coordinates(int row) const { return m_xy[size_t(m_order[row])]; }

    // First row in list order whose code (phone) is `key`; -1 when none or `key` is empty.
    int firstRowWithCode(const QString& key) const { return firstRow(m_byCode, key); }
    // The last phone asked for is answered again without a look-up until the list changes: a rider
    // line asks for its phone several times over.
    int firstRowWithPhone(const QString& key) const;
    // Whether another row holds this row's phone.
    bool phoneShared(int row) const { return m_phoneShared[size_t(m_order[row])] != 0; }

    // Replaces every row, sorted once; no rows leave one blank row.
    void replaceAll(std::vector<SawonCells> rows);
    // The same, with the order listOrder(rows) gave, worked out beforehand (on another thread).
    void replaceAll(std::vector<SawonCells> rows, std::vector<int> order);
    // The list order of rows: indices into rows, sorted as replaceAll sorts them.
    static std::vector<int> listOrder(const std::vector<SawonCells>& rows);
    // Adds a blank row at the end (out of order until placeRow) and returns it.
    int appendBlankRow();
    // Writes the whole row and repaints it; the row keeps its place until placeRow.
    void setRow(int row, const SawonCells& cells);
    // Writes one cell without repainting (rowChanged does) or moving the row. Only whole-row writes
    // change a code or phone: throws std::invalid_argument for those columns.
    void setCell(int row, SawonColumn column, const QString& text);
    // A rider line's position: both cells written, like setCell, when both texts are positive
    // numbers (true then); otherwise nothing is written.
    bool setPosition(int row, const QString& x, const QString& y);
    // Repaints the row.
    void rowChanged(int row);
    // Told of each one-row change and move right after the views are: a plain call where a signal's
    // dispatch would cost a rider line more than the work. Watchers are removed before they go.
    class RowWatcher {
    public:
        virtual void rowChanged(int row) = 0;
        // The row at `from` now stands at `to`.
        virtual void rowMoved(int from, int to) = 0;

    protected:
        ~RowWatcher() = default;
    };
    void addRowWatcher(RowWatcher* watcher) const;
    void removeRowWatcher(RowWatcher* watcher) const;
    // Blanks the row, then removes it unless it is the only row.
    void deleteRow(int row);
    // Moves the row to where a stable sort of the list would put it, every other row being in
    // order already; returns its new position.
    int placeRow(int row);

signals:
    // A phone left its row: the row was removed, blanked or given another rider (not by a reload,
    // which resets the model). Emitted once the list is in order again.
    void phoneLeft(const QString& phone);

private:
    using KeyIndex = QMultiHash<QString, int>;

    // A move of one row: the rows then at positions from..to shifted by `by` (+1 or -1); the
    // positions first..last (those and the moved row's old and new ones) have other rows now.
    struct Shift {
        int from;
        int to;
        int by;
        int first;
        int last;
    };
    static constexpr int kPendingMoves = 32;

    int firstRow(const KeyIndex& index, const QString& key) const;
    void indexRow(int id);
    void unindexRow(int id);
    int newId(const SawonCells& cells);
    void readCoordinates(int id);
    void renumber(int from, int to);
    // The list position of a row by its id, brought up to date with the moves since it was written.
    int positionOf(int id) const;
    // Every position up to date, no move pending.
    void settlePositions();
    void noteMove(int id, int target, const Shift& shift);

    std::vector<SawonCells> m_store;    // by id; ids of removed rows wait in m_free
    std::vector<SawonCoordinates> m_xy; // by id: the numbers of each row's coordinate cells
    std::vector<int> m_free;
    std::vector<int> m_order;             // list position -> id
    mutable std::vector<int> m_pos;       // id -> list position as of move m_posAt[id]; -1 when removed
    mutable std::vector<quint64> m_posAt; // id -> moves counted when its position was written
    std::vector<Shift> m_shifts;          // the moves since m_shiftBase, oldest first
    quint64 m_shiftBase = 0;              // moves counted when every position was last up to date
    quint64 m_moves = 0;                  // moves counted so far
    KeyIndex m_byCode;
    KeyIndex m_byPhone;
    std::vector<char> m_phoneShared; // by id: another row holds the same phone
    // The last phone looked up and its first row (-1: none); empty when it must be looked up again.
    mutable QString m_lastPhone;
    mutable int m_lastPhoneRow = -1;
    mutable std::vector<RowWatcher*> m_watchers;
};

} // namespace tarnwick
