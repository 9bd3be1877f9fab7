#pragma once

#include "map/mappage.h"

#include <QElapsedTimer>
#include <QList>
#include <QSet>
#include <QSslCertificate>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QWebEngineView>

#include <deque>
#include <memory>
#include <vector>

class QWebEngineCertificateError;

namespace tarnwick {

// The embedded browser `map_browser1` showing the map page; the main window places it in `pnl_map`.
//
// Statements are not sent one by one: those given during one turn of the event loop go to the page
// together, in order, as one batch (split when large). Calls given through RunFunction travel as
// data, one flat list of each call's function (its place in the list of names at the end), number
// of arguments and arguments, as JSON text that one small loop in the page reads with JSON.parse and
// calls in turn; a statement of
// BuildScriptStatement's form given to RunScript runs inside its own try/catch. Either way one call
// that fails does not stop the next. Any other statement is a batch of its own, in its place.
//
// The page sets the pace: a batch goes only once the page has finished the one before, and what is
// given meanwhile waits here. While the page is loaded, waiting statements past Limits' paced bound
// (in number or text) tell the back-pressure hook to hold back, and release it when they are down
// to half of both; nothing is dropped then. Centre reads and queries wait behind the statements
// given before them and go right behind the batch that holds those.
//
// Until the page has loaded, statements are kept, within Limits' kept bound. A failed load is
// retried until it succeeds or another page is asked for. When the kept statements overflow the
// bound (also those still waiting when a loaded page went away) they are all dropped, and needsFullPicture() follows
// the next successful load; the same when the page lost its picture in a reload or with its renderer.
//
// A page that does not answer for the hang bound while something is asked of it (the browser asks
// a loaded page that is left idle now and then) counts as hung: its renderer is ended and the page
// is then handled as one whose renderer died. It is loaded again at once, or after loadRetryMs when
// the one before it was lost less than that ago, and gets the whole picture. Centre reads fail at
// once from the moment it counts as hung until it has loaded again.
class MapBrowser : public QWebEngineView, public MapPage {
    Q_OBJECT
public:
    struct Limits {
        int loadRetryMs = 10000;                     // wait before loading a failed page again
        int maxQueuedStatements = 10000;             // kept while the page is not loaded
        qsizetype maxQueuedChars = 16 * 1024 * 1024; // the same bound on their text
        int maxPacedStatements = 2000;               // waiting for a loaded page before holding back
        qsizetype maxPacedChars = 1024 * 1024;       // the same bound on their text
        qsizetype maxBatchChars = 1024 * 1024;       // text of one batch; 0 sends each statement alone
    };

    // webHostBase: scheme, host and optional port of the web host. caCertificates: the extra
    // authorities of the deployment; a page certificate the system refuses for an unknown authority
    // is accepted only when it verifies against them for the page's host.
    MapBrowser(const QString& webHostBase, const QList<QSslCertificate>& caCertificates, QWidget* parent = nullptr);
    ~MapBrowser() override;

    // Loads the map page centred on (mapX, mapY). Statements kept for an earlier load are dropped, and
    // the retry of an earlier failed load ends.
    void Navigate(const QString& mapX, const QString& mapY);
    bool IsPageLoaded() const { return m_loaded; }

    void RunScript(const QString& statement) override;
    void RunFunction(const QString& function, const QStringList& args) override;
    // Never calls `done` before returning. Once the browser is destroyed, a read still waiting is not
    // answered.
    void ReadPageCenterAsync(PageCenterCallback done) override;
    void RunQuery(const QString& expression, PageAnswer answer) override;
    void setBackPressure(BackPressure hook) override { m_backPressure = std::move(hook); }
    bool holdingBack() const { return m_holding; }
    // Fits the map to the browser's new size: runs "setResize();".
    void RunResize();
    // Sends every statement given so far now, without waiting for the page to finish earlier batches,
    // so that a script run directly on page() afterwards sees their effect. Does nothing while the
    // page is not loaded.
    void flushStatements();

    // Seams for tests and benchmarks.
    void setLimits(const Limits& limits);
    const Limits& limits() const { return m_limits; }
    int scriptCallCount() const { return m_scriptCalls; } // runJavaScript calls made so far, idle checks aside
    qsizetype queuedStatementCount() const { return qsizetype(m_queue.size()); }
    qsizetype queuedChars() const { return m_queuedChars; }
    int batchesInFlight() const { return m_batchesInFlight; }

    // How long a centre read waits for the page's answer once the page has finished what was sent
    // before it (or since the last of that it finished).
    static constexpr int kReadTimeoutMs = 2000;
    void setReadTimeoutMs(int milliseconds) { m_readTimeoutMs = milliseconds; }
    // How long the page may leave everything asked of it unanswered before it counts as hung; 0: never.
    static constexpr int kHangTimeoutMs = 5000;
    void setHangTimeoutMs(int milliseconds);
    int hangTimeoutMs() const { return m_hangTimeoutMs; }

signals:
    // The page finished loading (ok) or failed to load; kept statements have started when ok.
    void pageLoaded(bool ok);
    // The page has loaded after losing what was drawn (statements dropped while it was not loaded, a
    // reload not asked for through Navigate, its renderer lost or ended as hung): the riders and
    // shops are to be sent whole.
    void needsFullPicture();
    // The page counted as hung and its renderer is being ended.
    void pageHung();

protected:
    // The page never opens windows of its own (Ctrl+N, window.open).
    QWebEngineView* createWindow(QWebEnginePage::WebWindowType type) override;

private:
    struct CenterRead;

    // What waits to go to the page: a statement given to RunScript, a call given to RunFunction, a
    // centre read or a query.
    struct Queued {
        enum class Kind { Statement, Call, Read, Query };
        Kind kind = Kind::Statement;
        QString text; // the statement, the function's name, or the query's expression
        QStringList args;
        qsizetype chars = 0; // about the length of the statement
        std::shared_ptr<CenterRead> read;
        PageAnswer answer;
    };

    void enqueue(Queued&& item);
    // Sends what may go now: reads and queries at the front, and the next batch once the page has
    // finished the one before (any number of batches when force).
    void sendQueued(bool force);
    void sendBatch();
    void sendRead(const std::shared_ptr<CenterRead>& read);
    void sendQuery(const QString& expression, PageAnswer answer);
    void runBatch(const QString& script);
    void onBatchDone();
    void scheduleFlush();
    void updateBackPressure();
    void setHolding(bool hold);
    // A runJavaScript call made or answered, for the hang watch.
    void callSent();
    void callAnswered();
    void armWatchdog();
    void onWatchdog();
    // The page's document is gone or no longer answers: what was sent to it will not report back,
    // reads fail, the kept bound applies, and the next load gets the whole picture when lostPicture.
    void leavePage(bool lostPicture);
    void failQueuedReads();
    void onLoadStarted();
    void onLoadFinished(bool ok);
    void onCertificateError(const QWebEngineCertificateError& error);
    void onRenderProcessTerminated();
    bool isCurrent(quint64 generation) const { return generation == m_generation; }

    QString m_webHostBase;
    QList<QSslCertificate> m_caCertificates;
    Limits m_limits;
    QUrl m_url;
    bool m_loaded = false;
    bool m_flushScheduled = false;
    bool m_needsFullPicture = false;
    std::deque<Queued> m_queue;
    qsizetype m_queuedChars = 0;
    QSet<QString> m_checkedFunctions; // names that passed BuildScriptStatement's check
    QTimer m_retryTimer;
    int m_scriptCalls = 0;
    int m_readTimeoutMs = kReadTimeoutMs;
    int m_hangTimeoutMs = kHangTimeoutMs;
    quint64 m_generation = 0;                               // bumped whenever the page's document is left
    int m_batchesInFlight = 0;                              // batches the page has not finished
    int m_callsInFlight = 0;                                // every call the page has not answered
    quint64 m_scriptsSent = 0;                              // batches given to the page
    quint64 m_scriptsDone = 0;                              // of those, the ones the page has finished
    std::vector<std::shared_ptr<CenterRead>> m_centerReads; // sent or waiting here, not yet answered
    BackPressure m_backPressure;
    bool m_holding = false;
    QTimer m_watchdog;
    QElapsedTimer m_sinceLoss; // since the page was last lost with its renderer
    // Cleared on destruction, so page answers arriving afterwards reach no caller.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tarnwick
