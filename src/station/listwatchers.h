#pragma once

#include "map/follow.h"
#include "map/followlook.h"
#include "map/listfilter.h"
#include "map/nearestsawons.h"
#include "map/nearmarks.h"
#include "map/stalelook.h"
#include "map/stalemarkers.h"

#include <QString>

#include <memory>

class QAbstractItemModel;

namespace tarnwick {

class CompanyList;
class MapPage;
class SawonList;

// What watches the two lists beside the map: the search over each, the old positions, the followed
// rider and the riders nearest the selected shop, with the models the list views show. It hears of
// each rider line handled and of each page load and hands both on to every part that needs them,
// so the window only sets up its grids, connects its widgets and draws.
class ListWatchers {
public:
    // The lists and the page outlive the watchers; positions older than staleSeconds show as old
    // (0: never).
    ListWatchers(SawonList& sawons, CompanyList& companies, MapPage& page, qint64 staleSeconds);
    ~ListWatchers();
    ListWatchers(const ListWatchers&) = delete;
    ListWatchers& operator=(const ListWatchers&) = delete;

    // A rider line about this phone has been handled: its position is fresh again, the map follows
    // it when it is followed, and the nearest riders and trails hear of it.
    void sawonUpdated(const QString& phone);
    // A page has loaded: what it offers is asked, and each watcher told once the page answers.
    void pageLoaded();
    const PageExtras& pageExtras() const { return m_pageExtras; }

    // The models the rider and shop grids show: the search's rows, the riders' also with their old
    // positions greyed and the followed rider marked.
    QAbstractItemModel& sawonView();
    QAbstractItemModel& companyView();

    // The nearest riders of the shop in this row of the shop list; false (and nothing changes) for
    // no row or a shop without a position.
    bool selectNearShop(int companyRow);
    // The panel has opened: the map shows the shop and its nearest riders.
    void nearShown();
    // The panel was closed: no shop is selected, the nearest riders no longer follow the list.
    void closeNear();

    ListFilter& sawonFilter() { return m_sawonFilter; }
    ListFilter& companyFilter() { return m_companyFilter; }
    StaleMarkers& staleMarkers() { return m_stale; }
    FollowMode& followMode() { return m_follow; }
    NearestSawons& nearestSawons() { return m_nearest; }
    NearestSawonsModel& nearestModel() { return m_nearModel; }
    NearMarks& nearMarks() { return m_nearMarks; }

private:
    CompanyList& m_companies;
    MapPage& m_page;
    ListFilter m_sawonFilter;
    ListFilter m_companyFilter;
    StaleMarkers m_stale;
    StaleLook m_sawonStaleLook;
    FollowMode m_follow;
    FollowLook m_sawonFollowLook;
    NearestSawons m_nearest;
    NearestSawonsModel m_nearModel;
    NearMarks m_nearMarks;
    PageExtras m_pageExtras;
    // Cleared first on destruction: page answers still on their way then reach nothing.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tarnwick
