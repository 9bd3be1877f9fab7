#pragma once

#include "map/stale.h"

#include <QObject>
#include <QTimer>
#include <QVariant>

namespace tarnwick {

class MapPage;
class SawonListModel;

// What a loaded map page offers beyond the functions every page has; the station asks once after
// each load with kPageExtrasQuery and reads the answer with PageExtrasFrom.
struct PageExtras {
    bool staleMan = false;  // setStaleMan(keys)
    bool followMan = false; // setFollowMan(key)
    bool mapMoved = false;  // takeMapMoved()
    bool nearMarks = false; // setNearMarks(shopKey, keys)
    bool trailMan = false;  // setTrailMan(key, xs, ys, ages) and removeTrailMan(key)
    bool fitPoints = false; // fitPoints(xs, ys)
};
inline constexpr const char* kPageExtrasQuery =
    "[typeof setStaleMan === 'function', typeof setFollowMan === 'function', typeof takeMapMoved === 'function', "
    "typeof setNearMarks === 'function', "
    "typeof setTrailMan === 'function' && typeof removeTrailMan === 'function', typeof fitPoints === 'function']";
PageExtras PageExtrasFrom(const QVariant& answer);

// Old rider positions on the map and in the list. Keeps a StaleTracker fed from the rider list and
// sweeps it on a timer; when the stale set has changed it tells the page in one call,
// setStaleMan('<key>|<key>|...'), but only a page that offers the function. After every sweep
// swept() tells the list to repaint its stale rows.
class StaleMarkers : public QObject {
    Q_OBJECT
public:
    static constexpr int kSweepMs = 15000;

    StaleMarkers(SawonListModel& model, MapPage& page, qint64 thresholdSeconds, QObject* parent = nullptr);

    const StaleTracker& tracker() const { return m_tracker; }
    QTimer& sweepTimer() { return m_timer; }
    int pageCalls() const { return m_pageCalls; }

    // A rider line about this phone has been handled: fresh news of it, or, when its row is gone, the
    // end of it.
    void sawonUpdated(const QString& phone);
    // Whether the page now loaded offers setStaleMan; it holds no flags either way.
    void pageLoaded(bool offersStaleMan);
    // Recomputes the set now and tells the page when it changed.
    void sweep();

signals:
    void swept();

private:
    void listReloaded();

    SawonListModel& m_model;
    MapPage& m_page;
    StaleTracker m_tracker;
    QTimer m_timer;
    bool m_pageOffers = false;
    bool m_sweepQueued = false;
    int m_pageCalls = 0;
};

} // namespace tarnwick
