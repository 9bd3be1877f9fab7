// The center link under a burst, end to end: 100,000 rider lines (ZM5501) from the demo center's line
// server over loopback, through IPPort_Map, the dispatcher, StationLink and a rider list of 2,000
// riders, into the demo map page shown in MapBrowser. Measures lines handled a second from the first
// line's arrival until the page has run every statement they caused (a centre read after the last
// line), and the longest the event loop stood still meanwhile; checks that no line was lost and that
// every rider ends where its last line put it, in the list and on the page. Then the same burst
// again, in turn truly bare (no nearest-rider, trail or follow object alive), with those alive but
// no shop selected, and with a shop selected and a rider followed: medians and ranges, against the
// bare ones (BENCH_VERBOSE=1 prints each burst). For comparison, in the same run: the same lines
// split and dispatched into handlers that do nothing, and one runJavaScript call per line. Run it
// under QT_QPA_PLATFORM=offscreen with the WebEngine flags that cmake/TarnwickTest.cmake sets.
#include "bench/benchwait.h"
#include "common/stationfields.h"
#include "link/ipportmap.h"
#include "link/linkmessages.h"
#include "map/companylist.h"
#include "map/follow.h"
#include "map/mapscript.h"
#include "map/nearestsawons.h"
#include "map/nearmarks.h"
#include "map/sawonlist.h"
#include "mapview/mapbrowser.h"
#include "station/stationlink.h"
#include "tests/support/demowebhost.h"
#include "tools/democenter/lineserver.h"
#include "tools/democenter/webhost.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QWebEnginePage>

#include <valgrind/callgrind.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace tarnwick;
using bench::fail;
using bench::js;
using bench::showMapPage;
using bench::spinUntil;

namespace {

constexpr int kSawons = 2000;
constexpr int kLines = 100000;
constexpr int kBareScriptLines = 20000;
constexpr double kTargetLinesPerSecond = 100000;
constexpr double kTargetBareLinesPerSecond = 300000; // median of the bare bursts
constexpr double kTargetFeaturedShare = 0.9;         // featured median against the bare median
constexpr int kPasses = 5;
// Under callgrind (BENCH_PASSES=1 suits it) each timed burst is counted on its own: the GUI thread's
// instructions per line repeat whatever else the machine is doing.
constexpr double kTargetStallMs = 100;

// Serves twice: first as the table row the rider list is loaded from, then, once makeLines has
// overwritten x and y, as the expected final position.
struct Sawon {
    QString code;
    QString name;
    QString phone;
    QString x; // where its last line puts it
    QString y;
};

std::vector<Sawon> makeSawons() {
    std::vector<Sawon> out;
    // Riders start on a grid 50 wide with 40 between neighbours: rider 51 gets phone 01020000051
    // and stands at 306040, 550040. The phone is unique per rider, which the checks by phone in
    // main rely on.
    for (int i = 0; i < kSawons; ++i)
        out.push_back({QString::number(1000 + i), QStringLiteral("기사%1").arg(i),
                       QStringLiteral("010%1").arg(20000000 + i), QString::number(306000 + (i % 50) * 40),
                       QString::number(550000 + (i / 50) * 40)});
    return out;
}

// Line k moves rider k % kSawons; the riders' x and y end as their last line leaves them.
QStringList makeLines(std::vector<Sawon>& riders) {
    QStringList lines;
    lines.reserve(kLines);
    // Rider 0's last line is k = 98000, which gives x = 300000 + 3626000 % 20000 = 306000 and y =
    // 540000 + 5194000 % 20000 = 554000. Its line before that, k = 96000, gives x = 312000, so a
    // lost last line shows up as a wrong position.
    for (int k = 0; k < kLines; ++k) {
        Sawon& r = riders[size_t(k % kSawons)];
        r.x = QString::number(300000 + (k * 37) % 20000);
        r.y = QString::number(540000 + (k * 53) % 20000);
        // The state changes with every round of 2,000 lines: "1" in round 0, "2" in round 1, and
        // "2" in the final round 49. Successive lines for a rider therefore change its state as
        // well as its place.
        const char* state = (k / kSawons) % 2 ? "2" : "1";
        lines.append(QStringLiteral("ZM5501|%1|%2|%3|%4|0").arg(r.phone, QLatin1String(state), r.x, r.y));
    }
    return lines;
}

class NoopHandlers : public LinkHandlers {
public:
    qint64 calls = 0;
    void UpdateSawonRow(const QString&, const QString&, const QString&, const QString&, const QString&) override {
        ++calls;
    }
    void Process_ZM5501(const QString&, const QString&, const QString&, const QString&, const QString&) override {
        ++calls;
    }
    void Process_ZM5502(const QString&, const QString&, const QString&, const QString&, const QString&) override {}
    void Process_ZM5503(const QString&, const QString&, const QString&, const QString&, const QString&) override {}
    void Process_ZM5504(const QString&, const QString&) override {}
    void Process_ZM5505(const QString&) override {}
    void LoadSawonList(const QString&) override {}
    void LoadCompanyList() override {}
    void SetOtherDeny(const QString&) override {}
    void Process_ZM5506(const QString&, const QString&, TakeCentres, Done done) override { done(); }
    void Process_ZM6381(TakeRequests Requests, Done done) override {
        Requests();
        done();
    }
    void Process_ZM6382(const QString&) override {}
    void Process_ZM6383() override {}
};

qint64 threadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Spread {
    double median = 0;
    double low = 0;
    double high = 0;
};

Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

// Rider markers on the page: key -> "x,y".
QHash<QString, QString> pageSawons(MapBrowser& browser) {
    const QString json =
        js(browser, QStringLiteral("JSON.stringify(__mapState(false).riders.map(function (r) { return [r.key, "
                                   "r.x, r.y]; }))"))
            .toString();
    // A later marker with the same key replaces the earlier one, so the size of the result is the
    // number of distinct keys, which main compares with kSawons.
    QHash<QString, QString> out;
    for (const QJsonValue& v : QJsonDocument::fromJson(json.toUtf8()).array()) {
        const QJsonArray a = v.toArray();
        // QJsonValue::toString gives an empty string for a number, so the page has to hold x and y
        // as strings. The joined form must match the r.x + ',' + r.y that main compares it with.
        out.insert(a.at(0).toString(), a.at(1).toString() + u',' + a.at(2).toString());
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);

    tarnwick::testing::DemoWebHost host;
    MapBrowser browser(host.webHostUrl().toString(), {host.caCertificate()});
    // Slowed down by valgrind, the browser's side would make a busy page look hung.
    if (RUNNING_ON_VALGRIND)
        browser.setHangTimeoutMs(0);
    showMapPage(browser);

    std::vector<Sawon> riders = makeSawons();
    TStationFields fields;
    fields.FLevel = 1;
    fields.FSawonView = QStringLiteral("1");
    fields.FCompanyView = QStringLiteral("1");
    SawonList sawon(fields, browser, [&riders](const AgencyFilter&, qint64 code) {
        std::vector<SawonRecord> out;
        for (const Sawon& r : riders)
            if (code <= 0 || r.code.toLongLong() == code)
                out.push_back({r.code, r.name, r.phone, QStringLiteral("1"), r.x, r.y,
                               QStringLiteral("2024-03-01 08:00:00"), QStringLiteral("01")});
        return out;
    });
    CompanyList company(fields, browser, [](const AgencyFilter&) { return std::vector<CompanyRecord>{}; });
    sawon.LoadSawonList(QString());
    spinUntil([&] { return js(browser, QStringLiteral("__mapState(false).riders.length")).toInt() == kSawons; }, 30000,
              "the page did not show the riders");

    const QStringList lines = makeLines(riders);

    democenter::LineServerOptions serverOptions;
    serverOptions.port = 0;
    serverOptions.controlPort = -1;
    serverOptions.scenarioRate = 0;
    democenter::LineServer server(serverOptions);
    server.start();

    LineClient link;
    link.setMaxLineLength(4096);
    StationLink station(
        sawon, company, browser, fields, [](const QString&, const QString&, const QString&) { return true; },
        [&link](const QString& line) { link.Send(line); });
    LinkDispatcher dispatcher(station);

    int dropped = 0;
    QObject::connect(&link, &LineClient::linesDropped, [&](int n) { dropped += n; });
    bench::connectLink(link, server.port(), [&] { return server.clientCount() == 1; });

    // The burst.
    QElapsedTimer clock;
    clock.start();
    qint64 firstNs = -1, lastLineNs = -1, endNs = -1;
    int handled = 0;
    qint64 lastTickNs = -1, maxGapNs = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (firstNs >= 0 && endNs < 0 && lastTickNs >= 0)
            maxGapNs = std::max(maxGapNs, now - lastTickNs);
        lastTickNs = now;
    });
    ticker.start();
    const int scriptCallsBefore = browser.scriptCallCount();
    QObject::connect(&link, &LineClient::dataIn, [&](const QString& text, bool eol) {
        if (firstNs < 0)
            firstNs = clock.nsecsElapsed();
        dispatcher.IPPort_MapDataIn(text, eol);
        if (++handled == kLines) {
            lastLineNs = clock.nsecsElapsed();
            browser.ReadPageCenterAsync([&](std::optional<PageCenter>) { endNs = clock.nsecsElapsed(); });
        }
    });
    QByteArray burst;
    burst.reserve(kLines * 40);
    for (const QString& line : lines)
        burst += line.toLatin1() + '\n';
    server.sendRaw(burst);
    spinUntil([&] { return endNs >= 0; }, 120000, "the burst did not finish");
    ticker.stop();
    const int scriptCalls = browser.scriptCallCount() - scriptCallsBefore;

    // Every rider where its last line put it, in the list and on the page.
    int wrongInList = 0, wrongOnPage = 0;
    const QHash<QString, QString> onPage = pageSawons(browser);
    for (const Sawon& r : riders) {
        const int row = sawon.model().firstRowWithPhone(r.phone);
        if (row < 0 || sawon.model().cell(row, SawonX) != r.x || sawon.model().cell(row, SawonY) != r.y)
            ++wrongInList;
        if (onPage.value(r.phone) != r.x + u',' + r.y)
            ++wrongOnPage;
    }

    const qint64 firstBurst[3] = {firstNs, lastLineNs, endNs};

    // The same burst again in three set-ups, in turn: truly bare (no nearest-rider, trail or follow
    // object alive, no rider hook); every one of them alive and told of each rider as the window
    // tells them, but no shop selected and no rider followed; and a shop selected (its five nearest
    // riders kept and ringed, their trails drawn) with a rider followed.
    struct Features {
        NearestSawons nearest;
        NearMarks nearMarks;
        FollowMode follow;
        Features(SawonListModel& model, MapBrowser& page)
            : nearest(model, 300), nearMarks(nearest, model, page), follow(model, page) {}
    };
    const PageExtras extras = PageExtrasFrom(js(browser, QString::fromLatin1(kPageExtrasQuery)));
    std::unique_ptr<Features> features;
    const auto pageIdle = [&] {
        bool answered = false;
        browser.ReadPageCenterAsync([&](std::optional<PageCenter>) { answered = true; });
        spinUntil([&] { return answered; }, 30000, "the page did not answer");
    };
    const auto makeFeatures = [&] {
        features = std::make_unique<Features>(sawon.model(), browser);
        Features& f = *features;
        f.follow.pageLoaded(extras);
        f.nearMarks.pageLoaded(extras);
        QObject::connect(&f.follow, &FollowMode::changed, [&f] { f.nearMarks.setFollowed(f.follow.followedKey()); });
        station.setSawonHandled([&f](const QString& phone) {
            f.follow.sawonUpdated(phone);
            f.nearMarks.sawonUpdated(phone);
        });
    };
    const auto dropFeatures = [&] {
        station.setSawonHandled({});
        if (!features)
            return;
        features->nearest.clearShop();
        features->follow.stop();
        pageIdle();
        features.reset();
    };
    // The GUI thread's own time in a burst counts what the lines cost it however busy the machine.
    std::vector<double> cpuRates;
    const auto timedBurst = [&] {
        handled = 0;
        firstNs = lastLineNs = endNs = -1;
        const int calls = browser.scriptCallCount();
        const qint64 cpuBefore = threadCpuNs();
        CALLGRIND_ZERO_STATS;
        CALLGRIND_START_INSTRUMENTATION;
        server.sendRaw(burst);
        spinUntil([&] { return endNs >= 0; }, 120000, "a burst did not finish");
        CALLGRIND_STOP_INSTRUMENTATION;
        CALLGRIND_DUMP_STATS;
        const qint64 cpuNs = threadCpuNs() - cpuBefore;
        cpuRates.push_back(kLines / (double(cpuNs) / 1e9));
        if (std::getenv("BENCH_VERBOSE"))
            std::printf("burst: lines handled in %.1f ms, page done at %.1f ms, GUI thread busy %.1f ms, %d "
                        "runJavaScript\n",
                        double(lastLineNs - firstNs) / 1e6, double(endNs - firstNs) / 1e6, double(cpuNs) / 1e6,
                        browser.scriptCallCount() - calls);
        return kLines / (double(endNs - firstNs) / 1e9);
    };
    std::vector<double> bareRates, idleRates, nearRates, bareCpu, idleCpu, nearCpu;
    const int passes = std::getenv("BENCH_PASSES") ? std::max(1, std::atoi(std::getenv("BENCH_PASSES"))) : kPasses;
    for (int pass = 0; pass < passes; ++pass) {
        dropFeatures();
        bareRates.push_back(timedBurst());
        bareCpu.push_back(cpuRates.back());
        makeFeatures();
        pageIdle();
        idleRates.push_back(timedBurst());
        idleCpu.push_back(cpuRates.back());
        if (!features->nearest.setShop(QStringLiteral("S1"), QStringLiteral("306500"), QStringLiteral("550500")))
            fail("the shop was not selected");
        features->follow.toggleRow(sawon.model().firstRowWithPhone(riders[7].phone));
        if (features->nearest.sawons().size() != size_t(NearestSawons::kCount) ||
            features->follow.followedKey() != riders[7].phone)
            fail("no nearest riders or no rider followed");
        pageIdle();
        nearRates.push_back(timedBurst());
        nearCpu.push_back(cpuRates.back());
    }
    dropFeatures();
    const Spread bare = spread(bareRates);
    const Spread idle = spread(idleRates);
    const Spread featured = spread(nearRates);
    const Spread bareOwn = spread(bareCpu);
    const Spread idleOwn = spread(idleCpu);
    const Spread featuredOwn = spread(nearCpu);
    firstNs = firstBurst[0];
    lastLineNs = firstBurst[1];
    endNs = firstBurst[2];

    // The same lines split and dispatched into handlers that do nothing.
    NoopHandlers noop;
    LinkDispatcher noopDispatcher(noop);
    QElapsedTimer t;
    t.start();
    for (const QString& line : lines)
        noopDispatcher.IPPort_MapDataIn(line, true);
    const qint64 bareNs = t.nsecsElapsed();

    // One runJavaScript call per line, the answer of the last one awaited.
    bool lastAnswered = false;
    t.restart();
    for (int i = 0; i < kBareScriptLines; ++i) {
        const Sawon& r = riders[size_t(i % kSawons)];
        const QString statement = BuildScriptStatement(QStringLiteral("setMarkerMan"), {r.x, r.y, r.phone, r.name});
        if (i + 1 < kBareScriptLines)
            browser.page()->runJavaScript(statement);
        else
            browser.page()->runJavaScript(statement, [&](const QVariant&) { lastAnswered = true; });
    }
    spinUntil([&] { return lastAnswered; }, 120000, "the page did not run the calls");
    const qint64 perCallNs = t.nsecsElapsed();

    const double seconds = double(endNs - firstNs) / 1e9;
    const double rate = kLines / seconds;
    const double stallMs = double(maxGapNs) / 1e6;
    std::printf("riders %d, lines sent %d, handled %d, dropped %d\n", kSawons, kLines, handled, dropped);
    std::printf("end to end: %.1f ms from first line to page done (last line handled at %.1f ms), %.0f lines/s "
                "(target >= %.0f)\n",
                seconds * 1e3, double(lastLineNs - firstNs) / 1e6, rate, kTargetLinesPerSecond);
    std::printf("page calls during the burst: %d runJavaScript\n", scriptCalls);
    std::printf("longest event loop stall: %.1f ms (target < %.0f)\n", stallMs, kTargetStallMs);
    std::printf("riders wrong in the list: %d, on the page: %d (of %d; page shows %lld)\n", wrongInList, wrongOnPage,
                kSawons, qlonglong(onPage.size()));
    std::printf("again, %d bursts each, lines/s median [range]:\n", passes);
    std::printf("  truly bare (no nearest-rider objects):     %.0f [%.0f - %.0f] (target >= %.0f)\n", bare.median,
                bare.low, bare.high, kTargetBareLinesPerSecond);
    std::printf("  every feature alive, no shop, none followed: %.0f [%.0f - %.0f] (%.0f%% of bare)\n", idle.median,
                idle.low, idle.high, idle.median / bare.median * 100);
    std::printf("  a shop selected and a rider followed:      %.0f [%.0f - %.0f] (%.0f%% of bare, target >= %.0f%%)\n",
                featured.median, featured.low, featured.high, featured.median / bare.median * 100,
                kTargetFeaturedShare * 100);
    std::printf("the same by the GUI thread's own time, lines/s median [range]: bare %.0f [%.0f - %.0f], no shop %.0f "
                "[%.0f - %.0f] (%.0f%%), shop and follow %.0f [%.0f - %.0f] (%.0f%%)\n",
                bareOwn.median, bareOwn.low, bareOwn.high, idleOwn.median, idleOwn.low, idleOwn.high,
                idleOwn.median / bareOwn.median * 100, featuredOwn.median, featuredOwn.low, featuredOwn.high,
                featuredOwn.median / bareOwn.median * 100);
    std::printf("bare split and dispatch: %.0f lines/s (%lld handler calls)\n", kLines / (double(bareNs) / 1e9),
                qlonglong(noop.calls));
    std::printf("one runJavaScript per line: %.0f lines/s (%d lines)\n", kBareScriptLines / (double(perCallNs) / 1e9),
                kBareScriptLines);

    link.SetConnected(false);
    const bool ok =
        handled == kLines && dropped == 0 && wrongInList == 0 && wrongOnPage == 0 && onPage.size() == kSawons;
    const bool met = rate >= kTargetLinesPerSecond && stallMs < kTargetStallMs &&
                     bare.median >= kTargetBareLinesPerSecond && featured.median >= kTargetFeaturedShare * bare.median;
    std::printf("%s; targets %s\n", ok ? "all lines and positions right" : "LINES OR POSITIONS WRONG",
                met ? "met" : "MISSED");
    return ok ? 0 : 1;
}
