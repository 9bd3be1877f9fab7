/*
 * Turns widget, timer, socket and updater events into calls on one StationSession, and offers that
 * session a few window actions in return, such as navigateMap, armLinkRetry and closeWindow.
 * Start-up is a chain: showing the window resets it, the first activation starts the update check,
 * an update status arms Timer1, and Timer1 opens the sign-in, after which the session starts work.
 * List handlers take rows of the underlying list, so rows of the filtered views are translated
 * first. Closing takes more than one pass, because a confirmed close waits for the map page and
 * then calls close() again.
 */
#include "app/mainu.h"

#include "app/legendwindow.h"
#include "app/loginu.h"
#include "app/messagebox.h"
#include "common/guard.h"
#include "map/legend.h"
#include "mapview/listgrid.h"
#include "settings/dmu.h"
#include "settings/setupquery.h"
#include "station/fileversion.h"
#include "station/mainrules.h"
#include "station/plaintext.h"

#include <QAbstractProxyModel>
#include <QApplication>
#include <QCloseEvent>
#include <QItemSelectionModel>
#include <QShortcut>
#include <QSslCertificate>

namespace {

// The title of the server setup panel's alerts.
const QString kServerSetupTitle = QStringLiteral("서버설정");

QList<QSslCertificate> loadCaCertificates(const QString& caFile) {
    // No CA file configured gives an empty list. A file that cannot be read, or that holds no PEM
    // certificate, gives an empty list too, so the caller sees no difference between these cases.
    if (caFile.isEmpty())
        return {};
    return QSslCertificate::fromPath(caFile, QSsl::Pem);
}

// The list row behind a row of the view, through the filter and the looks between them; -1 for none.
int listRow(const QModelIndex& index) {
    // Each pass goes one proxy deeper until the index belongs to a model that is no proxy. If view
    // row 0 maps to proxy row 2 and that to list row 7, the result is 7. An invalid index, as when
    // the selection is cleared, ends the loop at once and gives -1.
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
    // The walk goes from the view inwards, but mapping has to go from the list outwards.
    // Prepending turns the order round: with an outer proxy A over an inner proxy B the chain
    // becomes B, A, and each mapFromSource gets an index of its own source model.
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

} // namespace

using namespace tarnwick;

// The order of the steps matters: the layout makes the widgets, the session takes references to
// the browser and the line client, and the wire methods then reach through m_session. FormCreate
// comes last and leaves m_caption ready before the event loop can deliver the first StatusTimer
// tick.
Tmainf::Tmainf(const DeploymentSettings& deployment, const QString& appDir, QWidget* parent)
    : QMainWindow(parent), m_deployment(deployment), m_appDir(appDir) {
    const QList<QSslCertificate> caCertificates = loadCaCertificates(deployment.caFile);
    buildLayout(caCertificates);
    // Being a child of the window, the client is deleted by the QObject base after the window's
    // members are gone, which is why the destructor has to quiet it by hand.
    IPPort_Map = new tarnwick::LineClient(deployment.codePage, this);
    IPPort_Map->setObjectName("IPPort_Map");
    m_session = std::make_unique<StationSession>(*this, deployment, *map_browser1, *IPPort_Map,
                                                 static_cast<StationView&>(*this));

    // One start gives one tick. A further sign-in, link or database attempt needs a new start,
    // which armLinkRetry and armDatabaseRetry give for Timer2 and Timer3.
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
    wireNear();
    wireStatus();
    m_listWidths = std::make_unique<ListWidthKeeper>(
        *splitter_lists, ListWidthKeeper::Panel{pnl_sawon, kListPanelWidth},
        ListWidthKeeper::Panel{pnl_company, kListPanelWidth}, ListWidthKeeper::Panel{pnl_near, kNearPanelWidth},
        ListWidthKeeper::Grid{grid_sawon, SawonListModel::columnWidths()},
        ListWidthKeeper::Grid{grid_company, CompanyListModel::columnWidths()});
    connect(&WebUpdate1, &WebUpdate::Status, this, &Tmainf::WebUpdate1Status);
    connect(&WebUpdate1, &WebUpdate::FileProgress, this, &Tmainf::WebUpdate1FileProgress);
    connect(&WebUpdate1, &WebUpdate::AppRestart, this, &Tmainf::WebUpdate1AppRestart);
    connect(&WebUpdate1, &WebUpdate::AppDoClose, this, &Tmainf::WebUpdate1AppDoClose);
    connect(&WebUpdate1, &WebUpdate::Success, this, &Tmainf::WebUpdate1Success);

    // Set before the window is first shown, since FormActivate starts the check with whatever
    // parameters are in place by then.
    WebUpdate1.setParams(
        webUpdateParams(deployment, QCoreApplication::applicationFilePath(), embeddedFileVersionText()));
    // Timer1Timer and the status tick call these two steps through function members, so either can
    // be replaced without changing its caller.
    runSignIn = [this](std::function<void()> finished) { showSignIn(std::move(finished)); };
    askAttention = [this] { QApplication::alert(this); };

    FormCreate();
}

Tmainf::~Tmainf() {
    // The line client and the database outlive the parts that handle their events: silence both.
    IPPort_Map->disconnect(this);
    // The signals are cut before this line, so dropping the connection cannot call
    // IPPort_MapDisconnected on a window that is being destroyed.
    IPPort_Map->SetConnected(false);
    m_session->centerDatabase().setConnectionLostHandler({});
    m_session->centerDatabase().setBusyHook({});
}

void Tmainf::wireLists() {
    // Qt keeps override cursors on a stack, so each busy(true) needs exactly one busy(false). One
    // call too few would leave the wait cursor on for the whole application.
    m_session->centerDatabase().setBusyHook([](bool busy) {
        if (busy)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    });
    connect(btn_sawon, &QAbstractButton::clicked, this, &Tmainf::btn_sawonClick);
    connect(btn_company, &QAbstractButton::clicked, this, &Tmainf::btn_companyClick);
    // The clicked signal comes from the user's click and not from setChecked, so tickViewSwitches
    // can tick these boxes without running the handlers. Connecting toggled instead would make it
    // run them.
    connect(chk_sawon_view, &QAbstractButton::clicked, this, &Tmainf::chk_sawon_viewClick);
    connect(chk_company_view, &QAbstractButton::clicked, this, &Tmainf::chk_company_viewClick);
    // Statements dropped while the page was away: it gets the riders and shops whole again.
    connect(map_browser1, &MapBrowser::needsFullPicture, this,
            [this] { Guarded("needsFullPicture", [this] { m_session->reloadBothLists(); }); });
}

void Tmainf::wireListViews() {
    // The lambdas below capture this reference. It names the session's own object, not a local
    // one, so it holds as long as m_session is neither replaced nor destroyed.
    ListWatchers& watchers = m_session->watchers();
    // The grids are set up before the selection connections because a view has no selection model
    // until it has a model, and setModel brings a new one. Giving a grid another model later would
    // leave the connections below on the old selection.
    SetupListGrid(*grid_sawon, watchers.sawonView(), SawonListModel::columnWidths());
    SetupListGrid(*grid_company, watchers.companyView(), CompanyListModel::columnWidths());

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

    connect(edt_sawon_search, &QLineEdit::textChanged, this,
            [&watchers](const QString& t) { watchers.sawonFilter().setQuery(t); });
    connect(edt_company_search, &QLineEdit::textChanged, this,
            [&watchers](const QString& t) { watchers.companyFilter().setQuery(t); });
    sawonSearchCount = new SearchCount(*edt_sawon_search, watchers.sawonFilter(),
                                       [this] { return TallySawons(sawonList().model(), true).listed; });
    companySearchCount = new SearchCount(*edt_company_search, watchers.companyFilter(),
                                         [this] { return TallyCompanies(companyList().model(), true).listed; });
    connect(edt_sawon_search, &QLineEdit::returnPressed, this, &Tmainf::edt_sawon_searchReturn);
    connect(edt_company_search, &QLineEdit::returnPressed, this, &Tmainf::edt_company_searchReturn);

    // The center moving the map ends following, and says why.
    m_session->stationLink().setCentreMoved([this, &watchers] {
        // An empty answer means that nobody was being followed. The centre then moves the map
        // without a status note or an alert.
        const QString followed = watchers.followMode().yieldToCentreMove();
        if (followed.isEmpty())
            return;
        stationStatus().noteEvent(CentreMoveWords(followed));
        ShowAlert(*AdvAlert, QStringLiteral("따라가기"), CentreMoveWords(followed));
    });
    connect(map_browser1, &MapBrowser::pageLoaded, this, [&watchers](bool ok) {
        if (ok)
            watchers.pageLoaded();
    });
}

void Tmainf::wireNear() {
    ListWatchers& watchers = m_session->watchers();
    lst_near->setModel(&watchers.nearestModel());
    // Enter on a shop row opens the panel but leaves the map alone (only a click moves it; a
    // double-click, whose first click has centred the map, opens it again and nothing more); in the
    // panel, the arrow keys move and Enter (or a click) centres the map on that rider.
    connect(grid_company, &QAbstractItemView::activated, this, [this](const QModelIndex& index) {
        Guarded("grid_companyActivated", [this, &index] { showNearFor(listRow(index)); });
    });
    // The row is used as it stands, without listRow, because lst_near shows nearestModel directly
    // with no proxy between them. Putting a sorted or filtered view in front of it would need the
    // translation here.
    const auto centre = [&watchers](const QModelIndex& index) {
        Guarded("lst_nearClick", [&watchers, &index] { watchers.nearMarks().centreOnEntry(index.row()); });
    };
    connect(lst_near, &QAbstractItemView::clicked, this, centre);
    connect(lst_near, &QAbstractItemView::activated, this, centre);
    // Unlike the view switches, this uses toggled, so a change made from code reaches
    // nearestSawons as well as one made by a click.
    connect(chk_near_free, &QAbstractButton::toggled, this, [&watchers](bool on) {
        Guarded("chk_near_freeClick", [&watchers, on] { watchers.nearestSawons().setStateOneOnly(on); });
    });
    connect(btn_near_close, &QAbstractButton::clicked, this, [this, &watchers] {
        Guarded("btn_near_closeClick", [this, &watchers] {
            watchers.closeNear();
            pnl_near->hide();
        });
    });
}

void Tmainf::showNearFor(int companyRow) {
    ListWatchers& watchers = m_session->watchers();
    // A row that the watchers refuse leaves the label and the panel's visibility as they were.
    if (!watchers.selectNearShop(companyRow))
        return;
    lbl_near_shop->setText(ShortPlainText(companyList().model().cell(companyRow, CompanyName), 40));
    pnl_near->show();
    // The arrow keys need a current entry to start from, so the first is chosen when there is
    // none. An entry that is already current is kept, and an empty list gets no selection.
    if (watchers.nearestModel().rowCount() > 0 && !lst_near->currentIndex().isValid())
        lst_near->setCurrentIndex(watchers.nearestModel().index(0));
    watchers.nearShown();
}

void Tmainf::wireStatus() {
    // Model signals merely raise a flag, and the counting waits for StatusTimer. If 300 rows
    // change between two ticks, that is 300 cheap calls and one recount, not 300 recounts.
    const auto dirty = [this] { m_tallyDirty = true; };
    for (QAbstractItemModel* model : {static_cast<QAbstractItemModel*>(&sawonList().model()),
                                      static_cast<QAbstractItemModel*>(&companyList().model())}) {
        connect(model, &QAbstractItemModel::dataChanged, this, dirty);
        connect(model, &QAbstractItemModel::rowsInserted, this, dirty);
        connect(model, &QAbstractItemModel::rowsRemoved, this, dirty);
        connect(model, &QAbstractItemModel::modelReset, this, dirty);
    }
    StatusTimer.setInterval(250);
    connect(&StatusTimer, &QTimer::timeout, this, &Tmainf::StatusTimerTimer);
    // A lost feed told beyond the red panel: in the title, and once to the desktop.
    connect(&StatusTimer, &QTimer::timeout, this, [this] {
        Guarded("StatusTimerTimer: feed", [this] {
            const FeedWatch::Notice notice = m_session->feedWatch().poll();
            // The title is built anew from m_caption on each tick and not from the title now
            // showing, so notices do not pile up and an ended one disappears by itself.
            setWindowTitle(FeedWatch::title(m_caption, notice));
            if (notice.askAttention)
                askAttention();
        });
    });
    StatusTimer.start();
}

void Tmainf::StatusTimerTimer() {
    Guarded("StatusTimerTimer", [this] {
        StationStatus& status = m_session->status();
        if (m_tallyDirty) {
            // Lowered before the counting, so a change signalled while the tallies are made raises
            // it again and is counted on the next tick.
            m_tallyDirty = false;
            status.setSawons(TallySawons(sawonList().model(), FSawonView == QLatin1String("1")));
            status.setCompanies(TallyCompanies(companyList().model(), FCompanyView == QLatin1String("1")));
        }
        // The texts are made on each tick even without a recount, because the quiet minutes go on
        // growing while no row changes.
        const StationStatus::Texts texts = status.texts(m_session->feedWatch().minutesQuiet());
        // Both limits are needed: the texts are indexed up to PanelCount, while the layout decides
        // how many panels there are. The smaller number wins.
        for (int i = 0; i < StationStatus::PanelCount && i < statusPanels.size(); ++i)
            statusPanels[i]->setText(texts[size_t(i)]);
    });
}

void Tmainf::wireLink() {
    connect(IPPort_Map, &tarnwick::LineClient::connected, this, &Tmainf::IPPort_MapConnected);
    connect(IPPort_Map, &tarnwick::LineClient::disconnected, this, &Tmainf::IPPort_MapDisconnected);
    connect(IPPort_Map, &tarnwick::LineClient::error, this, &Tmainf::IPPort_MapError);
    connect(IPPort_Map, &tarnwick::LineClient::dataIn, this, &Tmainf::IPPort_MapDataIn);

    connect(btn_removepolygon, &QAbstractButton::clicked, this, &Tmainf::btn_removepolygonClick);
    connect(btn_legend, &QAbstractButton::clicked, this, &Tmainf::btn_legendClick);
    connect(new QShortcut(QKeySequence(Qt::Key_F1), this), &QShortcut::activated, this, &Tmainf::btn_legendClick);
    connect(btn_server_setup, &QAbstractButton::clicked, this, &Tmainf::btn_server_setupClick);
    connect(btn_server_setup_close, &QAbstractButton::clicked, this, &Tmainf::btn_server_setup_closeClick);
    connect(btn_server_setup_save, &QAbstractButton::clicked, this, &Tmainf::btn_server_setup_saveClick);
}

bool Tmainf::eventFilter(QObject* watched, QEvent* event) {
    // The browser is sized by hand to fill the panel, so it has to follow each resize. It gets its
    // new geometry before pnl_mapResize tells the page, which would otherwise be told while the
    // widget still had the old size.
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
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored. Running FormShow for them would stop the timers and blank the details in the
    // middle of work.
    if (!event->spontaneous()) {
        FormShow();
        // Showing the main window activates it; run the first activation from the event loop then,
        // also where no window manager ever reports an activation (a kiosk session, Xvfb).
        QTimer::singleShot(0, this, &Tmainf::FormActivate);
    }
}

// Activation may be reported here several times, and showEvent posts a call as well. More than one
// FormActivate may therefore be queued, and its own check of m_activated lets the first one
// through.
void Tmainf::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // The update check starts from the event loop, not inside this event; it then goes on there.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !m_activated)
        QTimer::singleShot(0, this, &Tmainf::FormActivate);
}

void Tmainf::closeEvent(QCloseEvent* event) {
    // A confirmed close waits for the page's centre (closeAfterCentreRead) and then closes again.
    bool canClose = true;
    // The result comes back through canClose, which is true for the session's Close step alone.
    // FormClose below therefore does not run for a refused event, not even when the user has just
    // answered Yes.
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
        // The settings object may be absent at this point. The refused values are then shown to
        // the user but not logged, and the check of the settings file below is skipped.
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
    Guarded("FormCreate", [this] {
        m_caption = mainCaption(QStringLiteral("Tarnwick"), m_appDir);
        setWindowTitle(m_caption);
    });
}

// Puts the window into its starting state: no timer pending, FLogin at "0" and the detail fields
// blank. It has to come before the update check, since a later run would stop the Timer1 that the
// check had armed and the sign-in would not open.
void Tmainf::FormShow() {
    Guarded("FormShow", [this] {
        Timer1.stop();
        Timer2.stop();
        Timer3.stop();
        FLogin = QStringLiteral("0");
        for (QLineEdit* e :
             {edt_company_name, edt_company_tel1, edt_company_tel2, edt_sawon_name, edt_sawon_tel, edt_sawon_datetime})
            e->clear();
        edt_company_name->setToolTip(QString());
        map_browser1->setGeometry(pnl_map->rect());
    });
}

void Tmainf::FormActivate() {
    if (m_activated)
        return;
    // Set before DoUpdate, so an activation that arrives while the check is under way cannot start
    // a second one. It is not lowered if the check fails, which leaves one attempt per window.
    m_activated = true;
    Guarded("FormActivate", [this] { WebUpdate1.DoUpdate(); });
}

void Tmainf::WebUpdate1Status(const QString&, int StatusCode, int) {
    Guarded("WebUpdate1Status", [this, StatusCode] {
        // Arming is tested first, so a status that satisfied both rules would hide the bar and go
        // on to the sign-in. A repeated arming status restarts the one-second wait and does not
        // add a second tick. A status matching neither rule changes nothing.
        if (UpdateStatusArmsSignIn(StatusCode)) {
            ProgressBar1->hide();
            Timer1.start();
        } else if (UpdateStatusShowsProgress(StatusCode)) {
            ProgressBar1->show();
        }
    });
}

void Tmainf::WebUpdate1FileProgress(const QString&, qint64 Pos, qint64 Size) {
    // The closing report, where Pos has reached Size, leaves the bar as it is; hiding it is left
    // to WebUpdate1Status. A report of 0 of 0 ends here too and does not reach the busy bar.
    if (Size == Pos)
        return;
    if (Size <= 0) {
        // No length from the server: a busy bar.
        ProgressBar1->setRange(0, 0);
        return;
    }
    // The bar counts in kilobytes so that large files stay within its int range.
    ProgressBar1->setRange(0, int(Size / 1024));
    // With 3,145,728 of 10,485,760 bytes received the range is 0 to 10240 and the value 3072. A
    // file under 1024 bytes gives the range 0 to 0, which Qt draws as the busy bar.
    ProgressBar1->setValue(int(Pos / 1024));
}

// The flag behind the pointer is left untouched, so it keeps the value the updater gave it.
void Tmainf::WebUpdate1AppRestart(bool*) {}

void Tmainf::WebUpdate1AppDoClose() {
    // Goes through closeEvent like a close by the user, so the session can still ask or refuse.
    close();
}

void Tmainf::WebUpdate1Success() {}

void Tmainf::showSignIn(std::function<void()> finished) {
    // Without a settings object there is no dialog, and the callback runs before this method
    // returns. Callers have to cope with both an immediate and a later call.
    if (!m_dmf) {
        finished();
        return;
    }
    // Modal to the window but without a nested loop inside the timer's tick: the work goes on
    // from the event loop once the dialog has closed.
    auto* loginf = new Tloginf(this, *this, *m_dmf, m_deployment);
    loginf->setAttribute(Qt::WA_DeleteOnClose);
    // QDialog sends finished for a cancelled dialog as well as an accepted one, so the callback
    // has to find out for itself whether the sign-in worked. With the window as context, a queued
    // call is dropped if the window is destroyed first.
    connect(
        loginf, &QDialog::finished, this, [finished = std::move(finished)] { finished(); }, Qt::QueuedConnection);
    loginf->open();
}

void Tmainf::Timer1Timer() {
    Guarded("Timer1Timer", [this] {
        Timer1.stop();
        // The inner guard is needed because the callback normally runs from a later event, when
        // the outer Guarded call has long returned. Since it also runs after a cancelled sign-in,
        // startWork must not assume success.
        runSignIn([this] { Guarded("Timer1Timer: after sign-in", [this] { m_session->startWork(); }); });
    });
}

// Ticks a box when its stored switch is "1" but does not clear one for another value, so it relies
// on the boxes starting unticked.
void Tmainf::tickViewSwitches() {
    if (FSawonView == QLatin1String("1"))
        chk_sawon_view->setChecked(true);
    if (FCompanyView == QLatin1String("1"))
        chk_company_view->setChecked(true);
}

void Tmainf::Timer3Timer() {
    Guarded("Timer3Timer", [this] {
        Timer3.stop();
        m_session->retryDatabase();
    });
}

void Tmainf::navigateMap(const QString& MapX, const QString& MapY) {
    map_browser1->Navigate(MapX, MapY);
}

// Starting a running timer begins its interval again. Several calls in quick succession give one
// retry, five seconds after the last of them.
void Tmainf::armDatabaseRetry() {
    Timer3.start();
}

void Tmainf::armLinkRetry() {
    Timer2.start();
}

void Tmainf::hideServerSetup() {
    pnl_server_setup->hide();
}

void Tmainf::closeWindow() {
    close();
}

void Tmainf::Timer2Timer() {
    Guarded("Timer2Timer", [this] {
        Timer2.stop();
        linkControl().Timer2Timer();
    });
}

void Tmainf::RefreshConnectionPanel() {
    linkControl().RefreshConnectionPanel();
}

void Tmainf::showLinkWaiting() {
    pnl_server_connect->setBackground(WaitingLampLook().colour);
    pnl_server_connect->setCaption(WaitingLampLook().caption);
}

void Tmainf::showLinkConnected() {
    pnl_server_connect->setBackground(ConnectedLampLook().colour);
    pnl_server_connect->setCaption(ConnectedLampLook().caption);
}

// This and the three handlers after it capture their arguments by reference. That holds as long as
// Guarded runs the lambda before it returns; a deferred call would need copies.
void Tmainf::IPPort_MapConnected(int StatusCode, const QString& Description) {
    Guarded("IPPort_MapConnected", [&] { m_session->linkConnected(StatusCode, Description); });
}

void Tmainf::IPPort_MapDisconnected(int StatusCode, const QString& Description) {
    Guarded("IPPort_MapDisconnected", [&] { m_session->linkDisconnected(StatusCode, Description); });
}

void Tmainf::IPPort_MapError(int ErrorCode, const QString& Description) {
    Guarded("IPPort_MapError", [&] { m_session->linkError(ErrorCode, Description); });
}

void Tmainf::IPPort_MapDataIn(const QString& Text, bool EOL) {
    Guarded("IPPort_MapDataIn", [&] { m_session->lineIn(Text, EOL); });
}

void Tmainf::LinkReconnected() {
    Guarded("LinkReconnected", [this] { m_session->linkReconnected(); });
}

void Tmainf::btn_legendClick() {
    Guarded("btn_legendClick", [this] {
        // Built on first use and then reused, with the window as its parent. The stale limit is
        // handed over at that moment, so a later change in the deployment settings would not reach
        // an existing legend.
        if (!m_legend)
            m_legend = new LegendWindow(m_deployment.staleMinutes, this);
        m_legend->show();
        m_legend->raise();
        m_legend->activateWindow();
    });
}

void Tmainf::btn_removepolygonClick() {
    Guarded("btn_removepolygonClick", [this] { m_session->stationLink().btn_removepolygonClick(); });
}

void Tmainf::btn_server_setupClick() {
    Guarded("btn_server_setupClick", [this] {
        if (pnl_server_setup->isVisible()) {
            pnl_server_setup->hide();
            return;
        }
        // Under the button, but never past the window's right edge, where its buttons could not be reached.
        const int left = Panel1->mapTo(this, QPoint(0, 0)).x() + 5;
        // In a window 1000 wide with a panel 300 wide, a left edge of 825 is pulled back to 700.
        // In a window 250 wide the limit would be -50, and qMax puts the panel at 0 so that its
        // left side stays visible.
        pnl_server_setup->move(qMax(0, qMin(left, width() - pnl_server_setup->width())), pnl_server_setup->y());
        pnl_server_setup->show();
        pnl_server_setup->raise();
        // Filled again on each opening, so text typed earlier but not saved is dropped.
        edt_server->setText(linkControl().ServerEntryText());
    });
}

void Tmainf::btn_server_setup_closeClick() {
    pnl_server_setup->hide();
}

void Tmainf::btn_server_setup_saveClick() {
    Guarded("btn_server_setup_saveClick", [this] {
        const ServerSave outcome = m_session->saveServer(edt_server->text());
        if (outcome != ServerSave::Saved)
            ShowAlert(*AdvAlert, kServerSetupTitle, ServerSaveAlert(outcome));
    });
}

void Tmainf::LoadSawonList(const QString& Code) {
    m_session->loadSawonList(Code);
}

void Tmainf::LoadCompanyList() {
    m_session->loadCompanyList();
}

// A row without details, such as the -1 that listRow gives for an invalid index, leaves the fields
// showing the rider shown before.
void Tmainf::grid_sawonCellChanging(int Row) {
    if (const std::optional<SawonDetails> d = sawonList().detailsAt(Row))
        showSawonDetails(*d);
}

// A click on another row first moves the selection, so grid_sawonCellChanging has already filled
// the fields through detailsAt. Anything a click does beyond that belongs in clickRow, or the
// arrow keys would set it off too.
void Tmainf::grid_sawonClickCell(int Row) {
    if (const std::optional<SawonDetails> d = sawonList().clickRow(Row))
        showSawonDetails(*d);
}

void Tmainf::grid_companyCellChanging(int Row) {
    if (const std::optional<CompanyDetails> d = companyList().detailsAt(Row))
        showCompanyDetails(*d);
}

void Tmainf::grid_companyClickCell(int Row) {
    if (const std::optional<CompanyDetails> d = companyList().clickRow(Row))
        showCompanyDetails(*d);
    // Runs whether or not the row gave details; showNearFor does its own check of the row.
    Guarded("grid_companyClickCell: nearest", [this, Row] { showNearFor(Row); });
}

void Tmainf::grid_sawonDblClickCell(int Row) {
    // The first click of the pair has already gone through grid_sawonClickCell, so following is
    // toggled on a row that has been handled as clicked.
    Guarded("grid_sawonDblClickCell", [this, Row] { m_session->watchers().followMode().toggleRow(Row); });
}

void Tmainf::edt_sawon_searchReturn() {
    Guarded("edt_sawon_searchReturn", [this] {
        // The filter answers with a row of the list, not of the view. A negative value means there
        // is no single match, and Enter then does nothing.
        const int row = m_session->watchers().sawonFilter().singleMatch();
        if (row < 0)
            return;
        // Selecting from code moves the highlight and fills the details but sends no clicked
        // signal, so the click handler is called by hand below. The view needs its own index,
        // hence viewIndexOf, while the handler takes the list row as it is.
        grid_sawon->setCurrentIndex(viewIndexOf(*grid_sawon, row, SawonName));
        grid_sawonClickCell(row);
    });
}

void Tmainf::edt_company_searchReturn() {
    Guarded("edt_company_searchReturn", [this] {
        const int row = m_session->watchers().companyFilter().singleMatch();
        if (row < 0)
            return;
        grid_company->setCurrentIndex(viewIndexOf(*grid_company, row, CompanyName));
        grid_companyClickCell(row);
    });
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
    Guarded("pnl_mapResize", [this] {
        // The page is told of a new size only while the session counts as signed in; before that
        // just the widget changes size.
        if (m_session->signedIn())
            map_browser1->RunResize();
    });
}

void Tmainf::btn_sawonClick() {
    Guarded("btn_sawonClick", [this] {
        // The panel's visibility is the only state kept here. A second click before the rows are
        // there still finds it hidden and asks for the list again; it does not cancel the first
        // request.
        if (pnl_sawon->isVisible()) {
            pnl_sawon->hide();
            return;
        }
        LoadSawonList(QString());
        // Shown with the rows just read, once they are there.
        m_session->centerDatabase().then([this] { pnl_sawon->show(); });
    });
}

void Tmainf::btn_companyClick() {
    Guarded("btn_companyClick", [this] {
        if (pnl_company->isVisible()) {
            pnl_company->hide();
            return;
        }
        LoadCompanyList();
        // Shown with the rows just read, once they are there.
        m_session->centerDatabase().then([this] { pnl_company->show(); });
    });
}

void Tmainf::chk_sawon_viewClick() {
    // Qt sends clicked after the box has changed, so isChecked() is already the new state that the
    // session is to take over.
    Guarded("chk_sawon_viewClick", [this] { m_session->sawonViewClicked(chk_sawon_view->isChecked()); });
}

void Tmainf::chk_company_viewClick() {
    Guarded("chk_company_viewClick", [this] { m_session->companyViewClicked(chk_company_view->isChecked()); });
}

void Tmainf::FormCloseQuery(QObject*, bool& CanClose) {
    const StationSession::CloseStep step = m_session->closeQuery();
    // Any step other than Close refuses the event, and Ask alone brings up the question. After a
    // Yes, the later close() comes through here again, and the session has to answer Close by then
    // or the user would be asked a second time.
    CanClose = step == StationSession::CloseStep::Close;
    if (step != StationSession::CloseStep::Ask)
        return;
    const QMessageBox::StandardButton answer =
        MessageBoxes::show(this, {QMessageBox::NoIcon, QStringLiteral("지점관제"), QStringLiteral("정말로 종료합니까?"),
                                  QMessageBox::Yes | QMessageBox::No});
    // Yes closes too, but only once the page has told its centre; this close event is refused.
    if (answer == QMessageBox::Yes)
        m_session->closeConfirmed([this] { closeAfterCentreRead(); });
}

void Tmainf::closeAfterCentreRead() {
    // close() returns false when closeEvent has ignored the event. The session is then told, so
    // that it does not go on treating the close as confirmed while the window stays open.
    if (!close())
        m_session->closeAbandoned();
}

void Tmainf::closeWithoutAsking() {
    m_session->closeWithoutAsking([this] { finishUnaskedClose(); });
}

void Tmainf::finishUnaskedClose() {
    // No close event takes part in this path, so FormClose is called directly. The settings are
    // exported after it, which lets the file take in anything closeDown still changes in them.
    FormClose(this);
    if (m_dmf)
        m_dmf->ExportToBin();
    // Ends every loop, also that of a question or alert open now; the window goes with the run.
    QCoreApplication::exit(0);
}

void Tmainf::FormClose(QObject*) {
    // Reached from an accepted closeEvent and from finishUnaskedClose, so work needed at every
    // shutdown belongs in closeDown and not in either caller.
    Guarded("FormClose", [this] { m_session->closeDown(); });
}
