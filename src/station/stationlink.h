#pragma once

#include "link/linkmessages.h"
#include "settings/setuprows.h"

#include <QString>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tarnwick {

class CompanyList;
class MapPage;
class SawonList;
struct TStationFields;

// What the station does for each link message. The rider operations go to the rider and shop
// lists; the centre, polygon and filter messages are handled here. Every handler swallows its own
// failures, and the two that read the page call Done on every path, once.
//
// Whole-list reloads are put off until the next message that is not itself one, or the next turn of
// the event loop, whichever comes first: a run of reload requests then costs one reload of each
// list, and every other message still finds the lists as if each reload had run in its place. A
// rider's state change for a whole-list code waits for the reload before it and ends the run, so
// the reloads after it show their markers over its own.
//
// docs/architecture.md follows a line from the socket through the dispatcher to these handlers.
class StationLink : public LinkHandlers {
public:
    // Sends one line through the link, unchanged; throws when it cannot.
    using LineSender = std::function<void(const QString& Line)>;

    StationLink(SawonList& sawon, CompanyList& company, MapPage& page, TStationFields& fields, CenterStore store,
                LineSender send);
    ~StationLink() override;
    StationLink(const StationLink&) = delete;
    StationLink& operator=(const StationLink&) = delete;

    void UpdateSawonRow(const QString& Code, const QString& Phone, const QString& State, const QString& X,
                        const QString& Y) override;
    void Process_ZM5501(const QString& Phone, const QString& State, const QString& X, const QString& Y,
                        const QString& Count) override;
    void Process_ZM5502(const QString& Phone, const QString& State, const QString& X, const QString& Y,
                        const QString& Count) override;
    void Process_ZM5503(const QString& Phone, const QString& State, const QString& X, const QString& Y,
                        const QString& Count) override;
    void Process_ZM5504(const QString& Code, const QString& State) override;
    void Process_ZM5505(const QString& Code) override;
    void LoadSawonList(const QString& Code) override;
    void LoadCompanyList() override;
    void SetOtherDeny(const QString& Flag) override;

    // Centres the map on (X, Y) when both are positive numbers, then reads the page's centre back
    // into FMapX/FMapY (as read, even blank) and stores it when both values are non-blank. The
    // centring lines right behind it (More) share that move, reading and store.
    void Process_ZM5506(const QString& X, const QString& Y, TakeCentres More, Done done) override;
    // Answers the line server with the page's centre ("0|0" when it is blank); sends nothing when the
    // page cannot be read.
    // Every request that one reading answers (TakeRequests) gets its own reply line, in order.
    void Process_ZM6381(TakeRequests Requests, Done done) override;
    void Process_ZM6382(const QString& Polygon) override;
    void Process_ZM6383() override;

    // "구역삭제" in the top bar.
    void btn_removepolygonClick();

    // How the lists are read and when rider lines are applied to them. Unset, at once, through the
    // lists' own reads; the session reads on the database thread and runs each step once the reads
    // asked for before it are applied, in order.
    struct ListReads {
        std::function<void(std::function<void()> step)> inOrder;
        std::function<void(const QString& Code)> loadSawons; // LoadSawonList(Code) of the rider list
        std::function<void()> loadCompanies;
    };
    void setListReads(ListReads reads) { m_reads = std::move(reads); }

    // Starts the reloads put off so far, now.
    void flushReloads();
    bool reloadPending() const { return m_reloadSawon || m_reloadCompany; }

    // Told after each rider line has been handled, with the rider's phone: ZM5501 to ZM5503 give
    // theirs, ZM5504 and a deletion by code the phone the code's row had. Its failures are swallowed.
    using SawonHandled = std::function<void(const QString& Phone)>;
    void setSawonHandled(SawonHandled hook) { m_sawonHandled = std::move(hook); }
    // Told when a ZM5506 has moved the map, before its centre is read back. Its failures are swallowed.
    void setCentreMoved(std::function<void()> hook) { m_centreMoved = std::move(hook); }

private:
    struct CentreRun;
    // Centres the map on the last of the lines with valid coordinates; false when none has them.
    bool moveToLast(const std::vector<std::pair<QString, QString>>& lines);
    void readCentreBack(const std::shared_ptr<CentreRun>& run);
    void applyCentre(const CentreRun& run);
    void sawonHandled(const QString& Phone);
    void scheduleFlush();
    // Runs the put-off reloads now when state changes wait behind them.
    void flushStateChanges();
    // Whether LoadSawonList(Code) reads the whole list rather than one rider's row.
    static bool reloadsWholeList(const QString& Code);
    QString phoneOfCode(const QString& Code) const;
    void inOrder(std::function<void()> step);
    void loadSawons(const QString& Code);

    SawonList& m_sawon;
    CompanyList& m_company;
    MapPage& m_page;
    TStationFields& m_fields;
    CenterStore m_store;
    LineSender m_send;
    SawonHandled m_sawonHandled;
    ListReads m_reads;
    std::function<void()> m_centreMoved;
    bool m_reloadSawon = false;
    bool m_reloadCompany = false;
    bool m_flushScheduled = false;
    // ZM5504 state changes whose rider list is still to be reloaded; they run right after it.
    std::vector<std::pair<QString, QString>> m_afterReload;
    // Page answers may come after this object is gone; they check it first.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tarnwick
