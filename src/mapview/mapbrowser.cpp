#include "mapview/mapbrowser.h"

#include "common/platform.h"
#include "map/mapscript.h"
#include "mapview/certcheck.h"

#include <QHash>
#include <QPointer>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

namespace tarnwick {
namespace {

// The page keeps no windows of its own either.
class MapWebPage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
};

// getPointCenter2, then the two centre elements, in one call. A failing getPointCenter2 is ignored:
// the elements are read all the same. null when the page lacks them.
const QString kCenterScript = QStringLiteral("(function () {"
                                             "  try { getPointCenter2(); } catch (e) {}"
                                             "  var e = document.getElementsByTagName('input');"
                                             "  if (e.length < 2) return null;"
                                             "  return [String(e[0].value), String(e[1].value)];"
                                             "})()");

// Runs the calls of a flat list [k, n, argument 1, ..., argument n, k, n, ..., names] in order, k
// the place of the function's name in the list of names at its end, each as a plain call of the
// page's global function of that name would run, so one that fails stops none of the others. Names
// are looked up when their turn comes; one declared with let or const is no property of window.
// Flat, JSON.parse builds one array for the whole batch, not two per call; each name is in it once,
// so it reads a fifth less text and makes no string for a call's name, and each look-up is by the
// same string. The arguments go by apply from a slice of it: calls written out for each count of
// arguments were slower with every feature on, each of those call sites then seeing several of the
// page's functions. The list comes as JSON text in a single-quoted literal: V8 reads it faster than
// the same list written as an array literal, which it must parse as code.
const QLatin1String kCallLoopBegin("(function (a) {"
                                   "  var names = a.pop();"
                                   "  for (var i = 0; i < a.length; i += a[i + 1] + 2) {"
                                   "    try {"
                                   "      var name = names[a[i]];"
                                   "      var f = window[name];"
                                   "      if (typeof f !== 'function') f = (0, eval)(name);"
                                   "      f.apply(void 0, a.slice(i + 2, i + 2 + a[i + 1]));"
                                   "    } catch (e) {}"
                                   "  }"
                                   "})(JSON.parse('[");
const QLatin1String kCallLoopEnd("]]'));\n");

// `value` as a JSON string literal, escaped once more as part of the single-quoted literal that
// holds the JSON text, so that it can end neither. The JSON form leaves no character there that
// the literal must escape but the backslashes of its own escapes: most values have none.
void appendJsonInLiteral(QString& out, QStringView value) {
    const qsizetype at = out.size();
    AppendScriptString(out, value, ScriptQuote::Double);
    if (out.size() - at != value.size() + 2)
        EscapeScriptStringTail(out, at, ScriptQuote::Single);
}

void appendCount(QString& out, qsizetype n) {
    if (n < 10)
        out += QChar(u'0' + char16_t(n));
    else
        out += QString::number(n);
}

// The functions' names of one call loop, each given its place at its first call.
class LoopNames {
public:
    qsizetype placeOf(const QString& function) {
        // Mostly the name of the call before, the same text the same caller gave.
        if (m_last >= 0 && (m_names[m_last].constData() == function.constData() || m_names[m_last] == function))
            return m_last;
        const auto it = m_places.constFind(function);
        if (it != m_places.cend()) {
            m_last = *it;
        } else {
            m_last = m_names.size();
            m_names.append(function);
            m_places.insert(function, m_last);
        }
        return m_last;
    }
    // The list of names that ends the loop's list, left open: kCallLoopEnd closes it and the list.
    void appendList(QString& out) const {
        out += QLatin1String(",[");
        for (qsizetype i = 0; i < m_names.size(); ++i) {
            if (i > 0)
                out += u',';
            appendJsonInLiteral(out, m_names[i]);
        }
    }
    void clear() {
        m_names.clear();
        m_places.clear();
        m_last = -1;
    }

private:
    QStringList m_names;
    QHash<QString, qsizetype> m_places;
    qsizetype m_last = -1;
};

// One call, k, n, argument 1, ..., argument n, as JSON text within the list's literal.
void appendCall(QString& out, qsizetype place, const QStringList& args) {
    appendCount(out, place);
    out += u',';
    appendCount(out, args.size());
    for (const QString& a : args) {
        out += u',';
        appendJsonInLiteral(out, a);
    }
}

std::optional<PageCenter> centerFrom(const QVariant& answer) {
    const QVariantList values = answer.toList();
    if (values.size() != 2)
        return std::nullopt;
    return PageCenter{values.at(0).toString(), values.at(1).toString()};
}

} // namespace

// One centre read: answers its caller once, whichever of the page and the time-out comes first.
struct MapBrowser::CenterRead {
    PageCenterCallback done;
    bool answered = false;
    // The batches sent before it, which the page runs first; all of them while it waits here.
    quint64 after = std::numeric_limits<quint64>::max();
    QPointer<QTimer> timer;
    void answer(std::optional<PageCenter> center) {
        if (std::exchange(answered, true))
            return;
        if (timer)
            timer->deleteLater();
        const PageCenterCallback callback = std::move(done);
        callback(std::move(center));
    }
};

MapBrowser::MapBrowser(const QString& webHostBase, const QList<QSslCertificate>& caCertificates, QWidget* parent)
    : QWebEngineView(parent), m_webHostBase(webHostBase), m_caCertificates(caCertificates) {
    setObjectName(QStringLiteral("map_browser1"));
    auto* page = new MapWebPage(this);
    setPage(page);
    connect(page, &QWebEnginePage::loadStarted, this, &MapBrowser::onLoadStarted);
    connect(page, &QWebEnginePage::loadFinished, this, &MapBrowser::onLoadFinished);
    connect(page, &QWebEnginePage::certificateError, this, &MapBrowser::onCertificateError);
    connect(page, &QWebEnginePage::renderProcessTerminated, this, &MapBrowser::onRenderProcessTerminated);
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, [this] {
        if (!m_url.isEmpty())
            load(m_url);
    });
    m_watchdog.setSingleShot(true);
    // A coarse timer may fire a twentieth early: the bound is the least a page is given.
    m_watchdog.setTimerType(Qt::PreciseTimer);
    connect(&m_watchdog, &QTimer::timeout, this, &MapBrowser::onWatchdog);
}

MapBrowser::~MapBrowser() {
    *m_alive = false;
}

void MapBrowser::setLimits(const Limits& limits) {
    m_limits = limits;
    updateBackPressure();
}

void MapBrowser::setHangTimeoutMs(int milliseconds) {
    m_hangTimeoutMs = milliseconds;
    armWatchdog();
}

void MapBrowser::Navigate(const QString& mapX, const QString& mapY) {
    m_url = MapPageUrl(m_webHostBase, mapX, mapY);
    m_retryTimer.stop();
    leavePage(false);
    m_queue.clear();
    m_queuedChars = 0;
    // The new page starts empty; whoever navigates sends what it should show.
    m_needsFullPicture = false;
    load(m_url);
}

void MapBrowser::RunScript(const QString& statement) {
    enqueue(Queued{Queued::Kind::Statement, statement, {}, statement.size(), {}, {}});
}

void MapBrowser::RunFunction(const QString& function, const QStringList& args) {
    if (!m_checkedFunctions.contains(function)) {
        BuildScriptStatement(function); // throws for a name that is no plain identifier
        m_checkedFunctions.insert(function);
    }
    qsizetype chars = function.size() + 4;
    for (const QString& a : args)
        chars += a.size() + 4;
    enqueue(Queued{Queued::Kind::Call, function, args, chars, {}, {}});
}

void MapBrowser::enqueue(Queued&& item) {
    const qsizetype chars = item.chars;
    if (!m_loaded && (qsizetype(m_queue.size()) >= m_limits.maxQueuedStatements ||
                      m_queuedChars + chars > m_limits.maxQueuedChars)) {
        // A page that stays away must not cost unbounded memory; it gets the whole picture instead.
        m_queue.clear();
        m_queuedChars = 0;
        m_needsFullPicture = true;
        return;
    }
    m_queue.push_back(std::move(item));
    m_queuedChars += chars;
    if (!m_loaded)
        return;
    updateBackPressure();
    if (m_batchesInFlight == 0 && m_queuedChars >= m_limits.maxBatchChars)
        sendQueued(false);
    else if (m_batchesInFlight == 0)
        scheduleFlush();
}

void MapBrowser::scheduleFlush() {
    if (std::exchange(m_flushScheduled, true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_flushScheduled = false;
            sendQueued(false);
        },
        Qt::QueuedConnection);
}

void MapBrowser::flushStatements() {
    sendQueued(true);
}

void MapBrowser::sendQueued(bool force) {
    if (!m_loaded)
        return;
    while (!m_queue.empty()) {
        Queued& front = m_queue.front();
        if (front.kind == Queued::Kind::Read) {
            const std::shared_ptr<CenterRead> read = std::move(front.read);
            m_queue.pop_front();
            sendRead(read);
        } else if (front.kind == Queued::Kind::Query) {
            const QString expression = std::move(front.text);
            PageAnswer answer = std::move(front.answer);
            m_queue.pop_front();
            sendQuery(expression, std::move(answer));
        } else if (m_batchesInFlight == 0 || force) {
            sendBatch();
        } else {
            break;
        }
        // A read's or a query's caller may have left the page meanwhile.
        if (!m_loaded)
            return;
    }
    updateBackPressure();
}

void MapBrowser::sendBatch() {
    QString script;
    bool inCalls = false; // the script ends inside the list of a call loop
    LoopNames names;
    while (!m_queue.empty()) {
        Queued& item = m_queue.front();
        if (item.kind == Queued::Kind::Read || item.kind == Queued::Kind::Query)
            break;
        const bool call = item.kind == Queued::Kind::Call;
        if (!call && !IsPlainCallStatement(item.text)) {
            // It might not parse, or might close the block around it: it runs as a script of its own.
            if (!script.isEmpty())
                break;
            m_queuedChars -= item.chars;
            const QString statement = std::move(item.text);
            m_queue.pop_front();
            runBatch(statement);
            return;
        }
        if (!script.isEmpty() && script.size() + item.chars + 16 > m_limits.maxBatchChars)
            break;
        if (script.isEmpty())
            script.reserve(std::min(m_queuedChars + m_queuedChars / 8, m_limits.maxBatchChars) + 1024);
        if (!call) {
            if (std::exchange(inCalls, false)) {
                names.appendList(script);
                script += kCallLoopEnd;
            }
            script += QLatin1String("try { ") + item.text + QLatin1String(" } catch (e) {}\n");
        } else {
            if (std::exchange(inCalls, true)) {
                script += u',';
            } else {
                script += kCallLoopBegin;
                names.clear();
            }
            appendCall(script, names.placeOf(item.text), item.args);
        }
        m_queuedChars -= item.chars;
        m_queue.pop_front();
    }
    if (inCalls) {
        names.appendList(script);
        script += kCallLoopEnd;
    }
    if (!script.isEmpty())
        runBatch(script);
}

void MapBrowser::runBatch(const QString& script) {
    ++m_scriptCalls;
    ++m_scriptsSent;
    ++m_batchesInFlight;
    callSent();
    page()->runJavaScript(script, [this, alive = m_alive, generation = m_generation](const QVariant&) {
        if (!*alive || !isCurrent(generation))
            return;
        callAnswered();
        onBatchDone();
    });
}

void MapBrowser::onBatchDone() {
    --m_batchesInFlight;
    ++m_scriptsDone;
    // The page is working through what came before a centre read: the read's time counts from here.
    std::erase_if(m_centerReads, [this](const std::shared_ptr<CenterRead>& read) {
        if (read->answered)
            return true;
        if (read->timer && m_scriptsDone <= read->after)
            read->timer->start();
        return false;
    });
    sendQueued(false);
}

void MapBrowser::ReadPageCenterAsync(PageCenterCallback done) {
    auto read = std::make_shared<CenterRead>();
    read->done = std::move(done);
    if (!m_loaded) {
        QMetaObject::invokeMethod(
            this, [read] { read->answer(std::nullopt); }, Qt::QueuedConnection);
        return;
    }
    // The deadline measures a page that does not answer, not one busy with earlier batches: every
    // batch it finishes before the read starts the time anew.
    read->timer = new QTimer(this);
    read->timer->setSingleShot(true);
    read->timer->setInterval(m_readTimeoutMs);
    connect(read->timer, &QTimer::timeout, this, [read] { read->answer(std::nullopt); });
    read->timer->start();
    std::erase_if(m_centerReads, [](const std::shared_ptr<CenterRead>& r) { return r->answered; });
    m_centerReads.push_back(read);
    // The centre must be the one the statements given before have made: it goes right behind them.
    m_queue.push_back(Queued{Queued::Kind::Read, {}, {}, 0, read, {}});
    sendQueued(false);
}

void MapBrowser::sendRead(const std::shared_ptr<CenterRead>& read) {
    if (read->answered)
        return;
    ++m_scriptCalls;
    read->after = m_scriptsSent;
    callSent();
    page()->runJavaScript(kCenterScript, [this, read, alive = m_alive, generation = m_generation](const QVariant& v) {
        if (!*alive)
            return;
        if (isCurrent(generation))
            callAnswered();
        read->answer(centerFrom(v));
    });
}

void MapBrowser::RunQuery(const QString& expression, PageAnswer answer) {
    if (!m_loaded)
        return;
    m_queue.push_back(Queued{Queued::Kind::Query, expression, {}, 0, {}, std::move(answer)});
    sendQueued(false);
}

void MapBrowser::sendQuery(const QString& expression, PageAnswer answer) {
    ++m_scriptCalls;
    callSent();
    page()->runJavaScript(
        expression, [this, answer = std::move(answer), alive = m_alive, generation = m_generation](const QVariant& v) {
            if (!*alive || !isCurrent(generation))
                return;
            callAnswered();
            answer(v);
        });
}

void MapBrowser::RunResize() {
    RunScript(QStringLiteral("setResize();"));
}

void MapBrowser::updateBackPressure() {
    if (!m_loaded) {
        // Nothing to wait for: what comes is kept within the bound of a page that is away.
        setHolding(false);
        return;
    }
    const auto waiting = qsizetype(m_queue.size());
    if (waiting >= m_limits.maxPacedStatements || m_queuedChars >= m_limits.maxPacedChars)
        setHolding(true);
    else if (waiting <= m_limits.maxPacedStatements / 2 && m_queuedChars <= m_limits.maxPacedChars / 2)
        setHolding(false);
}

void MapBrowser::setHolding(bool hold) {
    if (std::exchange(m_holding, hold) == hold)
        return;
    if (m_backPressure)
        m_backPressure(hold);
}

void MapBrowser::callSent() {
    if (m_callsInFlight++ == 0)
        armWatchdog();
}

void MapBrowser::callAnswered() {
    if (m_callsInFlight > 0)
        --m_callsInFlight;
    armWatchdog();
}

void MapBrowser::armWatchdog() {
    if (!m_loaded || m_hangTimeoutMs <= 0) {
        m_watchdog.stop();
        return;
    }
    // Busy: the page has the bound to answer anything. Idle: it is asked now and then, so that one
    // stuck in a script of its own is noticed too.
    m_watchdog.start(m_callsInFlight > 0 ? m_hangTimeoutMs : std::max(100, m_hangTimeoutMs / 5));
}

void MapBrowser::onWatchdog() {
    if (!m_loaded)
        return;
    if (m_callsInFlight == 0) {
        callSent();
        page()->runJavaScript(QStringLiteral("0"), [this, alive = m_alive, generation = m_generation](const QVariant&) {
            if (*alive && isCurrent(generation))
                callAnswered();
        });
        return;
    }
    // Hung: treated as a renderer that died. Ended, it reports its end, and is then loaded again;
    // should no report come, the retry loads it all the same.
    const qint64 pid = page()->renderProcessPid();
    leavePage(true);
    emit pageHung();
    platform::killProcess(pid);
    if (!m_url.isEmpty())
        m_retryTimer.start(m_limits.loadRetryMs);
}

void MapBrowser::leavePage(bool lostPicture) {
    // Scripts sent to the page being left may never report back.
    ++m_generation;
    m_scriptsDone = m_scriptsSent;
    m_batchesInFlight = 0;
    m_callsInFlight = 0;
    m_watchdog.stop();
    if (std::exchange(m_loaded, false) && lostPicture)
        m_needsFullPicture = true;
    failQueuedReads();
    if (qsizetype(m_queue.size()) > m_limits.maxQueuedStatements || m_queuedChars > m_limits.maxQueuedChars) {
        m_queue.clear();
        m_queuedChars = 0;
        m_needsFullPicture = true;
    }
    setHolding(false);
}

void MapBrowser::failQueuedReads() {
    // Reads and queries were asked of the page that is gone; the statements stay for the next.
    std::erase_if(m_queue, [](const Queued& item) {
        return item.kind == Queued::Kind::Read || item.kind == Queued::Kind::Query;
    });
    std::vector<std::shared_ptr<CenterRead>> reads = std::exchange(m_centerReads, {});
    if (reads.empty())
        return;
    // Answered from the event loop, as every failed read is: the callers may call back in.
    QMetaObject::invokeMethod(
        this,
        [reads = std::move(reads)] {
            for (const std::shared_ptr<CenterRead>& read : reads)
                read->answer(std::nullopt);
        },
        Qt::QueuedConnection);
}

QWebEngineView* MapBrowser::createWindow(QWebEnginePage::WebWindowType) {
    return nullptr;
}

void MapBrowser::onLoadStarted() {
    // Navigate clears m_loaded first; a loaded page replaced any other way (a reload) loses its markers.
    leavePage(m_loaded);
}

void MapBrowser::onRenderProcessTerminated() {
    // Everything the page drew is gone with its process: load it again and send the whole picture.
    leavePage(true);
    m_needsFullPicture = true;
    if (m_url.isEmpty())
        return;
    // A page that keeps losing its renderer is loaded again no faster than a failed one.
    const bool lostRecently = m_sinceLoss.isValid() && m_sinceLoss.elapsed() < m_limits.loadRetryMs;
    m_sinceLoss.start();
    m_retryTimer.start(lostRecently ? m_limits.loadRetryMs : 0);
}

void MapBrowser::onLoadFinished(bool ok) {
    m_loaded = ok;
    if (ok) {
        m_retryTimer.stop();
        sendQueued(false);
        armWatchdog();
    } else if (!m_url.isEmpty()) {
        // A web host that was down at sign-in must not leave the map blank for the rest of the day.
        m_retryTimer.start(m_limits.loadRetryMs);
    }
    emit pageLoaded(ok);
    if (ok && std::exchange(m_needsFullPicture, false))
        emit needsFullPicture();
}

void MapBrowser::onCertificateError(const QWebEngineCertificateError& error) {
    QWebEngineCertificateError e = error;
    if (MayOverridePageCertificateError(e.type(), e.certificateChain(), m_caCertificates, e.url().host()))
        e.acceptCertificate();
    else
        e.rejectCertificate();
}

} // namespace tarnwick
