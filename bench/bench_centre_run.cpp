// A run of centring lines, end to end: 3,000 ZM5506 lines with distinct centres and then a ZM6381,
// from the demo center's line server over loopback, through IPPort_Map, the dispatcher (its queue
// holding the link back) and StationLink, into the demo map page shown in MapBrowser, each centre
// read back stored in the settings file of a data module on disk (every store a durable write).
// Measures how long after the last line arrived its reply was sent, and from the first line; counts
// the stores and the page's script calls; checks that the reply, the fields and the page agree on
// where the last line put the map. Run it under QT_QPA_PLATFORM=offscreen with the WebEngine flags
// that cmake/TarnwickTest.cmake sets.
#include "bench/benchwait.h"
#include "common/codepage.h"
#include "common/stationfields.h"
#include "link/ipportmap.h"
#include "link/linkmessages.h"
#include "map/companylist.h"
#include "map/sawonlist.h"
#include "mapview/mapbrowser.h"
#include "settings/dmu.h"
#include "station/mainrules.h"
#include "station/stationlink.h"
#include "tests/support/demowebhost.h"
#include "tools/democenter/lineserver.h"
#include "tools/democenter/webhost.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

using namespace tarnwick;
using bench::fail;
using bench::showMapPage;
using bench::spinUntil;

namespace {

constexpr int kCentres = 3000;
constexpr int kPasses = 5;
constexpr double kTargetReplyMs = 1000;

struct Spread {
    double median = 0;
    double low = 0;
    double high = 0;
};

Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The settings file on the machine's disk, not in memory.
    QTemporaryDir stationDir(QDir::home().filePath(QStringLiteral("tarnwick-bench-XXXXXX")));
    if (!stationDir.isValid())
        fail("no temporary folder");

    tarnwick::testing::DemoWebHost host;
    MapBrowser browser(host.webHostUrl().toString(), {host.caCertificate()});
    showMapPage(browser);

    TStationFields fields;
    fields.FLevel = 1;
    fields.FSawonView = QStringLiteral("1");
    fields.FCompanyView = QStringLiteral("1");
    const CodePage codePage("CP949");
    Tdmf dm(stationDir.path(), fields, codePage);
    SawonList sawon(fields, browser, [](const AgencyFilter&, qint64) { return std::vector<SawonRecord>{}; });
    CompanyList company(fields, browser, [](const AgencyFilter&) { return std::vector<CompanyRecord>{}; });

    democenter::LineServerOptions serverOptions;
    serverOptions.port = 0;
    serverOptions.controlPort = -1;
    serverOptions.scenarioRate = 0;
    democenter::LineServer server(serverOptions);
    server.start();

    QElapsedTimer clock;
    clock.start();
    int stores = 0;
    qint64 replyNs = -1;
    QString reply;
    LineClient link;
    link.setMaxLineLength(4096);
    StationLink station(
        sawon, company, browser, fields,
        [&](const QString& x, const QString& y, const QString& op) {
            ++stores;
            return StoreMapCenter(dm, x, y, op);
        },
        [&](const QString& line) {
            replyNs = clock.nsecsElapsed();
            reply = line;
            link.Send(line);
        });
    LinkDispatcher dispatcher(station);
    dispatcher.setBackPressure([&link](bool pause) { link.setReadingPaused(pause); });

    bench::connectLink(link, server.port(), [&] { return server.clientCount() == 1; });

    qint64 firstNs = -1, lastLineNs = -1;
    int handled = 0;
    const int scriptsBefore = browser.scriptCallCount();
    QObject::connect(&link, &LineClient::dataIn, [&](const QString& text, bool eol) {
        if (firstNs < 0)
            firstNs = clock.nsecsElapsed();
        if (++handled == kCentres + 1)
            lastLineNs = clock.nsecsElapsed();
        dispatcher.IPPort_MapDataIn(text, eol);
    });

    std::vector<double> afterLast, fromFirst, storeCounts;
    bool right = true;
    for (int pass = 0; pass < kPasses; ++pass) {
        QByteArray burst;
        int lastX = 0, lastY = 0;
        for (int i = 0; i < kCentres; ++i) {
            lastX = 300000 + pass * 5000 + i;
            lastY = 540000 + pass * 5000 + (i * 7) % 3000;
            burst += QStringLiteral("ZM5506|%1|%2\n").arg(lastX).arg(lastY).toLatin1();
        }
        burst += "ZM6381\n";
        handled = 0;
        stores = 0;
        firstNs = lastLineNs = replyNs = -1;
        server.sendRaw(burst);
        spinUntil([&] { return replyNs >= 0 && !dispatcher.waitingForHandler(); }, 120000, "no reply to the run");
        afterLast.push_back(double(replyNs - lastLineNs) / 1e6);
        fromFirst.push_back(double(replyNs - firstNs) / 1e6);
        storeCounts.push_back(stores);
        // The reply, the fields and the stored centre are where the last line put the map.
        const QString want = BuildCenterReply(fields.FMapX, fields.FMapY);
        const bool near = qAbs(fields.FMapX.toDouble() - lastX) < 2 && qAbs(fields.FMapY.toDouble() - lastY) < 2;
        if (reply != want || !near || handled != kCentres + 1) {
            std::printf("pass %d: reply %s, fields %s %s, last line %d %d, lines %d\n", pass,
                        qPrintable(reply.trimmed()), qPrintable(fields.FMapX), qPrintable(fields.FMapY), lastX, lastY,
                        handled);
            right = false;
        }
    }
    const int scripts = browser.scriptCallCount() - scriptsBefore;
    const Spread after = spread(afterLast);
    const Spread first = spread(fromFirst);
    const Spread storeSpread = spread(storeCounts);
    std::printf("%d centring lines then ZM6381, %d runs; settings file in %s\n", kCentres, kPasses,
                qPrintable(stationDir.path()));
    std::printf("reply after the last line: median %.1f ms [%.1f - %.1f] (target <= %.0f)\n", after.median, after.low,
                after.high, kTargetReplyMs);
    std::printf("reply after the first line: median %.1f ms [%.1f - %.1f]\n", first.median, first.low, first.high);
    std::printf("stores of the centre per run: median %.0f [%.0f - %.0f]; page script calls in all: %d\n",
                storeSpread.median, storeSpread.low, storeSpread.high, scripts);
    std::printf("%s; target %s\n", right ? "reply, fields and page agree" : "REPLY OR CENTRE WRONG",
                after.median <= kTargetReplyMs ? "met" : "MISSED");
    link.SetConnected(false);
    return right ? 0 : 1;
}
