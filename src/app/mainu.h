#pragma once

#include "deployment.h"
#include "geoconv.h"
#include "glasswidgets.h"
#include "mapbrowser.h"
#include "stationfields.h"
#include "webupdate.h"

#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

// The station's one window. It owns the station fields (inherited, so they read as FLogin, FMapX ...
// as everywhere else) and wires Qt's events to the handlers below; the rules live in the parts it calls.
namespace tarnwick {
class Tdmf;
}

class Tmainf : public QMainWindow, public tarnwick::TStationFields {
    Q_OBJECT
public:
    // deployment must outlive the window; appDir is the executable's folder.
    Tmainf(const tarnwick::DeploymentSettings& deployment, const QString& appDir, QWidget* parent = nullptr);
    ~Tmainf() override;

    // The data module is created after the window (it fills the window's fields) and destroyed before
    // it; whoever destroys it first sets it back to null here.
    void setDataModule(tarnwick::Tdmf* dmf) { m_dmf = dmf; }
    tarnwick::Tdmf* dataModule() const { return m_dmf; }
    // Tells the operator, once at start, that the settings file could not be loaded and why.
    void ReportSettingsLoadError();

    // Controls, named as the operators' manuals and the other parts know them.
    ColorPanel* AdvPanel3 = nullptr;
    GlassButton* btn_sawon = nullptr;
    GlassButton* btn_company = nullptr;
    CheckLamp* chk_sawon_view = nullptr;
    CheckLamp* chk_company_view = nullptr;
    GlassButton* btn_removepolygon = nullptr;
    ColorPanel* Panel1 = nullptr;
    GlassButton* btn_server_setup = nullptr;
    ColorPanel* pnl_server_connect = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QFrame* pnl_server_setup = nullptr;
    QLineEdit* edt_server = nullptr;
    QPushButton* btn_server_setup_save = nullptr;
    QPushButton* btn_server_setup_close = nullptr;
    QWidget* pnl_company = nullptr;
    QTableView* grid_company = nullptr;
    QLineEdit* edt_company_name = nullptr;
    QLineEdit* edt_company_tel1 = nullptr;
    QLineEdit* edt_company_tel2 = nullptr;
    ColorPanel* AdvPanel2 = nullptr;
    QWidget* pnl_sawon = nullptr;
    QTableView* grid_sawon = nullptr;
    QLineEdit* edt_sawon_name = nullptr;
    QLineEdit* edt_sawon_tel = nullptr;
    QLineEdit* edt_sawon_datetime = nullptr;
    ColorPanel* pnl_map = nullptr;
    tarnwick::MapBrowser* map_browser1 = nullptr;
    ColorPanel* StatusBar1 = nullptr;
    QList<QLabel*> statusPanels;

    QTimer Timer1;
    QTimer Timer2;
    QTimer Timer3;

    tarnwick::WebUpdate WebUpdate1;

    // The two converters of the signed-in station; nothing converts a point with them yet.
    std::unique_ptr<tarnwick::TGeoConv> FGeoKatecToWgs;
    std::unique_ptr<tarnwick::TGeoConv> FGeoWgsToKatec;

    // Test seam: runs the sign-in; the default shows the sign-in dialog modally.
    std::function<void()> runSignIn;

    // Shows model in grid_sawon or grid_company and gives its columns the list's widths (hidden where 0).
    // The model must outlive the grid's use of it.
    static void setListModel(QTableView* grid, QAbstractItemModel* model);

    bool firstActivationDone() const { return m_activated; }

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

private:
    // The widgets and their places (mainlayout.cpp); the page trusts caCertificates as well.
    void buildLayout(const QList<QSslCertificate>& caCertificates);
    void buildTopBar();
    void buildServerSetup();
    QWidget* buildListPanel(const QString& caption, QTableView*& grid, const QList<int>& columnWidths,
                            const QStringList& detailLabels, QLineEdit*& edit1, QLineEdit*& edit2, QLineEdit*& edit3);
    void buildStatusBar();
    void placeTopBarRight();

    void showSignIn();

    const tarnwick::DeploymentSettings& m_deployment;
    QString m_appDir;
    tarnwick::Tdmf* m_dmf = nullptr;
    bool m_activated = false;
};
