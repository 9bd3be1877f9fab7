// A line server that streams large areas: "ZM6382" lines of 98 KB each (7,000 points), written as fast
// as the socket takes them for a while, then one "ZM6381", end to end through IPPort_Map, the
// dispatcher, StationLink and MapBrowser into the demo map page. The link is held back both by the
// dispatcher and by the page, as the station's session wires them.
//
//   bench_link_areas [RUNS [SECONDS]]   RUNS streams (default 3) of SECONDS each (default 60)
//
// Reports, per run and as median and range: the station's resident growth over the stream (peak
// against before), how long after the last area was written the centre request was answered, and
// whether the page's renderer lived through it. The bare figure is a centre request on the idle
// station, before any stream.
//
// Run it under QT_QPA_PLATFORM=offscreen with the WebEngine flags that cmake/TarnwickTest.cmake sets.
#include "bench/benchwait.h"
#include "common/stationfields.h"
#include "link/ipportmap.h"
#include "link/linkmessages.h"
#include "map/companylist.h"
#include "map/sawonlist.h"
#include "mapview/mapbrowser.h"
#include "station/stationlink.h"
#include "tests/support/demowebhost.h"
#include "tools/democenter/webhost.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QWebEnginePage>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

using namespace tarnwick;
using bench::fail;
using bench::js;
using bench::showMapPage;
using bench::spinUntil;

namespace {

double residentMb(const QString& status = QStringLiteral("/proc/self/status")) {
    QFile f(status);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// One area line: a closed ring of 7,000 points around the demo centre, moved by `shift` metres.
QByteArray areaLine(int shift) {
    QByteArray line = "ZM6382|";
    const int points = 7000;
    for (int i = 0; i < points; ++i) {
        const double a = 2 * M_PI * i / points;
        line += QByteArray::number(309947 + shift + qRound(1000 * std::cos(a))) + ',' +
                QByteArray::number(552096 + qRound(1000 * std::sin(a))) + ';';
    }
    return line + '\n';
}

// The line server, in a thread of its own so that it writes as fast as the socket takes.
class Server : public QThread {
public:
    std::atomic<quint16> port{0};
    std::atomic<qint64> areas{0};      // area lines written
    std::atomic<qint64> replies{0};    // well-formed centre replies read
    std::atomic<qint64> malformed{0};  // anything else read
    std::atomic<qint64> requestNs{-1}; // when the centre request was written
    std::atomic<qint64> replyNs{-1};   // when its reply was read
    std::atomic<bool> streamOver{false};
    std::atomic<bool> next{false}; // the station is ready for the next run
    std::atomic<bool> stop{false};
    QElapsedTimer* clock = nullptr;
    int runs = 0;
    int streamMs = 60000;

protected:
    void run() override {
        std::vector<QByteArray> lines;
        for (int i = 0; i < 20; ++i)
            lines.push_back(areaLine(i * 10));
        QTcpServer server;
        if (!server.listen(QHostAddress::LocalHost, 0))
            fail("cannot listen");
        port = server.serverPort();
        if (!server.waitForNewConnection(30000))
            fail("the station did not connect");
        QTcpSocket* s = server.nextPendingConnection();
        QByteArray pending;
        const auto readReplies = [&] {
            pending += s->readAll();
            qsizetype end;
            while ((end = pending.indexOf('\n')) >= 0) {
                const QByteArray line = pending.left(end);
                pending.remove(0, end + 1);
                if (line.startsWith("ZM6381|") && line.count('|') == 2) {
                    ++replies;
                    replyNs = clock->nsecsElapsed();
                } else {
                    ++malformed;
                }
            }
        };
        const auto request = [&] {
            const qint64 before = replies;
            requestNs = clock->nsecsElapsed();
            s->write("ZM6381\n");
            while (replies == before && !stop) {
                s->waitForBytesWritten(5);
                if (s->bytesAvailable() > 0 || s->waitForReadyRead(5))
                    readReplies();
            }
        };
        // The bare figure: a request on the idle station.
        request();
        for (int run = 0; run < runs && !stop; ++run) {
            while (!next && !stop)
                QThread::msleep(5);
            next = false;
            QElapsedTimer t;
            t.start();
            qint64 i = 0;
            while (t.elapsed() < streamMs) {
                // Only as fast as TCP takes it: the socket's own buffer stays small.
                if (s->bytesToWrite() < 256 * 1024) {
                    s->write(lines[size_t(i++ % qint64(lines.size()))]);
                    ++areas;
                }
                s->waitForBytesWritten(5);
                if (s->bytesAvailable() > 0)
                    readReplies();
            }
            // The request goes right behind the last area written.
            while (s->bytesToWrite() > 256 * 1024)
                s->waitForBytesWritten(5);
            streamOver = true;
            request();
        }
        while (!stop) {
            s->waitForBytesWritten(5);
            s->waitForReadyRead(5);
            readReplies();
        }
        s->close();
    }
};

struct Station {
    TStationFields fields;
    std::unique_ptr<SawonList> sawon;
    std::unique_ptr<CompanyList> company;
    LineClient link;
    std::unique_ptr<StationLink> station;
    std::unique_ptr<LinkDispatcher> dispatcher;
    bool dispatcherHolds = false;
    bool pageHolds = false;
    int holds = 0; // times the page held the link back

    Station(MapBrowser& browser, SawonFetch riders) {
        fields.FLevel = 1;
        fields.FSawonView = QStringLiteral("1");
        fields.FCompanyView = QStringLiteral("1");
        fields.FAgentNo = QStringLiteral("01");
        fields.FAgentSingle = QStringLiteral("0");
        fields.FOtherDeny = QStringLiteral("0");
        sawon = std::make_unique<SawonList>(fields, browser, std::move(riders));
        company = std::make_unique<CompanyList>(fields, browser,
                                                [](const AgencyFilter&) { return std::vector<CompanyRecord>{}; });
        station = std::make_unique<StationLink>(
            *sawon, *company, browser, fields, [](const QString&, const QString&, const QString&) { return true; },
            [this](const QString& line) { link.Send(line); });
        dispatcher = std::make_unique<LinkDispatcher>(*station);
        dispatcher->setBackPressure([this](bool pause) {
            dispatcherHolds = pause;
            link.setReadingPaused(dispatcherHolds || pageHolds);
        });
        browser.setBackPressure([this](bool hold) {
            pageHolds = hold;
            holds += hold ? 1 : 0;
            link.setReadingPaused(dispatcherHolds || pageHolds);
        });
        QObject::connect(&link, &LineClient::dataIn,
                         [this](const QString& text, bool eol) { dispatcher->IPPort_MapDataIn(text, eol); });
    }
    void connectTo(quint16 port) { bench::connectLink(link, port); }
};

struct Figures {
    double growthMb = 0;
    double replyMs = 0;
    double rendererMb = 0;
};

void medianAndRange(const char* what, std::vector<double> v, const char* unit) {
    std::sort(v.begin(), v.end());
    std::printf("%s: median %.1f %s, range %.1f to %.1f\n", what, v[v.size() / 2], unit, v.front(), v.back());
}

int stream(MapBrowser& browser, int runs, int seconds) {
    std::vector<SawonRecord> riders;
    for (int i = 0; i < 2000; ++i)
        riders.push_back({QString::number(1000 + i), QStringLiteral("기사%1").arg(i),
                          QStringLiteral("010%1").arg(20000000 + i), QStringLiteral("1"),
                          QString::number(306000 + (i % 50) * 40), QString::number(550000 + (i / 50) * 40),
                          QStringLiteral("2024-03-01 08:00:00"), QStringLiteral("01")});
    Station st(browser, [&](const AgencyFilter&, qint64 code) {
        std::vector<SawonRecord> out;
        for (const SawonRecord& r : riders)
            if (code <= 0 || r.code.toLongLong() == code)
                out.push_back(r);
        return out;
    });
    st.sawon->LoadSawonList(QString());
    spinUntil([&] { return js(browser, QStringLiteral("__mapState(false).riders.length")).toInt() == 2000; }, 30000,
              "the page did not show the riders");
    int fullPictures = 0;
    QObject::connect(&browser, &MapBrowser::needsFullPicture, [&] { ++fullPictures; });
    const qint64 pid = browser.page()->renderProcessPid();
    const QString rendererStatus = QStringLiteral("/proc/%1/status").arg(pid);

    QElapsedTimer clock;
    clock.start();
    Server server;
    server.clock = &clock;
    server.runs = runs;
    server.streamMs = seconds * 1000;
    server.start();
    spinUntil([&] { return server.port != 0; }, 10000, "no server");
    st.connectTo(server.port);
    spinUntil([&] { return server.replies >= 1; }, 10000, "the bare centre request was not answered");
    const double bareMs = double(server.replyNs - server.requestNs) / 1e6;

    std::vector<Figures> figures;
    qint64 areasBefore = 0;
    for (int run = 0; run < runs; ++run) {
        const double before = residentMb();
        const double rendererBefore = residentMb(rendererStatus);
        double peak = before, rendererPeak = rendererBefore;
        QTimer sampler;
        sampler.setInterval(50);
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            peak = std::max(peak, residentMb());
            rendererPeak = std::max(rendererPeak, residentMb(rendererStatus));
        });
        sampler.start();
        const qint64 replies = server.replies;
        server.streamOver = false;
        server.next = true;
        spinUntil([&] { return server.streamOver.load(); }, (seconds + 30) * 1000, "the stream did not end");
        spinUntil([&] { return server.replies > replies; }, 120000, "the centre request was not answered");
        sampler.stop();
        peak = std::max(peak, residentMb());
        Figures f;
        f.growthMb = peak - before;
        f.replyMs = double(server.replyNs - server.requestNs) / 1e6;
        f.rendererMb = rendererPeak - rendererBefore;
        figures.push_back(f);
        const qint64 areas = server.areas - areasBefore;
        areasBefore = server.areas;
        std::printf("run %d: %lld areas in %d s (%.1f a second); station %.1f MB before, growth %.1f MB; renderer "
                    "growth %.1f MB; ZM6381 answered %.0f ms after the last area\n",
                    run + 1, qlonglong(areas), seconds, double(areas) / seconds, before, f.growthMb, f.rendererMb,
                    f.replyMs);
        std::fflush(stdout);
    }
    const bool rendererLived = browser.page()->renderProcessPid() == pid && fullPictures == 0;
    const QString lastArea =
        js(browser, QStringLiteral("(__mapState(false).polygon || {points: []}).points.length")).toString();
    server.stop = true;
    server.wait();

    std::vector<double> growth, reply, renderer;
    for (const Figures& f : figures) {
        growth.push_back(f.growthMb);
        reply.push_back(f.replyMs);
        renderer.push_back(f.rendererMb);
    }
    std::printf("bare: ZM6381 on the idle station answered after %.1f ms\n", bareMs);
    medianAndRange("station growth over the stream (target < 50)", growth, "MB");
    medianAndRange("ZM6381 after the last area (target <= 2000)", reply, "ms");
    medianAndRange("renderer growth", renderer, "MB");
    std::printf("renderer %s (page asked for the whole picture %d times); the last area on the page has %s points; "
                "page held the link back %d times; %lld malformed replies, %llu lines dropped\n",
                rendererLived ? "lived through every stream" : "WAS LOST", fullPictures, qPrintable(lastArea), st.holds,
                qlonglong(server.malformed), qulonglong(st.dispatcher->droppedLines()));
    const bool met = *std::max_element(growth.begin(), growth.end()) < 50 &&
                     *std::max_element(reply.begin(), reply.end()) <= 2000 && rendererLived;
    std::printf("targets %s\n", met ? "met" : "MISSED");
    return rendererLived && server.malformed == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 3;
    const int seconds = argc > 2 ? std::max(1, QString::fromLocal8Bit(argv[2]).toInt()) : 60;
    tarnwick::testing::DemoWebHost host;
    MapBrowser browser(host.webHostUrl().toString(), {host.caCertificate()});
    showMapPage(browser);
    try {
        return stream(browser, runs, seconds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_link_areas: %s\n", e.what());
        return 1;
    }
}
