#pragma once

#include <QList>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include <array>
#include <set>
#include <utility>

// The demo center's scenario: a timed stream of line-server messages that keeps the station's map
// alive. Every connected rider (state "1" or "2") reports its position with "ZM5501" within a minute
// of a station connecting and then every 30 to 90 seconds, a short drive further along a street grid
// inside the demo area and off the river. Between those, one rider changes state ("ZM5504") every few
// seconds, now and then one leaves ("ZM5505") and comes back a few minutes later ("ZM5504" to "1",
// then "ZM5501"), the map is re-centred on a rider ("ZM5506"), an area is drawn and later removed
// ("ZM6382"/"ZM6383") and the agency filter flips ("ZM6307").
// Time is the scenario's own, in milliseconds from its start: the caller decides how fast it runs.
// The same seed and rider list always give the same lines at the same times.
namespace democenter {

// One rider as the center database holds it.
struct ScenarioSawon {
    QString phone; // OF_PDANO, the key of "ZM5501"
    QString code;  // OF_CODE, the key of "ZM5504"/"ZM5505"
    qint64 x = 0;  // Bessel KATEC metres
    qint64 y = 0;
    QString state; // "0" not connected, "1" and "2" connected
};

// A handful of riders around central Seoul, for tests and for a demo without a rider list.
QList<ScenarioSawon> defaultScenarioSawons();

class Scenario {
public:
    // Riders whose position is not positive start at the default centre; others outside the demo
    // area start at its nearest point, and those in the river on its bank.
    explicit Scenario(QList<ScenarioSawon> riders = defaultScenarioSawons(), quint32 seed = 1);

    // The next message in time order, without its line feed, and the scenario's clock moved to its
    // time; empty only when there are no riders.
    QString next();
    // Every message due within the next `ms` milliseconds; the clock then stands `ms` further on.
    QStringList advance(qint64 ms);
    // When the message next() gives is due; -1 when there are no riders.
    qint64 nextDueMs() const;
    qint64 nowMs() const { return m_nowMs; }

    // A station has just connected and knows only the database's positions: every connected rider
    // reports within the next minute.
    void stationConnected();

    const QList<ScenarioSawon>& riders() const { return m_sawons; }
    bool hasLeft(qsizetype rider) const { return m_walkers.at(rider).left; }

    // Streets run along whole multiples of this many metres from each rider's start.
    static constexpr qint64 kBlock = 200;
    // Riders stay within this many metres of where they started.
    static constexpr qint64 kRange = 3000;
    static constexpr qint64 kCentreX = 309947;
    static constexpr qint64 kCentreY = 552096;
    // The demo area, inner Seoul, where the demo database places riders and shops: every position,
    // centre and area corner the scenario sends lies within it, and every position and centre on land.
    static constexpr qint64 kAreaMinX = 300000;
    static constexpr qint64 kAreaMaxX = 320000;
    static constexpr qint64 kAreaMinY = 540000;
    static constexpr qint64 kAreaMaxY = 560000;
    // Whether a point lies in the demo area and off the river as the demo map draws it.
    static bool onLand(qint64 x, qint64 y);
    // A connected rider's reports are this many milliseconds apart at most.
    static constexpr qint64 kMaxReportGapMs = 90'000;
    // After a station connects, or a rider connects or comes back, its first report follows within this.
    static constexpr qint64 kFirstReportMs = 55'000;

private:
    struct Walker {
        qint64 homeX = 0;
        qint64 homeY = 0;
        int heading = 0;   // 0 east, 1 north, 2 west, 3 south
        int count = 0;     // orders on board
        bool left = false; // gone with "ZM5505"; its due time is then its return
        qint64 dueMs = -1; // its next report or return; -1: none (not connected)
    };
    enum Event { StateChange, Leave, Centre, Area, Flag, EventCount };

    QString report(qsizetype index);
    QString comeBack(qsizetype index);
    QString event(Event kind);
    QString changeState();
    QString sawonLeaves();
    QString recentre();
    QString area();
    QString flag();
    void step(qsizetype index);
    void schedule(qsizetype index, qint64 dueMs);
    qint64 randomIn(qint64 from, qint64 to);
    qint64 nextEventInterval(Event kind);
    qsizetype pickPresent(bool connectedOnly);

    QList<ScenarioSawon> m_sawons;
    QList<Walker> m_walkers;
    QRandomGenerator m_random;
    qint64 m_nowMs = 0;
    std::set<std::pair<qint64, qsizetype>> m_due; // (due time, rider) of every scheduled rider
    std::array<qint64, EventCount> m_eventDue{};
    bool m_areaShown = false;
    bool m_otherDeny = false;
};

} // namespace democenter
