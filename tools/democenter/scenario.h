#pragma once

#include <QList>
#include <QRandomGenerator>
#include <QString>

// The demo center's scenario: a stream of line-server messages that keeps the station's map alive.
// Riders drive along a street grid and report with "ZM5501"; now and then one changes state
// ("ZM5504"), leaves ("ZM5505") or comes back, the map is re-centred ("ZM5506"), an area polygon
// is drawn or removed ("ZM6382"/"ZM6383") and the agency filter flips ("ZM6307").
// The same seed and rider list always give the same lines.
namespace democenter {

// One rider as the center database holds it.
struct ScenarioRider {
    QString phone; // OF_PDANO, the key of "ZM5501"
    QString code;  // OF_CODE, the key of "ZM5504"/"ZM5505"
    qint64 x = 0;  // Bessel KATEC metres
    qint64 y = 0;
    QString state; // "0" not connected, "1" and "2" connected
};

// A handful of riders around central Seoul, for tests and for a demo without a rider list.
QList<ScenarioRider> defaultScenarioRiders();

class Scenario {
public:
    // Riders whose position is not positive start at the default centre.
    explicit Scenario(QList<ScenarioRider> riders = defaultScenarioRiders(), quint32 seed = 1);

    // The next message, without its line feed; empty only when there are no riders.
    QString next();

    const QList<ScenarioRider>& riders() const { return m_riders; }
    bool hasLeft(qsizetype rider) const { return m_walkers.at(rider).left; }

    // Streets run along whole multiples of this many metres in both directions.
    static constexpr qint64 kBlock = 200;
    // Riders stay within this many metres of where they started.
    static constexpr qint64 kRange = 3000;
    static constexpr qint64 kCentreX = 309947;
    static constexpr qint64 kCentreY = 552096;

private:
    struct Walker {
        qint64 homeX = 0;
        qint64 homeY = 0;
        int heading = 0; // 0 east, 1 north, 2 west, 3 south
        int count = 0;   // orders on board
        bool left = false;
    };

    QString moveRider();
    QString changeState();
    QString riderLeaves();
    QString recentre();
    QString polygon();
    QString flag();
    void step(qsizetype index);
    qsizetype pickRider(bool wantLeft);

    QList<ScenarioRider> m_riders;
    QList<Walker> m_walkers;
    QRandomGenerator m_random;
    bool m_polygonShown = false;
    bool m_otherDeny = false;
};

} // namespace democenter
