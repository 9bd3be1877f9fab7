#include "mapbrowser.h"

#include "certcheck.h"
#include "mapscript.h"

#include <QPointer>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>

#include <algorithm>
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

// Runs the calls of a list [[name, [argument, ...]], ...] in order, each as a plain call of the
// page's global function of that name would run, so one that fails stops none of the others. Names
// are looked up when their turn comes; one declared with let or const is no property of window.
const QLatin1String kCallLoopBegin("(function (calls) {"
                                   "  for (var i = 0; i < calls.length; i++) {"
                                   "    try {"
                                   "      var f = window[calls[i][0]];"
                                   "      if (typeof f !== 'function') f = (0, eval)(calls[i][0]);"
                                   "      f.apply(void 0, calls[i][1]);"
                                   "    } catch (e) {}"
                                   "  }"
                                   "})([[");
const QLatin1String kCallLoopEnd("]);\n");

// `value` as a JSON string literal, which is also a script string literal.
void appendJsonString(QString& out, QStringView value) {
    AppendScriptString(out, value, ScriptQuote::Double);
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
    quint64 after = 0; // the scripts sent before it, which the page runs first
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
    m_retryTimer.setInterval(m_limits.loadRetryMs);
    connect(&m_retryTimer, &QTimer::timeout, this, [this] {
        if (!m_url.isEmpty())
            load(m_url);
    });
}

MapBrowser::~MapBrowser() {
    *m_alive = false;
}

void MapBrowser::setLimits(const Limits& limits) {
    m_limits = limits;
    m_retryTimer.setInterval(limits.loadRetryMs);
}

void MapBrowser::Navigate(const QString& mapX, const QString& mapY) {
    m_url = MapPageUrl(m_webHostBase, mapX, mapY);
    m_retryTimer.stop();
    m_queue.clear();
    m_queuedChars = 0;
    // The new page starts empty; whoever navigates sends what it should show.
    m_needsFullPicture = false;
    m_loaded = false;
    load(m_url);
}

void MapBrowser::RunScript(const QString& statement) {
    enqueue(Queued{statement, {}, false, statement.size()});
}

void MapBrowser::RunFunction(const QString& function, const QStringList& args) {
    if (!m_checkedFunctions.contains(function)) {
        BuildScriptStatement(function); // throws for a name that is no plain identifier
        m_checkedFunctions.insert(function);
    }
    qsizetype chars = function.size() + 4;
    for (const QString& a : args)
        chars += a.size() + 4;
    enqueue(Queued{function, args, true, chars});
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
    if (m_queuedChars >= m_limits.maxBatchChars)
        flushStatements();
    else
        scheduleFlush();
}

void MapBrowser::scheduleFlush() {
    if (std::exchange(m_flushScheduled, true))
        return;
    QMetaObject::invokeMethod(this, &MapBrowser::flushStatements, Qt::QueuedConnection);
}

void MapBrowser::flushStatements() {
    m_flushScheduled = false;
    if (!m_loaded || m_queue.empty())
        return;
    const std::vector<Queued> queued = std::exchange(m_queue, {});
    const qsizetype queuedChars = std::exchange(m_queuedChars, 0);
    QString script;
    bool inCalls = false; // the script ends inside the list of a call loop
    const auto sendScript = [&] {
        if (std::exchange(inCalls, false))
            script += kCallLoopEnd;
        if (!script.isEmpty())
            runJs(std::exchange(script, {}));
    };
    for (const Queued& item : queued) {
        if (!item.call && !IsPlainCallStatement(item.text)) {
            // It might not parse, or might close the block around it: it runs as a script of its own.
            sendScript();
            runJs(item.text);
            continue;
        }
        if (!script.isEmpty() && script.size() + item.chars + 16 > m_limits.maxBatchChars)
            sendScript();
        if (script.isEmpty())
            script.reserve(std::min(queuedChars + queuedChars / 8, m_limits.maxBatchChars) + 1024);
        if (!item.call) {
            if (std::exchange(inCalls, false))
                script += kCallLoopEnd;
            script += QLatin1String("try { ") + item.text + QLatin1String(" } catch (e) {}\n");
            continue;
        }
        script += std::exchange(inCalls, true) ? QLatin1String(",[") : kCallLoopBegin;
        appendJsonString(script, item.text);
        script += QLatin1String(",[");
        for (qsizetype i = 0; i < item.args.size(); ++i) {
            if (i > 0)
                script += u',';
            appendJsonString(script, item.args.at(i));
        }
        script += QLatin1String("]]");
    }
    sendScript();
}

void MapBrowser::runJs(const QString& script) {
    ++m_scriptCalls;
    ++m_scriptsSent;
    page()->runJavaScript(script, [this, alive = m_alive](const QVariant&) {
        if (*alive)
            onScriptDone();
    });
}

void MapBrowser::onScriptDone() {
    ++m_scriptsDone;
    // The page is working through what came before a centre read: the read's time counts from here.
    std::erase_if(m_centerReads, [this](const std::shared_ptr<CenterRead>& read) {
        if (read->answered)
            return true;
        if (read->timer)
            read->timer->start();
        return m_scriptsDone >= read->after;
    });
}

void MapBrowser::ReadPageCenterAsync(PageCenterCallback done) {
    auto read = std::make_shared<CenterRead>();
    read->done = std::move(done);
    if (!m_loaded) {
        QMetaObject::invokeMethod(
            this, [read] { read->answer(std::nullopt); }, Qt::QueuedConnection);
        return;
    }
    // The centre must be the one the statements given before have made.
    flushStatements();
    ++m_scriptCalls;
    read->after = m_scriptsSent;
    page()->runJavaScript(kCenterScript, [read, alive = m_alive](const QVariant& v) {
        if (*alive)
            read->answer(centerFrom(v));
    });
    // The deadline measures a page that does not answer, not one busy with earlier batches: every
    // batch it finishes before the read starts the time anew.
    read->timer = new QTimer(this);
    read->timer->setSingleShot(true);
    read->timer->setInterval(m_readTimeoutMs);
    connect(read->timer, &QTimer::timeout, this, [read] { read->answer(std::nullopt); });
    read->timer->start();
    std::erase_if(m_centerReads, [](const std::shared_ptr<CenterRead>& r) { return r->answered; });
    if (read->after > m_scriptsDone)
        m_centerReads.push_back(read);
}

void MapBrowser::RunQuery(const QString& expression, PageAnswer answer) {
    if (!m_loaded)
        return;
    flushStatements();
    ++m_scriptCalls;
    page()->runJavaScript(expression, [answer = std::move(answer), alive = m_alive](const QVariant& v) {
        if (*alive)
            answer(v);
    });
}

void MapBrowser::RunResize() {
    RunScript(QStringLiteral("setResize();"));
}

QWebEngineView* MapBrowser::createWindow(QWebEnginePage::WebWindowType) {
    return nullptr;
}

void MapBrowser::onLoadStarted() {
    // Scripts sent to the page being left may never report back.
    m_scriptsDone = m_scriptsSent;
    // Navigate clears m_loaded first; a loaded page replaced any other way (a reload) loses its markers.
    if (std::exchange(m_loaded, false))
        m_needsFullPicture = true;
}

void MapBrowser::onRenderProcessTerminated() {
    // Everything the page drew is gone with its process: load it again and send the whole picture.
    m_loaded = false;
    m_needsFullPicture = true;
    if (!m_url.isEmpty())
        m_retryTimer.start();
}

void MapBrowser::onLoadFinished(bool ok) {
    m_loaded = ok;
    if (ok) {
        m_retryTimer.stop();
        flushStatements();
    } else if (!m_url.isEmpty()) {
        // A web host that was down at sign-in must not leave the map blank for the rest of the day.
        m_retryTimer.start();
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
