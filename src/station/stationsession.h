#pragma once

#include "centerdb/centerdb.h"
#include "centerdb/centerdbworker.h"
#include "geo/geoconv.h"
#include "link/ipportmap.h"
#include "link/linkcontrol.h"
#include "link/linkmessages.h"
#include "map/companylist.h"
#include "map/sawonlist.h"
#include "station/feedwatch.h"
#include "station/listwatchers.h"
#include "station/stationlink.h"
#include "station/stationstatus.h"

#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarnwick {

class MapPage;
class Tdmf;
struct DeploymentSettings;
struct TStationFields;

// What the session asks of its window: the parts only a window can do. The main window implements
// it; tests record the calls.
class StationView {
public:
    virtual ~StationView() = default;
    virtual void showLinkWaiting() = 0;   // the connection panel's "연결대기"
    virtual void showLinkConnected() = 0; // and its "연결성공"
    // Ticks the view switches from FSawonView and FCompanyView; no click handler runs.
    virtual void tickViewSwitches() = 0;
    virtual void navigateMap(const QString& MapX, const QString& MapY) = 0;
    virtual void armDatabaseRetry() = 0; // Timer3
    virtual void armLinkRetry() = 0;     // Timer2
    virtual void hideServerSetup() = 0;
    virtual void closeWindow() = 0;
};

// The signed-in station without its window: the work after sign-in, the database retry, the link's
// events and lines, the reload of both lists and the decisions of the close sequence. It owns the
// center database connection, both lists, the link's rules and the status bar's tally; the window
// wires Qt's events to it and draws what it says.
class StationSession {
public:
    // The window's fields, the deployment, the map page and the line client outlive the session.
    StationSession(TStationFields& fields, const DeploymentSettings& deployment, MapPage& page, LineClient& link,
                   StationView& view);
    ~StationSession();
    StationSession(const StationSession&) = delete;
    StationSession& operator=(const StationSession&) = delete;

    // The data module is made after the window and gone before it; null while there is none.
    void setDataModule(Tdmf* dmf) { m_dmf = dmf; }
    Tdmf* dataModule() const { return m_dmf; }

    bool signedIn() const;

    // The rest of Timer1Timer once the sign-in is over: closes the window when it failed.
    void startWork();
    // Timer3Timer: connects the database again; once it is back (and the link up) both lists are read.
    void retryDatabase();
    // Lines sent while the link was down never came: both lists are read whole again, if the
    // database is there; else its retry reads them.
    void linkReconnected();
    void reloadBothLists();
    // A list read on the database thread and applied in order (a code above 0: that rider's row).
    void loadSawonList(const QString& Code);
    void loadCompanyList();

    void linkConnected(int StatusCode, const QString& Description);
    void linkDisconnected(int StatusCode, const QString& Description);
    void linkError(int ErrorCode, const QString& Description);
    void lineIn(const QString& Text, bool EOL);

    // 서버설정's save: checks and stores the line server's address.
    ServerSave saveServer(const QString& Text);
    // A layer switch clicked: stores it and applies it to its list when stored.
    void sawonViewClicked(bool checked);
    void companyViewClicked(bool checked);

    // The close sequence. closeQuery tells what a close request gets: closed at once, refused (a
    // centre read is under way), or the operator's question first.
    enum class CloseStep { Close, Refuse, Ask };
    CloseStep closeQuery() const;
    // The operator answered "Yes": the page's centre is read and stored, then closeAgain runs (the
    // window closes again, and this time closeQuery says Close).
    void closeConfirmed(std::function<void()> closeAgain);
    // The window refused to close after all: the next close asks again.
    void closeAbandoned();
    // A close without the question (a signal): the centre is stored as on "Yes", then finish runs,
    // once; a second call, not being signed in or no answer within kUnaskedCloseMs finish at once.
    static constexpr int kUnaskedCloseMs = 4000;
    void closeWithoutAsking(std::function<void()> finish);
    bool closing() const { return m_closeState != CloseState::Asking; }
    // FormClose: signs out, closes the database and the link.
    void closeDown();

    // Reads run on its thread; their answers, and the rider lines and list loads behind them, are
    // applied here in order.
    centerdb::CenterDbWorker& centerDatabase() { return m_centerDb; }
    SawonList& sawonList() { return *m_sawonList; }
    CompanyList& companyList() { return *m_companyList; }
    LinkControl& linkControl() { return *m_linkControl; }
    StationLink& stationLink() { return *m_stationLink; }
    LinkDispatcher& dispatcher() { return *m_dispatcher; }
    StationStatus& status() { return m_status; }
    // The lists' search, old positions, followed rider and nearest riders; each rider line handled
    // reaches them.
    ListWatchers& watchers() { return *m_watchers; }
    // Whether the feed has been away long enough to ask for the operator's attention.
    FeedWatch& feedWatch() { return m_feedWatch; }

    // The two converters of the signed-in station; nothing converts a point with them yet.
    std::unique_ptr<TGeoConv> FGeoKatecToWgs;
    std::unique_ptr<TGeoConv> FGeoWgsToKatec;

private:
    // Each continues with `next` once its answer is applied.
    void connectCenterDatabase(std::function<void(bool connected)> next);
    void readAccountValues(std::function<void()> next);
    void readAgencyValues(std::function<void()> next);
    void setReadingPaused();
    bool storeCentre(const QString& X, const QString& Y, const QString& OperationName);
    void finishUnaskedClose();

    TStationFields& m_fields;
    MapPage& m_page;
    LineClient& m_link;
    StationView& m_view;
    Tdmf* m_dmf = nullptr;

    centerdb::CenterDbWorker m_centerDb;
    centerdb::CenterDbSettings m_centerDbSettings;
    // What a read on the database thread brought, handed to the list's load as if it had read it.
    struct SawonRows {
        AgencyFilter filter;
        qint64 code = 0;
        std::exception_ptr error;
        std::vector<SawonRecord> rows;
    };
    struct CompanyRows {
        AgencyFilter filter;
        std::exception_ptr error;
        std::vector<CompanyRecord> rows;
    };
    std::optional<SawonRows> m_sawonRows;
    std::optional<CompanyRows> m_companyRows;
    // Steps behind the database's reads hold the link back too (see m_dispatcherHolds).
    bool m_stepsPaused = false;
    std::unique_ptr<SawonList> m_sawonList;
    std::unique_ptr<CompanyList> m_companyList;
    std::unique_ptr<LinkControl> m_linkControl;
    std::unique_ptr<StationLink> m_stationLink;
    std::unique_ptr<LinkDispatcher> m_dispatcher;
    std::unique_ptr<ListWatchers> m_watchers;
    StationStatus m_status;
    FeedWatch m_feedWatch;
    bool m_dispatcherHolds = false;
    bool m_pageHolds = false;

    enum class CloseState { Asking, ReadingCentre, Confirmed };
    CloseState m_closeState = CloseState::Asking;
    bool m_unaskedClose = false;
    bool m_unaskedDone = false;
    std::function<void()> m_finishUnasked;
    // Cleared first on destruction: answers and timers still on their way then reach nothing.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tarnwick
