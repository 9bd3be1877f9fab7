/*
 * Produces a repeatable stream of line-server messages by handing out whichever is due first: a
 * rider's entry in m_due or one of the timers in m_eventDue. next() picks it, moves the clock to
 * its time and calls the method that builds the line; advance() repeats that up to a given moment.
 * Rider methods set the rider's next due time through schedule(). m_sawons and m_walkers run in
 * parallel by index. All chance comes from the one m_random, so adding or reordering draws can
 * change everything a given seed yields afterwards.
 */
#include "tools/democenter/scenario.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string_view>

namespace democenter {

QList<ScenarioSawon> defaultScenarioSawons() {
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
    // The remainder of a negative number is negative in C++, so a block is added and the remainder
    // taken again: offset -50 gives 150, which is 50 m from the crossing at 0 going up and 150 m
    // from the one at -200 going down. On a crossing both directions give a full block, never 0,
    // so a step always has room.
    const qint64 into = ((offset % Scenario::kBlock) + Scenario::kBlock) % Scenario::kBlock;
    if (sign > 0)
        return Scenario::kBlock - into;
    return into == 0 ? Scenario::kBlock : into;
}

bool isConnected(const QString& state) {
    return state == QLatin1String("1") || state == QLatin1String("2");
}

bool inArea(qint64 x, qint64 y) {
    return x >= Scenario::kAreaMinX && x <= Scenario::kAreaMaxX && y >= Scenario::kAreaMinY && y <= Scenario::kAreaMaxY;
}

// The Han River as the demo map's land data draws it, in 500 m cells of the demo area from its west
// edge, '~' where a cell holds any water; north row first, each row marked with its south edge. The
// rows not listed are all land.
constexpr qint64 kCell = 500;
constexpr qint64 kWaterNorthY = 551500; // north edge of the first row
constexpr std::array<std::string_view, 12> kWater{
    "....~...................................", // 551000
    "....~~..................................", // 550500
    "....~~~........................~........", // 550000
    "....~~~~~~~~~~................~~......~~", // 549500
    "....~~~~~~~~~~................~~......~~", // 549000
    "........~~~~~~................~~.......~", // 548500
    "...........~~~................~~~~~~...~", // 548000
    "............~~................~~~~~~~~~~", // 547500
    "............~~...................~~~~~~~", // 547000
    "............~~....................~~~~~~", // 546500
    "............~~..........................", // 546000
    "............~~..........................", // 545500
};

bool isWaterCell(qint64 column, qint64 row) {
    // Rows count from the south edge of the area, the table from the north: row 22 (y 551000 to
    // 551500) becomes index 0 and row 11 becomes index 11. Rows beyond either end of the table are
    // land.
    const qint64 fromNorth = (kWaterNorthY - Scenario::kAreaMinY) / kCell - 1 - row;
    if (fromNorth < 0 || fromNorth >= qint64(kWater.size()))
        return false;
    const std::string_view cells = kWater[size_t(fromNorth)];
    // The column can be one past the last cell, because onLand() probes a metre beyond a point on
    // the east edge.
    return column >= 0 && column < qint64(cells.size()) && cells[size_t(column)] == '~';
}

// Indexed by heading. Adding 1 modulo 4 turns left, 2 turns back and 3 turns right, which step()
// relies on.
constexpr int kDx[4] = {1, 0, -1, 0};
constexpr int kDy[4] = {0, 1, 0, -1};

} // namespace

bool Scenario::onLand(qint64 x, qint64 y) {
    if (!inArea(x, y))
        return false;
    // A point on a cell's edge touches the cells on both sides.
    for (const qint64 dx : {-1, 1}) {
        // For x = 302000 the probes at 301999 and 302001 fall in columns 3 and 4; at y = 551200
        // column 4 is water, so the point does not count as land.
        for (const qint64 dy : {-1, 1}) {
            if (isWaterCell((x + dx - kAreaMinX) / kCell, (y + dy - kAreaMinY) / kCell))
                return false;
        }
    }
    return true;
}

namespace {

// The nearest point on land a whole number of blocks away, so a rider placed in the river starts on
// its bank.
void moveAshore(ScenarioSawon& rider) {
    if (Scenario::onLand(rider.x, rider.y))
        return;
    // 20000 / 200 = 100 rings, enough to cross the whole area from one edge to the other.
    constexpr qint64 kFarthest = (Scenario::kAreaMaxX - Scenario::kAreaMinX) / Scenario::kBlock;
    for (qint64 r = 1; r <= kFarthest; ++r) {
        qint64 bestX = 0, bestY = 0, best = -1;
        for (qint64 i = -r; i <= r; ++i) {
            for (qint64 j = -r; j <= r; ++j) {
                // Only the outline of the square is looked at, since smaller rings had no land.
                // Within a ring the smallest squared distance wins: in ring 1 a straight neighbour
                // (1) beats a diagonal one (2).
                if (std::max(std::abs(i), std::abs(j)) != r)
                    continue;
                const qint64 x = rider.x + i * Scenario::kBlock;
                const qint64 y = rider.y + j * Scenario::kBlock;
                if (Scenario::onLand(x, y) && (best < 0 || i * i + j * j < best)) {
                    best = i * i + j * j;
                    bestX = x;
                    bestY = y;
                }
            }
        }
        if (best >= 0) {
            rider.x = bestX;
            rider.y = bestY;
            return;
        }
    }
    // The centre is on land, as its y of 552096 lies north of the first river row, so the rider
    // ends up on land here as well.
    rider.x = Scenario::kCentreX;
    rider.y = Scenario::kCentreY;
}

} // namespace

Scenario::Scenario(QList<ScenarioSawon> riders, quint32 seed) : m_sawons(std::move(riders)), m_random(seed) {
    for (ScenarioSawon& rider : m_sawons) {
        // The order matters: the position is first made valid, then brought into the area, then
        // moved off the river, and only then taken as home, because the street grid and the range
        // are measured from home.
        if (rider.x <= 0 || rider.y <= 0) {
            rider.x = kCentreX;
            rider.y = kCentreY;
        }
        rider.x = std::clamp(rider.x, kAreaMinX, kAreaMaxX);
        rider.y = std::clamp(rider.y, kAreaMinY, kAreaMaxY);
        moveAshore(rider);
        Walker walker;
        walker.homeX = rider.x;
        walker.homeY = rider.y;
        walker.heading = int(m_random.bounded(4));
        m_walkers.append(walker);
    }
    m_eventDue[StateChange] = randomIn(5'000, 15'000);
    m_eventDue[Leave] = randomIn(30'000, 90'000);
    m_eventDue[Centre] = randomIn(60'000, 180'000);
    m_eventDue[Area] = randomIn(30'000, 90'000);
    m_eventDue[Flag] = randomIn(120'000, 300'000);
    // A station that is already waiting sees every rider within the first minute.
    stationConnected();
}

// Both ends are included: bounded(n) gives 0 to n - 1, hence the + 1. From 4'000 to 12'000 it
// draws one of 8001 values.
qint64 Scenario::randomIn(qint64 from, qint64 to) {
    return from + qint64(m_random.bounded(quint32(to - from + 1)));
}

qint64 Scenario::nextEventInterval(Event kind) {
    switch (kind) {
    case StateChange:
        return randomIn(4'000, 12'000);
    case Leave:
        return randomIn(45'000, 120'000);
    case Centre:
        return randomIn(180'000, 360'000);
    case Area:
        return randomIn(60'000, 150'000);
    case Flag:
    case EventCount:
        break;
    }
    return randomIn(240'000, 480'000);
}

void Scenario::schedule(qsizetype index, qint64 dueMs) {
    Walker& walker = m_walkers[index];
    // The due time is part of the set's key, so the old pair must go before dueMs is overwritten,
    // or a stale entry would stay behind and fire. A negative dueMs takes the rider out of the set
    // altogether.
    if (walker.dueMs >= 0)
        m_due.erase({walker.dueMs, index});
    walker.dueMs = dueMs;
    if (dueMs >= 0)
        m_due.insert({dueMs, index});
}

void Scenario::stationConnected() {
    for (qsizetype i = 0; i < m_sawons.size(); ++i) {
        const Walker& walker = m_walkers[i];
        if (walker.left || !isConnected(m_sawons[i].state))
            continue;
        const qint64 due = m_nowMs + randomIn(2'000, kFirstReportMs);
        // Reports are only brought forward. With the clock at 100'000 and a drawn due time of
        // 130'000, a rider due at 170'000 moves to 130'000 and one due at 120'000 keeps its time.
        // Riders who left were skipped above, so their return is not disturbed.
        if (walker.dueMs < 0 || walker.dueMs > due)
            schedule(i, due);
    }
}

qint64 Scenario::nextDueMs() const {
    if (m_sawons.isEmpty())
        return -1;
    qint64 due = *std::min_element(m_eventDue.begin(), m_eventDue.end());
    if (!m_due.empty())
        due = std::min(due, m_due.begin()->first);
    return due;
}

QString Scenario::next() {
    if (m_sawons.isEmpty())
        return {};
    const auto kind = Event(std::min_element(m_eventDue.begin(), m_eventDue.end()) - m_eventDue.begin());
    // On equal times the rider goes before the event. For a rider who has left, the entry is the
    // return and not a report.
    if (!m_due.empty() && m_due.begin()->first <= m_eventDue[kind]) {
        const auto [due, index] = *m_due.begin();
        m_nowMs = std::max(m_nowMs, due);
        return m_walkers[index].left ? comeBack(index) : report(index);
    }
    m_nowMs = std::max(m_nowMs, m_eventDue[kind]);
    // Set before the event runs, whatever message comes of it; with the old time left in place the
    // same event would be picked again and again.
    m_eventDue[kind] = m_nowMs + nextEventInterval(kind);
    return event(kind);
}

QStringList Scenario::advance(qint64 ms) {
    const qint64 target = m_nowMs + std::max<qint64>(ms, 0);
    QStringList lines;
    // Without riders nextDueMs() is -1, which is never above the target, so the first condition is
    // what keeps the loop from running forever. With riders, each next() moves the entry it took
    // to a later time or out of the set.
    while (!m_sawons.isEmpty() && nextDueMs() <= target)
        lines.append(next());
    m_nowMs = target;
    return lines;
}

QString Scenario::event(Event kind) {
    switch (kind) {
    case StateChange:
        return changeState();
    case Leave:
        return sawonLeaves();
    case Centre:
        return recentre();
    case Area:
        return area();
    case Flag:
    case EventCount:
        break;
    }
    return flag();
}

// Gives the index of a random rider who has not left, or -1 when none qualifies; a random number
// is drawn only when there is a candidate.
qsizetype Scenario::pickPresent(bool connectedOnly) {
    QList<qsizetype> candidates;
    for (qsizetype i = 0; i < m_sawons.size(); ++i) {
        if (!m_walkers[i].left && (!connectedOnly || isConnected(m_sawons[i].state)))
            candidates.append(i);
    }
    if (candidates.isEmpty())
        return -1;
    return candidates[qsizetype(m_random.bounded(quint32(candidates.size())))];
}

void Scenario::step(qsizetype index) {
    ScenarioSawon& rider = m_sawons[index];
    Walker& walker = m_walkers[index];
    const qint64 rx = rider.x - walker.homeX;
    const qint64 ry = rider.y - walker.homeY;
    // Streets lie on multiples of kBlock from home, so a rider between crossings has one offset
    // that is no multiple and must keep its heading until the next crossing.
    const bool atCrossing = rx % kBlock == 0 && ry % kBlock == 0;
    auto staysInRange = [&](int heading) {
        const qint64 nx = rx + kDx[heading] * kBlock;
        const qint64 ny = ry + kDy[heading] * kBlock;
        // Both ends of a street on land keep all of it on land: it is shorter than a cell.
        return std::abs(nx) <= kRange && std::abs(ny) <= kRange && onLand(walker.homeX + nx, walker.homeY + ny);
    };
    if (atCrossing) {
        // Turn left, right or go on; turn back only at the edge of the rider's area or the river.
        QList<int> choices;
        for (int turn : {0, 1, 3}) {
            const int heading = (walker.heading + turn) % 4;
            if (staysInRange(heading))
                choices.append(heading);
        }
        if (choices.isEmpty() && !staysInRange((walker.heading + 2) % 4))
            return; // nowhere to go: stays where it is
        walker.heading = choices.isEmpty() ? (walker.heading + 2) % 4
                                           : choices[qsizetype(m_random.bounded(quint32(choices.size())))];
    }
    const bool alongX = kDx[walker.heading] != 0;
    const int sign = alongX ? kDx[walker.heading] : kDy[walker.heading];
    const qint64 room = toNextCrossing(alongX ? rx : ry, sign);
    // A drive is 40 to 120 m but ends at the crossing: 150 m past one and heading east, room is
    // 50, so a draw of 90 becomes 50. Driving past would leave the rider off the grid, where no
    // turn is ever chosen.
    const qint64 distance = std::min<qint64>(room, 40 + m_random.bounded(81));
    if (alongX)
        rider.x += sign * distance;
    else
        rider.y += sign * distance;
}

QString Scenario::report(qsizetype index) {
    step(index);
    Walker& walker = m_walkers[index];
    // In one report out of ten the count moves by one and stays within 0 to 3: 0 can only go to 1
    // and 3 only to 2.
    if (m_random.bounded(10) == 0)
        walker.count = walker.count == 0 ? 1 : (walker.count == 3 ? 2 : walker.count + (m_random.bounded(2) ? 1 : -1));
    schedule(index, m_nowMs + randomIn(30'000, kMaxReportGapMs));
    const ScenarioSawon& rider = m_sawons[index];
    return QStringList{"ZM5501", rider.phone, rider.state, text(rider.x), text(rider.y), text(walker.count)}.join(
        QLatin1Char('|'));
}

QString Scenario::comeBack(qsizetype index) {
    // Back at work: the station reloads the rider's row on this message; the position follows.
    m_walkers[index].left = false;
    m_sawons[index].state = QStringLiteral("1");
    // Replaces the return entry with the first report; until that is sent, the rider's stored
    // position is the one from before it left.
    schedule(index, m_nowMs + randomIn(2'000, 20'000));
    return QStringList{"ZM5504", m_sawons[index].code, m_sawons[index].state}.join(QLatin1Char('|'));
}

QString Scenario::changeState() {
    // Never empty: at most half of the riders are away.
    const qsizetype index = pickPresent(false);
    ScenarioSawon& rider = m_sawons[index];
    const bool wasConnected = isConnected(rider.state);
    // Mostly between "1" and "2"; one change in five goes off, and an off rider comes on, so that
    // about five riders in six stay connected.
    if (!wasConnected)
        rider.state = QStringLiteral("1");
    else if (m_random.bounded(5) == 0)
        rider.state = QStringLiteral("0");
    else
        rider.state = rider.state == QLatin1String("1") ? QStringLiteral("2") : QStringLiteral("1");
    // Going off cancels the pending report and coming on plans a first one. A change between "1"
    // and "2" leaves the due time alone, so frequent changes cannot keep putting a report off.
    if (!isConnected(rider.state))
        schedule(index, -1);
    else if (!wasConnected)
        schedule(index, m_nowMs + randomIn(2'000, 20'000));
    return QStringList{"ZM5504", rider.code, rider.state}.join(QLatin1Char('|'));
}

QString Scenario::sawonLeaves() {
    // With six riders the third may still leave (3 * 2 <= 6) but a fourth may not (4 * 2 > 6), and
    // a single rider never leaves. When nobody can go, a state change takes the event's place, so
    // there is a message all the same.
    qsizetype away = 0;
    for (const Walker& walker : m_walkers)
        away += walker.left ? 1 : 0;
    // Keep at least half of the riders on the map.
    const qsizetype index = (away + 1) * 2 <= m_sawons.size() ? pickPresent(true) : -1;
    if (index < 0)
        return changeState();
    m_walkers[index].left = true;
    // From here the due time means the return. The state stays "1" or "2" while the rider is away,
    // which is why other methods test `left` as well as the state.
    schedule(index, m_nowMs + randomIn(60'000, 180'000));
    return QStringList{"ZM5505", m_sawons[index].code}.join(QLatin1Char('|'));
}

QString Scenario::recentre() {
    // A connected rider is preferred; failing that, any rider still present will do, and there is
    // one because at most half are away.
    qsizetype index = pickPresent(true);
    if (index < 0)
        index = pickPresent(false);
    const ScenarioSawon& rider = m_sawons[index];
    return QStringList{"ZM5506", text(rider.x), text(rider.y)}.join(QLatin1Char('|'));
}

QString Scenario::area() {
    if (m_areaShown) {
        m_areaShown = false;
        return QStringLiteral("ZM6383");
    }
    const ScenarioSawon& rider = m_sawons[pickPresent(false)];
    // Around the rider, moved inward where the rider is near the edge, so every corner lies in the demo area.
    constexpr int kMaxRadius = 800;
    const qint64 cx = std::clamp(rider.x, kAreaMinX + kMaxRadius, kAreaMaxX - kMaxRadius);
    const qint64 cy = std::clamp(rider.y, kAreaMinY + kMaxRadius, kAreaMaxY - kMaxRadius);
    const int corners = 4 + int(m_random.bounded(3));
    QStringList points;
    for (int i = 0; i < corners; ++i) {
        // Each corner falls in the first half of its own equal slice, so the corners go round in
        // order and the outline does not cross itself. With four corners, corner 1 lies between 90
        // and 135 degrees.
        const double angle = 2 * std::numbers::pi * (i + m_random.generateDouble() * 0.5) / corners;
        // 300 to 799 m, below the margin kept around the centre, so rounding cannot push a corner
        // out of the area.
        const double radius = 300 + m_random.bounded(kMaxRadius - 300);
        const qint64 x = cx + std::lround(radius * std::cos(angle));
        const qint64 y = cy + std::lround(radius * std::sin(angle));
        points.append(text(x) + QLatin1Char(',') + text(y));
    }
    m_areaShown = true;
    return QStringLiteral("ZM6382|") + points.join(QLatin1Char(';'));
}

QString Scenario::flag() {
    // Flipped before sending, so the first message carries "1".
    m_otherDeny = !m_otherDeny;
    return QStringLiteral("ZM6307|") + (m_otherDeny ? QLatin1Char('1') : QLatin1Char('0'));
}

} // namespace democenter
