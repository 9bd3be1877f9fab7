/*
 * Keeps the rider list and the rider markers on the map page in step with database reads and link
 * messages. A whole load fetches the records, turns them into sorted rows and marker lists in
 * PrepareWholeList, and hands both to takeWholeList, which fills the model and then calls the page
 * once; a code above 0 goes through refreshRow to a single row. UpdateSawonRow writes message data
 * into the row, and the Process_ZM methods read name, phone or position back from it. FSawonView,
 * set by applyViewSwitch, decides whether markers are shown or removed.
 */
#include "map/sawonlist.h"

#include "common/guard.h"

#include "common/clock.h"
#include "common/func.h"
#include "common/stationfields.h"
#include "map/mappage.h"
#include "map/markerlist.h"

namespace tarnwick {

namespace {

bool isShownState(const QString& state) {
    return state == QLatin1String("1") || state == QLatin1String("2");
}

// The page call is the last step of every operation here; a page that fails it changes nothing
// in the list.
void runOnPage(MapPage& page, const QString& function, const QStringList& args) {
    try {
        RunPageFunction(page, function, args);
    } catch (...) {
        NoteFailure("SawonList: page call");
    }
}

} // namespace

SawonCells SawonRowFromRecord(const SawonRecord& r) {
    // Without "|" in any cell: the phone is the rider's key in every page call, full list or single.
    const auto cell = [](const QString& value) { return TrimText(ListItemText(value)); };
    // The cells stand in column order, the same as the model's headers: code, name, phone, state,
    // X, Y, date, agency. Moving one here puts its text under another column and breaks the sort
    // and the look-ups.
    SawonCells c{cell(r.code), cell(r.name), cell(r.phone),       cell(r.state),
                 cell(r.mapX), cell(r.mapY), cell(r.connectDate), cell(r.agent)};
    // Tested after trimming, so an agency of spaces counts as none. The agency is the first sort
    // key, and an empty one would put its rider ahead of the other agencies.
    if (c[SawonAgent].isEmpty())
        c[SawonAgent] = QStringLiteral("01");
    return c;
}

QString SawonMarkerLabel(const QString& name, const QString& phone) {
    return name.isEmpty() ? phone : name;
}

QString SawonCountText(qint64 count) {
    return QStringLiteral("(%1)").arg(count);
}

QString SawonCountMarkup(qint64 count) {
    return QStringLiteral("<font color=\"%1\">%2</font>").arg(QLatin1String(kSawonCountColour), SawonCountText(count));
}

SawonList::SawonList(TStationFields& fields, MapPage& page, SawonFetch fetch)
    : m_fields(fields), m_page(page), m_fetch(std::move(fetch)) {}

bool SawonList::LoadsWholeList(const QString& Code) {
    try {
        return ToInt64(Code) <= 0;
    } catch (...) {
        // Out of range: LoadSawonList does nothing with it.
        return false;
    }
}

void SawonList::LoadSawonList(const QString& Code) {
    try {
        const qint64 codeNumber = ToInt64(Code);
        if (codeNumber > 0)
            refreshRow(Code, codeNumber);
        else
            fullReload();
    } catch (...) {
        NoteFailure("SawonList::LoadSawonList");
        // The database or the code failed: the list keeps the rows it had.
    }
}

SawonList::Prepared SawonList::PrepareWholeList(const std::vector<SawonRecord>& records) {
    Prepared out;
    out.rows.reserve(records.size());
    // Riders away from the map count too: an upper bound is enough.
    out.markers.reserveFor(records, &SawonRecord::mapX, &SawonRecord::mapY, &SawonRecord::phone, &SawonRecord::name);
    for (const SawonRecord& record : records) {
        // The marker is taken from the row's cleaned cells, not from the record, so its key is the
        // same text as the phone in the list.
        out.rows.push_back(SawonRowFromRecord(record));
        const SawonCells& c = out.rows.back();
        if (c[SawonState] != QLatin1String("0"))
            out.markers.append(c[SawonX], c[SawonY], c[SawonPhone], c[SawonName]);
    }
    // Markers go in query order; the list is sorted once as it takes the rows.
    out.order = SawonListModel::listOrder(out.rows);
    return out;
}

void SawonList::LoadPreparedList(Prepared prepared) {
    try {
        takeWholeList(std::move(prepared));
    } catch (...) {
        NoteFailure("SawonList::LoadPreparedList");
    }
}

void SawonList::fullReload() {
    const AgencyFilter filter =
        ChooseAgencyFilter(m_fields.FLevel, m_fields.FOtherDeny, m_fields.FAgentSingle, m_fields.FAgentNo);
    takeWholeList(PrepareWholeList(m_fetch(filter, 0)));
}

void SawonList::takeWholeList(Prepared prepared) {
    const MarkerLists lists = std::move(prepared.markers);
    // The rows go in before the page call: a failed call then still leaves the new list, and a
    // throw from the model leaves the map alone.
    m_model.replaceAll(std::move(prepared.rows), std::move(prepared.order));

    if (!lists.longEnough())
        return;
    if (m_fields.FSawonView == QLatin1String("1"))
        runOnPage(m_page, QStringLiteral("setAllMarkerMan"), {lists.x, lists.y, lists.keys, lists.labels});
    else
        runOnPage(m_page, QStringLiteral("removeAllMarkerMan"), {lists.keys});
}

void SawonList::refreshRow(const QString& Code, qint64 codeNumber) {
    const AgencyFilter filter =
        ChooseAgencyFilter(m_fields.FLevel, m_fields.FOtherDeny, m_fields.FAgentSingle, m_fields.FAgentNo);
    const std::vector<SawonRecord> records = m_fetch(filter, codeNumber);
    if (records.empty())
        return;
    const SawonCells cells = SawonRowFromRecord(records.front());

    // Looked up by the text of the code, not its number. A new rider gets a blank row at the end,
    // which is out of sort order until placeRow below moves it.
    int row = m_model.firstRowWithCode(Code);
    if (row < 0)
        row = m_model.appendBlankRow();
    // Riders without a full phone number are never listed.
    if (cells[SawonPhone].size() < 10) {
        // This also takes away the blank row just appended for a new rider, and the row of a
        // listed rider whose phone has become too short: 9 characters go, 10 stay.
        m_model.deleteRow(row);
        return;
    }
    // Written first, then placed: placeRow compares the new agency, state and name with the
    // neighbours, so the other order would sort by the old values.
    m_model.setRow(row, cells);
    m_model.placeRow(row);
}

void SawonList::UpdateSawonRow(const QString& Code, const QString& Phone, const QString& State, const QString& X,
                               const QString& Y) {
    try {
        // A deletion is the one case that acts on a code, so it has to be tested before the return
        // for messages that carry one.
        if (State == QLatin1String("-1")) {
            const int row = Code.isEmpty() ? m_model.firstRowWithPhone(Phone) : m_model.firstRowWithCode(Code);
            if (row >= 0)
                m_model.deleteRow(row);
            return;
        }
        if (!Code.isEmpty())
            return;
        const int row = m_model.firstRowWithPhone(Phone);
        if (row < 0)
            return;
        // An empty state leaves both state and time alone, so a message with only a position does
        // not restamp the connection time.
        if (!State.isEmpty()) {
            m_model.setCell(row, SawonState, State);
            m_model.setCell(row, SawonDate, stampNow());
        }
        // setCell and setPosition send no signal. The one rowChanged after them reports the whole
        // row, and it comes before placeRow, which may move the row and make this index stale.
        m_model.setPosition(row, X, Y);
        m_model.rowChanged(row);
        m_model.placeRow(row);
    } catch (...) {
        NoteFailure("SawonList::UpdateSawonRow");
    }
}

const QString& SawonList::stampNow() {
    const QDateTime now = Clock::now();
    // The second is stored after the text, so a throw while formatting makes the next call try
    // again. The reference returned keeps its text only until a later second rewrites it.
    if (const qint64 secs = now.toSecsSinceEpoch(); secs != m_stampSecs || m_stamp.isEmpty()) {
        m_stamp = DateTimeText(QStringLiteral("-"), now);
        m_stampSecs = secs;
    }
    return m_stamp;
}

void SawonList::showOrRemoveMarker(const QString& state, const QString& x, const QString& y, const QString& phone,
                                   const QString& label) {
    // State "1" or "2" with the view on shows the marker; any other pair removes it. So "0", an
    // empty state, or "1" with the view off all take it away.
    if (isShownState(state) && m_fields.FSawonView == QLatin1String("1"))
        runOnPage(m_page, QStringLiteral("setMarkerMan"), {x, y, phone, label});
    else
        runOnPage(m_page, QStringLiteral("removeMarkerMan"), {phone, label});
}

void SawonList::Process_ZM5501(const QString& Phone, const QString& State, const QString&, const QString&,
                               const QString& Count) {
    try {
        // The row already holds the message's position when it was valid (UpdateSawonRow ran first).
        const int row = m_model.firstRowWithPhone(Phone);
        const QString name = row >= 0 ? m_model.cell(row, SawonName) : QString();
        const QString x = row >= 0 ? m_model.cell(row, SawonX) : QString();
        const QString y = row >= 0 ? m_model.cell(row, SawonY) : QString();
        QString label = SawonMarkerLabel(name, Phone);
        if (!IsPositiveNumber(x) || !IsPositiveNumber(y))
            return;
        // A count outside the 64-bit range fails the message: nothing is sent.
        if (const qint64 count = QuickToInt64(Count); count > 0)
            label += SawonCountMarkup(count);
        showOrRemoveMarker(State, x, y, Phone, label);
    } catch (...) {
        NoteFailure("SawonList::Process_ZM5501");
    }
}

void SawonList::Process_ZM5504(const QString& Code, const QString& State) {
    try {
        const int row = m_model.firstRowWithCode(Code);
        if (row < 0)
            return;
        const SawonCells& c = m_model.row(row);
        if (!IsPositiveNumber(c[SawonX]) || !IsPositiveNumber(c[SawonY]))
            return;
        showOrRemoveMarker(State, c[SawonX], c[SawonY], c[SawonPhone], SawonMarkerLabel(c[SawonName], c[SawonPhone]));
    } catch (...) {
        NoteFailure("SawonList::Process_ZM5504");
    }
}

void SawonList::Process_ZM5505(const QString& Code) {
    try {
        const int row = m_model.firstRowWithCode(Code);
        const QString name = row >= 0 ? m_model.cell(row, SawonName) : QString();
        const QString phone = row >= 0 ? m_model.cell(row, SawonPhone) : QString();
        // Removal needs only the phone and the label, so there is no position test. Both come from
        // the row, which therefore has to be still listed when this runs.
        runOnPage(m_page, QStringLiteral("removeMarkerMan"), {phone, SawonMarkerLabel(name, phone)});
    } catch (...) {
        NoteFailure("SawonList::Process_ZM5505");
    }
}

std::optional<SawonDetails> SawonList::detailsAt(int row) const {
    if (row < 0 || row >= m_model.rowCount())
        return std::nullopt;
    // A stored position is no sign of where an away rider is, and a rider without one is on no map:
    // the connection field says so beside the time.
    QString when = m_model.cell(row, SawonDate);
    QString note;
    if (m_model.cell(row, SawonState) == QLatin1String("0"))
        note = QString::fromUtf8(kSawonAwayNote);
    else if (!IsPositiveNumber(m_model.cell(row, SawonX)) || !IsPositiveNumber(m_model.cell(row, SawonY)))
        note = QString::fromUtf8(kSawonNoPositionNote);
    if (!note.isEmpty())
        when = when.isEmpty() ? note : when + u' ' + note;
    return SawonDetails{m_model.cell(row, SawonName), m_model.cell(row, SawonPhone), when};
}

std::optional<SawonDetails> SawonList::clickRow(int row) {
    std::optional<SawonDetails> details = detailsAt(row);
    if (!details)
        return details;
    const QString& x = m_model.cell(row, SawonX);
    const QString& y = m_model.cell(row, SawonY);
    if (!IsPositiveNumber(x) || !IsPositiveNumber(y))
        return details;
    // An away rider's last position is shown without its key: nothing on the map marks it as the rider.
    if (m_model.cell(row, SawonState) == QLatin1String("0"))
        runOnPage(m_page, QStringLiteral("setPointCenter"), {x, y, QString(), QString()});
    else
        runOnPage(m_page, QStringLiteral("setPointCenter"), {x, y, details->tel, m_model.cell(row, SawonName)});
    return details;
}

void SawonList::applyViewSwitch(bool checked) {
    // Stored before the reload, because takeWholeList reads it to choose between showing and
    // removing. If the read fails the new setting stays, and the next whole load that succeeds
    // applies it.
    m_fields.FSawonView = checked ? QStringLiteral("1") : QStringLiteral("0");
    LoadSawonList(QString());
}

} // namespace tarnwick
