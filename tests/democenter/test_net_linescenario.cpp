/*
 * Checks the line scenario both on its own and through the line server. Lines are drawn from a
 * Scenario by next() or advance(), tested field by field by checkLine, and followed over scenario
 * time by FreshnessWatch, which plays the part of a connected station. MapLand gives an
 * independent answer to where land is, read from the demo map's own data. Time is the scenario's
 * clock, not the wall clock, so half an hour of it passes quickly; only the last test lets a real
 * timer run.
 */
#include "geo/geoconv.h"
#include "tools/democenter/lineserver.h"
#include "tools/democenter/scenario.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

using namespace democenter;

// Lets lists of riders be a column of test data, as the street test below needs.
Q_DECLARE_METATYPE(democenter::ScenarioSawon)

namespace {

// Turning the number back into text rejects spellings that parse but are not plain: "007" gives 7,
// which prints as "7" and does not match. Signs and surrounding blanks fail the same way.
bool isPositiveNumber(const QString& text) {
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok && value > 0 && QString::number(value) == text;
}

// The edges belong to the area, so a rider moved in to a corner is still inside.
bool inArea(qint64 x, qint64 y) {
    return x >= Scenario::kAreaMinX && x <= Scenario::kAreaMaxX && y >= Scenario::kAreaMinY && y <= Scenario::kAreaMaxY;
}

// Whole metres as text, within the demo area.
bool isAreaPoint(const QString& x, const QString& y) {
    // The texts are checked as numbers first; toLongLong gives 0 for text it can't read.
    return isPositiveNumber(x) && isPositiveNumber(y) && inArea(x.toLongLong(), y.toLongLong());
}

// The land the demo map draws, from the map page's land data, asked about KATEC points of the demo area.
class MapLand {
public:
    // The land file is read once, at the first question, and shared by all tests after that.
    static const MapLand& instance() {
        static const MapLand land;
        return land;
    }

    // An unreadable land file leaves no edges, and contains() then says water everywhere. This
    // count lets a test tell that case apart.
    qsizetype edgeCount() const { return m_edges.size(); }

    // Even-odd rule over every ring, holes included: a ray to the east crosses the outline an odd
    // number of times.
    bool contains(qint64 x, qint64 y) const {
        // The point becomes longitude in x and latitude in y, like the map data. Outside the band
        // of latitudes the edges were not kept, so counting crossings there would mean nothing.
        QPointF p;
        m_toGeo.Conv(double(x), double(y), p.rx(), p.ry());
        if (p.y() < kSouth || p.y() > kNorth)
            return false;
        bool inside = false;
        for (const auto& [a, b] : m_edges) {
            // An edge counts when exactly one of its ends lies above the ray. A corner shared by
            // two edges is thus not counted twice by mistake, and level edges drop out before the
            // division by their height. Example: an edge from (127.0, 37.5) to (127.2, 37.6) meets
            // latitude 37.55 at longitude 127.1, so a point at 127.05 flips and one at 127.15 does
            // not.
            if ((a.y() > p.y()) != (b.y() > p.y()) &&
                p.x() < a.x() + (p.y() - a.y()) * (b.x() - a.x()) / (b.y() - a.y()))
                inside = !inside;
        }
        return inside;
    }

private:
    // The demo area lies between these latitudes; only edges reaching into them can cross its rays.
    static constexpr double kSouth = 37.4;
    static constexpr double kNorth = 37.7;

    MapLand() {
        QFile file(QStringLiteral(TARNWICK_MAP_PAGE_DIR "/land.json"));
        if (!file.open(QIODevice::ReadOnly))
            return;
        const QJsonArray features = QJsonDocument::fromJson(file.readAll()).object().value("features").toArray();
        for (const QJsonValue feature : features) {
            const QJsonObject geometry = feature.toObject().value("geometry").toObject();
            QJsonArray polygons = geometry.value("coordinates").toArray();
            // A Polygon's coordinates are a list of rings, one level less deep than the list of
            // polygons the loop below walks, so it is wrapped to fit.
            if (geometry.value("type").toString() == "Polygon")
                polygons = QJsonArray{polygons};
            for (const QJsonValue polygon : polygons) {
                for (const QJsonValue ring : polygon.toArray()) {
                    const QJsonArray points = ring.toArray();
                    // j trails i by one and starts at the last point, so the ring is closed
                    // whether or not its data repeats the first point at the end. A repeated point
                    // gives an edge without length, which contains() never counts.
                    for (qsizetype i = 0, j = points.size() - 1; i < points.size(); j = i++) {
                        const QPointF a(points[i].toArray().at(0).toDouble(), points[i].toArray().at(1).toDouble());
                        const QPointF b(points[j].toArray().at(0).toDouble(), points[j].toArray().at(1).toDouble());
                        // Compares the edge's whole span with the band, not its ends: an edge from
                        // 37.3 to 37.8 has both ends outside and still crosses it.
                        if (std::max(a.y(), b.y()) >= kSouth && std::min(a.y(), b.y()) <= kNorth)
                            m_edges.append({a, b});
                    }
                }
            }
        }
    }

    // Outlines and holes lie here together in no useful order; the even-odd rule needs neither
    // their order nor their direction.
    QList<std::pair<QPointF, QPointF>> m_edges;
    const tarnwick::TGeoConv m_toGeo{tarnwick::GEO_BESSEL1984, tarnwick::GEO_KATEC, tarnwick::GEO_WGS84,
                                     tarnwick::GEO_GEOGRAPHIC};
};

// What is wrong with one scenario line; empty when it is well-formed.
QString checkLine(const QString& line, const QList<ScenarioSawon>& riders) {
    // Position lines name a rider by phone and the others by code, so both are collected.
    QSet<QString> phones, codes;
    for (const ScenarioSawon& rider : riders) {
        phones.insert(rider.phone);
        codes.insert(rider.code);
    }
    const QStringList f = line.split(QLatin1Char('|'));
    const QSet<QString> states{"0", "1", "2"};
    // For codes where the number of fields is the only thing left to say: empty when it fits, the
    // fault when it does not.
    auto expect = [&](qsizetype count) { return f.size() == count ? QString() : QStringLiteral("field count"); };
    const QString code = f.value(0);
    if (code == "ZM5501") {
        // The count comes before any field is touched, because indexing past the end of the list
        // is not allowed.
        if (f.size() != 6)
            return "field count";
        if (!phones.contains(f[1]))
            return "unknown phone";
        if (!states.contains(f[2]))
            return "bad state";
        if (!isAreaPoint(f[3], f[4]))
            return "bad position";
        // Asked only after the position has passed as two whole numbers within the area, so the
        // conversions here can't fail.
        if (!MapLand::instance().contains(f[3].toLongLong(), f[4].toLongLong()))
            return "position off the map's land";
        if (!QStringList{"0", "1", "2", "3"}.contains(f[5]))
            return "bad count";
        return {};
    }
    if (code == "ZM5504") {
        if (f.size() != 3)
            return "field count";
        return codes.contains(f[1]) && states.contains(f[2]) ? QString() : QStringLiteral("bad code or state");
    }
    if (code == "ZM5505")
        return f.size() != 2 ? expect(2) : (codes.contains(f[1]) ? QString() : QStringLiteral("unknown code"));
    if (code == "ZM5506")
        return f.size() != 3              ? expect(3)
               : !isAreaPoint(f[1], f[2]) ? QStringLiteral("bad centre")
                                          : (MapLand::instance().contains(f[1].toLongLong(), f[2].toLongLong())
                                                 ? QString()
                                                 : QStringLiteral("centre off the map's land"));
    if (code == "ZM6382") {
        if (f.size() != 2)
            return "field count";
        // The corners travel in one field as "x,y;x,y;x,y", and fewer than three enclose nothing.
        // They need to lie in the area but may lie on water.
        const QStringList points = f[1].split(QLatin1Char(';'));
        if (points.size() < 3)
            return "too few corners";
        for (const QString& point : points) {
            const QStringList xy = point.split(QLatin1Char(','));
            if (xy.size() != 2 || !isAreaPoint(xy[0], xy[1]))
                return "bad corner " + point;
        }
        return {};
    }
    if (code == "ZM6383")
        return expect(1);
    if (code == "ZM6307")
        return f.size() != 2 ? expect(2) : (f[1] == "0" || f[1] == "1" ? QString() : QStringLiteral("bad flag"));
    // An empty line ends up here as well, so a scenario that stops talking is reported as a fault
    // too.
    return "unknown code";
}

// Compared as a whole with the codes seen, so a code the scenario gains has to be added here and
// to checkLine.
const QSet<QString> kAllCodes{"ZM5501", "ZM5504", "ZM5505", "ZM5506", "ZM6382", "ZM6383", "ZM6307"};

// A branch like the demo database's: riders spread over the demo area, a third of them not connected,
// or none connected at first.
QList<ScenarioSawon> branch(int count, bool allOff) {
    // The default riders come as they are; allOff has no effect on them.
    if (count == 0)
        return defaultScenarioSawons();
    // A fixed seed, so every call with the same arguments builds the same branch.
    QRandomGenerator random(99);
    QList<ScenarioSawon> riders;
    for (int i = 1; i <= count; ++i) {
        // The number is padded to seven digits: rider 1 gets phone 01020000001 and code 1.
        // bounded() leaves out its upper limit, so offsets run from 0 to 20000 and states from 0
        // to 2.
        riders.append({QStringLiteral("0102%1").arg(i, 7, 10, QLatin1Char('0')), QString::number(i),
                       Scenario::kAreaMinX + random.bounded(20001), Scenario::kAreaMinY + random.bounded(20001),
                       allOff ? QStringLiteral("0") : QString::number(random.bounded(3))});
    }
    return riders;
}

// Follows the scenario's lines as a station would see them and records every rider that, being
// connected and on the map, went without a position for longer than allowed: 60 s after the
// station connected or the rider came on or back, 120 s after its last position.
class FreshnessWatch {
public:
    // No rider has a deadline yet; they begin with stationConnected(). Lines may be fed in before
    // that, and they then only keep the states up to date.
    explicit FreshnessWatch(const QList<ScenarioSawon>& riders) {
        for (const ScenarioSawon& rider : riders) {
            m_sawons.insert(rider.code, Sawon{rider.state});
            m_codeOf.insert(rider.phone, rider.code);
        }
    }

    void stationConnected(qint64 atMs) {
        m_connected = true;
        // Live riders get their first 60 seconds; the others wait without a deadline until a
        // ZM5504 line brings them on.
        for (Sawon& rider : m_sawons)
            rider.deadlineMs = isLive(rider) ? atMs + 60'000 : -1;
    }

    void line(const QString& line, qint64 atMs) {
        // Has to run before the line is applied: a position that comes too late would otherwise
        // replace the very deadline it missed.
        checkUntil(atMs);
        const QStringList f = line.split(QLatin1Char('|'));
        if (f[0] == "ZM5501") {
            Sawon& rider = m_sawons[m_codeOf.value(f[1])];
            if (!isLive(rider))
                fault(f[1] + " reports while off or away", atMs);
            rider.state = f[2];
            setDeadline(rider, atMs + 120'000);
            ++positions;
        } else if (f[0] == "ZM5504") {
            Sawon& rider = m_sawons[f[1]];
            // Taken before the line changes the rider. Going from "0" to "1" counts as coming on
            // and gives 60 seconds; going from "1" to "2" does not, and the old deadline keeps
            // running.
            const bool cameOn = !isLive(rider);
            // The same code serves both for a return and for a change of state; only whether the
            // rider had left tells them apart.
            if (rider.left) {
                rider.left = false;
                ++returns;
            } else {
                ++stateChanges;
            }
            rider.state = f[2];
            if (!isLive(rider))
                rider.deadlineMs = -1;
            else if (cameOn)
                setDeadline(rider, atMs + 60'000);
        } else if (f[0] == "ZM5505") {
            Sawon& rider = m_sawons[f[1]];
            if (rider.left)
                fault(f[1] + " left twice", atMs);
            rider.left = true;
            // A rider who has left owes no position until a ZM5504 line brings them back.
            rider.deadlineMs = -1;
            ++leaves;
        } else if (f[0] == "ZM5506") {
            ++centres;
        } else if (f[0] == "ZM6382") {
            m_areaShown = true;
            ++areas;
        } else if (f[0] == "ZM6383" && m_areaShown) {
            // Counts only when an area is being shown; a removal with nothing to remove is passed
            // over.
            m_areaShown = false;
            ++areasRemoved;
        }
    }

    // Every deadline that passed before `atMs` without a position.
    void checkUntil(qint64 atMs) {
        for (auto it = m_sawons.cbegin(); it != m_sawons.cend(); ++it) {
            // A deadline equal to atMs is still met, since the position may be in the line about
            // to be applied. A missed one stays in place and is reported again at each later check
            // until a new one replaces it.
            if (it->deadlineMs >= 0 && it->deadlineMs < atMs)
                fault(QStringLiteral("%1 has no position by %2 ms").arg(it.key()).arg(it->deadlineMs), atMs);
        }
    }

    QStringList faults;
    int positions = 0, stateChanges = 0, leaves = 0, returns = 0, centres = 0, areas = 0, areasRemoved = 0;

private:
    struct Sawon {
        QString state;
        bool left = false;
        // -1 stands for no deadline, so that 0 remains a real time.
        qint64 deadlineMs = -1;
    };
    static bool isLive(const Sawon& rider) { return !rider.left && (rider.state == "1" || rider.state == "2"); }
    void setDeadline(Sawon& rider, qint64 deadlineMs) {
        if (m_connected)
            rider.deadlineMs = deadlineMs;
    }
    void fault(const QString& text, qint64 atMs) {
        // One missed deadline can repeat with every line, so only the first ten faults are kept.
        if (faults.size() < 10)
            faults.append(QStringLiteral("at %1 ms: ").arg(atMs) + text);
    }

    QHash<QString, Sawon> m_sawons; // by code
    QHash<QString, QString> m_codeOf;
    bool m_connected = false;
    bool m_areaShown = false;
};

} // namespace

class TestLineScenario : public QObject {
    Q_OBJECT
private slots:
    void linesAreWellFormedAndCoverEveryCode();
    void everyConnectedRiderStaysFresh_data();
    void everyConnectedRiderStaysFresh();
    void ridersDriveAlongStreetsWithinTheirArea_data();
    void ridersDriveAlongStreetsWithinTheirArea();
    void riderWhoLeftStaysOffUntilBack();
    void landIsWhereTheMapDrawsIt();
    void sameSeedSameLines();
    void edgeRiderLists();
    void rateIsScenarioSecondsPerSecond_data();
    void rateIsScenarioSecondsPerSecond();
    void connectingStationSeesEveryRiderWithinSixtySteps();
    void serverSendsScenarioAtTheConfiguredRate();
};

void TestLineScenario::linesAreWellFormedAndCoverEveryCode() {
    Scenario scenario;
    QSet<QString> seen;
    for (int i = 0; i < 3000; ++i) {
        const QString line = scenario.next();
        // The scenario is built without a rider list and its lines are checked against the default
        // riders, so this also holds the two together.
        const QString fault = checkLine(line, defaultScenarioSawons());
        QVERIFY2(fault.isEmpty(), qPrintable(line + ": " + fault));
        seen.insert(line.section(QLatin1Char('|'), 0, 0));
    }
    QCOMPARE(seen, kAllCodes);
}

void TestLineScenario::everyConnectedRiderStaysFresh_data() {
    QTest::addColumn<int>("sawonCount"); // 0: the six default riders
    QTest::addColumn<bool>("allOff");
    QTest::addColumn<quint32>("seed");
    // Scenario time at which the station joins. 740'500 falls between two whole seconds, so the 60
    // seconds must count from the joining itself.
    QTest::addColumn<qint64>("connectAtMs");
    QTest::newRow("six riders, station at the start") << 0 << false << 1u << qint64(0);
    QTest::newRow("six riders, station joins later") << 0 << false << 2u << qint64(450'000);
    QTest::newRow("demo branch, station at the start") << 300 << false << 3u << qint64(0);
    QTest::newRow("demo branch, station joins between seconds") << 300 << false << 4u << qint64(740'500);
    QTest::newRow("everyone off at first") << 20 << true << 5u << qint64(0);
}

void TestLineScenario::everyConnectedRiderStaysFresh() {
    QFETCH(int, sawonCount);
    QFETCH(bool, allOff);
    QFETCH(quint32, seed);
    QFETCH(qint64, connectAtMs);
    const QList<ScenarioSawon> riders = branch(sawonCount, allOff);
    Scenario scenario(riders, seed);
    FreshnessWatch watch(riders);
    for (const QString& line : scenario.advance(connectAtMs))
        watch.line(line, 0);
    // The clock stands exactly at the asked time, even when no line was due then.
    QCOMPARE(scenario.nowMs(), connectAtMs);
    scenario.stationConnected();
    // Scenario and watch are told at the same scenario time; otherwise their 60 seconds would not
    // agree.
    watch.stationConnected(connectAtMs);

    constexpr qint64 kEndMs = 30 * 60'000;
    qint64 lastMs = connectAtMs;
    // nextDueMs() looks ahead without using up the line, so the loop ends before a line past the
    // end is taken. The clock must then move to just that time and never go back.
    while (scenario.nextDueMs() <= kEndMs) {
        const qint64 dueMs = scenario.nextDueMs();
        QVERIFY(dueMs >= lastMs);
        const QString line = scenario.next();
        QCOMPARE(scenario.nowMs(), dueMs);
        lastMs = dueMs;
        const QString fault = checkLine(line, riders);
        QVERIFY2(fault.isEmpty(), qPrintable(line + ": " + fault));
        watch.line(line, lastMs);
    }
    // Catches deadlines that ran out after the last line, when no further line would trigger the
    // check.
    watch.checkUntil(kEndMs);
    QVERIFY2(watch.faults.isEmpty(), qPrintable(watch.faults.join('\n')));

    // The branch is busy, not only moving.
    QVERIFY(watch.positions > 0);
    QVERIFY(watch.stateChanges >= 5);
    QVERIFY(watch.leaves >= 1);
    QVERIFY(watch.returns >= 1);
    QVERIFY(watch.centres >= 1);
    QVERIFY(watch.areas >= 1);
    QVERIFY(watch.areasRemoved >= 1);
}

void TestLineScenario::ridersDriveAlongStreetsWithinTheirArea_data() {
    QTest::addColumn<QList<ScenarioSawon>>("riders");
    QTest::addColumn<quint32>("seed");
    QTest::newRow("central Seoul") << defaultScenarioSawons() << 7u;
    // Each starts on the area's edge or beyond it; the last is moved in to the corner.
    QTest::newRow("on the demo area's edge") << QList<ScenarioSawon>{
        {"01055520001", "2001", Scenario::kAreaMinX, Scenario::kAreaMinY, "1"},
        {"01055520002", "2002", Scenario::kAreaMaxX, Scenario::kAreaMaxY, "2"},
        {"01055520003", "2003", Scenario::kAreaMinX + 50, 551000, "1"},
        {"01055520004", "2004", 312345, Scenario::kAreaMaxY - 10, "1"},
        {"01055520005", "2005", Scenario::kAreaMinX - 1000, Scenario::kAreaMaxY + 1000, "2"},
    } << 8u;
    // Each starts in the river as the map draws it and is moved to its bank.
    QTest::newRow("in the river") << QList<ScenarioSawon>{
        {"01055530001", "3001", 304500, 549200, "1"},
        {"01055530002", "3002", 316000, 547800, "2"},
        {"01055530003", "3003", 306000, 546000, "1"},
    } << 9u;
}

void TestLineScenario::ridersDriveAlongStreetsWithinTheirArea() {
    QFETCH(QList<ScenarioSawon>, riders);
    QFETCH(quint32, seed);
    Scenario scenario(riders, seed);
    QHash<QString, QPoint> home, last;
    for (qsizetype i = 0; i < riders.size(); ++i) {
        // Taken from the scenario rather than from the list passed in, because riders outside the
        // area or in the river have been moved by now. The index is the same in both.
        const ScenarioSawon& rider = scenario.riders()[i];
        home.insert(rider.phone, QPoint(int(rider.x), int(rider.y)));
        QVERIFY2(MapLand::instance().contains(rider.x, rider.y), qPrintable(rider.phone));
        // Moved in or ashore, not across the map.
        if (riders[i].x > 0 && riders[i].y > 0)
            QVERIFY(std::abs(rider.x - riders[i].x) + std::abs(rider.y - riders[i].y) <= 3000);
    }
    // Starting from home makes the first report subject to the same step check as the later ones.
    last = home;
    int moves = 0;
    for (int i = 0; i < 10000; ++i) {
        const QString line = scenario.next();
        QVERIFY2(checkLine(line, riders).isEmpty(), qPrintable(line));
        const QStringList f = line.split(QLatin1Char('|'));
        if (f[0] != "ZM5501")
            continue;
        ++moves;
        const QPoint now(f[3].toInt(), f[4].toInt());
        // Measured from the last reported place, also across a change of state or an absence, so a
        // rider must go on from where they stopped. Exactly one axis may change, which means that
        // a report without movement fails too.
        const QPoint delta = now - last[f[1]];
        // One axis at a time, a short stretch per report.
        QVERIFY2((delta.x() == 0) != (delta.y() == 0), qPrintable(f.join('|')));
        QVERIFY(delta.manhattanLength() <= 120);
        // The crossing street is always a whole number of blocks from home.
        const QPoint fromHome = now - home[f[1]];
        // Streets lie a whole number of blocks from home on one axis, and along the street any
        // distance will do. So one of the two remainders must be 0; both are 0 at a crossing.
        QVERIFY2(fromHome.x() % Scenario::kBlock == 0 || fromHome.y() % Scenario::kBlock == 0, qPrintable(f.join('|')));
        QVERIFY(std::abs(fromHome.x()) <= Scenario::kRange && std::abs(fromHome.y()) <= Scenario::kRange);
        last[f[1]] = now;
    }
    // Without this the checks above could pass on a scenario that hardly moves anyone.
    QVERIFY(moves > 2000);
}

void TestLineScenario::riderWhoLeftStaysOffUntilBack() {
    const QList<ScenarioSawon> riders = defaultScenarioSawons();
    // Leaving is told by code and positions by phone, so gone riders are kept by phone and codes
    // are translated.
    QHash<QString, QString> phoneOf;
    for (const ScenarioSawon& rider : riders)
        phoneOf.insert(rider.code, rider.phone);
    Scenario scenario(riders, 3);
    QSet<QString> gonePhones;
    int leaves = 0, returns = 0;
    for (int i = 0; i < 5000; ++i) {
        const QStringList f = scenario.next().split(QLatin1Char('|'));
        if (f[0] == "ZM5505") {
            QVERIFY2(!gonePhones.contains(phoneOf[f[1]]), "left twice");
            gonePhones.insert(phoneOf[f[1]]);
            ++leaves;
            // At most half of the riders may be away at once: with six of them a third may leave,
            // a fourth may not.
            QVERIFY(gonePhones.size() * 2 <= riders.size());
        } else if (f[0] == "ZM5504" && gonePhones.remove(phoneOf[f[1]])) {
            // Reached only when the rider was gone, because remove() tells whether it took
            // anything out. A ZM5504 line for a rider who is present is an ordinary change of
            // state and is skipped.
            QCOMPARE(f[2], QString("1"));
            ++returns;
        } else if (f[0] == "ZM5501") {
            QVERIFY2(!gonePhones.contains(f[1]), "a rider who left still reports");
        }
    }
    QVERIFY(leaves > 10);
    QVERIFY(returns > 10);
}

// Where the scenario lets riders drive, the demo map draws land, and the river it keeps them out of is there.
void TestLineScenario::landIsWhereTheMapDrawsIt() {
    const MapLand& land = MapLand::instance();
    // Checked first, so that a missing or empty land file is named by its path instead of showing
    // up as a point of water.
    QVERIFY2(land.edgeCount() > 10, TARNWICK_MAP_PAGE_DIR "/land.json");
    // Every 25 m: a cell of water is found by the points on and inside its edges.
    int water = 0;
    for (qint64 x = Scenario::kAreaMinX; x <= Scenario::kAreaMaxX; x += 25) {
        for (qint64 y = Scenario::kAreaMinY; y <= Scenario::kAreaMaxY; y += 25) {
            // The comparison runs one way. Where the scenario lets riders drive, the map must draw
            // land, but the scenario may keep riders off a strip that the map shows as land.
            if (Scenario::onLand(x, y))
                QVERIFY2(land.contains(x, y), qPrintable(QStringLiteral("%1,%2 is water").arg(x).arg(y)));
            else
                water += land.contains(x, y) ? 0 : 1;
        }
    }
    // Counts points that both take for water. A map without its river would pass the loop above
    // and fail here.
    QVERIFY(water > 1000);
    // One metre outside the area is not land for the scenario, whatever the map draws there.
    QVERIFY(!Scenario::onLand(Scenario::kAreaMinX - 1, Scenario::kCentreY));
    QVERIFY(!Scenario::onLand(Scenario::kCentreX, Scenario::kAreaMaxY + 1));
}

void TestLineScenario::sameSeedSameLines() {
    Scenario a({}, 1), b({}, 1);
    Scenario first(defaultScenarioSawons(), 42), second(defaultScenarioSawons(), 42),
        other(defaultScenarioSawons(), 43);
    bool differs = false;
    for (int i = 0; i < 500; ++i) {
        const QString line = first.next();
        QCOMPARE(second.next(), line);
        // Once a difference is found, other is no longer advanced; one is enough.
        differs = differs || other.next() != line;
    }
    QVERIFY(differs);
}

void TestLineScenario::edgeRiderLists() {
    // With nobody to report on, next() must come back with an empty line instead of searching for
    // a rider.
    Scenario empty({}, 1);
    QVERIFY(empty.next().isEmpty());

    // A rider without a position starts at the centre; a lone rider in state "0" still gets lines.
    Scenario lone({{"01000000000", "77", 0, -5, "0"}}, 5);
    QCOMPARE(lone.riders().first().x, Scenario::kCentreX);
    QCOMPARE(lone.riders().first().y, Scenario::kCentreY);
    // Riders outside the demo area start at its nearest point.
    Scenario outside({{"01000000001", "78", Scenario::kAreaMinX - 1000, Scenario::kAreaMaxY + 1, "1"},
                      {"01000000002", "79", Scenario::kAreaMaxX + 1, Scenario::kAreaMinY - 1, "2"}},
                     6);
    // Each axis is moved in by itself: x was 1000 m too far west and y 1 m too far north, and both
    // end on the edge.
    QCOMPARE(outside.riders()[0].x, Scenario::kAreaMinX);
    QCOMPARE(outside.riders()[0].y, Scenario::kAreaMaxY);
    QCOMPARE(outside.riders()[1].x, Scenario::kAreaMaxX);
    QCOMPARE(outside.riders()[1].y, Scenario::kAreaMinY);
    for (int i = 0; i < 300; ++i) {
        const QString line = lone.next();
        QVERIFY2(checkLine(line, lone.riders()).isEmpty(), qPrintable(line));
    }
}

void TestLineScenario::rateIsScenarioSecondsPerSecond_data() {
    QTest::addColumn<double>("rate");
    QTest::addColumn<int>("interval");
    // The interval is 1000 ms divided by the rate: 0.5 gives 2000 and 4 gives 250. A rate of 5000
    // would give 0.2 ms and is held at 1, because 0 means that the scenario is off.
    QTest::newRow("off") << 0.0 << 0;
    QTest::newRow("half speed") << 0.5 << 2000;
    QTest::newRow("real time") << 1.0 << 1000;
    QTest::newRow("four times") << 4.0 << 250;
    QTest::newRow("fastest timer") << 1000.0 << 1;
    QTest::newRow("beyond the fastest timer") << 5000.0 << 1;
}

void TestLineScenario::rateIsScenarioSecondsPerSecond() {
    QFETCH(double, rate);
    QFETCH(int, interval);
    LineServerOptions options;
    options.scenarioRate = rate;
    LineServer server(options);
    QCOMPARE(server.scenarioInterval(), interval);
    // Turning the rate off and on again must lead back to the same interval. The server is never
    // started, so none of this depends on a running timer.
    server.setScenarioRate(0);
    QCOMPARE(server.scenarioInterval(), 0);
    server.setScenarioRate(rate);
    QCOMPARE(server.scenarioInterval(), interval);
}

// Each tick is one scenario second: 60 ticks after a station connects, whatever their interval, it
// has every connected rider's position.
void TestLineScenario::connectingStationSeesEveryRiderWithinSixtySteps() {
    LineServerOptions options;
    options.port = 0;
    options.controlPort = -1;
    // Rate 0 keeps the timer still; the test makes every tick itself through scenarioStep().
    options.scenarioRate = 0;
    options.riders = branch(300, false);
    options.seed = 11;
    LineServer server(options);
    server.start();

    QTcpSocket station;
    station.connectToHost(QHostAddress::LocalHost, server.port());
    // The server has to know of the station before the first step, since the 60 seconds count from
    // there and the twin is told at scenario time 0 as well.
    QTRY_COMPARE(server.clientCount(), 1);
    // The same scenario, told of the station at the same moment, gives the same lines.
    Scenario twin(options.riders, options.seed);
    twin.stationConnected();

    QStringList sent;
    for (int second = 1; second <= 60; ++second) {
        const QStringList lines = server.scenarioStep();
        // Comparing after every step shows that one tick is 1000 ms of scenario time, and stops at
        // the first second that differs.
        QCOMPARE(lines, twin.advance(1000));
        sent += lines;
    }
    // Riders connected at the start, unless they changed state or left meanwhile.
    QSet<QString> positioned, changed;
    for (const QString& line : sent) {
        const QStringList f = line.split(QLatin1Char('|'));
        if (f[0] == "ZM5501")
            positioned.insert(f[1]);
        else if (f[0] == "ZM5504" || f[0] == "ZM5505")
            changed.insert(f[1]);
    }
    int connected = 0;
    for (const ScenarioSawon& rider : options.riders) {
        // Riders named in a ZM5504 or ZM5505 line are left out, as their 60 seconds may have
        // started anew or ended.
        if ((rider.state == "1" || rider.state == "2") && !changed.contains(rider.code)) {
            ++connected;
            QVERIFY2(positioned.contains(rider.phone), qPrintable(rider.phone));
        }
    }
    // About two thirds of the 300 riders start connected, so 150 leaves room for those left out
    // and still rules out a loop that checked hardly anyone.
    QVERIFY(connected > 150);

    QByteArray bytes;
    // The joined text lacks only the last line feed: two lines of 6 characters join to 13, and 14
    // bytes are expected.
    const qsizetype expected = sent.join(QLatin1Char('\n')).size() + 1;
    QTRY_VERIFY((bytes += station.readAll()).size() >= expected);
    QCOMPARE(QString::fromLatin1(bytes), sent.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

void TestLineScenario::serverSendsScenarioAtTheConfiguredRate() {
    LineServerOptions options;
    options.port = 0;
    options.controlPort = -1;
    options.scenarioRate = 0;
    LineServer server(options);
    server.start();
    QCOMPARE(server.scenarioInterval(), 0);

    QTcpSocket station;
    station.connectToHost(QHostAddress::LocalHost, server.port());
    QTRY_COMPARE(server.clientCount(), 1);

    // Set up before the rate is raised, so that it records the first line too and its entries
    // match the station's lines from index 0.
    QSignalSpy sent(&server, &LineServer::scenarioLineSent);
    server.setScenarioRate(50);
    // 1000 ms / 50 = 20 ms.
    QCOMPARE(server.scenarioInterval(), 20);
    QByteArray bytes;
    // The condition is evaluated again and again, so each turn adds what has arrived to what is
    // already there.
    QTRY_VERIFY_WITH_TIMEOUT((bytes += station.readAll()).count('\n') >= 40, 20000);
    server.setScenarioRate(0);
    QCOMPARE(server.scenarioInterval(), 0);

    QStringList lines = QString::fromLatin1(bytes).split(QLatin1Char('\n'));
    // Splitting at line feeds leaves an empty piece behind the last one. Anything else there would
    // be a line cut short.
    QCOMPARE(lines.takeLast(), QString()); // every line ends with its line feed
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QVERIFY2(checkLine(lines[i], defaultScenarioSawons()).isEmpty(), qPrintable(lines[i]));
        // The spy may hold more lines than had reached the station when reading stopped, so only
        // those received are compared, in order.
        QCOMPARE(lines[i], sent.at(i).at(0).toString());
    }
}

QTEST_GUILESS_MAIN(TestLineScenario)
#include "test_net_linescenario.moc"
