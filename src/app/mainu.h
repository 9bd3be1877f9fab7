#pragma once

#include "app/advalert.h"
#include "app/glasswidgets.h"
#include "app/listwidthkeeper.h"
#include "app/searchcount.h"
#include "centerdb/centerdb.h"
#include "common/stationfields.h"
#include "geo/geoconv.h"
#include "link/ipportmap.h"
#include "link/linkcontrol.h"
#include "link/linkmessages.h"
#include "map/companylist.h"
#include "map/sawonlist.h"
#include "mapview/mapbrowser.h"
#include "settings/deployment.h"
#include "station/stationlink.h"
#include "station/stationsession.h"
#include "station/stationstatus.h"
#include "station/webupdate.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace tarnwick {

class Tdmf;
class LegendWindow;

// The station's one window. It owns the station fields (inherited, so they read as FLogin, FMapX ...
// as everywhere else) and wires Qt's events to the handlers below; the rules live in the parts it calls.
class Tmainf : public QMainWindow, public tarnwick::TStationFields, private tarnwick::StationView {
    Q_OBJECT
public:
    // deployment must outlive the window; appDir is the executable's folder.
    Tmainf(const tarnwick::DeploymentSettings& deployment, const QString& appDir, QWidget* parent = nullptr);
    ~Tmainf() override;

    // The data module is created after the window (it fills the window's fields) and destroyed before
    // it; whoever destroys it first sets it back to null here.
    void setDataModule(tarnwick::Tdmf* dmf) {
        m_dmf = dmf;
        m_session->setDataModule(dmf);
        m_listWidths->setDataModule(dmf);
    }
    tarnwick::Tdmf* dataModule() const { return m_dmf; }
    // Tells the operator, once at start, that the settings file could not be loaded and why.
    void ReportSettingsLoadError();

    // The default widths of the lists' panels; the operator may widen them.
    static constexpr int kListPanelWidth = 220;
    static constexpr int kNearPanelWidth = 200;

    // Controls, named as the operators' manuals and the other parts know them.
    ColorPanel* AdvPanel3 = nullptr;
    GlassButton* btn_sawon = nullptr;
    GlassButton* btn_company = nullptr;
    CheckLamp* chk_sawon_view = nullptr;
    CheckLamp* chk_company_view = nullptr;
    GlassButton* btn_removepolygon = nullptr;
    GlassButton* btn_legend = nullptr;
    ColorPanel* Panel1 = nullptr;
    GlassButton* btn_server_setup = nullptr;
    ColorPanel* pnl_server_connect = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QFrame* pnl_server_setup = nullptr;
    QLineEdit* edt_server = nullptr;
    QPushButton* btn_server_setup_save = nullptr;
    QPushButton* btn_server_setup_close = nullptr;
    QWidget* pnl_company = nullptr;
    QLineEdit* edt_company_search = nullptr;
    QTableView* grid_company = nullptr;
    QLineEdit* edt_company_name = nullptr;
    QLineEdit* edt_company_tel1 = nullptr;
    QLineEdit* edt_company_tel2 = nullptr;
    ColorPanel* AdvPanel2 = nullptr;
    QSplitter* splitter_lists = nullptr; // the lists' panels, then the map
    QWidget* pnl_sawon = nullptr;
    // The riders nearest the selected shop.
    QWidget* pnl_near = nullptr;
    QLabel* lbl_near_shop = nullptr;
    QCheckBox* chk_near_free = nullptr;
    QListView* lst_near = nullptr;
    QPushButton* btn_near_close = nullptr;
    QLineEdit* edt_sawon_search = nullptr;
    // How many rows each search leaves, at the right end of its field.
    tarnwick::SearchCount* sawonSearchCount = nullptr;
    tarnwick::SearchCount* companySearchCount = nullptr;
    QTableView* grid_sawon = nullptr;
    QLineEdit* edt_sawon_name = nullptr;
    QLineEdit* edt_sawon_tel = nullptr;
    QLineEdit* edt_sawon_datetime = nullptr;
    ColorPanel* pnl_map = nullptr;
    tarnwick::MapBrowser* map_browser1 = nullptr;
    ColorPanel* StatusBar1 = nullptr;
    QList<QLabel*> statusPanels;
    tarnwick::AlertWindow* AdvAlert = nullptr; // the server setup panel's alerts

    // The center link's line client; lines go to the dispatcher, its events to the handlers below.
    tarnwick::LineClient* IPPort_Map = nullptr;

    QTimer Timer1;
    QTimer Timer2;      // link reconnect
    QTimer Timer3;      // database retry
    QTimer StatusTimer; // writes the status bar's panels

    tarnwick::WebUpdate WebUpdate1;

    // Test seam: runs the sign-in and calls finished once it is over (FLogin tells how). The default
    // opens the sign-in dialog, modal to the window, and returns at once.
    std::function<void(std::function<void()> finished)> runSignIn;
    // Test seam: asks the desktop for the operator's attention (the taskbar entry flashes).
    std::function<void()> askAttention;

    bool firstActivationDone() const { return m_activated; }
    // The center database connection FDDelivery, the two lists and the link's rules.
    tarnwick::centerdb::CenterDbWorker& centerDatabase() { return m_session->centerDatabase(); }
    tarnwick::SawonList& sawonList() { return m_session->sawonList(); }
    tarnwick::CompanyList& companyList() { return m_session->companyList(); }
    tarnwick::LinkControl& linkControl() { return m_session->linkControl(); }
    // The station's behaviour behind the window.
    tarnwick::StationSession& session() { return *m_session; }
    // The search over each list, the old positions, the followed rider, the status bar's texts, and
    // what the loaded map page offers beyond the usual functions.
    tarnwick::ListFilter& sawonFilter() { return m_session->watchers().sawonFilter(); }
    tarnwick::ListFilter& companyFilter() { return m_session->watchers().companyFilter(); }
    tarnwick::StaleMarkers& staleMarkers() { return m_session->watchers().staleMarkers(); }
    tarnwick::FollowMode& followMode() { return m_session->watchers().followMode(); }
    tarnwick::NearestSawons& nearestSawons() { return m_session->watchers().nearestSawons(); }
    tarnwick::NearMarks& nearMarks() { return m_session->watchers().nearMarks(); }
    tarnwick::StationStatus& stationStatus() { return m_session->status(); }
    const tarnwick::PageExtras& pageExtras() const { return m_session->watchers().pageExtras(); }
    // True from a confirmed close until the window has closed: the centre is being read back.
    bool closing() const { return m_session->closing(); }
    // Closes as a close answered "Yes" does, without the question (the session ends, a signal came):
    // the page's centre is stored, the database and the link closed, and the event loop ends with 0.
    // A second call, or a page that does not answer within kUnaskedCloseMs, ends it with what is stored.
    void closeWithoutAsking();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

public:
    void FormCreate();
    void FormShow();
    void FormActivate();
    void FormCloseQuery(QObject* Sender, bool& CanClose);
    void FormClose(QObject* Sender);
    void Timer1Timer();
    void Timer2Timer();
    void Timer3Timer();
    void WebUpdate1Status(const QString& StatusStr, int StatusCode, int ErrCode);
    void WebUpdate1FileProgress(const QString& FileName, qint64 Pos, qint64 Size);
    void WebUpdate1AppRestart(bool* Allow);
    void WebUpdate1AppDoClose();
    void WebUpdate1Success();
    void pnl_mapResize();
    void btn_sawonClick();
    void btn_companyClick();
    void chk_sawon_viewClick();
    void chk_company_viewClick();
    void grid_sawonCellChanging(int Row);
    void grid_sawonClickCell(int Row);
    void grid_companyCellChanging(int Row);
    void grid_companyClickCell(int Row);
    void grid_sawonDblClickCell(int Row);
    void edt_sawon_searchReturn();
    void edt_company_searchReturn();
    void btn_removepolygonClick();
    // "범례" and F1: shows the legend window (made on first use), without blocking this one.
    void btn_legendClick();
    tarnwick::LegendWindow* legendWindow() const { return m_legend; }
    void btn_server_setupClick();
    void btn_server_setup_closeClick();
    void btn_server_setup_saveClick();
    void IPPort_MapConnected(int StatusCode, const QString& Description);
    void IPPort_MapDisconnected(int StatusCode, const QString& Description);
    void IPPort_MapError(int ErrorCode, const QString& Description);
    void IPPort_MapDataIn(const QString& Text, bool EOL);
    // The link is up again after a loss: both lists are read whole.
    void LinkReconnected();
    void StatusTimerTimer();

    void LoadSawonList(const QString& Code);
    void LoadCompanyList();
    void RefreshConnectionPanel();

private:
    // The widgets and their places (mainlayout.cpp); the page trusts caCertificates as well.
    void buildLayout(const QList<QSslCertificate>& caCertificates);
    void buildTopBar();
    void buildServerSetup();
    QWidget* buildListPanel(const QString& caption, QLineEdit*& search, QTableView*& grid,
                            const QStringList& detailLabels, QLineEdit*& edit1, QLineEdit*& edit2, QLineEdit*& edit3);
    void buildStatusBar();
    QWidget* buildNearPanel();
    void wireNear();
    // Opens the nearest riders' panel for a row of the shop list.
    void showNearFor(int companyRow);
    void placeTopBarRight();

    void wireLists();
    void wireListViews();
    void wireLink();
    void wireStatus();

    void showSignIn(std::function<void()> finished);
    // What the session asks of the window.
    void showLinkWaiting() override;
    void showLinkConnected() override;
    void tickViewSwitches() override;
    void navigateMap(const QString& MapX, const QString& MapY) override;
    void armDatabaseRetry() override;
    void armLinkRetry() override;
    void hideServerSetup() override;
    void closeWindow() override;

    void closeAfterCentreRead();
    void finishUnaskedClose();
    void showSawonDetails(const tarnwick::SawonDetails& d);
    void showCompanyDetails(const tarnwick::CompanyDetails& d);

    const tarnwick::DeploymentSettings& m_deployment;
    QString m_appDir;
    tarnwick::Tdmf* m_dmf = nullptr;
    bool m_activated = false;
    QString m_caption; // the title without the lost feed's notice

    // Declared in the order they depend on each other, so each goes before what it refers to. The
    // session needs the page and the line client, which the layout makes.
    std::unique_ptr<tarnwick::StationSession> m_session;
    tarnwick::LegendWindow* m_legend = nullptr; // a child of the window
    std::unique_ptr<tarnwick::ListWidthKeeper> m_listWidths;
    bool m_tallyDirty = true; // a list changed since the status bar last counted
};

} // namespace tarnwick
