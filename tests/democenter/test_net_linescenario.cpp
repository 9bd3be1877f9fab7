#include "lineserver.h"
#include "scenario.h"

#include <QHash>
#include <QSet>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

using namespace democenter;

namespace {

bool isPositiveNumber(const QString& text) {
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok && value > 0 && QString::number(value) == text;
}

// What is wrong with one scenario line; empty when it is well-formed.
QString checkLine(const QString& line, const QList<ScenarioRider>& riders) {
    QSet<QString> phones, codes;
    for (const ScenarioRider& rider : riders) {
        phones.insert(rider.phone);
        codes.insert(rider.code);
    }
    const QStringList f = line.split(QLatin1Char('|'));
    const QSet<QString> states{"0", "1", "2"};
    auto expect = [&](qsizetype count) { return f.size() == count ? QString() : QStringLiteral("field count"); };
    const QString code = f.value(0);
    if (code == "ZM5501") {
        if (f.size() != 6)
            return "field count";
        if (!phones.contains(f[1]))
            return "unknown phone";
        if (!states.contains(f[2]))
            return "bad state";
        if (!isPositiveNumber(f[3]) || !isPositiveNumber(f[4]))
            return "bad position";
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
        return f.size() != 3
                   ? expect(3)
                   : (isPositiveNumber(f[1]) && isPositiveNumber(f[2]) ? QString() : QStringLiteral("bad centre"));
    if (code == "ZM6382") {
        if (f.size() != 2)
            return "field count";
        const QStringList points = f[1].split(QLatin1Char(';'));
        if (points.size() < 3)
            return "too few corners";
        for (const QString& point : points) {
            const QStringList xy = point.split(QLatin1Char(','));
            if (xy.size() != 2 || !isPositiveNumber(xy[0]) || !isPositiveNumber(xy[1]))
                return "bad corner " + point;
        }
        return {};
    }
    if (code == "ZM6383")
        return expect(1);
    if (code == "ZM6307")
        return f.size() != 2 ? expect(2) : (f[1] == "0" || f[1] == "1" ? QString() : QStringLiteral("bad flag"));
    return "unknown code";
}

const QSet<QString> kAllCodes{"ZM5501", "ZM5504", "ZM5505", "ZM5506", "ZM6382", "ZM6383", "ZM6307"};

} // namespace

class TestLineScenario : public QObject {
    Q_OBJECT
private slots:
    void linesAreWellFormedAndCoverEveryCode();
    void ridersDriveAlongStreetsWithinTheirArea();
    void riderWhoLeftStaysOffUntilBack();
    void sameSeedSameLines();
    void edgeRiderLists();
    void serverSendsScenarioAtTheConfiguredRate();
};

void TestLineScenario::linesAreWellFormedAndCoverEveryCode() {
    Scenario scenario;
    QSet<QString> seen;
    for (int i = 0; i < 3000; ++i) {
        const QString line = scenario.next();
        const QString fault = checkLine(line, defaultScenarioRiders());
        QVERIFY2(fault.isEmpty(), qPrintable(line + ": " + fault));
        seen.insert(line.section(QLatin1Char('|'), 0, 0));
    }
    QCOMPARE(seen, kAllCodes);
}

void TestLineScenario::ridersDriveAlongStreetsWithinTheirArea() {
    const QList<ScenarioRider> riders = defaultScenarioRiders();
    QHash<QString, QPoint> home, last;
    for (const ScenarioRider& rider : riders)
        home.insert(rider.phone, QPoint(int(rider.x), int(rider.y)));
    last = home;
    Scenario scenario(riders, 7);
    int moves = 0;
    for (int i = 0; i < 5000; ++i) {
        const QStringList f = scenario.next().split(QLatin1Char('|'));
        if (f[0] != "ZM5501")
            continue;
        ++moves;
        const QPoint now(f[3].toInt(), f[4].toInt());
        const QPoint delta = now - last[f[1]];
        // One axis at a time, a short stretch per report.
        QVERIFY2((delta.x() == 0) != (delta.y() == 0), qPrintable(f.join('|')));
        QVERIFY(delta.manhattanLength() <= 120);
        // The crossing street is always a whole number of blocks from home.
        const QPoint fromHome = now - home[f[1]];
        QVERIFY2(fromHome.x() % Scenario::kBlock == 0 || fromHome.y() % Scenario::kBlock == 0, qPrintable(f.join('|')));
        QVERIFY(std::abs(fromHome.x()) <= Scenario::kRange && std::abs(fromHome.y()) <= Scenario::kRange);
        last[f[1]] = now;
    }
    QVERIFY(moves > 2000);
}

void TestLineScenario::riderWhoLeftStaysOffUntilBack() {
    const QList<ScenarioRider> riders = defaultScenarioRiders();
    QHash<QString, QString> phoneOf;
    for (const ScenarioRider& rider : riders)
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
            QVERIFY(gonePhones.size() * 2 <= riders.size());
        } else if (f[0] == "ZM5504" && gonePhones.remove(phoneOf[f[1]])) {
            QCOMPARE(f[2], QString("1"));
            ++returns;
        } else if (f[0] == "ZM5501") {
            QVERIFY2(!gonePhones.contains(f[1]), "a rider who left still reports");
        }
    }
    QVERIFY(leaves > 10);
    QVERIFY(returns > 10);
}

void TestLineScenario::sameSeedSameLines() {
    Scenario a({}, 1), b({}, 1);
    Scenario first(defaultScenarioRiders(), 42), second(defaultScenarioRiders(), 42),
        other(defaultScenarioRiders(), 43);
    bool differs = false;
    for (int i = 0; i < 500; ++i) {
        const QString line = first.next();
        QCOMPARE(second.next(), line);
        differs = differs || other.next() != line;
    }
    QVERIFY(differs);
}

void TestLineScenario::edgeRiderLists() {
    Scenario empty({}, 1);
    QVERIFY(empty.next().isEmpty());

    // A rider without a position starts at the centre; a lone rider in state "0" still gets lines.
    Scenario lone({{"01000000000", "77", 0, -5, "0"}}, 5);
    QCOMPARE(lone.riders().first().x, Scenario::kCentreX);
    QCOMPARE(lone.riders().first().y, Scenario::kCentreY);
    for (int i = 0; i < 300; ++i) {
        const QString line = lone.next();
        QVERIFY2(checkLine(line, lone.riders()).isEmpty(), qPrintable(line));
    }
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

    QSignalSpy sent(&server, &LineServer::scenarioLineSent);
    server.setScenarioRate(50);
    QCOMPARE(server.scenarioInterval(), 20);
    QByteArray bytes;
    QTRY_VERIFY_WITH_TIMEOUT((bytes += station.readAll()).count('\n') >= 40, 20000);
    server.setScenarioRate(0);
    QCOMPARE(server.scenarioInterval(), 0);

    QStringList lines = QString::fromLatin1(bytes).split(QLatin1Char('\n'));
    QCOMPARE(lines.takeLast(), QString()); // every line ends with its line feed
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QVERIFY2(checkLine(lines[i], defaultScenarioRiders()).isEmpty(), qPrintable(lines[i]));
        QCOMPARE(lines[i], sent.at(i).at(0).toString());
    }
}

QTEST_GUILESS_MAIN(TestLineScenario)
#include "test_net_linescenario.moc"
