#pragma once

#include "common/centerrows.h"
#include "map/markerlist.h"
#include "map/sawonlistmodel.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace tarnwick {

class MapPage;
struct TStationFields;

// Reads riders from the center database: with a code above 0 the one rider of that code (no row
// when there is none), otherwise every listed rider in name order. Throws on any failure.
using SawonFetch = std::function<std::vector<SawonRecord>(const AgencyFilter& filter, qint64 code)>;

// What the connection field of the details adds for a rider who is not connected (state "0"), and
// for a connected rider without a position.
inline constexpr char kSawonAwayNote[] = "미접속";
inline constexpr char kSawonNoPositionNote[] = "위치 없음";

// What the detail fields under the rider list show for a row; `datetime` carries the notes above.
struct SawonDetails {
    QString name;
    QString tel;
    QString datetime;
    friend bool operator==(const SawonDetails&, const SawonDetails&) = default;
};

// The rider list and the rider markers. The window calls these operations from its handlers and
// link messages; each one swallows its own failures, so the list stays as far as it got and the
// window never sees an exception.
class SawonList {
public:
    SawonList(TStationFields& fields, MapPage& page, SawonFetch fetch);

    SawonListModel& model() { return m_model; }
    const SawonListModel& model() const { return m_model; }

    // Empty code (or 0 and below): full reload with every marker in one page call. A code above 0:
    // refresh that rider's row only, without a page call.
    void LoadSawonList(const QString& Code);
    // Whether LoadSawonList(Code) reads the whole list (a code that is 0, negative or no number).
    static bool LoadsWholeList(const QString& Code);
    // The whole list made from the rows read: its rows in list order and its markers. It touches no
    // list, so it may be made on the thread that read the rows; LoadPreparedList then does what
    // LoadSawonList(QString()) does with those rows.
    struct Prepared {
        std::vector<SawonCells> rows;
        std::vector<int> order;
        MarkerLists markers;
    };
    static Prepared PrepareWholeList(const std::vector<SawonRecord>& records);
    void LoadPreparedList(Prepared prepared);
    // State "-1": the rider is gone, its row is deleted (by code when one is given, else by phone).
    // Otherwise, with no code, the row of the phone takes the state (stamped with the current time)
    // and valid coordinates. The row then moves to its sorted place.
    void UpdateSawonRow(const QString& Code, const QString& Phone, const QString& State, const QString& X,
                        const QString& Y);
    // Shows or removes the marker of the rider with that phone at the position its row holds.
    void Process_ZM5501(const QString& Phone, const QString& State, const QString& X, const QString& Y,
                        const QString& Count);
    void Process_ZM5502(const QString& Phone, const QString& State, const QString& X, const QString& Y,
                        const QString& Count) {
        Process_ZM5501(Phone, State, X, Y, Count);
    }
    void Process_ZM5503(const QString& Phone, const QString& State, const QString& X, const QString& Y,
                        const QString& Count) {
        Process_ZM5501(Phone, State, X, Y, Count);
    }
    void Process_ZM5504(const QString& Code, const QString& State);
    void Process_ZM5505(const QString& Code);

    // The detail texts of a model row (the selection moved there); none for a row outside the list.
    std::optional<SawonDetails> detailsAt(int row) const;
    // A click on a model row: its details, and the map centred on the rider when its coordinates
    // are valid. A row outside the list (the header) does nothing.
    std::optional<SawonDetails> clickRow(int row);
    // The view switch has stored its new state: record it and reload, which shows or removes every
    // connected rider's marker.
    void applyViewSwitch(bool checked);

private:
    void fullReload();
    void takeWholeList(Prepared prepared);
    // One rider's row read again: Code as the line gave it finds the row, codeNumber (its value) the record.
    void refreshRow(const QString& Code, qint64 codeNumber);
    const QString& stampNow();
    void showOrRemoveMarker(const QString& state, const QString& x, const QString& y, const QString& phone,
                            const QString& label);

    TStationFields& m_fields;
    MapPage& m_page;
    SawonFetch m_fetch;
    SawonListModel m_model;
    // The last time stamp written, kept so that rows stamped in the same second share one text.
    qint64 m_stampSecs = -1;
    QString m_stamp;
};

// A record as a list row: each cell without "|" (ListItemText) and trimmed, the agency "01" when it
// has none.
SawonCells SawonRowFromRecord(const SawonRecord& record);

// The label of a rider's marker: the name, or the phone when the name is empty.
QString SawonMarkerLabel(const QString& name, const QString& phone);

// The colour of the count behind a rider's name on its marker, in the label's markup.
inline constexpr char kSawonCountColour[] = "red";
// The count as it is read ("(3)"), and as the label carries it, in that colour.
QString SawonCountText(qint64 count);
QString SawonCountMarkup(qint64 count);

} // namespace tarnwick
