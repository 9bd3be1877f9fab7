// Memory of the station's process tree at the demo center's large data set (about 10,000 riders and
// 30,000 shops): the built station as its own process under an Xvfb of its own, the demo center as
// another (private Firebird, web host over TLS, line server), signed in through the dialog as the
// operator does. Each run starts everything afresh.
//
//   bench_memory_scale [RUNS]   RUNS runs (default 3), then per process kind the median [min-max] of
//     before sign-in   the sign-in dialog shown, the map page not yet asked for (the bare floor)
//     picture          1 s after the page shows every rider and shop marker of the database
//     demo minute      60 s later, the demo center's scenario running at its own pace (every
//                      connected rider reports within that minute)
//   Pss (from /proc/PID/smaps_rollup) counts each page once over the processes that map it, so
//   libraries shared with other programs on the machine (another browser) lower it; the heap part
//   (anonymous and shared pages) does not depend on them. The other Qt WebEngine processes running on
//   the machine are counted and printed with every run.
#include "tests/e2e/e2edriver.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

using namespace e2e;

namespace {

void say(const QString& text) {
    QTextStream(stdout) << text << Qt::endl;
}

// QtWebEngineProcess processes on the machine that are not under `station`.
int otherBrowserProcesses(const Station& station) {
    QSet<qint64> own;
    for (const ProcessMemory& p : station.processes())
        own.insert(p.pid);
    int count = 0;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (isPid && !own.contains(pid) && comm.open(QIODevice::ReadOnly) &&
            comm.readAll().startsWith("QtWebEngineProc"))
            ++count;
    }
    return count;
}

using Reading = QMap<QString, qint64>;

std::vector<Reading> runOnce(const BuildPaths& paths) {
    QTemporaryDir tmp;
    if (!tmp.isValid())
        throw Failure("no temporary folder");
    Xvfb xvfb;
    xvfb.start();
    DemoCenter center(paths.democenter, paths.firebirdScript, tmp.filePath("run"), DemoPorts::pick());
    center.start(0, true);
    const auto riders = expectedSawonMarkers(listedSawons(center.database()));
    const auto shops = expectedShopMarkers(center.database());
    Station station(paths.station, center.dir(), xvfb.display());
    station.start();
    station.waitForSignInDialog(60000);
    // The dialog is drawn; give the start a moment to end before the floor is read.
    waitUntil([] { return false; }, 2000);
    std::vector<Reading> readings{pssByKind(station.processes())};
    station.signIn("demo", "demo1234", false);
    const bool complete = waitUntil(
        [&] {
            const QJsonObject s = station.page().mapState();
            return markersOf(s.value("riders").toArray()) == riders && markersOf(s.value("shops").toArray()) == shops;
        },
        120000, 500);
    if (!complete)
        throw Failure("the page never showed every rider and shop marker");
    waitUntil([] { return false; }, 1000);
    readings.push_back(pssByKind(station.processes()));
    const int others = otherBrowserProcesses(station);
    center.setScenarioRate(1);
    waitUntil([] { return false; }, 60000, 200);
    readings.push_back(pssByKind(station.processes()));
    say(QStringLiteral("  run: before sign-in %1\n       picture %2\n       demo minute %3\n       (%4 other Qt "
                       "WebEngine processes on the machine)")
            .arg(pssText(readings[0]), pssText(readings[1]), pssText(readings[2]))
            .arg(others));
    station.closeAndConfirm();
    station.waitForExit(30000);
    return readings;
}

QString summary(std::vector<qint64> kb) {
    std::sort(kb.begin(), kb.end());
    return QStringLiteral("%1 MB [%2-%3]")
        .arg(kb[kb.size() / 2] / 1024.0, 0, 'f', 1)
        .arg(kb.front() / 1024.0, 0, 'f', 1)
        .arg(kb.back() / 1024.0, 0, 'f', 1);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bool ok = true;
    const int runs = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt(&ok) : 3;
    if (!ok || runs < 1) {
        std::fprintf(stderr, "usage: bench_memory_scale [RUNS]\n");
        return 2;
    }
    try {
        const BuildPaths paths = BuildPaths::find();
        std::vector<std::vector<Reading>> all;
        for (int i = 0; i < runs; ++i)
            all.push_back(runOnce(paths));
        const char* names[] = {"before sign-in", "picture", "demo minute"};
        say(QStringLiteral("Pss of the station's process tree at scale, %1 runs: median [min-max]").arg(runs));
        for (int moment = 0; moment < 3; ++moment) {
            std::map<QString, std::vector<qint64>> byKind;
            for (const auto& run : all)
                for (auto it = run[size_t(moment)].cbegin(); it != run[size_t(moment)].cend(); ++it)
                    byKind[it.key()].push_back(it.value());
            say(QStringLiteral("  %1").arg(QLatin1String(names[moment])));
            for (const auto& [kind, values] : byKind)
                say(QStringLiteral("    %1 %2").arg(kind, -16).arg(summary(values)));
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_memory_scale: %s\n", e.what());
        return 1;
    }
}
