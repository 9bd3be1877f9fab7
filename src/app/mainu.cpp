#include "mainu.h"

#include "dmu.h"
#include "fileversion.h"
#include "loginu.h"
#include "mainrules.h"
#include "messagebox.h"

#include <QApplication>
#include <QCloseEvent>
#include <QSslCertificate>

namespace {

QList<QSslCertificate> loadCaCertificates(const QString& caFile) {
    if (caFile.isEmpty())
        return {};
    return QSslCertificate::fromPath(caFile, QSsl::Pem);
}

} // namespace

using namespace tarnwick;

Tmainf::Tmainf(const DeploymentSettings& deployment, const QString& appDir, QWidget* parent)
    : QMainWindow(parent), m_deployment(deployment), m_appDir(appDir) {
    const QList<QSslCertificate> caCertificates = loadCaCertificates(deployment.caFile);
    buildLayout(caCertificates);

    for (QTimer* t : {&Timer1, &Timer2, &Timer3})
        t->setSingleShot(true);
    Timer1.setInterval(1000);
    Timer2.setInterval(5000);
    Timer3.setInterval(5000);

    connect(&Timer1, &QTimer::timeout, this, &Tmainf::Timer1Timer);
    connect(btn_sawon, &QAbstractButton::clicked, this, &Tmainf::btn_sawonClick);
    connect(btn_company, &QAbstractButton::clicked, this, &Tmainf::btn_companyClick);
    connect(chk_sawon_view, &QAbstractButton::clicked, this, &Tmainf::chk_sawon_viewClick);
    connect(chk_company_view, &QAbstractButton::clicked, this, &Tmainf::chk_company_viewClick);
    connect(&WebUpdate1, &WebUpdate::Status, this, &Tmainf::WebUpdate1Status);
    connect(&WebUpdate1, &WebUpdate::FileProgress, this, &Tmainf::WebUpdate1FileProgress);
    connect(&WebUpdate1, &WebUpdate::AppRestart, this, &Tmainf::WebUpdate1AppRestart);
    connect(&WebUpdate1, &WebUpdate::AppDoClose, this, &Tmainf::WebUpdate1AppDoClose);
    connect(&WebUpdate1, &WebUpdate::Success, this, &Tmainf::WebUpdate1Success);

    WebUpdate1.setParams(
        webUpdateParams(deployment, QCoreApplication::applicationFilePath(), embeddedFileVersionText()));
    runSignIn = [this] { showSignIn(); };

    FormCreate();
}

Tmainf::~Tmainf() = default;

bool Tmainf::eventFilter(QObject* watched, QEvent* event) {
    if (watched == pnl_map && event->type() == QEvent::Resize) {
        map_browser1->setGeometry(pnl_map->rect());
        pnl_mapResize();
    }
    if (watched == AdvPanel3 && event->type() == QEvent::Resize)
        placeTopBarRight();
    return QMainWindow::eventFilter(watched, event);
}

void Tmainf::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!event->spontaneous()) {
        FormShow();
        // Showing the main window activates it; run the first activation from the event loop then,
        // also where no window manager ever reports an activation (a kiosk session, Xvfb).
        QTimer::singleShot(0, this, &Tmainf::FormActivate);
    }
}

void Tmainf::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // The update check starts from the event loop, not inside this event; it then goes on there.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !m_activated)
        QTimer::singleShot(0, this, &Tmainf::FormActivate);
}

void Tmainf::closeEvent(QCloseEvent* event) {
    bool canClose = true;
    FormCloseQuery(this, canClose);
    if (!canClose) {
        event->ignore();
        return;
    }
    FormClose(this);
    event->accept();
}

void Tmainf::ReportSettingsLoadError() {
    // Values refused in tarnwick.conf are told once, here at start, and kept in the log.
    if (const QString refused = DeploymentProblemsText(m_deployment); !refused.isEmpty()) {
        if (m_dmf)
            LogDeploymentProblems(m_deployment, m_dmf->log());
        MessageBoxes::warning(this, QStringLiteral("배포 설정 오류"), refused);
    }
    if (!m_dmf || m_dmf->loadError().isEmpty())
        return;
    MessageBoxes::warning(this, QStringLiteral("설정 파일 오류"),
                          QStringLiteral("설정 파일(MemMap/SQLMTSetup.bin)을 불러오지 못했습니다.\n%1\n\n기본 설정으로 "
                                         "시작합니다.")
                              .arg(m_dmf->loadError()));
}

void Tmainf::FormCreate() {
    m_activated = false;
    try {
        setWindowTitle(mainCaption(QStringLiteral("Tarnwick"), m_appDir));
    } catch (...) {
    }
}

void Tmainf::FormShow() {
    try {
        Timer1.stop();
        Timer2.stop();
        Timer3.stop();
        FLogin = QStringLiteral("0");
        for (QLineEdit* e :
             {edt_company_name, edt_company_tel1, edt_company_tel2, edt_sawon_name, edt_sawon_tel, edt_sawon_datetime})
            e->clear();
        edt_company_name->setToolTip(QString());
        map_browser1->setGeometry(pnl_map->rect());
    } catch (...) {
    }
}

void Tmainf::FormActivate() {
    if (m_activated)
        return;
    m_activated = true;
    try {
        WebUpdate1.DoUpdate();
    } catch (...) {
    }
}

void Tmainf::WebUpdate1Status(const QString&, int StatusCode, int) {
    try {
        if (UpdateStatusArmsSignIn(StatusCode)) {
            ProgressBar1->hide();
            Timer1.start();
        } else if (UpdateStatusShowsProgress(StatusCode)) {
            ProgressBar1->show();
        }
    } catch (...) {
    }
}

void Tmainf::WebUpdate1FileProgress(const QString&, qint64 Pos, qint64 Size) {
    if (Size == Pos)
        return;
    if (Size <= 0) {
        // No length from the server: a busy bar.
        ProgressBar1->setRange(0, 0);
        return;
    }
    // The bar counts in kilobytes so that large files stay within its int range.
    ProgressBar1->setRange(0, int(Size / 1024));
    ProgressBar1->setValue(int(Pos / 1024));
}

void Tmainf::WebUpdate1AppRestart(bool*) {}

void Tmainf::WebUpdate1AppDoClose() {
    close();
}

void Tmainf::WebUpdate1Success() {}

void Tmainf::showSignIn() {
    Tloginf loginf(this, *this, *m_dmf, m_deployment);
    loginf.exec();
}

void Tmainf::Timer1Timer() {
    try {
        Timer1.stop();
        runSignIn();
        if (FLogin != QLatin1String("1")) {
            close();
            return;
        }
        if (FDbIp.size() <= 4)
            return;
        FGeoKatecToWgs = std::make_unique<TGeoConv>(GEO_BESSEL1984, GEO_KATEC, GEO_WGS84, GEO_GEOGRAPHIC);
        FGeoWgsToKatec = std::make_unique<TGeoConv>(GEO_WGS84, GEO_GEOGRAPHIC, GEO_BESSEL1984, GEO_KATEC);
        FAgentSingle = QStringLiteral("0");
        FOtherDelay = QStringLiteral("0");
        FOtherDeny = QStringLiteral("0");
        map_browser1->Navigate(FMapX, FMapY);
        try {
            if (FSawonView == QLatin1String("1"))
                chk_sawon_view->setChecked(true);
            if (FCompanyView == QLatin1String("1"))
                chk_company_view->setChecked(true);
        } catch (...) {
        }
    } catch (...) {
    }
}

void Tmainf::pnl_mapResize() {
    try {
        if (FLogin == QLatin1String("1"))
            map_browser1->RunResize();
    } catch (...) {
    }
}

void Tmainf::btn_sawonClick() {
    pnl_sawon->setVisible(!pnl_sawon->isVisible());
}

void Tmainf::btn_companyClick() {
    pnl_company->setVisible(!pnl_company->isVisible());
}

void Tmainf::chk_sawon_viewClick() {
    try {
        const bool checked = chk_sawon_view->isChecked();
        if (m_dmf && StoreViewSwitch(*m_dmf, "INT1", checked, QStringLiteral("chk_sawon_viewClick:")))
            FSawonView = checked ? QStringLiteral("1") : QStringLiteral("0");
    } catch (...) {
    }
}

void Tmainf::chk_company_viewClick() {
    try {
        const bool checked = chk_company_view->isChecked();
        if (m_dmf && StoreViewSwitch(*m_dmf, "INT2", checked, QStringLiteral("chk_company_viewClick:")))
            FCompanyView = checked ? QStringLiteral("1") : QStringLiteral("0");
    } catch (...) {
    }
}

void Tmainf::FormCloseQuery(QObject*, bool& CanClose) {
    CanClose = true;
    if (FLogin != QLatin1String("1"))
        return;
    const QMessageBox::StandardButton answer =
        MessageBoxes::show(this, {QMessageBox::NoIcon, QStringLiteral("지점관제"), QStringLiteral("정말로 종료합니까?"),
                                  QMessageBox::Yes | QMessageBox::No});
    if (answer != QMessageBox::Yes) {
        CanClose = false;
        return;
    }
    if (m_dmf)
        SaveCenterOnClose(*map_browser1, *this, *m_dmf);
}

void Tmainf::FormClose(QObject*) {
    try {
        if (FLogin == QLatin1String("1")) {
            FGeoKatecToWgs.reset();
            FGeoWgsToKatec.reset();
        }
        FLogin = QStringLiteral("0");
    } catch (...) {
    }
}
