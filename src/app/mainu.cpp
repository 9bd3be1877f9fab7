#include "mainu.h"

#include "dmu.h"
#include "fileversion.h"
#include "listgrid.h"
#include "loginu.h"
#include "mainrules.h"
#include "messagebox.h"
#include "plaintext.h"
#include "setupquery.h"

#include <QAbstractProxyModel>
#include <QApplication>
#include <QCloseEvent>
#include <QItemSelectionModel>
#include <QSslCertificate>

namespace {

QList<QSslCertificate> loadCaCertificates(const QString& caFile) {
    if (caFile.isEmpty())
        return {};
    return QSslCertificate::fromPath(caFile, QSsl::Pem);
}

// The list row behind a row of the view, through the filter and the looks between them; -1 for none.
int listRow(const QModelIndex& index) {
    QModelIndex i = index;
    while (i.isValid()) {
        const auto* proxy = qobject_cast<const QAbstractProxyModel*>(i.model());
        if (!proxy)
            break;
        i = proxy->mapToSource(i);
    }
    return i.isValid() ? i.row() : -1;
}

// The view's index of a list row (its name column); invalid when the search hides the row.
QModelIndex viewIndexOf(const QTableView& grid, int row, int column) {
    QList<const QAbstractProxyModel*> chain;
    const QAbstractItemModel* m = grid.model();
    while (const auto* proxy = qobject_cast<const QAbstractProxyModel*>(m)) {
        chain.prepend(proxy);
        m = proxy->sourceModel();
    }
    if (!m)
        return {};
    QModelIndex i = m->index(row, column);
    for (const QAbstractProxyModel* proxy : chain)
        i = proxy->mapFromSource(i);
    return i;
}

const QColor kLinkWaiting(0xFF, 0x00, 0x00);
const QColor kLinkConnected(0xFF, 0xFF, 0x00);

} // namespace

using namespace tarnwick;

Tmainf::Tmainf(const DeploymentSettings& deployment, const QString& appDir, QWidget* parent)
    : QMainWindow(parent), m_deployment(deployment), m_appDir(appDir), m_centerDb(deployment.codePage),
      m_centerDbSettings(CenterDbSettingsFrom(deployment)) {
    const QList<QSslCertificate> caCertificates = loadCaCertificates(deployment.caFile);
    buildLayout(caCertificates);
    IPPort_Map = new tarnwick::IPPort_Map(deployment.codePage, this);
    IPPort_Map->setObjectName("IPPort_Map");

    for (QTimer* t : {&Timer1, &Timer2, &Timer3})
        t->setSingleShot(true);
    Timer1.setInterval(1000);
    Timer2.setInterval(kLinkReconnectMs);
    Timer3.setInterval(5000);

    connect(&Timer1, &QTimer::timeout, this, &Tmainf::Timer1Timer);
    connect(&Timer2, &QTimer::timeout, this, &Tmainf::Timer2Timer);
    connect(&Timer3, &QTimer::timeout, this, &Tmainf::Timer3Timer);
    wireLists();
    wireLink();
    wireListViews();
    wireStatus();
    connect(&WebUpdate1, &WebUpdate::Status, this, &Tmainf::WebUpdate1Status);
    connect(&WebUpdate1, &WebUpdate::FileProgress, this, &Tmainf::WebUpdate1FileProgress);
    connect(&WebUpdate1, &WebUpdate::AppRestart, this, &Tmainf::WebUpdate1AppRestart);
    connect(&WebUpdate1, &WebUpdate::AppDoClose, this, &Tmainf::WebUpdate1AppDoClose);
    connect(&WebUpdate1, &WebUpdate::Success, this, &Tmainf::WebUpdate1Success);

    WebUpdate1.setParams(
        webUpdateParams(deployment, QCoreApplication::applicationFilePath(), embeddedFileVersionText()));
    runSignIn = [this](std::function<void()> finished) { showSignIn(std::move(finished)); };

    FormCreate();
}

Tmainf::~Tmainf() {
    *m_alive = false;
    // The line client and the database outlive the parts that handle their events: silence both.
    IPPort_Map->disconnect(this);
    IPPort_Map->SetConnected(false);
    m_centerDb.setConnectionLostHandler({});
    m_centerDb.setBusyHook({});
}

void Tmainf::wireLists() {
    m_centerDb.setBusyHook([](bool busy) {
        if (busy)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    });
    // A read that finds the connection gone: the panel shows it and the database retry brings the
    // connection and both lists back.
    m_centerDb.setConnectionLostHandler([this](const QString&) {
        if (FLogin != QLatin1String("1"))
            return;
        showLinkWaiting();
        Timer3.start();
    });
    m_sawonList = std::make_unique<SawonList>(*this, *map_browser1, [this](const AgencyFilter& filter, qint64 code) {
        return m_centerDb.FetchSawonRows(filter, code);
    });
    m_companyList = std::make_unique<CompanyList>(
        *this, *map_browser1, [this](const AgencyFilter& filter) { return m_centerDb.FetchCompanyRows(filter); });
    connect(btn_sawon, &QAbstractButton::clicked, this, &Tmainf::btn_sawonClick);
    connect(btn_company, &QAbstractButton::clicked, this, &Tmainf::btn_companyClick);
    connect(chk_sawon_view, &QAbstractButton::clicked, this, &Tmainf::chk_sawon_viewClick);
    connect(chk_company_view, &QAbstractButton::clicked, this, &Tmainf::chk_company_viewClick);
    // Statements dropped while the page was away: it gets the riders and shops whole again.
    connect(map_browser1, &MapBrowser::needsFullPicture, this, [this] {
        LoadSawonList(QString());
        LoadCompanyList();
    });
}

void Tmainf::wireListViews() {
    // Each view shows its list through the search; the riders' also through the looks of old
    // positions and of the followed rider.
    m_sawonFilter = std::make_unique<ListFilter>(SawonName, QList<int>{SawonPhone});
    m_sawonFilter->setListModel(m_sawonList->model());
    m_companyFilter = std::make_unique<ListFilter>(CompanyName, QList<int>{CompanyTel, CompanyHtel});
    m_companyFilter->setListModel(m_companyList->model());

    m_stale =
        std::make_unique<StaleMarkers>(m_sawonList->model(), *map_browser1, qint64(m_deployment.staleMinutes) * 60);
    m_sawonStaleLook = std::make_unique<StaleLook>(m_stale->tracker(), SawonPhone, SawonDate);
    m_sawonStaleLook->setSourceModel(m_sawonFilter.get());
    connect(m_stale.get(), &StaleMarkers::swept, this, [this] { m_sawonStaleLook->refresh(); });

    m_follow = std::make_unique<FollowMode>(m_sawonList->model(), *map_browser1);
    m_sawonFollowLook = std::make_unique<FollowLook>(*m_follow, SawonPhone, SawonName);
    m_sawonFollowLook->setSourceModel(m_sawonStaleLook.get());
    connect(m_follow.get(), &FollowMode::changed, this, [this] { m_sawonFollowLook->refresh(); });

    SetupListGrid(*grid_sawon, *m_sawonFollowLook, SawonListModel::columnWidths());
    SetupListGrid(*grid_company, *m_companyFilter, CompanyListModel::columnWidths());

    // The selection moving (keys or mouse) fills the details; only a click centres the map.
    connect(grid_sawon->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { grid_sawonCellChanging(listRow(current)); });
    connect(grid_sawon, &QAbstractItemView::clicked, this,
            [this](const QModelIndex& index) { grid_sawonClickCell(listRow(index)); });
    connect(grid_sawon, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { grid_sawonDblClickCell(listRow(index)); });
    connect(grid_company->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { grid_companyCellChanging(listRow(current)); });
    connect(grid_company, &QAbstractItemView::clicked, this,
            [this](const QModelIndex& index) { grid_companyClickCell(listRow(index)); });

    connect(edt_sawon_search, &QLineEdit::textChanged, this, [this](const QString& t) { m_sawonFilter->setQuery(t); });
    connect(edt_company_search, &QLineEdit::textChanged, this,
            [this](const QString& t) { m_companyFilter->setQuery(t); });
    connect(edt_sawon_search, &QLineEdit::returnPressed, this, &Tmainf::edt_sawon_searchReturn);
    connect(edt_company_search, &QLineEdit::returnPressed, this, &Tmainf::edt_company_searchReturn);

    // News of a rider: its position is fresh again, and the map follows it when it is followed.
    m_stationLink->setSawonHandled([this](const QString& phone) {
        m_stale->sawonUpdated(phone);
        m_follow->sawonUpdated(phone);
    });
    connect(map_browser1, &MapBrowser::pageLoaded, this, [this](bool ok) {
        if (ok)
            askPageExtras();
    });
}

void Tmainf::askPageExtras() {
    map_browser1->RunQuery(QString::fromLatin1(kPageExtrasQuery),
                           [this, alive = std::weak_ptr<bool>(m_alive)](const QVariant& answer) {
                               const std::shared_ptr<bool> live = alive.lock();
                               if (!live || !*live)
                                   return;
                               m_pageExtras = PageExtrasFrom(answer);
                               m_stale->pageLoaded(m_pageExtras.staleMan);
                               m_follow->pageLoaded(m_pageExtras);
                           });
}

void Tmainf::wireStatus() {
    m_status = StationStatus(SawonNamesOf(m_sawonList->model()));
    const auto dirty = [this] { m_tallyDirty = true; };
    for (QAbstractItemModel* model : {static_cast<QAbstractItemModel*>(&m_sawonList->model()),
                                      static_cast<QAbstractItemModel*>(&m_companyList->model())}) {
        connect(model, &QAbstractItemModel::dataChanged, this, dirty);
        connect(model, &QAbstractItemModel::rowsInserted, this, dirty);
        connect(model, &QAbstractItemModel::rowsRemoved, this, dirty);
        connect(model, &QAbstractItemModel::modelReset, this, dirty);
    }
    StatusTimer.setInterval(250);
    connect(&StatusTimer, &QTimer::timeout, this, &Tmainf::StatusTimerTimer);
    StatusTimer.start();
}

void Tmainf::StatusTimerTimer() {
    try {
        if (m_tallyDirty) {
            m_tallyDirty = false;
            m_status.setSawons(TallySawons(m_sawonList->model(), FSawonView == QLatin1String("1")));
            m_status.setCompanies(TallyCompanies(m_companyList->model(), FCompanyView == QLatin1String("1")));
        }
        const StationStatus::Texts texts = m_status.texts();
        for (int i = 0; i < StationStatus::PanelCount && i < statusPanels.size(); ++i)
            statusPanels[i]->setText(texts[size_t(i)]);
    } catch (...) {
    }
}

void Tmainf::wireLink() {
    LinkPanel panel;
    panel.ArmTimer2 = [this] { Timer2.start(); };
    panel.ShowWaiting = [this] { showLinkWaiting(); };
    panel.ShowConnected = [this] { showLinkConnected(); };
    panel.DatabaseConnected = [this] { return m_centerDb.IsConnected(); };
    panel.HideSetupPanel = [this] { pnl_server_setup->hide(); };
    m_linkControl = std::make_unique<LinkControl>(*IPPort_Map, *this, std::move(panel));
    m_linkControl->setReconnected([this] { LinkReconnected(); });

    m_stationLink = std::make_unique<StationLink>(
        *m_sawonList, *m_companyList, *map_browser1, *this,
        [this](const QString& x, const QString& y, const QString& op) {
            return m_dmf && StoreMapCenter(*m_dmf, x, y, op);
        },
        [this](const QString& line) { IPPort_Map->Send(line); });
    m_dispatcher = std::make_unique<LinkDispatcher>(*m_stationLink);
    // Lines waiting behind a page read hold the link back instead of filling memory.
    m_dispatcher->setBackPressure([this](bool pause) { IPPort_Map->setReadingPaused(pause); });

    connect(IPPort_Map, &tarnwick::IPPort_Map::connected, this, &Tmainf::IPPort_MapConnected);
    connect(IPPort_Map, &tarnwick::IPPort_Map::disconnected, this, &Tmainf::IPPort_MapDisconnected);
    connect(IPPort_Map, &tarnwick::IPPort_Map::error, this, &Tmainf::IPPort_MapError);
    connect(IPPort_Map, &tarnwick::IPPort_Map::dataIn, this, &Tmainf::IPPort_MapDataIn);

    connect(btn_removepolygon, &QAbstractButton::clicked, this, &Tmainf::btn_removepolygonClick);
    connect(btn_server_setup, &QAbstractButton::clicked, this, &Tmainf::btn_server_setupClick);
    connect(btn_server_setup_close, &QAbstractButton::clicked, this, &Tmainf::btn_server_setup_closeClick);
    connect(btn_server_setup_save, &QAbstractButton::clicked, this, &Tmainf::btn_server_setup_saveClick);
}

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
    // A confirmed close waits for the page's centre (closeAfterCentreRead) and then closes again.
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

void Tmainf::showSignIn(std::function<void()> finished) {
    if (!m_dmf) {
        finished();
        return;
    }
    // Modal to the window but without a nested loop inside the timer's tick: the work goes on
    // from the event loop once the dialog has closed.
    auto* loginf = new Tloginf(this, *this, *m_dmf, m_deployment);
    loginf->setAttribute(Qt::WA_DeleteOnClose);
    connect(
        loginf, &QDialog::finished, this, [finished = std::move(finished)] { finished(); }, Qt::QueuedConnection);
    loginf->open();
}

void Tmainf::Timer1Timer() {
    try {
        Timer1.stop();
        runSignIn([this] { startWork(); });
    } catch (...) {
    }
}

void Tmainf::startWork() {
    try {
        if (FLogin != QLatin1String("1")) {
            close();
            return;
        }
        m_status.setAccount(FUserId, FCenterId);
        if (FDbIp.size() <= 4)
            return;
        FGeoKatecToWgs = std::make_unique<TGeoConv>(GEO_BESSEL1984, GEO_KATEC, GEO_WGS84, GEO_GEOGRAPHIC);
        FGeoWgsToKatec = std::make_unique<TGeoConv>(GEO_WGS84, GEO_GEOGRAPHIC, GEO_BESSEL1984, GEO_KATEC);
        FAgentSingle = QStringLiteral("0");
        FOtherDelay = QStringLiteral("0");
        FOtherDeny = QStringLiteral("0");
        map_browser1->Navigate(FMapX, FMapY);
        if (!connectCenterDatabase())
            Timer3.start();
        try {
            m_centerDb.ReadAccountValues(*this);
            tickViewSwitches();
            m_centerDb.ReadAgencyValues(*this);
            LoadSawonList(QString());
            LoadCompanyList();
        } catch (...) {
        }
        m_linkControl->StartAfterSignIn();
    } catch (...) {
    }
}

bool Tmainf::connectCenterDatabase() {
    try {
        m_centerDb.ConnectCenterDatabase(FDbIp, FDbPort, m_centerDbSettings);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void Tmainf::tickViewSwitches() {
    if (FSawonView == QLatin1String("1"))
        chk_sawon_view->setChecked(true);
    if (FCompanyView == QLatin1String("1"))
        chk_company_view->setChecked(true);
}

void Tmainf::Timer3Timer() {
    try {
        Timer3.stop();
        if (!connectCenterDatabase()) {
            Timer3.start();
            return;
        }
        RefreshConnectionPanel();
        // With the link down the lists wait for a later reload.
        if (!IPPort_Map->Connected())
            return;
        try {
            m_centerDb.ReadAccountValues(*this);
            tickViewSwitches();
            LoadSawonList(QString());
            LoadCompanyList();
        } catch (...) {
        }
    } catch (...) {
    }
}

void Tmainf::Timer2Timer() {
    try {
        Timer2.stop();
        m_linkControl->Timer2Timer();
    } catch (...) {
    }
}

void Tmainf::RefreshConnectionPanel() {
    m_linkControl->RefreshConnectionPanel();
}

void Tmainf::showLinkWaiting() {
    pnl_server_connect->setBackground(kLinkWaiting);
    pnl_server_connect->setCaption(QStringLiteral("연결대기"));
}

void Tmainf::showLinkConnected() {
    pnl_server_connect->setBackground(kLinkConnected);
    pnl_server_connect->setCaption(QStringLiteral("연결성공"));
}

void Tmainf::IPPort_MapConnected(int StatusCode, const QString& Description) {
    try {
        if (StatusCode == 0)
            m_status.linkUp();
        else
            m_status.linkDown();
        m_linkControl->IPPort_MapConnected(StatusCode, Description);
    } catch (...) {
    }
}

void Tmainf::IPPort_MapDisconnected(int StatusCode, const QString& Description) {
    try {
        if (FLogin == QLatin1String("1"))
            m_status.linkDown();
        m_linkControl->IPPort_MapDisconnected(StatusCode, Description);
    } catch (...) {
    }
}

void Tmainf::IPPort_MapError(int ErrorCode, const QString& Description) {
    try {
        if (FLogin == QLatin1String("1"))
            m_status.linkDown();
        m_linkControl->IPPort_MapError(ErrorCode, Description);
    } catch (...) {
    }
}

void Tmainf::IPPort_MapDataIn(const QString& Text, bool EOL) {
    try {
        // Told before the line is handled: a departing rider is named while its row still stands.
        if (EOL)
            m_status.noteLine(Text);
        m_dispatcher->IPPort_MapDataIn(Text, EOL);
    } catch (...) {
    }
}

void Tmainf::LinkReconnected() {
    try {
        // Lines sent while the link was down never came: the lists are read whole again. With the
        // database down its retry reads them once it is back.
        if (!m_centerDb.IsConnected())
            return;
        LoadSawonList(QString());
        LoadCompanyList();
        m_status.noteEvent(QStringLiteral("재연결: 목록 다시 읽음"));
    } catch (...) {
    }
}

void Tmainf::btn_removepolygonClick() {
    try {
        m_stationLink->btn_removepolygonClick();
    } catch (...) {
    }
}

void Tmainf::btn_server_setupClick() {
    try {
        if (pnl_server_setup->isVisible()) {
            pnl_server_setup->hide();
            return;
        }
        // Under the button, but never past the window's right edge, where its buttons could not be reached.
        const int left = Panel1->mapTo(this, QPoint(0, 0)).x() + 5;
        pnl_server_setup->move(qMax(0, qMin(left, width() - pnl_server_setup->width())), pnl_server_setup->y());
        pnl_server_setup->show();
        pnl_server_setup->raise();
        edt_server->setText(m_linkControl->ServerEntryText());
    } catch (...) {
    }
}

void Tmainf::btn_server_setup_closeClick() {
    pnl_server_setup->hide();
}

void Tmainf::btn_server_setup_saveClick() {
    try {
        const ServerSave outcome = m_linkControl->SaveServer(edt_server->text(), [this](const QString& host, int port) {
            if (!m_dmf)
                return false;
            TSetupQuery query(*m_dmf);
            return ExecSetupQuery(query, QString::fromUtf8(kServerRowStatement), ServerRowValues(host, port),
                                  QStringLiteral("btn_server_setup_saveClick:"));
        });
        if (outcome != ServerSave::Saved)
            ShowAlert(*AdvAlert, QString::fromUtf8(kServerSetupTitle), ServerSaveAlert(outcome));
    } catch (...) {
    }
}

void Tmainf::LoadSawonList(const QString& Code) {
    m_sawonList->LoadSawonList(Code);
}

void Tmainf::LoadCompanyList() {
    m_companyList->LoadCompanyList();
}

void Tmainf::grid_sawonCellChanging(int Row) {
    if (const std::optional<SawonDetails> d = m_sawonList->detailsAt(Row))
        showSawonDetails(*d);
}

void Tmainf::grid_sawonClickCell(int Row) {
    if (const std::optional<SawonDetails> d = m_sawonList->clickRow(Row))
        showSawonDetails(*d);
}

void Tmainf::grid_companyCellChanging(int Row) {
    if (const std::optional<CompanyDetails> d = m_companyList->detailsAt(Row))
        showCompanyDetails(*d);
}

void Tmainf::grid_companyClickCell(int Row) {
    if (const std::optional<CompanyDetails> d = m_companyList->clickRow(Row))
        showCompanyDetails(*d);
}

void Tmainf::grid_sawonDblClickCell(int Row) {
    try {
        m_follow->toggleRow(Row);
    } catch (...) {
    }
}

void Tmainf::edt_sawon_searchReturn() {
    try {
        const int row = m_sawonFilter->singleMatch();
        if (row < 0)
            return;
        grid_sawon->setCurrentIndex(viewIndexOf(*grid_sawon, row, SawonName));
        grid_sawonClickCell(row);
    } catch (...) {
    }
}

void Tmainf::edt_company_searchReturn() {
    try {
        const int row = m_companyFilter->singleMatch();
        if (row < 0)
            return;
        grid_company->setCurrentIndex(viewIndexOf(*grid_company, row, CompanyName));
        grid_companyClickCell(row);
    } catch (...) {
    }
}

void Tmainf::showSawonDetails(const SawonDetails& d) {
    edt_sawon_name->setText(d.name);
    edt_sawon_tel->setText(d.tel);
    edt_sawon_datetime->setText(d.datetime);
}

void Tmainf::showCompanyDetails(const CompanyDetails& d) {
    edt_company_name->setText(d.name);
    edt_company_name->setToolTip(PlainToolTip(d.hint));
    edt_company_tel1->setText(d.tel1);
    edt_company_tel2->setText(d.tel2);
}

void Tmainf::pnl_mapResize() {
    try {
        if (FLogin == QLatin1String("1"))
            map_browser1->RunResize();
    } catch (...) {
    }
}

void Tmainf::btn_sawonClick() {
    try {
        if (pnl_sawon->isVisible()) {
            pnl_sawon->hide();
            return;
        }
        LoadSawonList(QString());
        pnl_sawon->show();
    } catch (...) {
    }
}

void Tmainf::btn_companyClick() {
    try {
        if (pnl_company->isVisible()) {
            pnl_company->hide();
            return;
        }
        LoadCompanyList();
        pnl_company->show();
    } catch (...) {
    }
}

void Tmainf::chk_sawon_viewClick() {
    try {
        const bool checked = chk_sawon_view->isChecked();
        if (m_dmf && StoreViewSwitch(*m_dmf, "INT1", checked, QStringLiteral("chk_sawon_viewClick:")))
            m_sawonList->applyViewSwitch(checked);
    } catch (...) {
    }
}

void Tmainf::chk_company_viewClick() {
    try {
        const bool checked = chk_company_view->isChecked();
        if (m_dmf && StoreViewSwitch(*m_dmf, "INT2", checked, QStringLiteral("chk_company_viewClick:")))
            m_companyList->applyViewSwitch(checked);
    } catch (...) {
    }
}

void Tmainf::FormCloseQuery(QObject*, bool& CanClose) {
    CanClose = true;
    if (m_closeState == CloseState::Confirmed)
        return;
    if (m_closeState == CloseState::ReadingCentre || FLogin != QLatin1String("1")) {
        CanClose = m_closeState != CloseState::ReadingCentre;
        return;
    }
    const QMessageBox::StandardButton answer =
        MessageBoxes::show(this, {QMessageBox::NoIcon, QStringLiteral("지점관제"), QStringLiteral("정말로 종료합니까?"),
                                  QMessageBox::Yes | QMessageBox::No});
    // Yes closes too, but only once the page has told its centre; this close event is refused.
    CanClose = false;
    if (answer != QMessageBox::Yes)
        return;
    m_closeState = CloseState::ReadingCentre;
    SaveCenterOnClose(
        *map_browser1, *this,
        [this](const QString& x, const QString& y, const QString& op) {
            return m_dmf && StoreMapCenter(*m_dmf, x, y, op);
        },
        [this] { closeAfterCentreRead(); });
}

void Tmainf::closeAfterCentreRead() {
    m_closeState = CloseState::Confirmed;
    if (!close())
        m_closeState = CloseState::Asking;
}

void Tmainf::closeWithoutAsking() {
    if (std::exchange(m_unaskedClose, true) || FLogin != QLatin1String("1") || m_closeState == CloseState::Confirmed) {
        finishUnaskedClose();
        return;
    }
    QTimer::singleShot(kUnaskedCloseMs, this, &Tmainf::finishUnaskedClose);
    // A close the operator confirmed is reading the centre already; it ends the run itself.
    if (m_closeState == CloseState::ReadingCentre)
        return;
    m_closeState = CloseState::ReadingCentre;
    SaveCenterOnClose(
        *map_browser1, *this,
        [this](const QString& x, const QString& y, const QString& op) {
            return m_dmf && StoreMapCenter(*m_dmf, x, y, op);
        },
        [this] { finishUnaskedClose(); });
}

void Tmainf::finishUnaskedClose() {
    if (std::exchange(m_unaskedCloseDone, true))
        return;
    m_closeState = CloseState::Confirmed;
    FormClose(this);
    if (m_dmf)
        m_dmf->ExportToBin();
    // Ends every loop, also that of a question or alert open now; the window goes with the run.
    QCoreApplication::exit(0);
}

void Tmainf::FormClose(QObject*) {
    try {
        if (FLogin == QLatin1String("1")) {
            FGeoKatecToWgs.reset();
            FGeoWgsToKatec.reset();
        }
        // Signed out first, so that the link's close below raises no lost-link handling.
        FLogin = QStringLiteral("0");
        m_centerDb.Close();
        m_linkControl->CloseLink();
    } catch (...) {
    }
}
