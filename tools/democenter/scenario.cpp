#include "scenario.h"

#include <QStringList>

#include <cmath>
#include <numbers>

namespace democenter {

QList<ScenarioRider> defaultScenarioRiders() {
    return {
        {"01055510001", "1001", 309947, 552096, "1"}, {"01055510002", "1002", 310412, 552530, "2"},
        {"01055510003", "1003", 309380, 551720, "1"}, {"01055510004", "1004", 310905, 551480, "0"},
        {"01055510005", "1005", 308860, 552840, "2"}, {"01055510006", "1006", 309600, 553210, "1"},
    };
}

namespace {

QString text(qint64 value) {
    return QString::number(value);
}

// Distance from `offset` to the next street crossing in the direction of `sign`.
qint64 toNextCrossing(qint64 offset, int sign) {
    const qint64 into = ((offset % Scenario::kBlock) + Scenario::kBlock) % Scenario::kBlock;
    if (sign > 0)
        return Scenario::kBlock - into;
    return into == 0 ? Scenario::kBlock : into;
}

constexpr int kDx[4] = {1, 0, -1, 0};
constexpr int kDy[4] = {0, 1, 0, -1};

} // namespace

Scenario::Scenario(QList<ScenarioRider> riders, quint32 seed) : m_riders(std::move(riders)), m_random(seed) {
    for (ScenarioRider& rider : m_riders) {
        if (rider.x <= 0 || rider.y <= 0) {
            rider.x = kCentreX;
            rider.y = kCentreY;
        }
        Walker walker;
        walker.homeX = rider.x;
        walker.homeY = rider.y;
        walker.heading = int(m_random.bounded(4));
        m_walkers.append(walker);
    }
}

QString Scenario::next() {
    if (m_riders.isEmpty())
        return {};
    const int roll = int(m_random.bounded(100));
    if (roll < 70)
        return moveRider();
    if (roll < 82)
        return changeState();
    if (roll < 86)
        return riderLeaves();
    if (roll < 90)
        return recentre();
    if (roll < 96)
        return polygon();
    return flag();
}

qsizetype Scenario::pickRider(bool wantLeft) {
    QList<qsizetype> candidates;
    for (qsizetype i = 0; i < m_riders.size(); ++i) {
        if (m_walkers[i].left == wantLeft && (wantLeft || m_riders[i].state != QLatin1String("0")))
            candidates.append(i);
    }
    if (candidates.isEmpty())
        return -1;
    return candidates[qsizetype(m_random.bounded(quint32(candidates.size())))];
}

void Scenario::step(qsizetype index) {
    ScenarioRider& rider = m_riders[index];
    Walker& walker = m_walkers[index];
    const qint64 rx = rider.x - walker.homeX;
    const qint64 ry = rider.y - walker.homeY;
    const bool atCrossing = rx % kBlock == 0 && ry % kBlock == 0;
    auto staysInRange = [&](int heading) {
        return std::abs(rx + kDx[heading] * kBlock) <= kRange && std::abs(ry + kDy[heading] * kBlock) <= kRange;
    };
    if (atCrossing) {
        // Turn left, right or go on; turn back only at the edge of the rider's area.
        QList<int> choices;
        for (int turn : {0, 1, 3}) {
            const int heading = (walker.heading + turn) % 4;
            if (staysInRange(heading))
                choices.append(heading);
        }
        walker.heading = choices.isEmpty() ? (walker.heading + 2) % 4
                                           : choices[qsizetype(m_random.bounded(quint32(choices.size())))];
    }
    const bool alongX = kDx[walker.heading] != 0;
    const int sign = alongX ? kDx[walker.heading] : kDy[walker.heading];
    const qint64 room = toNextCrossing(alongX ? rx : ry, sign);
    const qint64 distance = std::min<qint64>(room, 40 + m_random.bounded(81));
    if (alongX)
        rider.x += sign * distance;
    else
        rider.y += sign * distance;
}

QString Scenario::moveRider() {
    const qsizetype index = pickRider(false);
    if (index < 0)
        return changeState();
    step(index);
    Walker& walker = m_walkers[index];
    if (m_random.bounded(10) == 0)
        walker.count = walker.count == 0 ? 1 : (walker.count == 3 ? 2 : walker.count + (m_random.bounded(2) ? 1 : -1));
    const ScenarioRider& rider = m_riders[index];
    return QStringList{"ZM5501", rider.phone, rider.state, text(rider.x), text(rider.y), text(walker.count)}.join(
        QLatin1Char('|'));
}

QString Scenario::changeState() {
    const qsizetype index = qsizetype(m_random.bounded(quint32(m_riders.size())));
    ScenarioRider& rider = m_riders[index];
    Walker& walker = m_walkers[index];
    if (walker.left) {
        // Back at work: the station reloads the rider's row on this message.
        walker.left = false;
        rider.state = QStringLiteral("1");
    } else {
        static const QStringList states{"0", "1", "2"};
        QStringList others = states;
        others.removeAll(rider.state);
        rider.state = others[qsizetype(m_random.bounded(quint32(others.size())))];
    }
    return QStringList{"ZM5504", rider.code, rider.state}.join(QLatin1Char('|'));
}

QString Scenario::riderLeaves() {
    qsizetype present = 0;
    for (const Walker& walker : m_walkers)
        present += walker.left ? 0 : 1;
    // Keep at least half of the riders on the map.
    if (present * 2 <= m_riders.size())
        return changeState();
    qsizetype index = qsizetype(m_random.bounded(quint32(m_riders.size())));
    while (m_walkers[index].left)
        index = (index + 1) % m_riders.size();
    m_walkers[index].left = true;
    return QStringList{"ZM5505", m_riders[index].code}.join(QLatin1Char('|'));
}

QString Scenario::recentre() {
    const qsizetype index = qsizetype(m_random.bounded(quint32(m_riders.size())));
    const ScenarioRider& rider = m_riders[index];
    return QStringList{"ZM5506", text(rider.x), text(rider.y)}.join(QLatin1Char('|'));
}

QString Scenario::polygon() {
    if (m_polygonShown && m_random.bounded(2) == 0) {
        m_polygonShown = false;
        return QStringLiteral("ZM6383");
    }
    const ScenarioRider& rider = m_riders[qsizetype(m_random.bounded(quint32(m_riders.size())))];
    const int corners = 4 + int(m_random.bounded(3));
    QStringList points;
    for (int i = 0; i < corners; ++i) {
        const double angle = 2 * std::numbers::pi * (i + m_random.generateDouble() * 0.5) / corners;
        const double radius = 300 + m_random.bounded(500);
        const qint64 x = rider.x + std::llround(radius * std::cos(angle));
        const qint64 y = rider.y + std::llround(radius * std::sin(angle));
        points.append(text(x) + QLatin1Char(',') + text(y));
    }
    m_polygonShown = true;
    return QStringLiteral("ZM6382|") + points.join(QLatin1Char(';'));
}

QString Scenario::flag() {
    m_otherDeny = !m_otherDeny;
    return QStringLiteral("ZM6307|") + (m_otherDeny ? QLatin1Char('1') : QLatin1Char('0'));
}

} // namespace democenter
