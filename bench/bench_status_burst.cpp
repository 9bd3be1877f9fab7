// What the status bar costs during a burst: 100,000 rider lines (ZM5501) from the demo center's line
// server over loopback, through IPPort_Map, the dispatcher, StationLink and a rider list of 2,000
// riders, as the window handles them: once bare, once with the status bar fed each line and its six
// panels written every 250 ms (a recount of the lists when they changed, then the texts), and once
// more with the old-position and follow bookkeeping each rider line also gets. The map page is left
// out (a page that does nothing), so that the line handling the status bar adds to is not drowned
// by the page's; bench_link_page measures the page. Rounds alternate between the modes; the median
// of each is reported. Run it under QT_QPA_PLATFORM=offscreen.
#include "bench/benchwait.h"
#include "common/stationfields.h"
#include "link/ipportmap.h"
#include "link/linkmessages.h"
#include "map/companylist.h"
#include "map/follow.h"
#include "map/recordingmappage.h"
#include "map/sawonlist.h"
#include "map/stalemarkers.h"
#include "station/stationlink.h"
#include "station/stationstatus.h"
#include "tools/democenter/lineserver.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

using namespace tarnwick;
using bench::fail;
using bench::spinUntil;

namespace {

constexpr int kSawons = 2000;
constexpr int kLines = 100000;
constexpr int kRoundsPerMode = 9;

enum Mode { Bare, Status, StatusAndWatch, ModeCount };
const char* const kModeNames[ModeCount] = {"bare", "status bar", "status bar + old positions + follow"};

class NullPage : public RecordingMapPage {
public:
    void RunScript(const QString&) override {}
    void RunFunction(const QString&, const QStringList&) override {}
};

QString phoneOf(int i) {
    return QStringLiteral("010%1").arg(20000000 + i);
}

QByteArray makeBurst() {
    QByteArray burst;
    burst.reserve(kLines * 40);
    for (int k = 0; k < kLines; ++k)
        burst += QStringLiteral("ZM5501|%1|%2|%3|%4|0\n")
                     .arg(phoneOf(k % kSawons), (k / kSawons) % 2 ? QStringLiteral("2") : QStringLiteral("1"))
                     .arg(300000 + (k * 37) % 20000)
                     .arg(540000 + (k * 53) % 20000)
                     .toLatin1();
    return burst;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);

    TStationFields fields;
    fields.FLevel = 1;
    fields.FSawonView = QStringLiteral("1");
    fields.FCompanyView = QStringLiteral("1");
    NullPage page;
    SawonList sawon(fields, page, [](const AgencyFilter&, qint64) {
        std::vector<SawonRecord> out;
        for (int i = 0; i < kSawons; ++i)
            out.push_back({QString::number(1000 + i), QStringLiteral("기사%1").arg(i), phoneOf(i), QStringLiteral("1"),
                           QStringLiteral("309947"), QStringLiteral("552096"), QStringLiteral("2026-12-15 08:00:00"),
                           QStringLiteral("01")});
        return out;
    });
    CompanyList company(fields, page, [](const AgencyFilter&) { return std::vector<CompanyRecord>{}; });
    sawon.LoadSawonList(QString());
    company.LoadCompanyList();

    // The window's status bar: six panels and the 250 ms timer that writes them.
    QWidget bar;
    auto* layout = new QVBoxLayout(&bar);
    std::array<QLabel*, StationStatus::PanelCount> panels{};
    for (QLabel*& p : panels) {
        p = new QLabel(&bar);
        layout->addWidget(p);
    }
    bar.show();
    StationStatus status(SawonNamesOf(sawon.model()));
    bool tallyDirty = true;
    for (QAbstractItemModel* m :
         {static_cast<QAbstractItemModel*>(&sawon.model()), static_cast<QAbstractItemModel*>(&company.model())}) {
        QObject::connect(m, &QAbstractItemModel::dataChanged, [&] { tallyDirty = true; });
        QObject::connect(m, &QAbstractItemModel::modelReset, [&] { tallyDirty = true; });
    }
    int ticks = 0;
    QTimer statusTimer;
    statusTimer.setInterval(250);
    QObject::connect(&statusTimer, &QTimer::timeout, [&] {
        if (tallyDirty) {
            tallyDirty = false;
            status.setSawons(TallySawons(sawon.model(), true));
            status.setCompanies(TallyCompanies(company.model(), true));
        }
        const StationStatus::Texts texts = status.texts();
        for (int i = 0; i < StationStatus::PanelCount; ++i)
            panels[size_t(i)]->setText(texts[size_t(i)]);
        ++ticks;
    });

    StaleMarkers stale(sawon.model(), page, 300);
    stale.sweepTimer().stop();
    FollowMode follow(sawon.model(), page);

    democenter::LineServerOptions serverOptions;
    serverOptions.port = 0;
    serverOptions.controlPort = -1;
    serverOptions.scenarioRate = 0;
    democenter::LineServer server(serverOptions);
    server.start();

    LineClient link;
    link.setMaxLineLength(4096);
    StationLink station(
        sawon, company, page, fields, [](const QString&, const QString&, const QString&) { return true; },
        [&link](const QString& line) { link.Send(line); });
    LinkDispatcher dispatcher(station);
    bench::connectLink(link, server.port(), [&] { return server.clientCount() == 1; });

    Mode mode = Bare;
    int handled = 0;
    QElapsedTimer clock;
    qint64 firstNs = -1, lastNs = -1;
    QObject::connect(&link, &LineClient::dataIn, [&](const QString& text, bool eol) {
        if (firstNs < 0)
            firstNs = clock.nsecsElapsed();
        dispatcher.IPPort_MapDataIn(text, eol);
        if (++handled == kLines)
            lastNs = clock.nsecsElapsed();
    });

    const QByteArray burst = makeBurst();
    std::array<std::vector<double>, ModeCount> rates;
    std::array<int, ModeCount> tickCounts{};
    for (int round = 0; round < kRoundsPerMode * ModeCount; ++round) {
        mode = Mode(round % ModeCount);
        // The status bar learns of each line from the dispatcher's reading of it, as in the station.
        dispatcher.setHeard(mode == Bare ? LinkDispatcher::Heard()
                                         : LinkDispatcher::Heard([&](const LinkLine& line) { status.noteLine(line); }));
        station.setSawonHandled(mode == StatusAndWatch ? StationLink::SawonHandled([&](const QString& phone) {
            stale.sawonUpdated(phone);
            follow.sawonUpdated(phone);
        })
                                                       : StationLink::SawonHandled());
        handled = 0;
        firstNs = lastNs = -1;
        ticks = 0;
        if (mode != Bare)
            statusTimer.start();
        clock.start();
        server.sendRaw(burst);
        spinUntil([&] { return lastNs >= 0; }, 120000, "the burst did not finish");
        statusTimer.stop();
        rates[mode].push_back(double(kLines) * 1e9 / double(lastNs - firstNs));
        tickCounts[mode] += ticks;
    }
    if (status.texts()[StationStatus::EventPanel].isEmpty())
        fail("the status bar was not fed");

    std::printf("%d lines a burst, %d riders, %d rounds per mode (median, lines handled a second, first line to "
                "last)\n",
                kLines, kSawons, kRoundsPerMode);
    const double bare = median(rates[Bare]);
    for (int m = 0; m < ModeCount; ++m) {
        const double r = median(rates[size_t(m)]);
        std::printf("  %-40s %10.0f lines/s  %6.1f%% of bare  (%d panel writes)\n", kModeNames[m], r, 100.0 * r / bare,
                    tickCounts[size_t(m)]);
    }
    return 0;
}
