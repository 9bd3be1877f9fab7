// The center link against a line server that misbehaves, end to end through IPPort_Map, the dispatcher,
// StationLink and the lists into the demo map page shown in MapBrowser.
//
//   bench_link_hostile flood    a server writes "ZM6381" at the socket's full speed for 10 s and reads
//                               the replies; then one ZM5501. Reports the station's resident growth,
//                               requests sent and replies (each a well-formed line, one per request),
//                               and how long the ZM5501 took to reach the page.
//   bench_link_hostile reloads  300 ZM6307 in one burst, then ZM6381, against a private Firebird holding
//                               the demo center's large data set (10,002 riders, 30,000 shops). Reports
//                               the burst's wall time against one reload of both lists, the reloads
//                               run, and when the centre reply came after the last reload.
//
// Run it under QT_QPA_PLATFORM=offscreen with the WebEngine flags that cmake/TarnwickTest.cmake sets.
#include "bench/bench_centerdb_env.h"
#include "bench/benchwait.h"
#include "centerdb/centerdb.h"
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
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QWebEnginePage>

#include <algorithm>
#include <atomic>
#include <cstdio>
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

// Takes the number from the VmRSS line, which is in kB: "VmRSS: 204800 kB" gives 200.0. The result
// is 0 when the file cannot be opened or has no such line.
double residentMb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// The line server, in a thread of its own so that it writes as fast as the socket takes.
class Server : public QThread {
public:
    // Flood writes requests for floodMs and then one rider line on demand; Reloads writes a single
    // burst. Both then go on reading replies until stop is set.
    enum class Mode { Flood, Reloads };
    explicit Server(Mode mode) : m_mode(mode) {}

    // Stays 0 until the server listens, so the main thread waits for a nonzero value before it
    // connects. The members are atomic because both threads use them: the server's thread writes
    // the counts and floodOver, the main thread sets sendSawon and stop.
    std::atomic<quint16> port{0};
    std::atomic<qint64> requests{0};  // ZM6381 lines written
    std::atomic<qint64> replies{0};   // well-formed replies read
    std::atomic<qint64> malformed{0}; // anything else read
    // Time of the latest well-formed reply on the shared clock, -1 before the first one.
    std::atomic<qint64> lastReplyNs{-1};
    std::atomic<bool> floodOver{false};
    std::atomic<bool> sendSawon{false};
    std::atomic<bool> stop{false};
    // Not owned. It must be set and started before the thread starts and outlive it, since each
    // well-formed reply reads it. Sharing one clock lets times taken in both threads be
    // subtracted.
    QElapsedTimer* clock = nullptr;
    int floodMs = 10000;

protected:
    // The listener and its socket are created here so that they belong to this thread. It runs no
    // event loop, so the waitFor calls are what move the bytes.
    void run() override {
        QTcpServer server;
        // Port 0 lets the system choose a free port, which is published through the port member.
        if (!server.listen(QHostAddress::LocalHost, 0))
            fail("cannot listen");
        port = server.serverPort();
        if (!server.waitForNewConnection(30000))
            fail("the station did not connect");
        QTcpSocket* s = server.nextPendingConnection();
        QByteArray pending;
        // Collects what has arrived and handles only whole lines; a reply cut in two stays in
        // pending until its newline comes.
        const auto readReplies = [&] {
            pending += s->readAll();
            qsizetype end;
            while ((end = pending.indexOf('\n')) >= 0) {
                const QByteArray line = pending.left(end);
                pending.remove(0, end + 1);
                // Well-formed means the ZM6381 prefix and exactly two bars, as in
                // "ZM6381|309947|552096". The values themselves are not compared.
                if (line.startsWith("ZM6381|") && line.count('|') == 2) {
                    ++replies;
                    lastReplyNs = clock->nsecsElapsed();
                } else {
                    ++malformed;
                }
            }
        };
        if (m_mode == Mode::Flood) {
            // 1000 lines of 7 bytes, so 7000 bytes a write.
            const QByteArray chunk = QByteArray("ZM6381\n").repeated(1000);
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < floodMs) {
                // Bounds the socket's own buffer when the station reads slowly: at most 262,143 +
                // 7,000 bytes wait here. The server shares the process whose memory is measured,
                // so an unbounded buffer would show up as growth of the station.
                if (s->bytesToWrite() < 256 * 1024) {
                    s->write(chunk);
                    // Counted when handed to the socket, which may still hold the lines in its
                    // buffer.
                    requests += 1000;
                }
                s->waitForBytesWritten(5);
                // A timeout of 0 only polls, so reading replies never holds up the writing.
                if (s->bytesAvailable() > 0 || s->waitForReadyRead(0))
                    readReplies();
            }
            // Set after the last request is counted, so the main thread then reads a final number.
            floodOver = true;
            // Keeps sending what is still buffered and reading replies until the main thread asks
            // for the rider line, or stops the server.
            while (!sendSawon && !stop) {
                s->waitForBytesWritten(5);
                s->waitForReadyRead(5);
                readReplies();
            }
            // The key is the third value of rider 7 in flood(), 010 followed by 20000007. That
            // rider starts at 306280,550000, so the new position cannot be mistaken for the loaded
            // one. The line follows every request on the same connection.
            s->write("ZM5501|01020000007|1|312345|553456|0\n");
        } else {
            // Lines alternate between 1 and 0, 150 of each, and the last one carries 0. The single
            // ZM6381 comes after them all, so its reply shows how long a request waits behind the
            // burst.
            QByteArray burst;
            for (int i = 0; i < 300; ++i)
                burst += i % 2 == 0 ? "ZM6307|1\n" : "ZM6307|0\n";
            burst += "ZM6381\n";
            requests = 1;
            s->write(burst);
        }
        while (!stop) {
            s->waitForBytesWritten(5);
            s->waitForReadyRead(5);
            readReplies();
        }
        s->close();
    }

private:
    Mode m_mode;
};

struct Station {
    TStationFields fields;
    std::unique_ptr<SawonList> sawon;
    std::unique_ptr<CompanyList> company;
    LineClient link;
    std::unique_ptr<StationLink> station;
    std::unique_ptr<LinkDispatcher> dispatcher;

    Station(MapBrowser& browser, SawonFetch riders, CompanyFetch shops) {
        fields.FLevel = 1;
        fields.FSawonView = QStringLiteral("1");
        fields.FCompanyView = QStringLiteral("1");
        fields.FAgentNo = QStringLiteral("01");
        fields.FAgentSingle = QStringLiteral("0");
        fields.FOtherDeny = QStringLiteral("0");
        sawon = std::make_unique<SawonList>(fields, browser, std::move(riders));
        company = std::make_unique<CompanyList>(fields, browser, std::move(shops));
        station = std::make_unique<StationLink>(
            *sawon, *company, browser, fields, [](const QString&, const QString&, const QString&) { return true; },
            [this](const QString& line) { link.Send(line); });
        dispatcher = std::make_unique<LinkDispatcher>(*station);
        dispatcher->setBackPressure([this](bool pause) { link.setReadingPaused(pause); });
        QObject::connect(&link, &LineClient::dataIn,
                         [this](const QString& text, bool eol) { dispatcher->IPPort_MapDataIn(text, eol); });
    }
    void connectTo(quint16 port) { bench::connectLink(link, port); }
};

// Runs the flood on riders held in memory, so no database work enters the figures. The exit code
// depends on the replies alone: 1 if any is lost, malformed or surplus, or if a line was dropped.
// A missed memory or time target is only printed.
int flood(MapBrowser& browser) {
    std::vector<SawonRecord> riders;
    // Riders stand on a grid 50 wide with steps of 40: rider 51 is at 306040,550040 and the last,
    // 1999, at 307960,551560. Codes run from 1000 to 2999.
    for (int i = 0; i < 2000; ++i)
        riders.push_back({QString::number(1000 + i), QStringLiteral("기사%1").arg(i),
                          QStringLiteral("010%1").arg(20000000 + i), QStringLiteral("1"),
                          QString::number(306000 + (i % 50) * 40), QString::number(550000 + (i / 50) * 40),
                          QStringLiteral("2024-03-01 08:00:00"), QStringLiteral("01")});
    Station st(
        browser,
        [&](const AgencyFilter&, qint64 code) {
            // A code of 0 or less returns every rider; a positive one returns only the match, so
            // 1007 gives rider 7 alone.
            std::vector<SawonRecord> out;
            for (const SawonRecord& r : riders)
                if (code <= 0 || r.code.toLongLong() == code)
                    out.push_back(r);
            return out;
        },
        [](const AgencyFilter&) { return std::vector<CompanyRecord>{}; });
    st.sawon->LoadSawonList(QString());
    // The riders must be on the page before the first memory reading, or loading them would count
    // as growth under the flood.
    spinUntil([&] { return js(browser, QStringLiteral("__mapState(false).riders.length")).toInt() == 2000; }, 30000,
              "the page did not show the riders");

    // Declared ahead of the server, which keeps a pointer to it, and started before the thread can
    // read it.
    QElapsedTimer clock;
    clock.start();
    Server server(Server::Mode::Flood);
    server.clock = &clock;
    server.start();
    spinUntil([&] { return server.port != 0; }, 10000, "no server");
    const double before = residentMb();
    st.connectTo(server.port);

    // Sampled every 50 ms on this thread, so a shorter spike can pass unseen; one more reading is
    // taken after the rider line has arrived.
    double peak = before;
    qint64 maxQueued = 0;
    QTimer sampler;
    sampler.setInterval(50);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        peak = std::max(peak, residentMb());
        maxQueued = std::max<qint64>(maxQueued, st.dispatcher->queuedLines());
    });
    sampler.start();
    spinUntil([&] { return server.floodOver.load(); }, 60000, "the flood did not end");
    const qint64 sent = server.requests;
    // A snapshot at the moment this thread notices the end of the flood; replies still on their
    // way are counted later.
    const qint64 answeredDuringFlood = server.replies;

    // One rider line right after the flood: how long until the page shows it.
    const qint64 sawonSentNs = clock.nsecsElapsed();
    server.sendSawon = true;
    // Compares the whole filtered list, so it holds only when exactly one marker has the key and
    // stands at the new position. No marker, a duplicate or the old position all fail.
    const auto sawonOnPage = [&] {
        return js(browser, QStringLiteral("JSON.stringify(__mapState(false).riders.filter(function (r) { return "
                                          "r.key === '01020000007'; }).map(function (r) { return r.x + ',' + r.y; "
                                          "}))"))
                   .toString() == QLatin1String("[\"312345,553456\"]");
    };
    spinUntil(sawonOnPage, 120000, "the rider line after the flood never reached the page");
    const double sawonMs = double(clock.nsecsElapsed() - sawonSentNs) / 1e6;
    sampler.stop();
    peak = std::max(peak, residentMb());
    // Every request read before the rider line has been answered by now.
    spinUntil([&] { return server.replies >= sent; }, 10000, "some requests went unanswered");
    // Only now may the server stop, as it must be reading to count the last replies. After wait()
    // the counters no longer change.
    server.stop = true;
    server.wait();

    std::printf("flood: %lld ZM6381 requests written in %d s, %lld answered while it lasted, %lld in all, %lld "
                "malformed replies, %llu lines dropped\n",
                qlonglong(sent), server.floodMs / 1000, qlonglong(answeredDuringFlood), qlonglong(server.replies),
                qlonglong(server.malformed), qulonglong(st.dispatcher->droppedLines()));
    std::printf("station resident: %.1f MB before, %.1f MB at most (growth %.1f MB, target < 50); longest queue %lld "
                "lines\n",
                before, peak, peak - before, qlonglong(maxQueued));
    std::printf("ZM5501 after the flood on the page after %.0f ms (target <= 15000)\n", sawonMs);
    const bool ok = server.replies == sent && server.malformed == 0 && st.dispatcher->droppedLines() == 0;
    const bool met = peak - before < 50 && sawonMs <= 15000;
    std::printf("%s; targets %s\n", ok ? "every request answered once" : "REQUESTS LOST OR MALFORMED",
                met ? "met" : "MISSED");
    return ok ? 0 : 1;
}

// Measures how the station copes with many reload orders at once, with a single reload of both
// lists on the same data as the yardstick. Targets are only printed: the function returns 0 even
// when they are missed.
int reloads(MapBrowser& browser) {
    const centerdb::FbConnectParams& params = bench::BenchCenter::instance().params();
    // Declared before the station, whose fetch functions refer to it, so it is destroyed after
    // them.
    centerdb::CenterDatabase db;
    centerdb::CenterDbSettings settings;
    settings.databasePath = params.database;
    settings.user = params.user;
    settings.password = params.password;
    db.ConnectCenterDatabase(params.host, params.port, settings);

    QElapsedTimer clock;
    clock.start();
    int sawonReads = 0, companyReads = 0;
    // Set by shop reads only and overwritten each time, so it ends up as the moment the last shop
    // rows were read, before the page has drawn them.
    qint64 lastReloadNs = -1;
    Station st(
        browser,
        [&](const AgencyFilter& f, qint64 code) {
            ++sawonReads;
            return db.FetchSawonRows(f, code);
        },
        [&](const AgencyFilter& f) {
            ++companyReads;
            auto rows = db.FetchCompanyRows(f);
            lastReloadNs = clock.nsecsElapsed();
            return rows;
        });
    // Warm the server's cache and the page, then time one reload of both lists up to the page's end.
    st.sawon->LoadSawonList(QString());
    st.company->LoadCompanyList();
    js(browser, QStringLiteral("1"));
    // The median of three, since the machine's other work shows in single runs.
    std::vector<double> ones;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer one;
        one.start();
        st.sawon->LoadSawonList(QString());
        st.company->LoadCompanyList();
        // The statements go now, so the answer below comes once the page has run them.
        browser.flushStatements();
        js(browser, QStringLiteral("1"));
        ones.push_back(double(one.nsecsElapsed()) / 1e6);
    }
    // With three sorted values the middle one is at index 1: 400, 420 and 900 ms give 420, and the
    // slow run has no effect.
    std::sort(ones.begin(), ones.end());
    const double oneMs = ones[1];
    const int riders = st.sawon->model().rowCount();
    const int shops = st.company->model().rowCount();

    // The warm-up and the three timed reloads have already counted four reads of each list; from
    // here on the counters cover the burst alone.
    sawonReads = companyReads = 0;
    Server server(Server::Mode::Reloads);
    server.clock = &clock;
    server.start();
    spinUntil([&] { return server.port != 0; }, 10000, "no server");
    qint64 firstNs = -1;
    // Notes the time of the first data from the link and ignores the rest. It is connected before
    // the link opens, so that the first piece cannot be missed.
    QObject::connect(&st.link, &LineClient::dataIn, [&](const QString&, bool) {
        if (firstNs < 0)
            firstNs = clock.nsecsElapsed();
    });
    st.connectTo(server.port);
    spinUntil([&] { return server.replies >= 1; }, 120000, "the centre request was not answered");
    // Ends the measurement at the same point as the single reload above, with the statements
    // flushed and the page having answered; otherwise the ratio would compare different work.
    browser.flushStatements();
    js(browser, QStringLiteral("1"));
    const double burstMs = double(clock.nsecsElapsed() - firstNs) / 1e6;
    const double reloadDoneMs = double(lastReloadNs - firstNs) / 1e6;
    // One time comes from the server's thread and the other from this one; they can be subtracted
    // because both were read from the same clock.
    const double replyAfterMs = double(server.lastReplyNs - lastReloadNs) / 1e6;
    server.stop = true;
    server.wait();
    db.Close();

    std::printf("reloads: %d riders, %d shops; one reload of both lists (page done): %.0f ms\n", riders, shops, oneMs);
    std::printf("300 ZM6307 + ZM6381: %.0f ms from the first line to the page done (%.2fx one reload, target <= 2); "
                "rider reads %d, shop reads %d\n",
                burstMs, burstMs / oneMs, sawonReads, companyReads);
    std::printf("last reload read %.0f ms after the first line; ZM6381 answered %.0f ms after it (target <= 1000)\n",
                reloadDoneMs, replyAfterMs);
    // The burst is judged against the single reload: if that took 400 ms, the burst may take up to
    // 800 ms.
    const bool met = burstMs <= 2 * oneMs && replyAfterMs <= 1000;
    std::printf("targets %s\n", met ? "met" : "MISSED");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode != QLatin1String("flood") && mode != QLatin1String("reloads")) {
        std::fprintf(stderr, "usage: bench_link_hostile flood|reloads\n");
        return 2;
    }
    tarnwick::testing::DemoWebHost host;
    MapBrowser browser(host.webHostUrl().toString(), {host.caCertificate()});
    showMapPage(browser);
    int rc = 0;
    try {
        rc = mode == QLatin1String("flood") ? flood(browser) : reloads(browser);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_link_hostile: %s\n", e.what());
        rc = 1;
    }
    bench::BenchCenter::shutdown();
    return rc;
}
