// Enter on the sign-in to every marker on the map, at the demo center's large data set (about 10,000
// riders and 30,000 shops): the real window and sign-in dialog, the demo web host over TLS (sign-in
// service and map page), a private Firebird server holding the --scale database, and the demo line
// server. Each run is a process of its own (a station signs in once per start), its window in a
// folder of its own, signed in by Enter in the dialog.
//
//   bench_signin_scale [RUNS [--against OTHER [PAGE]]]
//                       RUNS runs of each (default 7), then median [min-max] of:
//     signin        Enter -> the sign-in answer, the map page's load started, the database connected,
//                   the rider and the shop rows applied to the lists, the shops' batch sent on to
//                   the page (the first page call after them, as the window's thread gets to look),
//                   the page loaded, the page's script run, each whole list taken by the page, and
//                   the first draw holding every rider and shop marker (the picture complete).
//     page alone    a fresh browser: Navigate -> loaded -> first draw, with no lists (the bare page).
//     page lists    a fresh browser given both lists (read beforehand) right after Navigate: the
//                   page's own share of the picture when the rows are at hand.
//   With --against, the sign-in runs of OTHER (another build of this benchmark, an earlier station)
//   alternate with these, against the same database and line server, its map page from the folder
//   PAGE (that build's tools/democenter/page): a before and after in one go.
//   The load average is printed with every run (other work on the machine shows there). With
//   SIGNIN_SCALE_LOG set, every look at the page's log is printed on stderr as it was read.
//
// Run it under QT_QPA_PLATFORM=offscreen with the WebEngine flags that cmake/TarnwickTest.cmake sets.
#include "app/loginu.h"
#include "app/mainu.h"
#include "bench/bench_centerdb_env.h"
#include "bench/benchwait.h"
#include "centerdb/centerdb.h"
#include "common/platform.h"
#include "common/stationfields.h"
#include "map/companylist.h"
#include "map/sawonlist.h"
#include "mapview/compositing.h"
#include "mapview/mapbrowser.h"
#include "tests/support/demowebhost.h"
#include "tests/support/stationrun.h"
#include "tools/democenter/lineserver.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

using namespace tarnwick;
using bench::fail;
using bench::spinUntil;

namespace {

// Milliseconds since the epoch, the clock the page's own log uses (performance.timeOrigin + now()).
double nowMs() {
    using namespace std::chrono;
    return double(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) / 1000.0;
}

double loadAverage() {
    double avg[1] = {0};
    return getloadavg(avg, 1) == 1 ? avg[0] : -1;
}

// What the page logged (see __loadLog in the demo page): each entry with its time as an offset from t0.
struct PageLog {
    double script = -1;
    double land = -1;
    double riders = -1; // the whole rider list taken
    double shops = -1;
    double ridersMs = 0; // how long taking it took
    double shopsMs = 0;
    int riderCount = 0;
    int shopCount = 0;
    double firstDraw = -1;
    double complete = -1; // end of the first draw holding both whole lists
    double completeDrawMs = 0;
};

PageLog readLog(MapBrowser& browser, double t0, bool wantLists) {
    PageLog log;
    if (std::getenv("SIGNIN_SCALE_LOG")) {
        const QString all = bench::js(browser, QStringLiteral("window.__loadLog ? __loadLog() : ''")).toString();
        std::fprintf(stderr, "t0 %.1f PAGELOG %s\n", t0, qPrintable(all));
    }
    const QString text = bench::js(browser, QStringLiteral("window.__loadLog ? __loadLog() : ''")).toString();
    const QJsonArray entries =
        QJsonDocument::fromJson(text.toUtf8()).object().value(QStringLiteral("entries")).toArray();
    for (const QJsonValue& v : entries) {
        const QJsonObject e = v.toObject();
        const QString what = e.value(QStringLiteral("what")).toString();
        const double t = e.value(QStringLiteral("t")).toDouble() - t0;
        if (what == QLatin1String("script"))
            log.script = t;
        else if (what == QLatin1String("land"))
            log.land = t;
        else if (what == QLatin1String("setAllMarkerMan") && log.riders < 0) {
            log.riders = t;
            log.ridersMs = e.value(QStringLiteral("ms")).toDouble();
            log.riderCount = e.value(QStringLiteral("n")).toInt();
        } else if (what == QLatin1String("setAllMarkerHouse") && log.shops < 0) {
            log.shops = t;
            log.shopsMs = e.value(QStringLiteral("ms")).toDouble();
            log.shopCount = e.value(QStringLiteral("n")).toInt();
        } else if (what == QLatin1String("draw")) {
            if (log.firstDraw < 0)
                log.firstDraw = t;
            const bool whole = !wantLists || (log.riders >= 0 && log.shops >= 0 &&
                                              e.value(QStringLiteral("riders")).toInt() == log.riderCount &&
                                              e.value(QStringLiteral("shops")).toInt() == log.shopCount);
            if (whole && log.complete < 0) {
                log.complete = t;
                log.completeDrawMs = e.value(QStringLiteral("ms")).toDouble();
            }
        }
    }
    return log;
}

// Named figures of every run, printed as median [min-max].
class Figures {
public:
    void add(const std::string& name, double value) {
        if (!m_values.count(name))
            m_order.push_back(name);
        m_values[name].push_back(value);
    }
    // One figure a line, for the parent process.
    void dump() const {
        for (const std::string& name : m_order)
            for (double value : m_values.at(name))
                std::printf("figure %s\t%.3f\n", name.c_str(), value);
        std::fflush(stdout);
    }
    void print(const char* title) const {
        std::printf("%s\n", title);
        for (const std::string& name : m_order) {
            std::vector<double> v = m_values.at(name);
            std::sort(v.begin(), v.end());
            const double median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
            std::printf("  %-34s %8.1f ms  [%.1f-%.1f]  (n=%zu)\n", name.c_str(), median, v.front(), v.back(),
                        v.size());
        }
    }

private:
    std::vector<std::string> m_order;
    std::map<std::string, std::vector<double>> m_values;
};

// The riders and shops the page is to show: those the lists hand it (a state other than "0" for a
// rider) with a position.
int positioned(const QAbstractItemModel& model, int xColumn, int yColumn, int stateColumn = -1) {
    int n = 0;
    for (int row = 0; row < model.rowCount(); ++row) {
        if (stateColumn >= 0 && model.index(row, stateColumn).data().toString() == QLatin1String("0"))
            continue;
        if (model.index(row, xColumn).data().toString().toLongLong() > 0 &&
            model.index(row, yColumn).data().toString().toLongLong() > 0)
            ++n;
    }
    return n;
}

struct Center {
    centerdb::FbConnectParams db;
    std::unique_ptr<testing::DemoWebHost> host;
    DeploymentSettings deployment;
};

void signInRun(Center& center, quint16 linePort, Figures& figures, int run) {
    QTemporaryDir dir;
    testing::Station st(center.deployment, dir.path());
    Tmainf& w = *st.mainf;
    w.FTcpIp = QStringLiteral("127.0.0.1");
    w.FTcpPort = linePort;
    w.FSawonView = QStringLiteral("1");
    w.FCompanyView = QStringLiteral("1");

    double t0 = -1, answer = -1, loadStarted = -1, loaded = -1, dbConnected = -1, sawonRows = -1, companyRows = -1;
    const auto since = [&t0] { return nowMs() - t0; };
    QObject::connect(&w.sawonList().model(), &QAbstractItemModel::modelReset, [&] {
        if (t0 >= 0 && sawonRows < 0)
            sawonRows = since();
    });
    int shopCallsBefore = -1; // the page calls made when the shop rows were applied
    QObject::connect(&w.companyList().model(), &QAbstractItemModel::modelReset, [&] {
        if (t0 >= 0 && companyRows < 0) {
            companyRows = since();
            shopCallsBefore = w.map_browser1->scriptCallCount();
        }
    });
    QObject::connect(w.map_browser1->page(), &QWebEnginePage::loadStarted, [&] {
        if (t0 >= 0 && loadStarted < 0)
            loadStarted = since();
    });
    QObject::connect(w.map_browser1, &MapBrowser::pageLoaded, [&](bool ok) {
        if (ok && t0 >= 0 && loaded < 0)
            loaded = since();
    });
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    // After the shop rows: when the window's thread sent their batch on to the page.
    double shopsSent = -1;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (t0 >= 0 && dbConnected < 0 && w.centerDatabase().IsConnected())
            dbConnected = since();
        if (companyRows >= 0 && shopsSent < 0 && w.map_browser1->scriptCallCount() > shopCallsBefore)
            shopsSent = since();
    });
    poll.start(1);

    w.resize(1280, 900);
    w.show();
    Tloginf* dialog = nullptr;
    spinUntil(
        [&] {
            dialog = w.findChild<Tloginf*>();
            return dialog && dialog->isVisible();
        },
        20000, "no sign-in dialog");
    QObject::connect(dialog, &Tloginf::attemptEnded, [&](Tloginf::AttemptEnd end) {
        if (end != Tloginf::AttemptEnd::SignedIn)
            fail("the sign-in failed");
        answer = since();
    });
    dialog->edt_id->setText(QStringLiteral("demo"));
    dialog->edt_pass->setText(QStringLiteral("demo1234"));
    dialog->edt_pass->setFocus();
    t0 = nowMs();
    QTest::keyClick(dialog->edt_pass, Qt::Key_Return);

    PageLog log;
    spinUntil(
        [&] {
            if (loaded < 0 || sawonRows < 0 || companyRows < 0)
                return false;
            log = readLog(*w.map_browser1, t0, true);
            return log.complete >= 0;
        },
        60000, "the picture did not complete");
    poll.stop();

    const int riders = positioned(w.sawonList().model(), SawonX, SawonY, SawonState);
    const int shops = positioned(w.companyList().model(), CompanyX, CompanyY);
    if (log.riderCount != riders || log.shopCount != shops)
        std::fprintf(stderr, "run %d: the page holds %d riders and %d shops, the lists %d and %d\n", run,
                     log.riderCount, log.shopCount, riders, shops);
    std::printf("signin run %d: complete %.1f ms (riders %d, shops %d), load average %.2f\n", run, log.complete,
                log.riderCount, log.shopCount, loadAverage());
    std::fflush(stdout);

    figures.add("sign-in answer", answer);
    figures.add("page load started", loadStarted);
    figures.add("database connected", dbConnected);
    figures.add("rider rows applied", sawonRows);
    figures.add("shop rows applied", companyRows);
    figures.add("shop batch sent to the page", shopsSent);
    figures.add("page loaded (station told)", loaded);
    figures.add("page script ran", log.script);
    figures.add("page took the riders", log.riders);
    figures.add("  taking the riders", log.ridersMs);
    figures.add("page took the shops", log.shops);
    figures.add("  taking the shops", log.shopsMs);
    figures.add("first draw", log.firstDraw);
    figures.add("every marker drawn", log.complete);
    figures.add("  that draw", log.completeDrawMs);
}

// A fresh browser, as the window's: Navigate, then (with lists) both lists handed over at once.
void pageRun(Figures& figures, int run, SawonList* sawon, CompanyList* company, MapBrowser& browser) {
    const double t0 = nowMs();
    double loaded = -1;
    const auto connection = QObject::connect(&browser, &MapBrowser::pageLoaded, [&](bool ok) {
        if (ok && loaded < 0)
            loaded = nowMs() - t0;
    });
    browser.Navigate(QStringLiteral("309947"), QStringLiteral("552096"));
    if (sawon)
        sawon->LoadSawonList(QString());
    if (company)
        company->LoadCompanyList();
    const double handed = nowMs() - t0;
    PageLog log;
    spinUntil(
        [&] {
            if (loaded < 0)
                return false;
            log = readLog(browser, t0, sawon != nullptr);
            return log.complete >= 0;
        },
        60000, "the page did not draw");
    QObject::disconnect(connection);
    std::printf("page %s run %d: drawn %.1f ms, load average %.2f\n", sawon ? "lists" : "alone", run, log.complete,
                loadAverage());
    std::fflush(stdout);
    if (sawon)
        figures.add("lists handed over", handed);
    figures.add("page loaded", loaded);
    figures.add("page script ran", log.script);
    if (sawon) {
        figures.add("page took the riders", log.riders);
        figures.add("  taking the riders", log.ridersMs);
        figures.add("page took the shops", log.shops);
        figures.add("  taking the shops", log.shopsMs);
    }
    figures.add("first draw", log.firstDraw);
    figures.add(sawon ? "every marker drawn" : "drawn", log.complete);
    figures.add("  that draw", log.completeDrawMs);
}

// One run, in a process of its own as a station's sign-in is: what the run measured, one figure a
// line ("figure NAME\tVALUE"), on stdout.
int child(const QStringList& a) {
    const QString kind = a.value(2);
    Center center;
    center.db.host = a.value(3);
    center.db.port = a.value(4).toInt();
    center.db.database = a.value(5);
    center.db.password = a.value(6).toUtf8();
    DeploymentSettings& d = center.deployment;
    d.webHost = a.value(7);
    d.signinPort = a.value(8).toInt();
    d.caFile = a.value(9);
    d.dbPath = center.db.database;
    d.dbUser = center.db.user;
    d.dbPassword = QString::fromUtf8(center.db.password);
    const int run = a.value(11).toInt();
    Figures figures;
    if (kind == QLatin1String("signin")) {
        signInRun(center, quint16(a.value(10).toInt()), figures, run);
    } else if (kind == QLatin1String("alone")) {
        MapBrowser browser(d.webHost, QSslCertificate::fromPath(d.caFile, QSsl::Pem));
        browser.resize(1280, 800);
        browser.show();
        pageRun(figures, run, nullptr, nullptr, browser);
    } else {
        // The rows of both lists read first, then handed over at once.
        centerdb::CenterDatabase db;
        centerdb::CenterDbSettings settings;
        settings.databasePath = center.db.database;
        settings.user = center.db.user;
        settings.password = center.db.password;
        db.ConnectCenterDatabase(center.db.host, center.db.port, settings);
        const std::vector<SawonRecord> sawonRows = db.FetchSawonRows({}, 0);
        const std::vector<CompanyRecord> companyRows = db.FetchCompanyRows({});
        db.Close();
        MapBrowser browser(d.webHost, QSslCertificate::fromPath(d.caFile, QSsl::Pem));
        browser.resize(1280, 800);
        browser.show();
        TStationFields fields;
        fields.FLevel = 1;
        fields.FSawonView = QStringLiteral("1");
        fields.FCompanyView = QStringLiteral("1");
        fields.FAgentSingle = QStringLiteral("0");
        fields.FOtherDeny = QStringLiteral("0");
        SawonList sawon(fields, browser, [&](const AgencyFilter&, qint64) { return sawonRows; });
        CompanyList company(fields, browser, [&](const AgencyFilter&) { return companyRows; });
        pageRun(figures, run, &sawon, &company, browser);
    }
    figures.dump();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // A run starts as the station does.
    if (argc > 1 && std::string(argv[1]) == "--child") {
        platform::keepLargeBlocksReturnable();
        ComposeInSoftwareWhenBrowserDoes(argc, argv);
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.value(1) == QLatin1String("--child"))
        return child(args);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    // Another build of this benchmark (an earlier station) and its map page: its sign-in runs
    // alternate with these, against the same database and line server, its page from a web host of
    // its own.
    const QString against = args.value(2) == QLatin1String("--against") ? args.value(3) : QString();
    const QString againstPage = args.value(4);

    Center center;
    center.db = bench::BenchCenter::instance().params();
    center.host = std::make_unique<testing::DemoWebHost>(
        [port = center.db.port](democenter::WebHostOptions& o) { o.dbPort = port; });
    std::unique_ptr<testing::DemoWebHost> againstHost;
    if (!against.isEmpty())
        againstHost = std::make_unique<testing::DemoWebHost>([&](democenter::WebHostOptions& o) {
            o.dbPort = center.db.port;
            if (!againstPage.isEmpty())
                o.pageDir = againstPage;
        });
    democenter::LineServerOptions lo;
    lo.port = 0;
    lo.controlPort = -1;
    lo.scenarioRate = 0;
    democenter::LineServer lines(lo);
    lines.start();

    std::map<QString, Figures> figures;
    std::vector<double> loads;
    QStringList kinds{QStringLiteral("signin"), QStringLiteral("alone"), QStringLiteral("lists")};
    if (!against.isEmpty())
        kinds.insert(1, QStringLiteral("against"));
    for (int run = 1; run <= runs; ++run) {
        for (const QString& kind : kinds) {
            QProcess p;
            p.setProcessChannelMode(QProcess::SeparateChannels);
            QObject::connect(&p, &QProcess::readyReadStandardError,
                             [&p] { std::fputs(p.readAllStandardError().constData(), stderr); });
            const bool other = kind == QLatin1String("against");
            const testing::DemoWebHost& host = other ? *againstHost : *center.host;
            p.start(other ? against : QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--child"), other ? QStringLiteral("signin") : kind, center.db.host,
                     QString::number(center.db.port), center.db.database, QString::fromUtf8(center.db.password),
                     host.webHostUrl().toString(), QString::number(host.signInPort()), host.caCertificatePath(),
                     QString::number(lines.port()), QString::number(run)});
            spinUntil([&p] { return p.state() == QProcess::NotRunning; }, 120000, "a run did not end");
            std::fputs(p.readAllStandardError().constData(), stderr);
            if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
                fail("a run failed");
            for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
                if (line.startsWith("figure ")) {
                    const QList<QByteArray> parts = line.mid(7).split('\t');
                    figures[kind].add(parts.value(0).toStdString(), parts.value(1).toDouble());
                } else if (!line.isEmpty()) {
                    std::printf("%s\n", line.constData());
                }
            }
            loads.push_back(loadAverage());
            std::fflush(stdout);
        }
    }
    std::sort(loads.begin(), loads.end());
    std::printf("\n%d runs, each in a process of its own; milliseconds from Enter (signin) or from Navigate "
                "(page); load average %.2f-%.2f\n",
                runs, loads.front(), loads.back());
    figures[QStringLiteral("signin")].print("signin");
    if (!against.isEmpty())
        figures[QStringLiteral("against")].print(qPrintable(QStringLiteral("signin, ") + against));
    figures[QStringLiteral("alone")].print("page alone");
    figures[QStringLiteral("lists")].print("page lists");
    bench::BenchCenter::shutdown();
    return 0;
}
