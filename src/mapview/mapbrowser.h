#pragma once

#include "mappage.h"

#include <QList>
#include <QSet>
#include <QSslCertificate>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QWebEngineView>

#include <memory>
#include <vector>

class QWebEngineCertificateError;

namespace tarnwick {

// The embedded browser `map_browser1` showing the map page; the main window places it in `pnl_map`.
//
// Statements are not sent one by one: those given during one turn of the event loop go to the page
// together, in order, at the end of that turn (or earlier, before a centre read or when the batch is
// large). Calls given through RunFunction travel as data, a list of names and arguments that one
// small loop in the page calls in turn; a statement of BuildScriptStatement's form given to RunScript
// runs inside its own try/catch. Either way one call that fails does not stop the next. Any other
// statement is sent on its own, in its place.
//
// Until the page has loaded, statements are kept, within a bound. A failed load is retried until it
// succeeds or another page is asked for, as is a page whose renderer died. When the kept statements
// overflow the bound they are all dropped, and needsFullPicture() follows the next successful load;
// the same when the page lost its picture in a reload or with its renderer.
class MapBrowser : public QWebEngineView, public MapPage {
    Q_OBJECT
public:
    struct Limits {
        int loadRetryMs = 10000;                     // wait before loading a failed page again
        int maxQueuedStatements = 10000;             // kept while the page is not loaded
        qsizetype maxQueuedChars = 64 * 1024 * 1024; // the same bound on their text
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
    // Fits the map to the browser's new size: runs "setResize();".
    void RunResize();
    // Sends the statements given so far now rather than at the end of the turn, so that a script run
    // directly on page() afterwards sees their effect. Does nothing while the page is not loaded.
    void flushStatements();

    // Seams for tests and benchmarks.
    void setLimits(const Limits& limits);
    const Limits& limits() const { return m_limits; }
    int scriptCallCount() const { return m_scriptCalls; } // runJavaScript calls made so far
    qsizetype queuedStatementCount() const { return qsizetype(m_queue.size()); }

    // How long a centre read waits for the page's answer once the page has finished what was sent
    // before it (or since the last of that it finished).
    static constexpr int kReadTimeoutMs = 2000;
    void setReadTimeoutMs(int milliseconds) { m_readTimeoutMs = milliseconds; }

signals:
    // The page finished loading (ok) or failed to load; kept statements have run when ok.
    void pageLoaded(bool ok);
    // The page has loaded after losing what was drawn (statements dropped while it was not loaded, a
    // reload not asked for through Navigate, its renderer lost): the riders and shops are to be sent
    // whole.
    void needsFullPicture();

protected:
    // The page never opens windows of its own (Ctrl+N, window.open).
    QWebEngineView* createWindow(QWebEnginePage::WebWindowType type) override;

private:
    // A statement given to RunScript, or a call given to RunFunction.
    struct Queued {
        QString text; // the statement, or the function's name
        QStringList args;
        bool call = false;
        qsizetype chars = 0; // about the length of the statement
    };

    struct CenterRead;

    void enqueue(Queued&& item);
    void runJs(const QString& script);
    void onScriptDone();
    void scheduleFlush();
    void onLoadStarted();
    void onLoadFinished(bool ok);
    void onCertificateError(const QWebEngineCertificateError& error);
    void onRenderProcessTerminated();

    QString m_webHostBase;
    QList<QSslCertificate> m_caCertificates;
    Limits m_limits;
    QUrl m_url;
    bool m_loaded = false;
    bool m_flushScheduled = false;
    bool m_needsFullPicture = false;
    std::vector<Queued> m_queue;
    qsizetype m_queuedChars = 0;
    QSet<QString> m_checkedFunctions; // names that passed BuildScriptStatement's check
    QTimer m_retryTimer;
    int m_scriptCalls = 0;
    int m_readTimeoutMs = kReadTimeoutMs;
    quint64 m_scriptsSent = 0;                              // batches and statements given to the page
    quint64 m_scriptsDone = 0;                              // of those, the ones the page has finished
    std::vector<std::shared_ptr<CenterRead>> m_centerReads; // waiting for earlier scripts
    // Cleared on destruction, so page answers arriving afterwards reach no caller.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tarnwick
