#include "station/stationsession.h"

#include "centerdb/fbclient.h"
#include "common/func.h"
#include "common/guard.h"
#include "common/platform.h"
#include "common/stationfields.h"
#include "map/mappage.h"
#include "settings/deployment.h"
#include "settings/dmu.h"
#include "settings/setuprows.h"
#include "station/mainrules.h"

#include <QTimer>

#include <utility>

namespace tarnwick {

StationSession::StationSession(TStationFields& fields, const DeploymentSettings& deployment, MapPage& page,
                               LineClient& link, StationView& view)
    : m_fields(fields), m_page(page), m_link(link), m_view(view), m_centerDb(deployment.codePage),
      m_centerDbSettings(CenterDbSettingsFrom(deployment)),
      m_feedWatch(deployment.feedAlertSeconds, deployment.feedQuietSeconds) {
    // A read that finds the connection gone: the panel shows it and the database retry brings the
    // connection and both lists back.
    m_centerDb.setConnectionLostHandler([this](const QString&) {
        if (!signedIn())
            return;
        m_feedWatch.databaseLost();
        m_linkControl->RefreshConnectionPanel();
        m_view.armDatabaseRetry();
    });
    m_centerDb.setBackPressure([this](bool pause) {
        m_stepsPaused = pause;
        setReadingPaused();
    });
    // The lists take the rows their loads read from what the database thread brought.
    m_sawonList = std::make_unique<SawonList>(m_fields, m_page, [this](const AgencyFilter& filter, qint64 code) {
        if (!m_sawonRows || m_sawonRows->code != code || m_sawonRows->filter.restricted != filter.restricted ||
            m_sawonRows->filter.agentNo != filter.agentNo)
            throw centerdb::FbError("rider list: no rows read for this load");
        SawonRows taken = std::move(*m_sawonRows);
        m_sawonRows.reset();
        if (taken.error)
            std::rethrow_exception(taken.error);
        return std::move(taken.rows);
    });
    m_companyList = std::make_unique<CompanyList>(m_fields, m_page, [this](const AgencyFilter& filter) {
        if (!m_companyRows || m_companyRows->filter.restricted != filter.restricted ||
            m_companyRows->filter.agentNo != filter.agentNo)
            throw centerdb::FbError("shop list: no rows read for this load");
        CompanyRows taken = std::move(*m_companyRows);
        m_companyRows.reset();
        if (taken.error)
            std::rethrow_exception(taken.error);
        return std::move(taken.rows);
    });

    LinkPanel panel;
    panel.ArmTimer2 = [this] { m_view.armLinkRetry(); };
    panel.ShowWaiting = [this] { m_view.showLinkWaiting(); };
    panel.ShowConnected = [this] { m_view.showLinkConnected(); };
    panel.DatabaseConnected = [this] { return m_centerDb.IsConnected(); };
    panel.HideSetupPanel = [this] { m_view.hideServerSetup(); };
    m_linkControl = std::make_unique<LinkControl>(m_link, m_fields, std::move(panel));
    m_linkControl->setReconnected([this] { Guarded("LinkReconnected", [this] { linkReconnected(); }); });

    m_stationLink = std::make_unique<StationLink>(
        *m_sawonList, *m_companyList, m_page, m_fields,
        [this](const QString& x, const QString& y, const QString& op) { return storeCentre(x, y, op); },
        [this](const QString& line) { m_link.Send(line); });
    // Rider lines and list loads wait behind the reads under way; centre, area and centring lines do not.
    m_stationLink->setListReads({[this](std::function<void()> step) { m_centerDb.then(std::move(step)); },
                                 [this](const QString& code) { loadSawonList(code); }, [this] { loadCompanyList(); }});
    m_dispatcher = std::make_unique<LinkDispatcher>(*m_stationLink);
    // Told as each line is read, before it is handled: a departing rider is named while its row
    // still stands.
    m_dispatcher->setHeard([this](const LinkLine& line) { m_status.noteLine(line); });
    // Lines waiting behind a page read, or statements waiting for the page, hold the link back
    // instead of filling memory.
    m_dispatcher->setBackPressure([this](bool pause) {
        m_dispatcherHolds = pause;
        setReadingPaused();
    });
    m_page.setBackPressure([this](bool hold) {
        m_pageHolds = hold;
        setReadingPaused();
    });
    m_status = StationStatus(SawonNamesOf(m_sawonList->model()));
    m_watchers =
        std::make_unique<ListWatchers>(*m_sawonList, *m_companyList, m_page, qint64(deployment.staleMinutes) * 60);
    m_stationLink->setSawonHandled([this](const QString& phone) { m_watchers->sawonUpdated(phone); });
}

StationSession::~StationSession() {
    *m_alive = false;
    m_page.setBackPressure({});
    // The database outlives nothing here, but its handlers must not reach the view on the way out.
    m_centerDb.setConnectionLostHandler({});
    m_centerDb.setBusyHook({});
    m_centerDb.setBackPressure({});
    m_centerDb.Close();
}

bool StationSession::signedIn() const {
    return m_fields.FLogin == QLatin1String("1");
}

// Without a data module nothing is stored and the answer is false, just as for a statement that
// failed.
bool StationSession::storeCentre(const QString& X, const QString& Y, const QString& OperationName) {
    return m_dmf && StoreMapCenter(*m_dmf, X, Y, OperationName);
}

void StationSession::setReadingPaused() {
    m_link.setReadingPaused(m_dispatcherHolds || m_pageHolds || m_stepsPaused);
}

void StationSession::connectCenterDatabase(std::function<void(bool connected)> next) {
    m_centerDb.then([this, next = std::move(next)] {
        m_centerDb.read([host = m_fields.FDbIp, port = m_fields.FDbPort, settings = m_centerDbSettings](
                            centerdb::CenterDatabase& db) { db.ConnectCenterDatabase(host, port, settings); },
                        [this, next](const centerdb::CenterDbWorker::Outcome& connected) {
                            if (connected)
                                m_feedWatch.databaseConnected();
                            else
                                m_feedWatch.databaseLost();
                            next(bool(connected));
                        },
                        centerdb::CenterDbWorker::Needs::Nothing);
    });
}

void StationSession::readAccountValues(std::function<void()> next) {
    m_centerDb.then([this, next = std::move(next)] {
        auto read = std::make_shared<TStationFields>(m_fields);
        m_centerDb.read([read](centerdb::CenterDatabase& db) { db.ReadAccountValues(*read); },
                        [this, read, next](const centerdb::CenterDbWorker::Outcome&) {
                            m_fields.FLevel = read->FLevel;
                            m_fields.FAgentNo = read->FAgentNo;
                            m_fields.FViewSetup = read->FViewSetup;
                            m_fields.FViewList = read->FViewList;
                            m_fields.FViewDeposit = read->FViewDeposit;
                            next();
                        });
    });
}

void StationSession::readAgencyValues(std::function<void()> next) {
    m_centerDb.then([this, next = std::move(next)] {
        auto read = std::make_shared<TStationFields>(m_fields);
        m_centerDb.read([read](centerdb::CenterDatabase& db) { db.ReadAgencyValues(*read); },
                        [this, read, next](const centerdb::CenterDbWorker::Outcome&) {
                            m_fields.FAgentSingle = read->FAgentSingle;
                            m_fields.FOtherDelay = read->FOtherDelay;
                            m_fields.FOtherDeny = read->FOtherDeny;
                            next();
                        });
    });
}

void StationSession::loadSawonList(const QString& Code) {
    m_centerDb.then([this, Code] {
        qint64 code = 0;
        try {
            code = qMax<qint64>(0, ToInt64(Code));
        } catch (...) {
            // A code the list cannot take: its load does nothing with it, and reads nothing.
            m_sawonList->LoadSawonList(Code);
            return;
        }
        // The filter the list's load then asks for: nothing that could change it runs in between.
        const AgencyFilter filter =
            ChooseAgencyFilter(m_fields.FLevel, m_fields.FOtherDeny, m_fields.FAgentSingle, m_fields.FAgentNo);
        // A whole list is also made ready there (rows, order, markers): the window's thread, which
        // the map page shares, only takes it.
        auto rows = std::make_shared<std::vector<SawonRecord>>();
        auto prepared = std::make_shared<SawonList::Prepared>();
        m_centerDb.read(
            [filter, code, rows, prepared](centerdb::CenterDatabase& db) {
                *rows = db.FetchSawonRows(filter, code);
                if (code == 0)
                    *prepared = SawonList::PrepareWholeList(std::exchange(*rows, {}));
            },
            [this, Code, filter, code, rows, prepared](const centerdb::CenterDbWorker::Outcome& outcome) {
                if (code == 0 && outcome) {
                    m_sawonList->LoadPreparedList(std::move(*prepared));
                    // The rows of the list before are freed now, scattered among those that stay.
                    platform::releaseFreedMemory();
                    return;
                }
                m_sawonRows = SawonRows{filter, code, outcome.error, std::move(*rows)};
                m_sawonList->LoadSawonList(Code);
                m_sawonRows.reset();
            });
    });
}

void StationSession::loadCompanyList() {
    m_centerDb.then([this] {
        const AgencyFilter filter =
            ChooseAgencyFilter(m_fields.FLevel, m_fields.FOtherDeny, m_fields.FAgentSingle, m_fields.FAgentNo);
        auto prepared = std::make_shared<CompanyList::Prepared>();
        m_centerDb.read(
            [filter, prepared](centerdb::CenterDatabase& db) {
                *prepared = CompanyList::PrepareList(db.FetchCompanyRows(filter));
            },
            [this, filter, prepared](const centerdb::CenterDbWorker::Outcome& outcome) {
                if (outcome) {
                    m_companyList->LoadPreparedList(std::move(*prepared));
                    platform::releaseFreedMemory();
                    return;
                }
                m_companyRows = CompanyRows{filter, outcome.error, {}};
                m_companyList->LoadCompanyList();
                m_companyRows.reset();
            });
    });
}

void StationSession::reloadBothLists() {
    loadSawonList(QString());
    loadCompanyList();
}

void StationSession::startWork() {
    if (!signedIn()) {
        m_view.closeWindow();
        return;
    }
    m_status.setAccount(m_fields.FUserId, m_fields.FCenterId, m_fields.FSmartPhone);
    if (m_fields.FDbIp.size() <= 4)
        return;
    FGeoKatecToWgs = std::make_unique<TGeoConv>(GEO_BESSEL1984, GEO_KATEC, GEO_WGS84, GEO_GEOGRAPHIC);
    FGeoWgsToKatec = std::make_unique<TGeoConv>(GEO_WGS84, GEO_GEOGRAPHIC, GEO_BESSEL1984, GEO_KATEC);
    m_fields.FAgentSingle = QStringLiteral("0");
    m_fields.FOtherDelay = QStringLiteral("0");
    m_fields.FOtherDeny = QStringLiteral("0");
    m_view.navigateMap(m_fields.FMapX, m_fields.FMapY);
    connectCenterDatabase([this](bool connected) {
        if (!connected)
            m_view.armDatabaseRetry();
        // Without the database the lists wait for its retry; the link starts all the same, after them.
        readAccountValues([this] {
            m_view.tickViewSwitches();
            readAgencyValues([this] { reloadBothLists(); });
        });
        m_centerDb.then([this] { m_linkControl->StartAfterSignIn(); });
    });
}

void StationSession::retryDatabase() {
    connectCenterDatabase([this](bool connected) {
        if (!connected) {
            m_view.armDatabaseRetry();
            return;
        }
        m_linkControl->RefreshConnectionPanel();
        // With the link down the lists wait for a later reload.
        if (!m_link.Connected())
            return;
        readAccountValues([this] {
            m_view.tickViewSwitches();
            reloadBothLists();
        });
    });
}

void StationSession::linkReconnected() {
    m_centerDb.then([this] {
        if (!m_centerDb.IsConnected())
            return;
        reloadBothLists();
        m_centerDb.then([this] { m_status.noteEvent(QStringLiteral("재연결: 목록 다시 읽음")); });
    });
}

void StationSession::linkConnected(int StatusCode, const QString& Description) {
    // Zero means connected; any other status is a failed attempt and counts as down. The status is
    // told before the link control, so an event noted during the control's handling replaces this
    // one on the panel.
    if (StatusCode == 0) {
        m_status.linkUp();
        m_feedWatch.linkUp();
    } else {
        m_status.linkDown();
        m_feedWatch.linkDown();
    }
    m_linkControl->IPPort_MapConnected(StatusCode, Description);
}

void StationSession::linkDisconnected(int StatusCode, const QString& Description) {
    // After closeDown the session is signed out, so the link's own closing is not recorded as a
    // loss. The link control is told in both cases.
    if (signedIn()) {
        m_status.linkDown();
        m_feedWatch.linkDown();
    }
    m_linkControl->IPPort_MapDisconnected(StatusCode, Description);
}

void StationSession::linkError(int ErrorCode, const QString& Description) {
    if (signedIn()) {
        m_status.linkDown();
        m_feedWatch.linkDown();
    }
    m_linkControl->IPPort_MapError(ErrorCode, Description);
}

void StationSession::lineIn(const QString& Text, bool EOL) {
    if (EOL)
        m_feedWatch.lineIn();
    // The dispatcher reads the line once and tells the status bar (setHeard) before handling it.
    m_dispatcher->IPPort_MapDataIn(Text, EOL);
}

ServerSave StationSession::saveServer(const QString& Text) {
    return m_linkControl->SaveServer(Text, [this](const QString& host, int port) {
        if (!m_dmf)
            return false;
        return StoreServerRow(*m_dmf, host, port, QStringLiteral("btn_server_setup_saveClick:"));
    });
}

void StationSession::sawonViewClicked(bool checked) {
    m_centerDb.then([this, checked] {
        if (!m_dmf || !StoreViewSwitch(*m_dmf, ViewSwitch::Sawon, checked, QStringLiteral("chk_sawon_viewClick:")))
            return;
        m_fields.FSawonView = checked ? QStringLiteral("1") : QStringLiteral("0");
        loadSawonList(QString());
    });
}

void StationSession::companyViewClicked(bool checked) {
    m_centerDb.then([this, checked] {
        if (!m_dmf || !StoreViewSwitch(*m_dmf, ViewSwitch::Company, checked, QStringLiteral("chk_company_viewClick:")))
            return;
        m_fields.FCompanyView = checked ? QStringLiteral("1") : QStringLiteral("0");
        loadCompanyList();
    });
}

StationSession::CloseStep StationSession::closeQuery() const {
    if (m_closeState == CloseState::Confirmed)
        return CloseStep::Close;
    if (m_closeState == CloseState::ReadingCentre)
        return CloseStep::Refuse;
    return signedIn() ? CloseStep::Ask : CloseStep::Close;
}

void StationSession::closeConfirmed(std::function<void()> closeAgain) {
    // Set before the page is asked, so a further close request gets Refuse while the read is under
    // way.
    m_closeState = CloseState::ReadingCentre;
    SaveCenterOnClose(
        m_page, m_fields,
        [this](const QString& x, const QString& y, const QString& op) { return storeCentre(x, y, op); },
        [this, alive = std::weak_ptr<bool>(m_alive), closeAgain = std::move(closeAgain)] {
            const std::shared_ptr<bool> live = alive.lock();
            if (!live || !*live)
                return;
            // Has to precede closeAgain, since the repeated close asks closeQuery and must find
            // Confirmed there.
            m_closeState = CloseState::Confirmed;
            closeAgain();
        });
}

void StationSession::closeAbandoned() {
    m_closeState = CloseState::Asking;
}

void StationSession::closeWithoutAsking(std::function<void()> finish) {
    if (!m_finishUnasked)
        m_finishUnasked = std::move(finish);
    // The exchange stands first so that the flag is set whichever condition decides. A second call
    // finds it true and finishes without waiting for the page.
    if (std::exchange(m_unaskedClose, true) || !signedIn() || m_closeState == CloseState::Confirmed) {
        finishUnaskedClose();
        return;
    }
    // Started before the read, so a page that does not answer cannot hold the close. If the page
    // answers after 1500 ms, that ends the run, and the timer at 4000 ms finds m_unaskedDone set
    // and does nothing.
    QTimer::singleShot(kUnaskedCloseMs, [this, alive = std::weak_ptr<bool>(m_alive)] {
        const std::shared_ptr<bool> live = alive.lock();
        if (live && *live)
            finishUnaskedClose();
    });
    // A close the operator confirmed is reading the centre already; it ends the run itself.
    if (m_closeState == CloseState::ReadingCentre)
        return;
    m_closeState = CloseState::ReadingCentre;
    SaveCenterOnClose(
        m_page, m_fields,
        [this](const QString& x, const QString& y, const QString& op) { return storeCentre(x, y, op); },
        [this, alive = std::weak_ptr<bool>(m_alive)] {
            const std::shared_ptr<bool> live = alive.lock();
            if (live && *live)
                finishUnaskedClose();
        });
}

void StationSession::finishUnaskedClose() {
    // The page's answer, the timer and a repeated call can all arrive here; the first one takes
    // the flag and the others return.
    if (std::exchange(m_unaskedDone, true) || !m_finishUnasked)
        return;
    m_closeState = CloseState::Confirmed;
    // Moved into a local, so the function being run does not depend on the member should finish()
    // tear the session down.
    const std::function<void()> finish = std::exchange(m_finishUnasked, {});
    finish();
}

void StationSession::closeDown() {
    // Must be asked before FLogin is reset below. A converter that startWork never made is null,
    // and resetting it does nothing.
    if (signedIn()) {
        FGeoKatecToWgs.reset();
        FGeoWgsToKatec.reset();
    }
    // Signed out first, so that the link's close below raises no lost-link handling.
    m_fields.FLogin = QStringLiteral("0");
    m_feedWatch.stop();
    m_centerDb.Close();
    m_linkControl->CloseLink();
}

} // namespace tarnwick
