/*
 * Runs a station, its demo center and an X server as child processes and lets a test act on them
 * and look into them from outside. Waits on a condition go through waitUntil, which keeps the
 * event loop turning, so network callbacks can run in the middle of them. Most trouble ends in a
 * thrown Failure, while page reads that a caller polls return an empty object instead. The station
 * needs the name of a running display; starting it also picks the DevTools port through which its
 * page is read. Expected markers from the database and shown markers from the page come in the
 * same map form, ready to be compared.
 */
#include "tests/e2e/e2edriver.h"
#include "tests/support/ports.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>

#include <X11/Xlib.h>
#include <sqlite3.h>

#include <algorithm>

#include <signal.h>
#include <unistd.h>

namespace e2e {

using tarnwick::centerdb::FbAttachment;
using tarnwick::centerdb::FbConnectParams;
using tarnwick::centerdb::FbTransaction;

// The condition is asked before the clock, so it is tried at least once, even with a timeout of 0,
// and once more after the last nap. What it throws passes through to the caller. A slow condition
// can overrun the timeout, as the clock is read only between tries.
bool waitUntil(const std::function<bool()>& done, int timeoutMs, int pollMs) {
    QElapsedTimer timer;
    timer.start();
    while (true) {
        if (done())
            return true;
        if (timer.elapsed() >= timeoutMs)
            return false;
        // Events keep flowing while waiting: network answers arrive through them.
        QEventLoop loop;
        // The nap is cut to the time left: with 1000 ms allowed, 990 gone and a poll of 200, it
        // lasts 10 ms. The lower bound of 1 covers a deadline passed since the check above. pollMs
        // must be at least 1, since std::clamp needs its bounds in order.
        QTimer::singleShot(std::clamp<qint64>(timeoutMs - timer.elapsed(), 1, pollMs), &loop, &QEventLoop::quit);
        loop.exec();
    }
}

quint16 freePort() {
    const std::vector<quint16> p = tarnwick::testing::pickFreePorts(1);
    if (p.empty())
        throw Failure("no free loopback port");
    return p.front();
}

// ---- HTTP -------------------------------------------------------------------------------------

Http::Http() : m_net(std::make_unique<QNetworkAccessManager>()) {
    // Requests go straight to their address, whatever proxy is set for the application or the
    // system.
    m_net->setProxy(QNetworkProxy::NoProxy);
}

// Defined here, where QNetworkAccessManager is a complete type, which the unique_ptr needs to
// delete it.
Http::~Http() = default;

// Makes a blocking call out of Qt's asynchronous one by waiting for the reply to finish. An HTTP
// error such as 404 is an ordinary answer that the caller must judge; only the lack of any status
// throws.
HttpAnswer Http::request(const QByteArray& method, const QString& url, const QByteArray& body,
                         const QList<QPair<QByteArray, QByteArray>>& headers, int timeoutMs) {
    QNetworkRequest request{QUrl(url)};
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    // Set after the caller's headers, so it replaces a Content-Type given there. A POST gets it
    // even with an empty body.
    if (!body.isEmpty() || method == "POST")
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("text/plain"));
    request.setTransferTimeout(timeoutMs);
    std::unique_ptr<QNetworkReply> reply(m_net->sendCustomRequest(request, method, body));
    // Waits a second longer than Qt's own transfer timeout, 4000 ms for 3000, so that a silent
    // server normally ends in Qt aborting the reply and its error text reaches the message below.
    // The outer limit still holds when data trickles in and keeps Qt's timer from firing.
    if (!waitUntil([&] { return reply->isFinished(); }, timeoutMs + 1000, 5))
        throw Failure(("no answer from " + url).toStdString());
    HttpAnswer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    // Without a status line, as after a refused connection, the attribute is invalid and converts
    // to 0.
    if (answer.status == 0)
        throw Failure(("no answer from " + url + ": " + reply->errorString()).toStdString());
    return answer;
}

// ---- Xvfb -------------------------------------------------------------------------------------

Xvfb::~Xvfb() {
    stop();
}

// Tries the displays :90 to :189 in turn and keeps the first on which the server comes up.
// m_display is set only then, so a failed try leaves no name behind.
void Xvfb::start() {
    for (int n = 90; n < 190; ++n) {
        // Either file marks the number as taken, even when its server is long gone.
        if (QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)) ||
            QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
            continue;
        const QString display = QStringLiteral(":%1").arg(n);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // With -noreset the server keeps its state when the last client leaves; short-lived
        // clients such as xdotool come and go here.
        m_process.start(QStringLiteral("Xvfb"),
                        {display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"});
        if (!m_process.waitForStarted(10000))
            throw Failure("cannot start Xvfb: " + m_process.errorString().toStdString());
        // Taken meanwhile: the server gives up at once; ready: its socket appears.
        const bool up = waitUntil(
            [&] {
                return m_process.state() == QProcess::NotRunning ||
                       QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n));
            },
            10000);
        // The wait also succeeds when the process has ended, so the state must be asked again to
        // tell a ready server from one that gave up.
        if (up && m_process.state() == QProcess::Running) {
            m_display = display;
            return;
        }
        // Ends a server that runs but never showed its socket, as the same QProcess is started
        // again for the next number. After one that gave up by itself this does nothing.
        stop();
    }
    throw Failure("no free X display for Xvfb");
}

// SIGTERM comes first because it lets the server remove its lock file and socket. A killed one
// leaves them, and start() would then pass over that number.
void Xvfb::stop() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

// ---- demo center ------------------------------------------------------------------------------

DemoPorts DemoPorts::pick() {
    const std::vector<quint16> p = tarnwick::testing::pickFreePorts(5);
    if (p.empty())
        throw Failure("no free loopback port");
    // The numbers fill the members in the order in which DemoPorts declares them.
    return {p[0], p[1], p[2], p[3], p[4]};
}

DemoCenter::DemoCenter(QString executable, QString firebirdScript, QString dir, DemoPorts ports)
    : m_executable(std::move(executable)), m_script(std::move(firebirdScript)), m_dir(std::move(dir)), m_ports(ports) {}

// stop() throws when the center had to be killed, and an exception leaving a destructor would end
// the whole test program. The process is already killed when that exception arrives.
DemoCenter::~DemoCenter() {
    try {
        stop();
    } catch (const std::exception&) {
    }
}

// Reads the whole file anew on each call, as start() polls it while the center writes. A file that
// cannot be opened gives an empty text.
QString DemoCenter::log() const {
    QFile f(QDir(m_dir).filePath(QStringLiteral("democenter.log")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Returns once the center has printed its "Ctrl+C" line and its control token is read, so
// control() can be used right after. Calling it again after stop() starts with a fresh log and
// reads the token again.
void DemoCenter::start(double rate, bool large) {
    QDir().mkpath(m_dir);
    const QString logPath = QDir(m_dir).filePath(QStringLiteral("democenter.log"));
    // The output is appended, so the "Ctrl+C" of an earlier run would otherwise pass for this run
    // being ready.
    QFile::remove(logPath);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setStandardOutputFile(logPath, QIODevice::Append);
    QStringList args{"run",
                     m_dir,
                     "--signin-port",
                     QString::number(m_ports.signIn),
                     "--web-port",
                     QString::number(m_ports.web),
                     "--line-port",
                     QString::number(m_ports.line),
                     "--control-port",
                     QString::number(m_ports.control),
                     "--db-port",
                     QString::number(m_ports.db),
                     "--rate",
                     QString::number(rate)};
    if (large)
        args << "--scale";
    m_process.start(m_executable, args);
    if (!m_process.waitForStarted(10000))
        throw Failure("cannot start the demo center: " + m_process.errorString().toStdString());
    // The large data set is written at the first start, which takes a while.
    const bool ready =
        waitUntil([&] { return m_process.state() == QProcess::NotRunning || log().contains(QLatin1String("Ctrl+C")); },
                  large ? 900000 : 120000, 100);
    // A center that died also ends the wait, and it may have printed the awaited line first; hence
    // the second look at the state.
    if (!ready || m_process.state() == QProcess::NotRunning)
        throw Failure(("the demo center did not start:\n" + log()).toStdString());
    QFile token(QDir(m_dir).filePath(QStringLiteral("democenter-control.token")));
    if (!token.open(QIODevice::ReadOnly))
        throw Failure("no control token");
    m_token = token.readAll().trimmed();
}

// A center that ignores SIGTERM for a minute is killed first and reported second, so the failure
// leaves no process behind. Calling this when nothing runs does nothing.
void DemoCenter::stop() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(60000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
        throw Failure("the demo center did not stop on SIGTERM");
    }
}

// The one way to the center's control port, used by the small methods below. It needs the token
// that start() has read, and throws with the answer's text on any status outside 2xx: 204 / 100
// gives 2 and passes, 404 / 100 gives 4 and does not.
QJsonValue DemoCenter::control(const QByteArray& method, const QString& path, const QByteArray& body) {
    const HttpAnswer answer =
        m_http.request(method, QStringLiteral("http://127.0.0.1:%1%2").arg(m_ports.control).arg(path), body,
                       {{"X-Control-Token", m_token}});
    if (answer.status / 100 != 2)
        throw Failure(QStringLiteral("control %1 %2: %3 %4")
                          .arg(QString::fromLatin1(method), path)
                          .arg(answer.status)
                          .arg(QString::fromUtf8(answer.body))
                          .toStdString());
    // A body that is not JSON becomes an empty object, from which the callers' value().toInt()
    // reads 0.
    const QJsonDocument doc = QJsonDocument::fromJson(answer.body);
    return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
}

int DemoCenter::send(const QString& line) {
    return control("POST", "/send", line.toUtf8()).toObject().value("sent").toInt();
}

// The bytes go into the request as they are, while send() encodes its text as UTF-8 first.
int DemoCenter::sendRaw(const QByteArray& raw) {
    return control("POST", "/send-raw", raw).toObject().value("sent").toInt();
}

int DemoCenter::drop() {
    return control("POST", "/drop").toObject().value("dropped").toInt();
}

int DemoCenter::requestCenter() {
    return control("POST", "/request-center").toObject().value("sent").toInt();
}

int DemoCenter::clients() {
    return control("GET", "/clients").toObject().value("clients").toInt();
}

QJsonArray DemoCenter::centers() {
    return control("GET", "/centers").toArray();
}

QJsonArray DemoCenter::received() {
    return control("GET", "/received").toArray();
}

void DemoCenter::clearReceived() {
    control("DELETE", "/received");
}

void DemoCenter::setScenarioRate(double rate) {
    control("POST", "/scenario", QByteArray::number(rate));
}

// Blocks without running the event loop, so unlike waitUntil no callbacks of this thread run
// meanwhile. Error output is merged in, which puts the script's own complaint into the Failure.
QString DemoCenter::runScript(const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(m_script, args);
    if (!p.waitForStarted(10000) || !p.waitForFinished(120000))
        throw Failure(("firebird-server " + args.join(' ') + " did not finish").toStdString());
    const QString out = QString::fromLocal8Bit(p.readAll());
    // The exit code means something only after a normal exit, so a crash is tested for first.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw Failure(("firebird-server " + args.join(' ') + ": " + out).toStdString());
    return out;
}

void DemoCenter::stopFirebird() {
    runScript({"stop", QDir(m_dir).filePath("firebird")});
}

// The port is the one stored in the Firebird folder, so clients that know the old address find the
// server again.
void DemoCenter::startFirebird() {
    runScript({"start", QDir(m_dir).filePath("firebird"), QString::number(database().port)});
}

// Freezes the server rather than ending it: its connections stay open but nothing answers, as with
// a hung machine. stopFirebird() by contrast closes them. A silenced server stays so until this is
// called with false.
void DemoCenter::silenceFirebird(bool silent) {
    QFile file(QDir(m_dir).filePath("firebird/firebird.pid"));
    if (!file.open(QIODevice::ReadOnly))
        throw Failure("no pid file of the demo center's Firebird");
    bool ok = false;
    const auto id = pid_t(file.readAll().trimmed().toLongLong(&ok));
    // The check on the id matters, as kill() takes 0 for the caller's own process group and -1 for
    // every process it may signal.
    if (!ok || id <= 0 || ::kill(id, silent ? SIGSTOP : SIGCONT) != 0)
        throw Failure("cannot stop or resume the demo center's Firebird");
}

// Reads the port and password from the run's folder on each call, so it works only once Firebird
// has been set up there.
FbConnectParams DemoCenter::database() const {
    const QDir fb(QDir(m_dir).filePath("firebird"));
    QFile port(fb.filePath("port"));
    QFile password(fb.filePath("sysdba.password"));
    if (!port.open(QIODevice::ReadOnly) || !password.open(QIODevice::ReadOnly))
        throw Failure("the run's Firebird folder lacks its port or password");
    FbConnectParams p;
    p.port = port.readAll().trimmed().toInt();
    // Without the trim a line end in the file would become part of the password.
    p.password = password.readAll().trimmed();
    p.database = QDir(m_dir).filePath("deliver_center.fdb");
    return p;
}

// ---- DevTools ---------------------------------------------------------------------------------

DevTools::DevTools(quint16 port) : m_port(port) {}

DevTools::~DevTools() = default;

// Finds the page among the browser's targets by asking its HTTP port. A browser not listening yet,
// a body that is not JSON and a list without a page all give an empty object, so callers can
// simply ask again.
QJsonObject DevTools::pageTarget() {
    HttpAnswer answer;
    try {
        answer = m_http.request("GET", QStringLiteral("http://127.0.0.1:%1/json").arg(m_port), {}, {}, 3000);
    } catch (const Failure&) {
        return {};
    }
    for (const QJsonValue& v : QJsonDocument::fromJson(answer.body).array()) {
        const QJsonObject target = v.toObject();
        if (target.value("type").toString() == QLatin1String("page"))
            return target;
    }
    return {};
}

QString DevTools::pageUrl() {
    return pageTarget().value("url").toString();
}

// m_answers and m_nextId are kept. The ids go on counting over connections, so an old answer
// cannot be taken for that of a later call.
void DevTools::disconnect() {
    m_socket.reset();
    m_socketUrl.clear();
}

// Replaces any earlier connection. After a failure m_socket is null again, which makes the next
// call() look for the page anew.
void DevTools::connectTo(const QString& webSocketUrl) {
    disconnect();
    m_socket = std::make_unique<QWebSocket>();
    m_socket->setProxy(QNetworkProxy::NoProxy);
    // Answers are filed by id for call() to pick up; messages without an id are events and are
    // dropped. The socket is also the context object, so the handler goes away with it.
    QObject::connect(m_socket.get(), &QWebSocket::textMessageReceived, m_socket.get(), [this](const QString& text) {
        const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
        if (message.contains("id"))
            m_answers.insert(message.value("id").toInt(), message);
    });
    m_socket->open(QUrl(webSocketUrl));
    if (!waitUntil([&] { return m_socket->state() == QAbstractSocket::ConnectedState; }, 10000, 10)) {
        disconnect();
        throw Failure(("no DevTools connection to " + webSocketUrl).toStdString());
    }
    m_socketUrl = webSocketUrl;
}

// Sends one command and waits for the answer with its id, connecting first when there is no live
// socket. That makes a new DevTools usable at once and lets it recover when the page's socket was
// closed.
QJsonObject DevTools::call(const QString& method, const QJsonObject& params, int timeoutMs) {
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState) {
        const QString url = pageTarget().value("webSocketDebuggerUrl").toString();
        if (url.isEmpty())
            throw Failure("the station's page is not among the DevTools targets");
        connectTo(url);
    }
    const int id = m_nextId++;
    const QJsonObject message{{"id", id}, {"method", method}, {"params", params}};
    m_socket->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    // Giving up drops the connection, so a late answer cannot arrive and stay in m_answers
    // unclaimed.
    if (!waitUntil([&] { return m_answers.contains(id); }, timeoutMs, 5)) {
        disconnect();
        throw Failure("no answer from the page to " + method.toStdString());
    }
    return m_answers.take(id);
}

// returnByValue asks for the value itself, not a handle to an object in the page. For "1 + 2" the
// answer holds {"result": {"result": {"type": "number", "value": 3}}}, hence the two steps through
// "result". An expression without a value gives an undefined QJsonValue.
QJsonValue DevTools::evaluate(const QString& expression, int timeoutMs) {
    const QJsonObject answer = call(QStringLiteral("Runtime.evaluate"),
                                    QJsonObject{{"expression", expression}, {"returnByValue", true}}, timeoutMs);
    const QJsonObject result = answer.value("result").toObject();
    // "error" means the browser refused the command; "exceptionDetails" means it ran the script
    // and the script threw.
    if (answer.contains("error") || result.contains("exceptionDetails"))
        throw Failure(("the page refused " + expression.left(80) + ": " +
                       QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact)).left(300))
                          .toStdString());
    return result.value("result").toObject().value("value");
}

void DevTools::collectGarbage() {
    const QJsonObject answer = call(QStringLiteral("HeapProfiler.collectGarbage"), {}, 30000);
    if (answer.contains("error"))
        throw Failure("the page refused a garbage collection");
}

// The general form for any command. It checks only the protocol's own "error", so a script
// exception reported inside the result is left to the caller.
QJsonObject DevTools::protocol(const QString& method, const QJsonObject& params, int timeoutMs) {
    const QJsonObject answer = call(method, params, timeoutMs);
    if (answer.contains("error"))
        throw Failure(("the page refused " + method + ": " +
                       QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact)).left(300))
                          .toStdString());
    return answer.value("result").toObject();
}

// The state is turned into text in the page and parsed here. A page not found, a missing
// __mapState and a failed call all come back as an empty object, which waitForState takes as "not
// yet".
QJsonObject DevTools::mapState() {
    try {
        const QJsonValue v = evaluate(QStringLiteral("window.__mapState ? JSON.stringify(window.__mapState()) : ''"));
        return QJsonDocument::fromJson(v.toString().toUtf8()).object();
    } catch (const Failure&) {
        return {};
    }
}

// ---- station ----------------------------------------------------------------------------------

Station::Station(QString executable, QString dir, QString display)
    : m_executable(std::move(executable)), m_dir(std::move(dir)), m_display(std::move(display)) {}

Station::~Station() {
    kill();
}

void Station::start() {
    const QString target = QDir(m_dir).filePath(QStringLiteral("tarnwick"));
    // Its version is read from the file beside it, so the copy is the whole executable.
    QFile::remove(target);
    // QFile::copy never overwrites, so the copy of an earlier start had to be removed above.
    if (!QFile::copy(m_executable, target))
        throw Failure(("cannot copy the station to " + target).toStdString());
    QFile::setPermissions(target, QFile::permissions(target) | QFile::ExeOwner);

    m_debugPort = freePort();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // An inherited platform such as "offscreen" would keep the windows off the X display, where
    // xdotool looks for them.
    env.remove("QT_QPA_PLATFORM");
    env.insert("DISPLAY", m_display);
    // Makes the browser engine listen for DevTools on the port that m_devTools is given below.
    env.insert("QTWEBENGINE_REMOTE_DEBUGGING", QStringLiteral("127.0.0.1:%1").arg(m_debugPort));
    env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // TARNWICK_E2E_CHROMIUM_FLAGS, when set, stands for the flags of the tests (a run with the
    // browser's own defaults, as an installed station has them: "--no-sandbox").
    env.insert("QTWEBENGINE_CHROMIUM_FLAGS",
               qEnvironmentVariable("TARNWICK_E2E_CHROMIUM_FLAGS", QStringLiteral("--disable-gpu --no-sandbox "
                                                                                  "--disable-background-networking "
                                                                                  "--disable-component-update "
                                                                                  "--disable-sync")));
    m_process.setProcessEnvironment(env);
    m_process.setWorkingDirectory(m_dir);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // Appended, so the output of several starts in one folder stays together.
    m_process.setStandardOutputFile(QDir(m_dir).filePath(QStringLiteral("station.out")), QIODevice::Append);
    // The station leads a process group of its own, whose id equals its pid. sendSignal() with
    // toGroup relies on that to reach the helpers without hitting the test. This runs between fork
    // and exec, where only async-signal-safe calls are allowed.
    m_process.setChildProcessModifier([] { ::setpgid(0, 0); });
    m_process.start(target, {});
    if (!m_process.waitForStarted(10000))
        throw Failure("cannot start the station: " + m_process.errorString().toStdString());
    // Made anew at each start because the port changes. It connects at its first call, so the page
    // need not exist yet.
    m_devTools = std::make_unique<DevTools>(m_debugPort);
}

bool Station::waitForExit(int timeoutMs) {
    return waitUntil([&] { return m_process.state() == QProcess::NotRunning; }, timeoutMs, 50);
}

// Allows ten seconds for an orderly end before forcing it. On a station that is not running it
// only drops the DevTools connection, so the destructor may follow an explicit kill().
void Station::kill() {
    if (m_devTools)
        m_devTools->disconnect();
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

void Station::sendSignal(int signalNumber, bool toGroup) {
    const auto id = pid_t(m_process.processId());
    // processId() is 0 when nothing runs, and signalling 0 would hit the test's own group.
    if (id <= 0)
        throw Failure("the station is not running");
    // A negative id addresses the whole group: pid 4321 becomes -4321. The leading :: is needed
    // because kill alone names the member function here.
    if (::kill(toGroup ? -id : id, signalNumber) != 0)
        throw Failure("cannot send signal " + std::to_string(signalNumber) + " to the station");
}

// The given condition never sees an empty state. On a timeout the message carries the last state
// read, possibly empty, and the end of the station's output.
QJsonObject Station::waitForState(const std::function<bool(const QJsonObject&)>& holds, int timeoutMs,
                                  const char* what) {
    QJsonObject state;
    const bool ok = waitUntil(
        [&] {
            state = page().mapState();
            return !state.isEmpty() && holds(state);
        },
        timeoutMs, 200);
    if (!ok)
        throw Failure(std::string("the page never showed ") + what +
                      "; last state: " + QJsonDocument(state).toJson(QJsonDocument::Compact).left(600).toStdString() +
                      "\n" + output().toStdString());
    return state;
}

QString Station::output() const {
    QFile f(QDir(m_dir).filePath(QStringLiteral("station.out")));
    return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()).right(4000) : QString();
}

// Throws only when the tool does not start or finish. The exit code is not looked at, so a search
// without a hit is just empty text, which windows() turns into an empty list.
QString Station::xdotool(const QStringList& args, int timeoutMs) const {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", m_display);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("xdotool"), args);
    if (!p.waitForStarted(5000) || !p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(2000);
        throw Failure(("xdotool " + args.join(' ') + " did not finish").toStdString());
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

QList<Station::Window> Station::windows() const {
    QList<Window> list;
    if (!isRunning())
        return list;
    // --all asks for windows that meet both conditions, the station's pid and its class.
    const QString ids =
        xdotool({"search", "--all", "--onlyvisible", "--pid", QString::number(pid()), "--class", "^tarnwick$"});
    // "Geometry: 400x260" gives a width of 400 and a height of 260.
    static const QRegularExpression size(QStringLiteral("Geometry: (\\d+)x(\\d+)"));
    for (const QString& id : ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        Window w;
        w.id = id.trimmed();
        const auto m = size.match(xdotool({"getwindowgeometry", w.id}));
        // A window can close between the search and this question; it is then left out.
        if (!m.hasMatch())
            continue;
        w.width = m.captured(1).toInt();
        w.height = m.captured(2).toInt();
        w.name = xdotool({"getwindowname", w.id}).trimmed();
        list.append(w);
    }
    return list;
}

// Returns the first window that matches. A station that ends stops the wait early, so a crash is
// reported at once with its output.
Station::Window Station::waitForWindow(const std::function<bool(const Window&)>& match, int timeoutMs,
                                       const char* what) const {
    Window found;
    const bool ok = waitUntil(
        [&] {
            if (!isRunning())
                return true;
            for (const Window& w : windows())
                if (match(w)) {
                    found = w;
                    return true;
                }
            return false;
        },
        timeoutMs, 200);
    // Must come before the look at ok, which is true as well when the station has ended.
    if (!isRunning())
        throw Failure(std::string("the station ended while waiting for ") + what + ":\n" + output().toStdString());
    if (!ok)
        throw Failure(std::string("no ") + what + " within " + std::to_string(timeoutMs / 1000) + " s");
    return found;
}

void Station::waitForSignInDialog(int timeoutMs) const {
    waitForWindow([](const Window& w) { return w.width == 400 && w.height == 260; }, timeoutMs,
                  "sign-in dialog (400 x 260)");
}

// Types the account as a user would, with key events, and takes the closing of the dialog as
// success. The dialog is recognised by its size alone, so a change of its layout has to be
// followed here and in waitForSignInDialog().
void Station::signIn(const QString& id, const QString& password, bool idRemembered) {
    const Window dialog = waitForWindow([](const Window& w) { return w.width == 400 && w.height == 260; }, 60000,
                                        "sign-in dialog (400 x 260)");
    // The typing below names no window and goes to whichever has the focus; --sync returns once
    // the dialog has it.
    xdotool({"windowfocus", "--sync", dialog.id});
    // The dialog puts the focus on the ID, or on the password when it remembers the ID.
    if (!idRemembered)
        xdotool({"type", "--delay", "15", id});
    if (!idRemembered)
        xdotool({"key", "Return"});
    xdotool({"type", "--delay", "15", password});
    xdotool({"key", "Return"});
    // Looks for the dialog's id, not its size, so another window of 400 x 260 would not count as
    // the dialog still being open.
    const bool closed = waitUntil(
        [&] {
            for (const Window& w : windows())
                if (w.id == dialog.id)
                    return false;
            return true;
        },
        30000, 200);
    if (!closed)
        throw Failure("the sign-in dialog stayed open after the account was typed");
}

// Asks the main window to close and answers the question with Return, its default. It does not
// wait for the end of the station; waitForExit() does.
void Station::closeAndConfirm() {
    const Window main = waitForWindow([](const Window& w) { return w.name.startsWith(QLatin1String("Tarnwick")); },
                                      10000, "main window");
    requestWindowClose(m_display, main.id.toULong());
    // Any window other than the main one is taken for the question, so no further window of the
    // station may be open at this point.
    const Window question = waitForWindow([&](const Window& w) { return w.id != main.id; }, 15000, "close question");
    xdotool({"windowfocus", "--sync", question.id});
    xdotool({"key", "Return"});
}

namespace {

// Reads the kernel's sums over all mappings of the process. heap adds the anonymous and
// shared-memory parts of Pss and so leaves out pages backed by files. A process that has gone
// gives a default MemoryKb.
MemoryKb memoryOf(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    MemoryKb m;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const qsizetype colon = line.indexOf(':');
        const QByteArray key = line.left(colon);
        // From "Pss_Anon:    2048 kB" the key is "Pss_Anon" and the number 2048.
        const qint64 kb = line.mid(colon + 1).trimmed().split(' ').first().toLongLong();
        if (key == "Rss")
            m.resident = kb;
        else if (key == "Pss")
            m.pss = kb;
        else if (key == "Pss_Anon" || key == "Pss_Shmem")
            m.heap += kb;
    }
    return m;
}

// The physical pages present in the process's memory, from its maps and pagemap (needs root; empty
// otherwise).
QList<quint64> presentPages(qint64 pid) {
    QList<quint64> pages;
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    QFile pagemap(QStringLiteral("/proc/%1/pagemap").arg(pid));
    if (!maps.open(QIODevice::ReadOnly) || !pagemap.open(QIODevice::ReadOnly))
        return pages;
    // pagemap holds one 64-bit entry for each virtual page: bit 63 says the page is present, bits
    // 0 to 54 give its physical frame.
    constexpr quint64 kPage = 4096;
    constexpr quint64 kPresent = quint64(1) << 63;
    constexpr quint64 kFrame = (quint64(1) << 55) - 1;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        // A line begins like "7f10a000-7f10c000 r--p", here two pages. Lines without that shape,
        // such as the empty last one, are passed over.
        const qsizetype dash = line.indexOf('-'), blank = line.indexOf(' ');
        if (dash < 0 || blank < dash)
            continue;
        const quint64 from = line.left(dash).toULongLong(nullptr, 16),
                      to = line.mid(dash + 1, blank - dash - 1).toULongLong(nullptr, 16);
        if (line.endsWith("[vsyscall]") || to <= from)
            continue;
        // Address space held but never touched is most of a browser's: read in steps.
        constexpr quint64 kStep = 4096;
        // Counts in pages, not bytes. A mapping of 10000 pages is read in pieces of 4096, 4096 and
        // 1808 entries, which bounds the buffer at 32 KB.
        for (quint64 at = from / kPage; at < to / kPage; at += kStep) {
            const quint64 n = std::min<quint64>(kStep, to / kPage - at);
            if (!pagemap.seek(qint64(at * 8)))
                break;
            const QByteArray raw = pagemap.read(qint64(n * 8));
            const auto* entries = reinterpret_cast<const quint64*>(raw.constData());
            // The bound is what was really read, as a read may come back short. Without the needed
            // privilege the kernel shows frame 0; such entries are dropped, and the list stays
            // empty.
            for (qsizetype i = 0; i < raw.size() / 8; ++i)
                if ((entries[i] & kPresent) && (entries[i] & kFrame))
                    pages.append(entries[i] & kFrame);
        }
    }
    return pages;
}

// Takes one pass over /proc to note each process under its parent, then walks down from root level
// by level. root itself is not in the result, and a process that ends during the pass is skipped.
QList<qint64> descendantsOf(qint64 root) {
    QMultiHash<qint64, qint64> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // In "42 (my app) S 17 ..." the text after the bracket starts with "S 17", so field 1 is
        // the parent, 17. The last bracket is sought because the name may contain one too.
        const QByteArray text = stat.readAll();
        // The name in brackets may hold blanks; the parent's pid is the second field after it.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            children.insert(fields.at(1).toLongLong(), pid);
    }
    QList<qint64> all;
    QList<qint64> queue{root};
    while (!queue.isEmpty()) {
        const qint64 pid = queue.takeFirst();
        for (qint64 child : children.values(pid)) {
            all.append(child);
            queue.append(child);
        }
    }
    return all;
}

} // namespace

// Adding up is sound for Pss, where a shared page is divided among its users. The resident sum
// counts such a page once for each process that maps it.
MemoryKb Station::memory() const {
    if (!isRunning())
        return {};
    MemoryKb total = memoryOf(pid());
    for (qint64 child : descendantsOf(pid()))
        total += memoryOf(child);
    return total;
}

MemoryKb Station::ownMemory() const {
    return isRunning() ? memoryOf(pid()) : MemoryKb{};
}

// Works in three passes: list the tree with the kind of each process, tell renderers from zygotes,
// then share out the physical pages. The later passes need the complete list, as they compare
// processes with one another.
QList<ProcessMemory> Station::processes() const {
    QList<ProcessMemory> list;
    if (!isRunning())
        return list;
    list.append({pid(), QStringLiteral("station"), memoryOf(pid())});
    for (qint64 child : descendantsOf(pid())) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(child));
        QString kind;
        // Arguments are separated by zero bytes; "--type=gpu-process" gives "gpu-process". A
        // process without that argument goes by its command name instead.
        if (cmdline.open(QIODevice::ReadOnly))
            for (const QByteArray& arg : cmdline.readAll().split('\0'))
                if (arg.startsWith("--type="))
                    kind = QString::fromLatin1(arg.mid(7));
        if (kind.isEmpty()) {
            QFile comm(QStringLiteral("/proc/%1/comm").arg(child));
            kind = comm.open(QIODevice::ReadOnly) ? QString::fromLatin1(comm.readAll().trimmed()) : QStringLiteral("?");
        }
        list.append({child, kind, memoryOf(child)});
    }
    // The browser forks its renderers from the zygote, and their command line stays the zygote's.
    QHash<qint64, QString> kindOf;
    // The kinds are noted before the loop below changes any. A parent already renamed to renderer
    // must still count as a zygote when its child is looked at.
    for (const ProcessMemory& p : list)
        kindOf.insert(p.pid, p.kind);
    for (ProcessMemory& p : list) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(p.pid));
        if (p.kind != QLatin1String("zygote") || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && kindOf.value(fields.at(1).toLongLong()) == QLatin1String("zygote"))
            p.kind = QStringLiteral("renderer");
    }
    // Each page split among the processes of the tree that map it.
    std::vector<QList<quint64>> pages;
    // Counts how often each frame occurs in the lists of the tree. A frame that one process maps
    // twice is counted twice and also added twice below, so its shares still make 4 KB.
    QHash<quint64, int> mappers;
    for (const ProcessMemory& p : list) {
        pages.push_back(presentPages(p.pid));
        for (quint64 page : pages.back())
            ++mappers[page];
    }
    for (qsizetype i = 0; i < list.size(); ++i) {
        // No pages means not measured. The field keeps its initial value rather than a 0 that
        // would look like a result; pssByKind() tests for a negative one.
        if (pages[size_t(i)].isEmpty())
            continue;
        double kb = 0;
        // A page of 4 KB mapped by one process counts in full, one mapped by four counts 1 KB for
        // each. Unlike Pss, users outside the station's tree do not lower the share.
        for (quint64 page : pages[size_t(i)])
            kb += 4.0 / mappers.value(page);
        list[i].memory.alone = qint64(kb);
    }
    return list;
}

// Sums by kind under keys such as "renderer", "renderer heap" and "renderer alone", with the same
// three for "total". pssText() builds its text from these names, so the two must change together.
QMap<QString, qint64> pssByKind(const QList<ProcessMemory>& processes) {
    QMap<QString, qint64> kinds;
    // The "alone" sums are given only if each process has a figure, since a partial sum would look
    // too small. An empty list gives an empty map.
    bool alone = !processes.isEmpty();
    for (const ProcessMemory& p : processes) {
        kinds[p.kind] += p.memory.pss;
        kinds[p.kind + " heap"] += p.memory.heap;
        kinds[QStringLiteral("total")] += p.memory.pss;
        kinds[QStringLiteral("total heap")] += p.memory.heap;
        alone = alone && p.memory.alone >= 0;
    }
    if (alone)
        for (const ProcessMemory& p : processes) {
            kinds[p.kind + " alone"] += p.memory.alone;
            kinds[QStringLiteral("total alone")] += p.memory.alone;
        }
    return kinds;
}

QString pssText(const QMap<QString, qint64>& kinds) {
    // Turns KB into MB with one decimal, 1536 into "1.5". A missing key shows as "?", so an
    // unmeasured figure is not read as zero.
    const auto mb = [&](const QString& key) {
        return kinds.contains(key) ? QString::number(kinds.value(key) / 1024.0, 'f', 1) : QStringLiteral("?");
    };
    QString text =
        QStringLiteral("Pss %1 MB, alone %2, heap %3 (").arg(mb("total"), mb("total alone"), mb("total heap"));
    QStringList parts;
    // Heap and alone keys contain a blank and are fetched along with their kind, so each kind
    // yields one part. The total already stands at the front.
    for (auto it = kinds.cbegin(); it != kinds.cend(); ++it)
        if (!it.key().contains(QLatin1Char(' ')) && it.key() != QLatin1String("total"))
            parts << QStringLiteral("%1 %2, alone %3, heap %4")
                         .arg(it.key(), mb(it.key()), mb(it.key() + " alone"), mb(it.key() + " heap"));
    return text + parts.join("; ") + ")";
}

// ---- X and files ------------------------------------------------------------------------------

void requestWindowClose(const QString& display, unsigned long window) {
    // Opens a connection of its own to the station's display; the unique_ptr closes it on the
    // throwing paths as well.
    const std::unique_ptr<Display, int (*)(Display*)> dpy(XOpenDisplay(display.toLocal8Bit().constData()),
                                                          &XCloseDisplay);
    if (!dpy)
        throw Failure("cannot open X display " + display.toStdString());
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    // This is the message a window manager sends for the close button. The program handles it as a
    // normal close and can still ask its question, which ending the process would not allow.
    event.xclient.message_type = XInternAtom(dpy.get(), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(dpy.get(), "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window.
    if (!XSendEvent(dpy.get(), window, False, NoEventMask, &event))
        throw Failure("cannot send the close request to the main window");
    // XSendEvent only queues the event; this sends it and waits until the server has dealt with
    // it.
    XSync(dpy.get(), False);
}

// Reads the center from the station's own SQLite file, past the station's code. It opens
// read-only, so a missing file is an error and is not created. The two values stay text, as
// stored.
QPair<QString, QString> storedMapCenter(const QString& stationDir) {
    const QString path = QDir(stationDir).filePath(QStringLiteral("MemMap/SQLMTSetup.bin"));
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
    // SQLite usually hands out a handle even when opening fails, and it must be closed; so it gets
    // its owner before rc is tested.
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, &sqlite3_close);
    if (rc != SQLITE_OK)
        throw Failure(("cannot open " + path).toStdString());
    sqlite3_stmt* rawStmt = nullptr;
    if (sqlite3_prepare_v2(db.get(), "SELECT VAL1, VAL2 FROM SETUP WHERE KEY1 = 'mapcenter' AND KEY2 = '1'", -1,
                           &rawStmt, nullptr) != SQLITE_OK)
        throw Failure(("no SETUP table in " + path).toStdString());
    // Declared after db and therefore finalized before it; sqlite3_close refuses while a statement
    // is still open.
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(rawStmt, &sqlite3_finalize);
    if (sqlite3_step(stmt.get()) != SQLITE_ROW)
        throw Failure(("no mapcenter row in " + path).toStdString());
    const auto column = [&](int i) {
        // A NULL column yields a null pointer and becomes an empty string.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), i));
        return text ? QString::fromLatin1(text) : QString();
    };
    return {column(0), column(1)};
}

namespace {

// toLongLong gives 0 for text it cannot read, so "", "abc", "12.5" and a number too large are
// refused along with "0" and "-5". " 12 " passes.
bool positive(const QString& v) {
    bool ok = false;
    return v.trimmed().toLongLong(&ok) > 0 && ok;
}

} // namespace

// Lists the riders whose OF_PDANO has at least ten characters, in the order of their code. Values
// are trimmed, so blank padding does not spoil later comparisons.
QList<DbSawon> listedSawons(const FbConnectParams& db) {
    FbAttachment attachment = FbAttachment::attach(db);
    FbTransaction tx(attachment, FbTransaction::Mode::ReadOnly);
    const auto result = tx.execute("SELECT OF_CODE, OF_PDANO, OF_CONNECT, OF_MAPX, OF_MAPY FROM OFFICE_MAN "
                                   "WHERE STRLEN(OF_PDANO) > 9 ORDER BY OF_CODE");
    // The rows are already in result, so the transaction can end before they are gone through.
    tx.commit();
    QList<DbSawon> riders;
    for (const auto& row : result.rows)
        riders.append({QString::fromLatin1(row.value(0).trimmed()), QString::fromLatin1(row.value(1).trimmed()),
                       QString::fromLatin1(row.value(2).trimmed()), QString::fromLatin1(row.value(3).trimmed()),
                       QString::fromLatin1(row.value(4).trimmed())});
    return riders;
}

// State "0" or a coordinate that is not a positive whole number means no marker. The phone is the
// key; of two riders with the same one, the later in the list wins.
QMap<QString, Marker> expectedSawonMarkers(const QList<DbSawon>& riders) {
    QMap<QString, Marker> markers;
    for (const DbSawon& r : riders)
        if (r.state != QLatin1String("0") && positive(r.x) && positive(r.y))
            markers.insert(r.phone, {r.x, r.y});
    return markers;
}

// Works as for the riders, but with CO_ID as the key and no state to check.
QMap<QString, Marker> expectedShopMarkers(const FbConnectParams& db) {
    FbAttachment attachment = FbAttachment::attach(db);
    FbTransaction tx(attachment, FbTransaction::Mode::ReadOnly);
    const auto result = tx.execute("SELECT CO_ID, CO_MAPX1, CO_MAPY1 FROM COMPANY WHERE CO_NO > -1");
    tx.commit();
    QMap<QString, Marker> markers;
    for (const auto& row : result.rows) {
        const QString x = QString::fromLatin1(row.value(1).trimmed());
        const QString y = QString::fromLatin1(row.value(2).trimmed());
        if (positive(x) && positive(y))
            markers.insert(QString::fromLatin1(row.value(0).trimmed()), {x, y});
    }
    return markers;
}

// Brings the page's markers into the form of the two functions above. Key and coordinates must be
// JSON strings, as toString() gives an empty text for a number, and comparisons are thus by exact
// text.
QMap<QString, Marker> markersOf(const QJsonArray& pageMarkers) {
    QMap<QString, Marker> markers;
    for (const QJsonValue& v : pageMarkers) {
        const QJsonObject m = v.toObject();
        markers.insert(m.value("key").toString(), {m.value("x").toString(), m.value("y").toString()});
    }
    return markers;
}

// An environment variable wins over the path compiled in, even when it is set to nothing. The
// programs are checked here, so a missing build is reported by its path before anything is
// started.
BuildPaths BuildPaths::find() {
    const QString build = qEnvironmentVariableIsSet("TARNWICK_BUILD_DIR") ? qEnvironmentVariable("TARNWICK_BUILD_DIR")
                                                                          : QStringLiteral(TARNWICK_E2E_BUILD_DIR);
    const QString source = qEnvironmentVariableIsSet("TARNWICK_SOURCE_DIR")
                               ? qEnvironmentVariable("TARNWICK_SOURCE_DIR")
                               : QStringLiteral(TARNWICK_E2E_SOURCE_DIR);
    BuildPaths p{QDir(build).filePath("src/app/tarnwick"), QDir(build).filePath("tools/democenter/tarnwick-democenter"),
                 QDir(source).filePath("scripts/firebird-server")};
    for (const QString& f : {p.station, p.democenter, p.firebirdScript})
        if (!QFileInfo(f).isExecutable())
            throw Failure(("not built or not found: " + f).toStdString());
    return p;
}

} // namespace e2e
