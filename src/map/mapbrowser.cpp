/*
 * Shows the map page in a web view and passes JavaScript to it. Navigate starts a load, and
 * statements given to RunScript while m_loaded is false wait in m_pending until onLoadFinished
 * hands them to the page in order and then emits pageLoaded. ReadPageCenter works only on a loaded
 * page and blocks its caller in a nested event loop until the page answers or the time limit
 * passes.
 */
#include "mapbrowser.h"

#include "certcheck.h"
#include "mapscript.h"

#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>

#include <memory>
#include <stdexcept>

namespace tarnwick {
namespace {

// The page keeps no windows of its own either.
class MapWebPage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
};

} // namespace

MapBrowser::MapBrowser(const QString& webHostBase, const QList<QSslCertificate>& caCertificates, QWidget* parent)
    : QWebEngineView(parent), m_webHostBase(webHostBase), m_caCertificates(caCertificates) {
    setObjectName(QStringLiteral("map_browser1"));
    auto* page = new MapWebPage(this);
    setPage(page);
    connect(page, &QWebEnginePage::loadStarted, this, &MapBrowser::onLoadStarted);
    connect(page, &QWebEnginePage::loadFinished, this, &MapBrowser::onLoadFinished);
    connect(page, &QWebEnginePage::certificateError, this, &MapBrowser::onCertificateError);
}

MapBrowser::~MapBrowser() = default;

void MapBrowser::Navigate(const QString& mapX, const QString& mapY) {
    const QUrl url = MapPageUrl(m_webHostBase, mapX, mapY);
    // MapPageUrl has already run, so when it throws on a bad host base, m_loaded and the waiting
    // statements are untouched.
    m_pending.clear();
    // Cleared here as well as in onLoadStarted, so a RunScript call right after Navigate waits for
    // the new page instead of running in the old one.
    m_loaded = false;
    load(url);
}

void MapBrowser::RunScript(const QString& statement) {
    if (!m_loaded) {
        m_pending.append(statement);
        return;
    }
    page()->runJavaScript(statement);
}

PageCenter MapBrowser::ReadPageCenter() {
    if (!m_loaded)
        throw std::runtime_error("map page not loaded");
    // A failing getPointCenter2 is ignored; the elements are read all the same.
    page()->runJavaScript(QStringLiteral("getPointCenter2();"));

    struct Answer {
        bool done = false;
        QVariant value;
    };
    // Shared with the callback, which may still run after the time limit has ended this call; the
    // answer then outlives the stack frame, and loopGuard is null because the loop is gone.
    auto answer = std::make_shared<Answer>();
    QEventLoop loop;
    QPointer<QEventLoop> loopGuard(&loop);
    page()->runJavaScript(QStringLiteral("(function () {"
                                         "  var e = document.getElementsByTagName('input');"
                                         "  if (e.length < 2) return null;"
                                         "  return [String(e[0].value), String(e[1].value)];"
                                         "})()"),
                          [answer, loopGuard](const QVariant& v) {
                              answer->done = true;
                              answer->value = v;
                              if (loopGuard)
                                  loopGuard->quit();
                          });
    QTimer::singleShot(kReadTimeoutMs, &loop, &QEventLoop::quit);
    // A quit() made before exec() has no effect, so an answer that is already there must skip the
    // loop or the call would wait out the timeout.
    if (!answer->done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!answer->done)
        throw std::runtime_error("map page did not report its centre in time");
    const QVariantList values = answer->value.toList();
    if (values.size() != 2)
        throw std::runtime_error("map page has no centre input elements");
    return PageCenter{values.at(0).toString(), values.at(1).toString()};
}

void MapBrowser::RunResize() {
    RunScript(QStringLiteral("setResize();"));
}

QWebEngineView* MapBrowser::createWindow(QWebEnginePage::WebWindowType) {
    return nullptr;
}

void MapBrowser::onLoadStarted() {
    m_loaded = false;
}

void MapBrowser::onLoadFinished(bool ok) {
    // A failed load leaves the statements in m_pending, where a later successful load still finds
    // them unless Navigate drops them first.
    m_loaded = ok;
    if (ok) {
        const QStringList pending = std::exchange(m_pending, {});
        for (const QString& statement : pending)
            page()->runJavaScript(statement);
    }
    emit pageLoaded(ok);
}

void MapBrowser::onCertificateError(const QWebEngineCertificateError& error) {
    // Accepting and rejecting are not const, so they are called on a copy, which stands for the
    // same decision.
    QWebEngineCertificateError e = error;
    if (VerifyChainForHost(e.certificateChain(), m_caCertificates, e.url().host()))
        e.acceptCertificate();
    else
        e.rejectCertificate();
}

} // namespace tarnwick
