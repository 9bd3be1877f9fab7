#pragma once

#include "mappage.h"

#include <QList>
#include <QSslCertificate>
#include <QStringList>
#include <QWebEngineView>

class QWebEngineCertificateError;

namespace tarnwick {

// The embedded browser `map_browser1` showing the map page; the main window places it in `pnl_map`.
class MapBrowser : public QWebEngineView, public MapPage {
    Q_OBJECT
public:
    // webHostBase: scheme, host and optional port of the web host. caCertificates: the extra
    // authorities of the deployment; a page certificate the system refuses is accepted only when it
    // verifies against them for the page's host.
    MapBrowser(const QString& webHostBase, const QList<QSslCertificate>& caCertificates, QWidget* parent = nullptr);
    ~MapBrowser() override;

    // Loads the map page centred on (mapX, mapY). Statements kept for an earlier load are dropped.
    void Navigate(const QString& mapX, const QString& mapY);
    bool IsPageLoaded() const { return m_loaded; }

    void RunScript(const QString& statement) override;
    PageCenter ReadPageCenter() override;
    // Fits the map to the browser's new size: runs "setResize();".
    void RunResize();

    // How long ReadPageCenter waits for the page's answer.
    static constexpr int kReadTimeoutMs = 2000;

signals:
    // The page finished loading (ok) or failed to load; kept statements have run when ok.
    void pageLoaded(bool ok);

protected:
    // The page never opens windows of its own (Ctrl+N, window.open).
    QWebEngineView* createWindow(QWebEnginePage::WebWindowType type) override;

private:
    void onLoadStarted();
    void onLoadFinished(bool ok);
    void onCertificateError(const QWebEngineCertificateError& error);

    QString m_webHostBase;
    QList<QSslCertificate> m_caCertificates;
    bool m_loaded = false;
    QStringList m_pending;
};

} // namespace tarnwick
