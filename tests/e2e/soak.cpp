// The soak run: the station under a steady stream of rider lines for a long while, with the link
// dropped and the private Firebird restarted on a schedule. Prints what it saw; not part of the tests.
//
//   tarnwick-soak [MINUTES]   (30 unless given)

#include "tests/e2e/e2edriver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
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
constexpr qint64 kSampleEveryMs = 10000;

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
    qint64 at = 0;     // ms into the run
    MemoryKb all;      // the station and its browser processes
    MemoryKb own;      // the station process alone
    MemoryKb retained; // all, once the page's garbage has been collected
};

// The median heap, in kB, of the samples taken in [from, to) ms.
qint64 medianHeap(const QList<MemorySample>& samples, qint64 from, qint64 to, MemoryKb MemorySample::*which) {
    std::vector<qint64> heaps;
    for (const MemorySample& m : samples)
        if (m.at >= from && m.at < to && (m.*which).heap > 0)
            heaps.push_back((m.*which).heap);
    if (heaps.empty())
        return 0;
    std::nth_element(heaps.begin(), heaps.begin() + qsizetype(heaps.size() / 2), heaps.end());
    return heaps[heaps.size() / 2];
}

QString growth(qint64 from, qint64 to) {
    const double percent = from > 0 ? 100.0 * double(to - from) / double(from) : 0;
    return QStringLiteral("%1%2%").arg(percent >= 0 ? "+" : "").arg(percent, 0, 'f', 1);
}

void say(const QString& text) {
    QTextStream(stdout) << text << Qt::endl;
}

int run(double minutes) {
    const BuildPaths paths = BuildPaths::find();
    QTemporaryDir tmp;
    if (!tmp.isValid())
        throw Failure("no temporary folder");
    Xvfb xvfb;
    xvfb.start();
    DemoCenter center(paths.democenter, paths.firebirdScript, tmp.filePath("run"), DemoPorts::pick());
    center.start(0);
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
    // Let the page settle before the first reading.
    waitUntil([] { return false; }, 5000);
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
            nextProbe = now + kProbeEveryMs;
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
            MemorySample sample{now, station.memory(), station.ownMemory(), {}};
            try {
                station.page().collectGarbage();
                sample.retained = station.memory();
            } catch (const Failure&) {
                // The page is reloading: this sample has no retained reading.
            }
            samples.append(sample);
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

    // The last line of every rider once more, then the page must show each rider there.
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
    const bool ok = matching == lastSent.size() && missed == 0 && reconnects >= drops && heapKept;
    say(ok ? QStringLiteral("soak: passed") : QStringLiteral("soak: FAILED"));
    station.closeAndConfirm();
    station.waitForExit(30000);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bool ok = true;
    const double minutes = argc > 1 ? QString::fromLocal8Bit(argv[1]).toDouble(&ok) : 30.0;
    if (!ok || minutes <= 0) {
        std::fprintf(stderr, "usage: tarnwick-soak [MINUTES]\n");
        return 2;
    }
    try {
        return run(minutes);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "soak: %s\n", e.what());
        return 1;
    }
}
