// The soak run: the station under a steady stream of rider lines for a long while. Prints what it
// saw; not part of the tests.
//
//   tarnwick-soak [MINUTES] [--scale] [--pace burst|demo] [--sample SECONDS]
//
// MINUTES: 30 unless given. --scale: the demo center's large data set. --pace burst (the default):
// 200 rider lines a second, the link dropped every 2 minutes and the private Firebird restarted every
// 10. --pace demo: the demo center's own scenario at its own pace (--rate 1), nothing dropped or
// restarted; the run is about memory. Either way the summed proportional set size (Pss) of the
// station and every process under it is reported per process kind one second after the picture is
// complete and at every sample (every 10 s unless --sample says otherwise).

#include "tests/e2e/e2edriver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QMap>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <tuple>
#include <vector>

using namespace e2e;

namespace {

constexpr int kLinesPerSecond = 200;
constexpr int kBatchMs = 100;
constexpr qint64 kDropEveryMs = 2 * 60 * 1000;
constexpr qint64 kFirebirdEveryMs = 10 * 60 * 1000;
constexpr qint64 kProbeEveryMs = 3000;
constexpr qint64 kProbeGiveUpMs = 30000;
constexpr qint64 kRefreshEveryMs = 10000;
constexpr qint64 kDemoProbeEveryMs = 30000;

struct Options {
    double minutes = 30;
    bool large = false;
    bool demoPace = false;
    qint64 sampleEveryMs = 10000;
};

// A rider with the position and count of its latest generated line. The coordinates are absolute,
// so a line that was not delivered needs no replay: the next one carries the whole position.
struct Walker {
    DbSawon rider;
    qint64 x = 0;
    qint64 y = 0;
    int count = 0;
};

QString megabytes(const MemoryKb& m) {
    return QStringLiteral("%1 MB resident, %2 MB heap")
        .arg(m.resident / 1024.0, 0, 'f', 1)
        .arg(m.heap / 1024.0, 0, 'f', 1);
}

struct MemorySample {
    qint64 at = 0;                   // ms into the run
    MemoryKb all;                    // the station and its browser processes
    MemoryKb own;                    // the station process alone
    MemoryKb retained;               // all, once the page's garbage has been collected
    QMap<QString, qint64> pssByKind; // kB, summed over the processes of each kind
    qint64 jsUsed = -1;              // bytes of the page's script heap in use (garbage too), -1: unknown
    qint64 jsTotal = -1;             // bytes the page's script heap holds
    qint64 jsKept = -1;              // in use after a full collection; taken once a minute
    qint64 fileBytes = 0;            // the station folder's Info.log and settings image
};

// The bytes of the station's growing files: its log and its settings image.
qint64 stationFileBytes(const QString& dir) {
    qint64 bytes = QFileInfo(QDir(dir).filePath("Info.log")).size();
    QDirIterator it(QDir(dir).filePath("MemMap"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        bytes += QFileInfo(it.next()).size();
    return bytes;
}

// The page's script heap: bytes in use (garbage included) and held.
QPair<qint64, qint64> jsHeap(DevTools& page) {
    try {
        const QJsonObject usage = page.protocol(QStringLiteral("Runtime.getHeapUsage"));
        return {qint64(usage.value("usedSize").toDouble()), qint64(usage.value("totalSize").toDouble())};
    } catch (const Failure&) {
        return {-1, -1};
    }
}

// The median of `value` over the samples taken in [from, to) ms that have one (value >= 0).
qint64 median(const QList<MemorySample>& samples, qint64 from, qint64 to,
              const std::function<qint64(const MemorySample&)>& value) {
    std::vector<qint64> values;
    for (const MemorySample& m : samples)
        if (m.at >= from && m.at < to && value(m) >= 0)
            values.push_back(value(m));
    if (values.empty())
        return -1;
    std::nth_element(values.begin(), values.begin() + qsizetype(values.size() / 2), values.end());
    return values[values.size() / 2];
}

// The median heap, in kB, of the samples taken in [from, to) ms.
qint64 medianHeap(const QList<MemorySample>& samples, qint64 from, qint64 to, MemoryKb MemorySample::*which) {
    std::vector<qint64> heaps;
    for (const MemorySample& m : samples)
        if (m.at >= from && m.at < to && (m.*which).heap > 0)
            heaps.push_back((m.*which).heap);
    // Zero stands for no usable sample; growth then shows +0.0%, and a zero early median fails the
    // verdict in run.
    if (heaps.empty())
        return 0;
    // Only the middle element has to be in its sorted place. With an even number of samples this
    // is the upper of the two middle ones: of four, the third smallest.
    std::nth_element(heaps.begin(), heaps.begin() + qsizetype(heaps.size() / 2), heaps.end());
    return heaps[heaps.size() / 2];
}

// A fall brings its own minus sign, so only the plus is added by hand: 200 to 210 gives +5.0%, 200
// to 190 gives -5.0%.
QString growth(qint64 from, qint64 to) {
    const double percent = from > 0 ? 100.0 * double(to - from) / double(from) : 0;
    return QStringLiteral("%1%2%").arg(percent >= 0 ? "+" : "").arg(percent, 0, 'f', 1);
}

void say(const QString& text) {
    QTextStream(stdout) << text << Qt::endl;
}

// What the page holds that could grow: its markers, trails and DOM.
QString pageCounts(DevTools& page) {
    try {
        const QJsonValue v = page.evaluate(
            QStringLiteral(
                "(function(){var s=window.__mapState(false);var p=0;s.trails.forEach(function(t){p+=t.xs.length;});"
                "return JSON.stringify({riders:s.riders.length,stale:s.staleRiders.length,trails:s.trails.length,"
                "trailPoints:p,shops:s.shopCount,nodes:document.getElementsByTagName('*').length});})()"),
            30000);
        return v.toString();
    } catch (const Failure& e) {
        return QStringLiteral("(no answer: %1)").arg(QString::fromLocal8Bit(e.what()).left(120));
    }
}

int run(const Options& options) {
    const double minutes = options.minutes;
    const qint64 kSampleEveryMs = options.sampleEveryMs;
    const BuildPaths paths = BuildPaths::find();
    QTemporaryDir tmp;
    if (!tmp.isValid())
        throw Failure("no temporary folder");
    Xvfb xvfb;
    xvfb.start();
    DemoCenter center(paths.democenter, paths.firebirdScript, tmp.filePath("run"), DemoPorts::pick());
    // The scenario waits until the picture is complete, so the page can be checked against the database.
    QElapsedTimer startClock;
    startClock.start();
    center.start(0, options.large);
    say(QStringLiteral("soak: demo center ready after %1 s%2")
            .arg(startClock.elapsed() / 1000)
            .arg(options.large ? " (large data set)" : ""));
    const QList<DbSawon> riders = listedSawons(center.database());
    const auto shops = expectedShopMarkers(center.database());
    Station station(paths.station, center.dir(), xvfb.display());
    station.start();
    say(QStringLiteral("soak: station pid %1 on %2, run folder %3")
            .arg(station.pid())
            .arg(xvfb.display(), center.dir()));
    station.signIn("demo", "demo1234", false);
    const bool loaded = waitUntil(
        [&] {
            const QJsonObject s = station.page().mapState();
            return markersOf(s.value("riders").toArray()) == expectedSawonMarkers(riders) &&
                   markersOf(s.value("shops").toArray()) == shops;
        },
        90000, 500);
    if (!loaded || !waitUntil([&] { return center.clients() == 1; }, 30000))
        throw Failure("the station did not sign in, load its lists and open the link");
    waitUntil([] { return false; }, 1000);
    const QList<ProcessMemory> picture = station.processes();
    say(QStringLiteral("soak: 1 s after the picture was complete: %1").arg(pssText(pssByKind(picture))));
    for (const ProcessMemory& p : picture)
        say(QStringLiteral("soak:   pid %1 %2: Pss %3 MB, resident %4 MB, anonymous and shared %5 MB")
                .arg(p.pid)
                .arg(p.kind)
                .arg(p.memory.pss / 1024.0, 0, 'f', 1)
                .arg(p.memory.resident / 1024.0, 0, 'f', 1)
                .arg(p.memory.heap / 1024.0, 0, 'f', 1));
    const auto [jsUsed0, jsTotal0] = jsHeap(station.page());
    say(QStringLiteral("soak:   page script heap %1 MB in use of %2 MB; page %3")
            .arg(jsUsed0 / 1048576.0, 0, 'f', 1)
            .arg(jsTotal0 / 1048576.0, 0, 'f', 1)
            .arg(pageCounts(station.page())));
    // Let the page settle before the first reading.
    waitUntil([] { return false; }, 4000);
    const MemoryKb memStart = station.memory();
    const MemoryKb ownStart = station.ownMemory();
    say(QStringLiteral("soak: signed in; %1 riders, %2 shop markers; %3; running %4 minutes")
            .arg(riders.size())
            .arg(shops.size())
            .arg(megabytes(memStart))
            .arg(minutes));

    QList<Walker> walkers;
    for (const DbSawon& r : riders)
        walkers.append(
            {r, r.x.toLongLong() > 0 ? r.x.toLongLong() : 309947, r.y.toLongLong() > 0 ? r.y.toLongLong() : 552096, 0});
    QRandomGenerator random(20261216);
    QHash<QString, Walker> lastSent;

    qint64 linesDelivered = 0, linesUndelivered = 0, reconnects = 0, drops = 0, firebirdRestarts = 0;
    qint64 probes = 0, replies = 0, missed = 0, latencySum = 0, latencyMax = 0;
    int lastClients = 1;
    bool probing = false;
    qint64 probeStart = 0, nextProbe = 0, nextBatch = 0, nextClients = 0, nextRefresh = kRefreshEveryMs;
    const qint64 end = qint64(minutes * 60 * 1000);
    // A short run still sees one Firebird restart, half-way.
    qint64 nextDrop = kDropEveryMs, nextFirebird = std::min(kFirebirdEveryMs, end / 2);
    if (options.demoPace) {
        nextDrop = nextFirebird = nextRefresh = nextBatch = std::numeric_limits<qint64>::max();
        center.setScenarioRate(1);
    }
    const qint64 probeEveryMs = options.demoPace ? kDemoProbeEveryMs : kProbeEveryMs;
    QString firebirdError;
    MemoryKb memWarm, ownWarm;
    QList<MemorySample> samples;
    qint64 nextSample = 0;
    QElapsedTimer clock;
    clock.start();
    qint64 nextReport = 60000;

    while (clock.elapsed() < end) {
        const qint64 now = clock.elapsed();
        if (now >= nextBatch) {
            nextBatch += kBatchMs;
            QByteArray batch;
            QList<Walker*> moved;
            for (int i = 0; i < kLinesPerSecond * kBatchMs / 1000; ++i) {
                Walker& w = walkers[random.bounded(int(walkers.size()))];
                w.x += random.bounded(-200, 201);
                w.y += random.bounded(-200, 201);
                w.count = random.bounded(4);
                batch += QStringLiteral("ZM5501|%1|1|%2|%3|%4\n")
                             .arg(w.rider.phone)
                             .arg(w.x)
                             .arg(w.y)
                             .arg(w.count)
                             .toLatin1();
                moved.append(&w);
            }
            if (center.sendRaw(batch) > 0) {
                linesDelivered += moved.size();
                for (Walker* w : moved)
                    lastSent.insert(w->rider.phone, *w);
            } else {
                linesUndelivered += moved.size();
            }
        }
        if (now >= nextRefresh) {
            // A rider refresh reads the database, so a lost connection is noticed.
            nextRefresh += kRefreshEveryMs;
            const Walker& w = walkers.at(random.bounded(int(walkers.size())));
            center.send("ZM5504|" + w.rider.code + "|" + (w.rider.state == "0" ? "0" : w.rider.state));
            lastSent.remove(w.rider.phone);
        }
        if (now >= nextClients) {
            nextClients = now + 250;
            const int clients = center.clients();
            if (lastClients == 0 && clients > 0)
                ++reconnects;
            lastClients = clients;
        }
        if (probing) {
            if (!center.centers().isEmpty()) {
                const qint64 latency = clock.elapsed() - probeStart;
                ++replies;
                latencySum += latency;
                latencyMax = std::max(latencyMax, latency);
                probing = false;
            } else if (now - probeStart > kProbeGiveUpMs) {
                ++missed;
                probing = false;
            }
        } else if (now >= nextProbe) {
            nextProbe = now + probeEveryMs;
            center.clearReceived();
            if (center.requestCenter() > 0) {
                ++probes;
                probing = true;
                probeStart = clock.elapsed();
            }
        }
        if (now >= nextDrop) {
            nextDrop += kDropEveryMs;
            drops += center.drop() > 0 ? 1 : 0;
            lastClients = 0;
        }
        if (now >= nextFirebird) {
            nextFirebird += kFirebirdEveryMs;
            try {
                center.stopFirebird();
                center.startFirebird();
                ++firebirdRestarts;
            } catch (const std::exception& e) {
                firebirdError = QString::fromLocal8Bit(e.what());
            }
        }
        if (now >= nextSample) {
            nextSample += kSampleEveryMs;
            const QList<ProcessMemory> processes = station.processes();
            MemorySample sample;
            sample.at = now;
            if (!processes.isEmpty())
                sample.own = processes.first().memory;
            for (const ProcessMemory& p : processes)
                sample.all += p.memory;
            sample.pssByKind = pssByKind(processes);
            std::tie(sample.jsUsed, sample.jsTotal) = jsHeap(station.page());
            sample.fileBytes = stationFileBytes(center.dir());
            // The burst run collects the page's garbage at every sample; the demo run once a minute
            // (right after that minute's natural reading), so most samples see the page as it runs.
            const bool collect = !options.demoPace || now / 60000 != (now - kSampleEveryMs) / 60000;
            QString extra;
            if (collect) {
                try {
                    station.page().collectGarbage();
                    sample.retained = station.memory();
                    sample.jsKept = jsHeap(station.page()).first;
                } catch (const Failure&) {
                    // The page is reloading: this sample has no retained reading.
                }
                if (options.demoPace)
                    extra = QStringLiteral("; script heap after a full collection %1 MB; page %2")
                                .arg(sample.jsKept / 1048576.0, 0, 'f', 1)
                                .arg(pageCounts(station.page()));
            }
            samples.append(sample);
            say(QStringLiteral("soak sample %1 s: %2; script heap %3 / %4 MB; files %5 kB%6")
                    .arg(now / 1000)
                    .arg(pssText(sample.pssByKind))
                    .arg(sample.jsUsed / 1048576.0, 0, 'f', 1)
                    .arg(sample.jsTotal / 1048576.0, 0, 'f', 1)
                    .arg(sample.fileBytes / 1024)
                    .arg(extra));
        }
        if (now >= nextReport) {
            const MemoryKb mem = station.memory();
            const MemoryKb own = station.ownMemory();
            if (nextReport == 60000) {
                memWarm = mem;
                ownWarm = own;
            }
            nextReport += 60000;
            say(QStringLiteral("soak: %1 min: %2 lines delivered, %3 reconnects, %4/%5 centre replies, max %6 ms; %7 "
                               "(station process %8)")
                    .arg(now / 60000)
                    .arg(linesDelivered)
                    .arg(reconnects)
                    .arg(replies)
                    .arg(probes)
                    .arg(latencyMax)
                    .arg(megabytes(mem), megabytes(own)));
        }
        if (!station.isRunning())
            throw Failure("the station ended during the soak:\n" + station.output().toStdString());
        waitUntil([] { return false; }, 5, 5);
    }

    // The last line of every rider once more, then the page must show each rider there. At the
    // demo's pace the scenario moves the riders itself: nothing is sent then.
    if (options.demoPace)
        lastSent.clear();
    if (!waitUntil([&] { return center.clients() == 1; }, 30000))
        throw Failure("the link is down at the end");
    QByteArray last;
    for (const Walker& w : lastSent)
        last += QStringLiteral("ZM5501|%1|1|%2|%3|%4\n").arg(w.rider.phone).arg(w.x).arg(w.y).arg(w.count).toLatin1();
    center.sendRaw(last);
    int matching = 0;
    waitUntil(
        [&] {
            const auto markers = markersOf(station.page().mapState().value("riders").toArray());
            matching = 0;
            for (const Walker& w : lastSent)
                if (markers.value(w.rider.phone) == Marker{QString::number(w.x), QString::number(w.y)})
                    ++matching;
            return matching == lastSent.size();
        },
        60000, 500);
    const MemoryKb memEnd = station.memory();
    const MemoryKb ownEnd = station.ownMemory();

    // The browser processes' heaps rise and fall by several MB as their collectors run, so growth is
    // judged on what a full collection leaves, and on medians: the second sixth of the run, after the
    // first link drops and full reloads, against the last sixth.
    const qint64 early0 = end / 6, early1 = end / 3, late0 = end - end / 6;
    const qint64 earlyHeap = medianHeap(samples, early0, early1, &MemorySample::all);
    const qint64 lateHeap = medianHeap(samples, late0, end + 1, &MemorySample::all);
    const qint64 earlyKept = medianHeap(samples, early0, early1, &MemorySample::retained);
    const qint64 lateKept = medianHeap(samples, late0, end + 1, &MemorySample::retained);
    const qint64 earlyOwn = medianHeap(samples, early0, early1, &MemorySample::own);
    const qint64 lateOwn = medianHeap(samples, late0, end + 1, &MemorySample::own);
    const bool heapKept = earlyKept > 0 && lateKept < earlyKept * 1.05;
    say(QStringLiteral("soak report (%1 minutes)").arg(minutes));
    say(QStringLiteral("  lines sent to the station     %1 (%2 more while the link was down, not delivered)")
            .arg(linesDelivered)
            .arg(linesUndelivered));
    say(QStringLiteral("  riders at their last line     %1 of %2").arg(matching).arg(lastSent.size()));
    say(QStringLiteral("  link drops / reconnects seen  %1 / %2").arg(drops).arg(reconnects));
    say(QStringLiteral("  Firebird restarts             %1%2")
            .arg(firebirdRestarts)
            .arg(firebirdError.isEmpty() ? QString() : "  (failed: " + firebirdError + ")"));
    say(QStringLiteral("  ZM6381 requests / replies     %1 / %2 (%3 unanswered)").arg(probes).arg(replies).arg(missed));
    say(QStringLiteral(
            "  reply latency mean / max      %1 ms / %2 ms (max: the longest event-loop stall seen from outside)")
            .arg(replies ? latencySum / replies : 0)
            .arg(latencyMax));
    say(QStringLiteral("  memory of the station and its browser processes"));
    say(QStringLiteral("    signed in                   %1").arg(megabytes(memStart)));
    say(QStringLiteral("    after the first minute      %1").arg(megabytes(memWarm)));
    say(QStringLiteral("    at the end                  %1").arg(megabytes(memEnd)));
    const QString minutesText = QStringLiteral("minutes %1-%2 against the last %3 minutes")
                                    .arg(early0 / 60000.0, 0, 'f', 0)
                                    .arg(early1 / 60000.0, 0, 'f', 0)
                                    .arg((end - late0) / 60000.0, 0, 'f', 0);
    say(QStringLiteral("    median heap, %1: %2 MB / %3 MB (%4)")
            .arg(minutesText)
            .arg(earlyHeap / 1024.0, 0, 'f', 1)
            .arg(lateHeap / 1024.0, 0, 'f', 1)
            .arg(growth(earlyHeap, lateHeap)));
    say(QStringLiteral("    the same after a full collection in the page: %1 MB / %2 MB (%3)")
            .arg(earlyKept / 1024.0, 0, 'f', 1)
            .arg(lateKept / 1024.0, 0, 'f', 1)
            .arg(growth(earlyKept, lateKept)));
    say(QStringLiteral("  memory of the station process alone"));
    say(QStringLiteral("    signed in / first minute / end  %1 / %2 / %3")
            .arg(megabytes(ownStart), megabytes(ownWarm), megabytes(ownEnd)));
    say(QStringLiteral("    median heap, the same minutes: %1 MB / %2 MB (%3)")
            .arg(earlyOwn / 1024.0, 0, 'f', 1)
            .arg(lateOwn / 1024.0, 0, 'f', 1)
            .arg(growth(earlyOwn, lateOwn)));
    // Pss growth after the first 5 minutes: the median of the summed Pss over the samples of minutes
    // 4-6 against the median over the last 5 minutes (the whole second half when the run is shorter
    // than 20 minutes), per process kind and in total. The run is judged on the total without other
    // programs' share of the same pages ("total alone") when it could be read: the measured Pss
    // rises and falls as other programs on the machine that map the same libraries start and end.
    const qint64 settle0 = std::min<qint64>(4 * 60000, end / 4), settle1 = std::min<qint64>(6 * 60000, end / 2);
    const qint64 last0 = end >= 20 * 60000 ? end - 5 * 60000 : end / 2;
    QStringList kinds;
    for (const MemorySample& m : samples)
        for (const QString& k : m.pssByKind.keys())
            if (!kinds.contains(k))
                kinds << k;
    say(QStringLiteral("  Pss of the station's process tree, median of minutes %1-%2 against the median of "
                       "minutes %3-%4 (%5 samples in all)")
            .arg(settle0 / 60000.0, 0, 'f', 1)
            .arg(settle1 / 60000.0, 0, 'f', 1)
            .arg(last0 / 60000.0, 0, 'f', 1)
            .arg(end / 60000.0, 0, 'f', 1)
            .arg(samples.size()));
    qint64 pssEarly = -1, pssLate = -1;
    const QString judged =
        kinds.contains(QStringLiteral("total alone")) ? QStringLiteral("total alone") : QStringLiteral("total");
    for (const QString& k : kinds) {
        const auto of = [&](const MemorySample& m) { return m.pssByKind.value(k, -1); };
        const qint64 a = median(samples, settle0, settle1, of), b = median(samples, last0, end + 1, of);
        if (k == judged)
            pssEarly = a, pssLate = b;
        say(QStringLiteral("    %1 %2 MB / %3 MB (%4)")
                .arg(k, -12)
                .arg(a / 1024.0, 0, 'f', 1)
                .arg(b / 1024.0, 0, 'f', 1)
                .arg(growth(a, b)));
    }
    const auto jsOf = [](const MemorySample& m) { return m.jsUsed; };
    const auto keptOf = [](const MemorySample& m) { return m.jsKept; };
    const auto filesOf = [](const MemorySample& m) { return m.fileBytes; };
    for (const auto& [name, of] :
         {std::pair<const char*, std::function<qint64(const MemorySample&)>>{"page script heap in use", jsOf},
          {"the same after a full collection", keptOf},
          {"Info.log and settings image", filesOf}}) {
        const qint64 a = median(samples, settle0, settle1, of), b = median(samples, last0, end + 1, of);
        if (a < 0 || b < 0) {
            say(QStringLiteral("    %1 not measured in both spans").arg(QString::fromLatin1(name)));
            continue;
        }
        say(QStringLiteral("    %1 %2 MB / %3 MB (%4)")
                .arg(QString::fromLatin1(name), -12)
                .arg(a / 1048576.0, 0, 'f', 2)
                .arg(b / 1048576.0, 0, 'f', 2)
                .arg(growth(a, b)));
    }
    const bool pssKept = pssEarly > 0 && pssLate <= pssEarly * 1.05;
    if (options.demoPace)
        say(QStringLiteral("  judged on %1: %2").arg(judged, growth(pssEarly, pssLate)));
    const bool ok =
        matching == lastSent.size() && missed == 0 && reconnects >= drops && (options.demoPace ? pssKept : heapKept);
    say(ok ? QStringLiteral("soak: passed") : QStringLiteral("soak: FAILED"));
    station.closeAndConfirm();
    station.waitForExit(30000);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("MINUTES"), QStringLiteral("length of the run (30)"));
    parser.addOption({QStringLiteral("scale"), QStringLiteral("the demo center's large data set")});
    parser.addOption({QStringLiteral("pace"), QStringLiteral("burst (200 lines/s, drops, restarts) or demo"),
                      QStringLiteral("pace"), QStringLiteral("burst")});
    parser.addOption({QStringLiteral("sample"), QStringLiteral("seconds between memory samples (10)"),
                      QStringLiteral("seconds"), QStringLiteral("10")});
    parser.process(app);
    Options options;
    bool ok = true, sampleOk = true;
    if (!parser.positionalArguments().isEmpty())
        options.minutes = parser.positionalArguments().first().toDouble(&ok);
    options.large = parser.isSet(QStringLiteral("scale"));
    options.demoPace = parser.value(QStringLiteral("pace")) == QLatin1String("demo");
    options.sampleEveryMs = qint64(parser.value(QStringLiteral("sample")).toDouble(&sampleOk) * 1000);
    if (!ok || !sampleOk || options.minutes <= 0 || options.sampleEveryMs < 1000 ||
        (!options.demoPace && parser.value(QStringLiteral("pace")) != QLatin1String("burst"))) {
        std::fprintf(stderr, "usage: tarnwick-soak [MINUTES] [--scale] [--pace burst|demo] [--sample SECONDS]\n");
        return 2;
    }
    try {
        return run(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "soak: %s\n", e.what());
        return 1;
    }
}
