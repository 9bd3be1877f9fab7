#include "station/listwatchers.h"

#include "common/guard.h"
#include "map/companylist.h"
#include "map/follow.h"
#include "map/mappage.h"
#include "map/sawonlist.h"

namespace tarnwick {

ListWatchers::ListWatchers(SawonList& sawons, CompanyList& companies, MapPage& page, qint64 staleSeconds)
    : m_companies(companies), m_page(page), m_sawonFilter(SawonName, QList<int>{SawonPhone}),
      m_companyFilter(CompanyName, QList<int>{CompanyTel, CompanyHtel}), m_stale(sawons.model(), page, staleSeconds),
      m_sawonStaleLook(m_stale.tracker(), SawonPhone, SawonDate), m_follow(sawons.model(), page),
      m_sawonFollowLook(m_follow, SawonPhone, SawonName), m_nearest(sawons.model(), staleSeconds),
      m_nearModel(m_nearest, sawons.model()), m_nearMarks(m_nearest, sawons.model(), page) {
    // The rider view shows its list through the search, then the looks of old positions and of the
    // followed rider; each look repaints when what it marks has changed.
    m_sawonFilter.setListModel(sawons.model());
    m_companyFilter.setListModel(companies.model());
    m_sawonStaleLook.setSourceModel(&m_sawonFilter);
    QObject::connect(&m_stale, &StaleMarkers::swept, &m_sawonStaleLook, [this] { m_sawonStaleLook.refresh(); });
    m_sawonFollowLook.setSourceModel(&m_sawonStaleLook);
    QObject::connect(&m_follow, &FollowMode::changed, &m_sawonFollowLook, [this] { m_sawonFollowLook.refresh(); });
    QObject::connect(&m_follow, &FollowMode::changed, &m_nearMarks, [this] {
        Guarded("FollowMode::changed", [this] { m_nearMarks.setFollowed(m_follow.followedKey()); });
    });
}

ListWatchers::~ListWatchers() {
    *m_alive = false;
}

void ListWatchers::sawonUpdated(const QString& phone) {
    m_stale.sawonUpdated(phone);
    m_follow.sawonUpdated(phone);
    m_nearMarks.sawonUpdated(phone);
}

void ListWatchers::pageLoaded() {
    m_page.RunQuery(QString::fromLatin1(kPageExtrasQuery),
                    [this, alive = std::weak_ptr<bool>(m_alive)](const QVariant& answer) {
                        const std::shared_ptr<bool> live = alive.lock();
                        if (!live || !*live)
                            return;
                        m_pageExtras = PageExtrasFrom(answer);
                        m_stale.pageLoaded(m_pageExtras.staleMan);
                        m_follow.pageLoaded(m_pageExtras);
                        m_nearMarks.pageLoaded(m_pageExtras);
                    });
}

QAbstractItemModel& ListWatchers::sawonView() {
    return m_sawonFollowLook;
}

QAbstractItemModel& ListWatchers::companyView() {
    return m_companyFilter;
}

bool ListWatchers::selectNearShop(int companyRow) {
    const CompanyListModel& shops = m_companies.model();
    if (companyRow < 0 || companyRow >= shops.rowCount())
        return false;
    return m_nearest.setShop(shops.cell(companyRow, CompanyId), shops.cell(companyRow, CompanyX),
                             shops.cell(companyRow, CompanyY));
}

void ListWatchers::nearShown() {
    m_nearMarks.showAll();
}

void ListWatchers::closeNear() {
    m_nearest.clearShop();
}

} // namespace tarnwick
