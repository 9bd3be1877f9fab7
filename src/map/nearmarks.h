#pragma once

#include "map/stalemarkers.h"
#include "map/trails.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <vector>

namespace tarnwick {

class MapPage;
class NearestSawons;
class SawonListModel;

// The nearest riders and the trails on the map. The shop and its nearest riders are ringed with
// setNearMarks(shopKey, '<key>|<key>|...'), sent only when the shop or the riders change (not for
// new distances); the followed rider and the nearest ones each get the line of where they have
// been, setTrailMan(key, xs, ys, ages), renewed with each news of them and every kTickMs so that
// the line fades and its old end drops; removeTrailMan(key) when a rider no longer has one. A page
// without those functions gets no call at all. When the panel opens and when a rider in it is
// chosen, a page that offers fitPoints(xs, ys) is made to show the shop and every listed rider.
//
// The trails hold every rider's positions seen since this object was made (or clear()). The time of
// the last one is the time of the rider's last news for the nearest riders' ages; a rider without
// news for the trails' window has none kept, and its age is the list's.
//
// A line's news reaches the page once per turn of the event loop: however many lines of a rider
// with a line on the map one turn handles, its setTrailMan goes once, at the end of the turn, with
// every point they brought; the rings and lines follow the nearest riders as they stand then. The
// page ends as handling each line on its own would leave it. flush() sends it at once.
class NearMarks : public QObject {
    Q_OBJECT
public:
    static constexpr int kTickMs = 15000;

    // The nearest riders take the time of each rider's last news from the trails.
    NearMarks(NearestSawons& nearest, const SawonListModel& model, MapPage& page, QObject* parent = nullptr);
    ~NearMarks() override;

    TrailStore& trails() { return m_trails; }
    QTimer& tickTimer() { return m_tick; }

    // News of this rider has been handled: its row holds the news. The position goes into its trail,
    // the nearest list hears of it, and its line on the map is renewed when it has one.
    void sawonUpdated(const QString& phone);
    // The rider now followed, or none.
    void setFollowed(const QString& phone);
    // A page has loaded: what it offers; it holds no rings or lines yet.
    void pageLoaded(const PageExtras& extras);
    // The panel has opened: the map shows the shop and its nearest riders (a page with fitPoints).
    void showAll();
    // Centres the map on entry i of the nearest list and marks that rider; a page with fitPoints then
    // shows the shop and the other riders as well.
    void centreOnEntry(int i);
    // Forgets every trail (a new sign-in).
    void clear();
    // Drops old points and renews the lines shown.
    void tick();
    // Sends now what the news of this turn has changed on the map.
    void flush();

private:
    void nearestChanged();
    void sendMarks();
    void fitAll();
    void syncTrails();
    void resendTrails();
    void sendTrail(const QString& phone);
    void run(const QString& function, const QStringList& args);

    NearestSawons& m_nearest;
    const SawonListModel& m_model;
    MapPage& m_page;
    TrailStore m_trails;
    PageExtras m_extras;
    QString m_followed;
    QStringList m_marksSent; // shop key then rider keys as last sent; empty when nothing is ringed
    QSet<QString> m_trailsShown;
    quint64 m_trailsShownBits = 0;   // PhoneBit of each of m_trailsShown, ORed
    std::vector<int> m_trailHandles; // by row id: the handle of the row's rider's trail
    QStringList m_trailsDue;         // shown lines with news not yet sent, in the order of their first news
    QTimer m_tick;
    QTimer m_flush; // zero-time: the end of this turn
};

} // namespace tarnwick
