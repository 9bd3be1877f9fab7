#include "map/nearestsawons.h"

#include "common/clock.h"
#include "common/guard.h"
#include "map/markerlist.h"
#include "map/sawonlistmodel.h"
#include "map/stale.h"

#include <QColor>

#include <algorithm>
#include <cmath>

namespace tarnwick {

namespace {

const QColor kOldText(0x80, 0x80, 0x80);

bool isShownState(const QString& state) {
    return state.size() == 1 && (state.front() == u'1' || state.front() == u'2');
}

} // namespace

QString DistanceText(double metres) {
    // Rounding comes before the choice of unit, so 999.6 becomes 1000 and reads "1.0 km", not
    // "1000 m". A negative distance counts as 0.
    const qint64 m = std::llround(std::max(metres, 0.0));
    if (m < 1000)
        return QStringLiteral("%1 m").arg(m);
    // Tenths of a kilometre from whole metres, half up.
    const qint64 tenths = (m + 50) / 100;
    // 1249 m gives 1299 / 100 = 12 tenths, "1.2 km"; 1250 m gives 13 tenths, "1.3 km".
    return QStringLiteral("%1.%2 km").arg(tenths / 10).arg(tenths % 10);
}

QString PositionAgeText(qint64 seconds) {
    // A negative age, from a time ahead of this clock, also lands here.
    if (seconds < 60)
        return QStringLiteral("방금");
    return AgoText(seconds);
}

NearestSawons::NearestSawons(const SawonListModel& model, qint64 staleThresholdSeconds, QObject* parent)
    : QObject(parent), m_model(model), m_thresholdSeconds(staleThresholdSeconds) {
    m_tick.setInterval(kTickMs);
    connect(&m_tick, &QTimer::timeout, this, &NearestSawons::tick);
    m_flush.setSingleShot(true);
    m_flush.setInterval(0);
    connect(&m_flush, &QTimer::timeout, this, [this] { Guarded("NearestSawons::flush", [this] { flush(); }); });
    // A phone without a row is gone: its news goes with it. Neither comes with a rider's move.
    connect(&m_model, &SawonListModel::phoneLeft, this, [this](const QString& phone) {
        if (m_model.firstRowWithPhone(phone) < 0)
            m_heard.remove(phone);
    });
    connect(&m_model, &QObject::destroyed, this, [this] { m_modelGone = true; });
    connect(&m_model, &QAbstractItemModel::modelReset, this, [this] {
        for (auto it = m_heard.begin(); it != m_heard.end();)
            it = m_model.firstRowWithPhone(it.key()) < 0 ? m_heard.erase(it) : std::next(it);
    });
}

NearestSawons::~NearestSawons() {
    if (m_watching && !m_modelGone)
        m_model.removeRowWatcher(this);
}

void NearestSawons::listen() {
    if (!m_listening.empty())
        return;
    const SawonListModel* model = &m_model;
    // A rider line changes and moves one row: those come as plain calls, the rest as signals.
    m_model.addRowWatcher(this);
    m_watching = true;
    m_listening = {
        connect(model, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex&, int first, int last) { rowsInserted(first, last); }),
        connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                [this](const QModelIndex&, int first, int last) { aboutToRemove(first, last); }),
        connect(model, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex&, int, int) { rowsRemoved(); }),
        connect(model, &QAbstractItemModel::modelReset, this, &NearestSawons::reloaded),
        connect(model, &QAbstractItemModel::layoutChanged, this, &NearestSawons::reloaded),
    };
    reloaded();
}

void NearestSawons::stopListening() {
    for (const QMetaObject::Connection& c : m_listening)
        disconnect(c);
    m_listening.clear();
    if (std::exchange(m_watching, false) && !m_modelGone)
        m_model.removeRowWatcher(this);
    std::vector<RowInfo>().swap(m_rows);
    m_removing.clear();
    m_removingIds.clear();
}

bool NearestSawons::closer(const Candidate& a, const Candidate& b) {
    // Equal distances are ordered by phone, so two different riders never tie and the ranking does
    // not depend on row order.
    if (a.d2 != b.d2)
        return a.d2 < b.d2;
    return a.phone < b.phone;
}

bool NearestSawons::setShop(const QString& key, const QString& x, const QString& y) {
    if (!IsPositiveNumber(x) || !IsPositiveNumber(y)) {
        clearShop();
        return false;
    }
    m_shopKey = key;
    m_shopX = NumberOrZero(x);
    m_shopY = NumberOrZero(y);
    m_hasShop = true;
    m_tick.start();
    if (m_listening.empty()) {
        listen(); // reads the list, scans and publishes
    } else {
        scan();
        publish();
    }
    return true;
}

void NearestSawons::clearShop() {
    m_tick.stop();
    const bool had = m_hasShop;
    m_hasShop = false;
    m_shopKey.clear();
    m_top.clear();
    m_topBits = 0;
    m_publishDue = false;
    m_scanDue = false;
    m_flush.stop();
    // Without a shop the list's changes cost nothing here; the next shop reads the list afresh.
    stopListening();
    if (had || !m_shown.empty()) {
        m_shown.clear();
        emit changed();
    }
}

void NearestSawons::setStateOneOnly(bool on) {
    if (on == m_stateOneOnly)
        return;
    m_stateOneOnly = on;
    scan();
    publish();
}

NearestSawons::RowInfo NearestSawons::readRow(int row) const {
    const SawonCells& c = m_model.row(row);
    RowInfo r;
    r.phone = c[SawonPhone];
    if (isShownState(c[SawonState]))
        r.state = char(c[SawonState][0].unicode());
    const SawonCoordinates& xy = m_model.coordinates(row);
    r.x = std::max<qint64>(xy.x, 0);
    r.y = std::max<qint64>(xy.y, 0);
    return r;
}

double NearestSawons::distanceOf(const RowInfo& r) const {
    if (r.state == 0 || (m_stateOneOnly && r.state != '1') || r.x <= 0 || r.y <= 0 || r.phone.isEmpty())
        return -1;
    const double dx = double(r.x - m_shopX);
    const double dy = double(r.y - m_shopY);
    return dx * dx + dy * dy;
}

bool NearestSawons::candidateAt(int row, Candidate& out) const {
    const RowInfo& r = m_rows[size_t(m_model.rowId(row))];
    const double d2 = distanceOf(r);
    if (d2 < 0)
        return false;
    out.d2 = d2;
    out.phone = r.phone;
    return true;
}

bool NearestSawons::candidateFor(const QString& phone, Candidate& out) const {
    // Only the first row of a phone speaks for the rider. When that row does not count, a later
    // row of the same phone is not tried.
    const int row = m_model.firstRowWithPhone(phone);
    return row >= 0 && candidateAt(row, out);
}

void NearestSawons::scan() {
    ++m_scans;
    m_scanDue = false;
    m_top.clear();
    m_topBits = 0;
    if (!m_hasShop)
        return;
    const int n = m_model.rowCount();
    for (int row = 0; row < n; ++row) {
        const RowInfo& r = m_rows[size_t(m_model.rowId(row))];
        const double d2 = distanceOf(r);
        if (d2 < 0 || (m_top.size() == size_t(kCount) && d2 > m_top.back().d2))
            continue;
        Candidate c{d2, r.phone};
        if (m_top.size() == size_t(kCount) && !closer(c, m_top.back()))
            continue;
        // A later row of a phone already counted is not that rider's row; a phone on one row only
        // needs no look-up.
        if (m_model.phoneShared(row) && m_model.firstRowWithPhone(c.phone) != row)
            continue;
        m_top.insert(std::upper_bound(m_top.begin(), m_top.end(), c, closer), c);
        if (m_top.size() > size_t(kCount))
            m_top.pop_back();
    }
    noteTop();
}

void NearestSawons::noteTop() {
    m_topBits = 0;
    for (const Candidate& t : m_top)
        m_topBits |= PhoneBit(t.phone);
}

bool NearestSawons::amongTop(const QString& phone) const {
    for (const Candidate& t : m_top)
        if (SamePhone(t.phone, phone))
            return true;
    return false;
}

void NearestSawons::updateOne(const QString& phone) {
    // With a scan due the rows are read as they are then.
    if (!m_hasShop || m_scanDue)
        return;
    // Most news is of a rider outside the five that stays farther than the fifth: nothing changes,
    // and nothing is allocated to find that out.
    Candidate c;
    const bool counts = !phone.isEmpty() && candidateFor(phone, c);
    if (m_top.size() == size_t(kCount) && !shown(phone) && (!counts || closer(m_top.back(), c)))
        return;
    // Only this rider was read again; each other one of the five is as it was when it was last
    // read. So the five re-read are the others with this rider put in its place by distance.
    std::vector<Candidate> list;
    list.reserve(m_top.size() + 1);
    for (const Candidate& t : m_top)
        if (!SamePhone(t.phone, phone))
            list.push_back(t);
    if (counts)
        list.insert(std::upper_bound(list.begin(), list.end(), c, closer), c);
    bool changed = false;
    if (takeTop(std::move(list), changed) && (changed || shown(phone)))
        publishSoon();
}

void NearestSawons::update(const QList<QString>& phones) {
    if (!m_hasShop || m_scanDue || phones.isEmpty())
        return;
    if (phones.size() == 1) {
        updateOne(phones.front());
        return;
    }
    QList<QString> keys = phones;
    for (const Candidate& t : m_top)
        keys.append(t.phone);
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::vector<Candidate> list;
    list.reserve(size_t(keys.size()));
    Candidate c;
    for (const QString& key : keys)
        if (!key.isEmpty() && candidateFor(key, c))
            list.push_back(c);
    std::sort(list.begin(), list.end(), closer);
    bool relevant = false;
    if (!takeTop(std::move(list), relevant))
        return;
    for (size_t i = 0; !relevant && i < m_top.size(); ++i)
        relevant = phones.contains(m_top[i].phone);
    if (relevant)
        publishSoon();
}

bool NearestSawons::takeTop(std::vector<Candidate> list, bool& changed) {
    // Every rider not re-read is farther than the old fifth. The re-read ones are the five only
    // when at least five of them are no farther than that; otherwise someone else may be closer.
    if (m_top.size() == size_t(kCount) && (list.size() < size_t(kCount) || closer(m_top.back(), list[kCount - 1]))) {
        m_scanDue = true;
        publishSoon();
        return false;
    }
    if (list.size() > size_t(kCount))
        list.resize(kCount);
    changed = list.size() != m_top.size();
    for (size_t i = 0; !changed && i < list.size(); ++i)
        changed = list[i].phone != m_top[i].phone || list[i].d2 != m_top[i].d2;
    m_top = std::move(list);
    noteTop();
    return true;
}

void NearestSawons::rowChanged(int row) {
    rowsChanged(row, row);
}

void NearestSawons::rowMoved(int from, int to) {
    rowsMoved(from, from, to > from ? to + 1 : to);
}

void NearestSawons::rowsChanged(int first, int last) {
    // One row whose rider stays the same: what a rider line changes.
    if (first == last && first < m_model.rowCount()) {
        RowInfo& was = m_rows[size_t(m_model.rowId(first))];
        const SawonCells& c = m_model.row(first);
        if (SamePhone(was.phone, c[SawonPhone])) {
            // The phone stays: only what the rule reads besides it is read again.
            was.state = isShownState(c[SawonState]) ? char(c[SawonState][0].unicode()) : 0;
            const SawonCoordinates& xy = m_model.coordinates(first);
            was.x = std::max<qint64>(xy.x, 0);
            was.y = std::max<qint64>(xy.y, 0);
            if (m_scanDue)
                return;
            // A rider outside the five whose row is farther than the fifth (or does not count)
            // changes nothing, whichever of its rows counts: no look-up of its first row.
            if (m_top.size() == size_t(kCount) && !shown(was.phone)) {
                // closer(fifth, this rider), without a copy of the phone.
                const double d2 = distanceOf(was);
                const Candidate& fifth = m_top.back();
                if (d2 < 0 || (fifth.d2 != d2 ? fifth.d2 < d2 : fifth.phone < was.phone))
                    return;
            }
            updateOne(was.phone);
            return;
        }
    }
    QList<QString> phones;
    for (int row = first; row <= last && row < m_model.rowCount(); ++row) {
        RowInfo now = readRow(row);
        RowInfo& was = m_rows[size_t(m_model.rowId(row))];
        if (was.phone != now.phone)
            phones.append(was.phone);
        phones.append(now.phone);
        was = std::move(now);
    }
    update(phones);
}

void NearestSawons::rowsInserted(int first, int last) {
    m_rows.resize(size_t(m_model.idBound()));
    QList<QString> phones;
    for (int row = first; row <= last; ++row) {
        RowInfo& r = m_rows[size_t(m_model.rowId(row))];
        r = readRow(row);
        phones.append(r.phone);
    }
    update(phones);
}

void NearestSawons::aboutToRemove(int first, int last) {
    for (int row = first; row <= last; ++row) {
        m_removing.append(m_model.cell(row, SawonPhone));
        m_removingIds.push_back(m_model.rowId(row));
    }
}

void NearestSawons::rowsRemoved() {
    for (const int id : std::exchange(m_removingIds, {}))
        m_rows[size_t(id)] = RowInfo{};
    const QList<QString> phones = std::exchange(m_removing, {});
    update(phones);
}

void NearestSawons::rowsMoved(int start, int end, int destination) {
    // The rows are kept by id, so a move changes nothing kept here; but a row moving past another
    // row of its phone may change which of them counts.
    const int moved = end - start + 1;
    const int at = destination > end ? destination - moved : destination;
    if (moved == 1) {
        // The only row of its phone: which row counts stays as it was.
        if (m_model.phoneShared(at))
            updateOne(m_rows[size_t(m_model.rowId(at))].phone);
        return;
    }
    QList<QString> phones;
    for (int row = at; row < at + moved; ++row)
        phones.append(m_rows[size_t(m_model.rowId(row))].phone);
    update(phones);
}

void NearestSawons::reloaded() {
    const int n = m_model.rowCount();
    m_rows.assign(size_t(m_model.idBound()), RowInfo{});
    for (int row = 0; row < n; ++row)
        m_rows[size_t(m_model.rowId(row))] = readRow(row);
    scan();
    publish();
}

void NearestSawons::sawonUpdated(const QString& phone) {
    sawonUpdated(phone, Clock::nowMs());
}

void NearestSawons::sawonUpdated(const QString& phone, qint64 atMs) {
    sawonUpdated(phone, atMs, m_model.firstRowWithPhone(phone));
}

void NearestSawons::sawonUpdated(const QString& phone, qint64 atMs, int row) {
    if (phone.isEmpty())
        return;
    // Noted without a shop too: the ages shown for a shop picked later count from it.
    if (!m_heardSource) {
        if (row >= 0)
            m_heard.insert(phone, atMs);
        else
            m_heard.remove(phone);
    }
    // The row's changes have been followed already; the time of the news only changes the ages
    // of the five.
    if (m_hasShop && (m_scanDue || shown(phone)))
        publishSoon();
}

void NearestSawons::tick() {
    // Ages and the old mark change as time passes without any model signal. Distances do not, so
    // no scan is needed.
    publish();
}

qint64 NearestSawons::heardAtMs(int row) const {
    const SawonCells& c = m_model.row(row);
    const qint64 heard = m_heardSource ? m_heardSource(c[SawonPhone]) : m_heard.value(c[SawonPhone], -1);
    return std::max(StampMSecs(c[SawonDate]), heard);
}

const std::vector<NearSawon>& NearestSawons::sawons() const {
    // Whoever reads the five sees every change so far, as if each had been told on its own.
    if (m_publishDue)
        const_cast<NearestSawons*>(this)->flush();
    return m_shown;
}

void NearestSawons::flush() {
    if (m_publishDue)
        publish();
}

void NearestSawons::publishSoon() {
    m_publishDue = true;
    if (!m_flush.isActive())
        m_flush.start();
}

void NearestSawons::publish() {
    if (m_scanDue)
        scan();
    m_publishDue = false;
    m_flush.stop();
    std::vector<NearSawon> out;
    out.reserve(m_top.size());
    const qint64 now = Clock::nowMs();
    StaleTracker rule(m_thresholdSeconds);
    std::vector<qint64> heard;
    heard.reserve(m_top.size());
    for (const Candidate& t : m_top) {
        const int row = m_model.firstRowWithPhone(t.phone);
        // Read amid a change of the list, before the five have heard of it: that rider waits for it.
        if (row < 0)
            continue;
        const SawonCells& c = m_model.row(row);
        NearSawon r;
        r.phone = c[SawonPhone];
        r.name = c[SawonName];
        r.state = c[SawonState];
        r.x = c[SawonX];
        r.y = c[SawonY];
        r.metres = std::sqrt(t.d2);
        r.distanceText = DistanceText(r.metres);
        heard.push_back(heardAtMs(row));
        if (heard.back() >= 0)
            rule.touch(r.phone, heard.back(), true);
        out.push_back(std::move(r));
    }
    rule.sweep(now);
    for (size_t i = 0; i < out.size(); ++i) {
        if (heard[i] >= 0)
            out[i].ageText = PositionAgeText((now - heard[i]) / 1000);
        out[i].old = rule.isStale(out[i].phone);
    }
    if (out == m_shown)
        return;
    m_shown = std::move(out);
    emit changed();
}

// Starts with a copy of the present rows and then follows changed. Both sources are used by
// reference later on and must outlive this model.
NearestSawonsModel::NearestSawonsModel(const NearestSawons& nearest, const SawonListModel& list, QObject* parent)
    : QAbstractListModel(parent), m_nearest(nearest), m_list(list), m_rows(nearest.sawons()) {
    connect(&m_nearest, &NearestSawons::changed, this, &NearestSawonsModel::follow);
}

int NearestSawonsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant NearestSawonsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const NearSawon& r = m_rows[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole: {
        // A rider without a name is shown by phone, and the age is left off when there is none.
        QString text = r.name.isEmpty() ? r.phone : r.name;
        text += QStringLiteral("  ") + r.distanceText;
        if (!r.ageText.isEmpty())
            text += QStringLiteral("  ") + r.ageText;
        return text;
    }
    case Qt::BackgroundRole: {
        // The colour the rider list gives the rider's state.
        const int row = m_list.firstRowWithPhone(r.phone);
        // Looked up when the view asks, since the rows here hold no colour; a rider no longer in
        // the list gets none.
        return row < 0 ? QVariant() : m_list.data(m_list.index(row, SawonName), Qt::BackgroundRole);
    }
    case Qt::ForegroundRole:
        return r.old ? QVariant(kOldText) : QVariant();
    case PhoneRole:
        return r.phone;
    case NameRole:
        return r.name;
    case StateRole:
        return r.state;
    case DistanceRole:
        return r.distanceText;
    case AgeRole:
        return r.ageText;
    case OldRole:
        return r.old;
    default:
        return {};
    }
}

QHash<int, QByteArray> NearestSawonsModel::roleNames() const {
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(PhoneRole, "phone");
    names.insert(NameRole, "name");
    names.insert(StateRole, "state");
    names.insert(DistanceRole, "distance");
    names.insert(AgeRole, "age");
    names.insert(OldRole, "old");
    return names;
}

// Rows keep their places where they can, so a selection in the panel stays on its row.
void NearestSawonsModel::follow() {
    const std::vector<NearSawon>& next = m_nearest.sawons();
    const int had = int(m_rows.size());
    const int has = int(next.size());
    // The surplus is cut from the end first, inside the begin and end calls that keep a view's row
    // count right: from 5 rows to 3, rows 3 and 4 go.
    if (has < had) {
        beginRemoveRows({}, has, had - 1);
        m_rows.resize(size_t(has));
        endRemoveRows();
    }
    const int common = std::min(had, has);
    int firstDiff = -1;
    int lastDiff = -1;
    for (int i = 0; i < common; ++i) {
        if (m_rows[size_t(i)] == next[size_t(i)])
            continue;
        m_rows[size_t(i)] = next[size_t(i)];
        if (firstDiff < 0)
            firstDiff = i;
        lastDiff = i;
    }
    // One signal spans the first to the last difference; when rows 1 and 3 differ, the unchanged
    // row 2 is announced with them.
    if (firstDiff >= 0)
        emit dataChanged(index(firstDiff), index(lastDiff));
    // New rows are added at the end, after the shared ones already match: from 2 rows to 5, rows 2
    // to 4 are inserted.
    if (has > had) {
        beginInsertRows({}, had, has - 1);
        m_rows.insert(m_rows.end(), next.begin() + had, next.end());
        endInsertRows();
    }
}

} // namespace tarnwick
