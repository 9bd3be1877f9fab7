#pragma once

// Drives a real station from outside, as its operator and its peers would: an X server of its own,
// the demo center as a separate process, the station's windows through xdotool and X client
// messages, and its map page through the Chrome DevTools protocol.

#include "centerdb/fbclient.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>

class QNetworkAccessManager;
class QWebSocket;

namespace e2e {

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Polls `done` (processing events between polls) until it holds or `timeoutMs` pass.
bool waitUntil(const std::function<bool()>& done, int timeoutMs, int pollMs = 50);

// A loopback port that was free a moment ago.
quint16 freePort();

// Plain HTTP on loopback, waited for with a deadline. Throws Failure when no answer comes.
struct HttpAnswer {
    int status = 0;
    QByteArray body;
};
class Http {
public:
    Http();
    ~Http();
    HttpAnswer request(const QByteArray& method, const QString& url, const QByteArray& body = {},
                       const QList<QPair<QByteArray, QByteArray>>& headers = {}, int timeoutMs = 10000);

private:
    std::unique_ptr<QNetworkAccessManager> m_net;
};

// An Xvfb server on the first free display from :90 on.
class Xvfb {
public:
    Xvfb() = default;
    ~Xvfb();
    void start();
    void stop();
    QString display() const { return m_display; }

private:
    QProcess m_process;
    QString m_display;
};

struct DemoPorts {
    quint16 signIn = 0;
    quint16 web = 0;
    quint16 line = 0;
    quint16 control = 0;
    quint16 db = 0;
    static DemoPorts pick();
};

// `tarnwick-democenter run DIR` with fixed ports, so that a restart comes back where the station
// looks for it, and its line server's control endpoint.
class DemoCenter {
public:
    DemoCenter(QString executable, QString firebirdScript, QString dir, DemoPorts ports);
    ~DemoCenter();
    // Starts it and waits until it is ready; `rate`: scenario lines per second (0: none); `large`:
    // the large data set (--scale).
    void start(double rate = 0, bool large = false);
    void stop();
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }

    QString dir() const { return m_dir; }
    const DemoPorts& ports() const { return m_ports; }

    // The line server's control endpoint; each throws Failure on a refused request.
    QJsonValue control(const QByteArray& method, const QString& path, const QByteArray& body = {});
    int send(const QString& line);      // stations reached
    int sendRaw(const QByteArray& raw); // stations reached
    int drop();
    int requestCenter();
    int clients();
    QJsonArray centers();
    QJsonArray received();
    void clearReceived();
    void setScenarioRate(double rate);

    // The private Firebird of the run, through scripts/firebird-server; it comes back on its port.
    void stopFirebird();
    void startFirebird();
    // Stops or resumes the Firebird process itself: stopped, it still accepts connections (the
    // kernel does) and every connection stays open, but nothing answers.
    void silenceFirebird(bool silent);
    tarnwick::centerdb::FbConnectParams database() const;

    QString log() const;

private:
    QString runScript(const QStringList& args);

    QString m_executable;
    QString m_script;
    QString m_dir;
    DemoPorts m_ports;
    QProcess m_process;
    QByteArray m_token;
    Http m_http;
};

// The map page seen through the DevTools protocol of the station's embedded browser.
class DevTools {
public:
    explicit DevTools(quint16 port);
    ~DevTools();
    // The page target's address ("" until the page is known).
    QString pageUrl();
    // Runs `expression` in the page and gives its value (returnByValue); throws Failure.
    QJsonValue evaluate(const QString& expression, int timeoutMs = 10000);
    // window.__mapState(), or an empty object while the page cannot tell it.
    QJsonObject mapState();
    // A full garbage collection in the page's process (script and document heaps).
    void collectGarbage();
    // Any other protocol call, e.g. "Runtime.getHeapUsage"; its result. Throws Failure.
    QJsonObject protocol(const QString& method, const QJsonObject& params = {}, int timeoutMs = 10000);
    void disconnect();

private:
    QJsonObject pageTarget();
    // Sends one protocol call and gives its answer; throws Failure.
    QJsonObject call(const QString& method, const QJsonObject& params, int timeoutMs);
    void connectTo(const QString& webSocketUrl);

    quint16 m_port;
    Http m_http;
    std::unique_ptr<QWebSocket> m_socket;
    QString m_socketUrl;
    int m_nextId = 1;
    QHash<int, QJsonObject> m_answers;
};

// Memory in kB: the resident pages, and the proportional share of the private anonymous and shared
// memory pages, where heaps live (resident pages also count library code, which the kernel pages in
// and out as it likes).
// `pss` is the process's proportional share of all its pages: summed over a process tree it counts
// each shared page once.
// `alone` (only from Station::processes): the Pss the process would have if no program outside the
// station's tree mapped the same pages (each page split among the tree's processes that map it;
// summed over the tree, the number of distinct pages it holds). -1 when the pages cannot be read.
struct MemoryKb {
    qint64 resident = 0;
    qint64 heap = 0;
    qint64 pss = 0;
    qint64 alone = -1;
    MemoryKb& operator+=(const MemoryKb& o) {
        resident += o.resident;
        heap += o.heap;
        pss += o.pss;
        alone = alone < 0 || o.alone < 0 ? -1 : alone + o.alone;
        return *this;
    }
};

// One process of the station's tree: "station" for the station itself, else the browser's own name
// of its kind ("renderer", "gpu-process", "utility", "zygote", ...).
struct ProcessMemory {
    qint64 pid = 0;
    QString kind;
    MemoryKb memory;
};

// Pss per process kind, summed, in kB, and "total" over all of them; with "KIND heap" and "total heap"
// the anonymous and shared part (where heaps live; the rest is the share of mapped files, mostly
// library code, and shrinks when other programs on the machine map the same libraries); with
// "KIND alone" and "total alone" the Pss without those other programs, when it could be read.
QMap<QString, qint64> pssByKind(const QList<ProcessMemory>& processes);
// "Pss 250.1 MB, alone 300.2, heap 160.2 (renderer 88.0, alone ..., heap 59.1; station ...)".
QString pssText(const QMap<QString, qint64>& kinds);

// The station copied into the run's folder and started there, on the given X display.
class Station {
public:
    Station(QString executable, QString dir, QString display);
    ~Station();
    void start();
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    bool waitForExit(int timeoutMs);
    void kill();
    qint64 pid() const { return m_process.processId(); }
    // Sends a signal to the station, or to its process group (its browser processes too), as Ctrl+C
    // in a terminal does. The station leads a group of its own.
    void sendSignal(int signalNumber, bool toGroup);
    // How the last run ended, once it has.
    bool exitedNormally() const { return m_process.exitStatus() == QProcess::NormalExit; }
    int exitCode() const { return m_process.exitCode(); }
    quint16 debugPort() const { return m_debugPort; }
    DevTools& page() { return *m_devTools; }

    // Waits until the sign-in dialog is shown; throws Failure when it is not within timeoutMs.
    void waitForSignInDialog(int timeoutMs) const;
    // Types into the sign-in dialog as the operator would; the ID only when it is not remembered.
    void signIn(const QString& id, const QString& password, bool idRemembered);
    // Asks the main window to close as its close button does, then answers the question with Enter.
    void closeAndConfirm();

    // Waits until the page's __mapState() holds; gives it. Throws Failure naming `what`, with the last
    // state and the station's output, when it does not within timeoutMs.
    QJsonObject waitForState(const std::function<bool(const QJsonObject&)>& holds, int timeoutMs, const char* what);

    // Memory of the station and of its browser processes, or of its own process alone.
    MemoryKb memory() const;
    MemoryKb ownMemory() const;
    // Each process of the tree, the station first.
    QList<ProcessMemory> processes() const;
    QString output() const;

private:
    // Visible windows of the station: id and size.
    struct Window {
        QString id;
        int width = 0;
        int height = 0;
        QString name;
    };
    QList<Window> windows() const;
    QString xdotool(const QStringList& args, int timeoutMs = 10000) const;
    Window waitForWindow(const std::function<bool(const Window&)>& match, int timeoutMs, const char* what) const;

    QString m_executable;
    QString m_dir;
    QString m_display;
    quint16 m_debugPort = 0;
    QProcess m_process;
    std::unique_ptr<DevTools> m_devTools;
};

// Sends WM_DELETE_WINDOW, as a window manager does for the close button.
void requestWindowClose(const QString& display, unsigned long window);

// The map centre row of the station's settings file (MemMap/SQLMTSetup.bin): VAL1 and VAL2.
QPair<QString, QString> storedMapCenter(const QString& stationDir);

// What the station must show after a full reload from the center database.
struct Marker {
    QString x;
    QString y;
    bool operator==(const Marker&) const = default;
};
struct DbSawon {
    QString code;
    QString phone;
    QString state;
    QString x;
    QString y;
};
QList<DbSawon> listedSawons(const tarnwick::centerdb::FbConnectParams& db);
QMap<QString, Marker> expectedSawonMarkers(const QList<DbSawon>& riders);
QMap<QString, Marker> expectedShopMarkers(const tarnwick::centerdb::FbConnectParams& db);
QMap<QString, Marker> markersOf(const QJsonArray& pageMarkers);

// Paths of the built programs and the scripts, from the test environment or the build layout.
struct BuildPaths {
    QString station;
    QString democenter;
    QString firebirdScript;
    static BuildPaths find();
};

} // namespace e2e
