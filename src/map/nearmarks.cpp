#include "map/nearmarks.h"

#include "common/guard.h"

#include "common/clock.h"
#include "map/mappage.h"
#include "map/markerlist.h"
#include "map/nearestsawons.h"
#include "map/sawonlistmodel.h"

#include <utility>

namespace tarnwick {

NearMarks::NearMarks(NearestSawons& nearest, const SawonListModel& model, MapPage& page, QObject* parent)
    : QObject(parent), m_nearest(nearest), m_model(model), m_page(page) {
    m_tick.setInterval(kTickMs);
    connect(&m_tick, &QTimer::timeout, this, &NearMarks::tick);
    m_tick.start();
    m_flush.setSingleShot(true);
    m_flush.setInterval(0);
    connect(&m_flush, &QTimer::timeout, this, [this] { Guarded("NearMarks::flush", [this] { flush(); }); });
    connect(&m_nearest, &NearestSawons::changed, this, &NearMarks::nearestChanged);
    // Every line records the rider's position here: its time is the time of the news.
    m_nearest.setHeardSource([this](const QString& phone) { return m_trails.lastRecordedMs(phone); });
}

NearMarks::~NearMarks() {
    m_nearest.setHeardSource({});
}

// A failure is noted and goes no further. The mirrors are updated before the call, so a failed
// trail line is sent again at the next tick, while rings wait for a different list or a page load.
void NearMarks::run(const QString& function, const QStringList& args) {
    try {
        RunPageFunction(m_page, function, args);
    } catch (...) {
        NoteFailure("NearMarks::run");
    }
}

void NearMarks::sawonUpdated(const QString& phone) {
    if (phone.isEmpty())
        return;
    // The clock is read once per line, to the tick: the trail and the ages keep seconds.
    const qint64 now = Clock::coarseNowMs();
    const int row = m_model.firstRowWithPhone(phone);
    if (row < 0) {
        m_trails.forget(phone);
    } else {
        // The list read the position's numbers when it wrote the line's texts.
        const SawonCoordinates& xy = m_model.coordinates(row);
        // The rider's trail is found by the handle kept beside its row, and keyed by the row's own
        // text of the phone: the handle's check is then mostly a compare of two pointers.
        const auto id = size_t(m_model.rowId(row));
        if (id >= m_trailHandles.size())
            m_trailHandles.resize(size_t(m_model.idBound()), -1);
        m_trails.record(m_model.cell(row, SawonPhone), xy.x, xy.y, now, m_trailHandles[id]);
    }
    // Without a shop nothing of the nearest riders runs for a line.
    if (m_nearest.hasShop())
        m_nearest.sawonUpdated(phone, now, row);
    // The line goes with the turn's last news of the rider: one call however many lines came.
    if ((m_trailsShownBits & PhoneBit(phone)) && m_trailsShown.contains(phone) && !m_trailsDue.contains(phone)) {
        m_trailsDue.append(phone);
        if (!m_flush.isActive())
            m_flush.start();
    }
}

void NearMarks::flush() {
    m_flush.stop();
    // The five as they stand now first: a rider that left them loses its line instead.
    m_nearest.flush();
    const QStringList due = std::exchange(m_trailsDue, {});
    for (const QString& phone : due)
        if (m_trailsShown.contains(phone))
            sendTrail(phone);
}

void NearMarks::setFollowed(const QString& phone) {
    if (phone == m_followed)
        return;
    m_followed = phone;
    syncTrails();
}

void NearMarks::pageLoaded(const PageExtras& extras) {
    m_extras = extras;
    m_marksSent.clear();
    m_trailsShown.clear();
    m_trailsShownBits = 0;
    m_trailsDue.clear();
    sendMarks();
    syncTrails();
}

void NearMarks::centreOnEntry(int i) {
    const auto& riders = m_nearest.sawons();
    if (i < 0 || i >= int(riders.size()))
        return;
    const NearSawon& r = riders[size_t(i)];
    run(QStringLiteral("setPointCenter"), {r.x, r.y, r.phone, r.name});
    fitAll();
}

void NearMarks::showAll() {
    fitAll();
}

void NearMarks::fitAll() {
    if (!m_extras.fitPoints || !m_nearest.hasShop())
        return;
    // The list holds only riders with positive coordinates, and the shop's were checked when chosen.
    QString xs = QString::number(m_nearest.shopX()) + u'|';
    QString ys = QString::number(m_nearest.shopY()) + u'|';
    for (const NearSawon& r : m_nearest.sawons()) {
        xs += ListItemText(r.x) + u'|';
        ys += ListItemText(r.y) + u'|';
    }
    run(QStringLiteral("fitPoints"), {xs, ys});
}

void NearMarks::clear() {
    // The lines stay in m_trailsShown, so the page receives each of them again with its emptied
    // trail.
    m_trails.clear();
    resendTrails();
}

void NearMarks::tick() {
    m_trails.prune(Clock::nowMs());
    resendTrails();
}

void NearMarks::resendTrails() {
    m_trailsDue.clear();
    QStringList shown(m_trailsShown.cbegin(), m_trailsShown.cend());
    shown.sort();
    for (const QString& phone : std::as_const(shown))
        sendTrail(phone);
}

void NearMarks::nearestChanged() {
    sendMarks();
    syncTrails();
}

void NearMarks::sendMarks() {
    QStringList wanted;
    if (m_nearest.hasShop()) {
        // The shop takes index 0, so a shop without riders still differs from no shop at all.
        wanted.append(ListItemText(m_nearest.shopKey()));
        for (const NearSawon& r : m_nearest.sawons())
            wanted.append(ListItemText(r.phone));
    }
    if (wanted == m_marksSent || !m_extras.nearMarks)
        return;
    m_marksSent = wanted;
    QString keys;
    // Starts after the shop key: S, P1, P2 gives the keys "P1|P2|". Without a shop both arguments
    // are empty.
    for (qsizetype i = 1; i < wanted.size(); ++i)
        keys += wanted[i] + u'|';
    run(QStringLiteral("setNearMarks"), {wanted.value(0), keys});
}

void NearMarks::syncTrails() {
    if (!m_extras.trailMan)
        return;
    // The followed rider first, then the nearest in their order: the calls come in a fixed order.
    QStringList wanted;
    if (!m_followed.isEmpty())
        wanted.append(m_followed);
    for (const NearSawon& r : m_nearest.sawons())
        if (!wanted.contains(r.phone))
            wanted.append(r.phone);
    QStringList gone;
    for (const QString& phone : std::as_const(m_trailsShown))
        if (!wanted.contains(phone))
            gone.append(phone);
    gone.sort();
    for (const QString& phone : std::as_const(gone)) {
        m_trailsShown.remove(phone);
        m_trailsDue.removeAll(phone);
        run(QStringLiteral("removeTrailMan"), {phone});
    }
    for (const QString& phone : std::as_const(wanted)) {
        if (m_trailsShown.contains(phone))
            continue;
        m_trailsShown.insert(phone);
        sendTrail(phone);
    }
    m_trailsShownBits = 0;
    for (const QString& phone : std::as_const(m_trailsShown))
        m_trailsShownBits |= PhoneBit(phone);
}

void NearMarks::sendTrail(const QString& phone) {
    if (!m_extras.trailMan)
        return;
    run(QStringLiteral("setTrailMan"), m_trails.pageArgs(phone, Clock::nowMs()));
}

} // namespace tarnwick
