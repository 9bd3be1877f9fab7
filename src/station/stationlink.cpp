#include "station/stationlink.h"

#include "common/guard.h"

#include "common/func.h"
#include "common/stationfields.h"
#include "map/companylist.h"
#include "map/mappage.h"
#include "map/sawonlist.h"

#include <QTimer>

#include <optional>
#include <utility>

namespace tarnwick {

namespace {

// Done for the one path of a handler that ends up running it; later calls do nothing.
class DoneOnce {
public:
    // Copies share one slot through the pointer, so the copy in a page callback and the one left
    // in the handler cannot both run the function.
    explicit DoneOnce(LinkHandlers::Done done) : m_done(std::make_shared<LinkHandlers::Done>(std::move(done))) {}
    void operator()() const {
        if (!*m_done)
            return;
        // The slot is emptied before the call, so a second call made from within done finds
        // nothing to run.
        const LinkHandlers::Done done = std::move(*m_done);
        *m_done = nullptr;
        done();
    }

private:
    std::shared_ptr<LinkHandlers::Done> m_done;
};

} // namespace

StationLink::StationLink(SawonList& sawon, CompanyList& company, MapPage& page, TStationFields& fields,
                         CenterStore store, LineSender send)
    : m_sawon(sawon), m_company(company), m_page(page), m_fields(fields), m_store(std::move(store)),
      m_send(std::move(send)) {}

// Timers and page callbacks still pending hold a weak pointer to this flag and leave the members
// alone once it is false or gone.
StationLink::~StationLink() {
    *m_alive = false;
}

bool StationLink::reloadsWholeList(const QString& Code) {
    return SawonList::LoadsWholeList(Code);
}

void StationLink::scheduleFlush() {
    if (std::exchange(m_flushScheduled, true))
        return;
    QTimer::singleShot(0, [this, alive = std::weak_ptr<bool>(m_alive)] {
        const std::shared_ptr<bool> live = alive.lock();
        if (!live || !*live)
            return;
        m_flushScheduled = false;
        Guarded("StationLink::scheduleFlush", [this] { flushReloads(); });
    });
}

void StationLink::inOrder(std::function<void()> step) {
    if (m_reads.inOrder)
        m_reads.inOrder(std::move(step));
    else
        step();
}

void StationLink::loadSawons(const QString& Code) {
    if (m_reads.loadSawons)
        m_reads.loadSawons(Code);
    else
        m_sawon.LoadSawonList(Code);
}

void StationLink::flushReloads() {
    // The state changes came after both reloads were asked for (a later reload request runs them
    // first), so they see both lists reloaded.
    const bool sawon = std::exchange(m_reloadSawon, false);
    const bool company = std::exchange(m_reloadCompany, false);
    if (sawon)
        loadSawons(QString());
    if (company) {
        if (m_reads.loadCompanies)
            m_reads.loadCompanies();
        else
            m_company.LoadCompanyList();
    }
    if (m_afterReload.empty())
        return;
    inOrder([this, after = std::exchange(m_afterReload, {})] {
        for (const auto& [code, state] : after) {
            m_sawon.Process_ZM5504(code, state);
            if (m_sawonHandled)
                sawonHandled(phoneOfCode(code));
        }
    });
}

void StationLink::flushStateChanges() {
    // A state change waiting for a reload shows or hides its marker before any reload asked for
    // after it, and against the filter that reload was asked with.
    if (!m_afterReload.empty())
        flushReloads();
}

void StationLink::UpdateSawonRow(const QString& Code, const QString& Phone, const QString& State, const QString& X,
                                 const QString& Y) {
    flushReloads();
    inOrder([this, Code, Phone, State, X, Y] {
        if (State != QLatin1String("-1") || !m_sawonHandled) {
            m_sawon.UpdateSawonRow(Code, Phone, State, X, Y);
            return;
        }
        // The row goes now; its phone is read before.
        const QString phone = Code.isEmpty() ? Phone : phoneOfCode(Code);
        m_sawon.UpdateSawonRow(Code, Phone, State, X, Y);
        sawonHandled(phone);
    });
}

void StationLink::sawonHandled(const QString& Phone) {
    if (!m_sawonHandled)
        return;
    Guarded("StationLink::sawonHandled", [&] { m_sawonHandled(Phone); });
}

QString StationLink::phoneOfCode(const QString& Code) const {
    const SawonListModel& model = m_sawon.model();
    const int row = model.firstRowWithCode(Code);
    // An unknown code gives an empty phone, and callers still pass that to the handler.
    return row < 0 ? QString() : model.cell(row, SawonPhone);
}

void StationLink::Process_ZM5501(const QString& Phone, const QString& State, const QString& X, const QString& Y,
                                 const QString& Count) {
    flushReloads();
    inOrder([this, Phone, State, X, Y, Count] {
        m_sawon.Process_ZM5501(Phone, State, X, Y, Count);
        sawonHandled(Phone);
    });
}

void StationLink::Process_ZM5502(const QString& Phone, const QString& State, const QString& X, const QString& Y,
                                 const QString& Count) {
    flushReloads();
    inOrder([this, Phone, State, X, Y, Count] {
        m_sawon.Process_ZM5502(Phone, State, X, Y, Count);
        sawonHandled(Phone);
    });
}

void StationLink::Process_ZM5503(const QString& Phone, const QString& State, const QString& X, const QString& Y,
                                 const QString& Count) {
    flushReloads();
    inOrder([this, Phone, State, X, Y, Count] {
        m_sawon.Process_ZM5503(Phone, State, X, Y, Count);
        sawonHandled(Phone);
    });
}

void StationLink::Process_ZM5504(const QString& Code, const QString& State) {
    if (m_reloadSawon && reloadsWholeList(Code)) {
        m_afterReload.emplace_back(Code, State);
        return;
    }
    flushReloads();
    inOrder([this, Code, State] {
        m_sawon.Process_ZM5504(Code, State);
        if (m_sawonHandled)
            sawonHandled(phoneOfCode(Code));
    });
}

void StationLink::Process_ZM5505(const QString& Code) {
    flushReloads();
    inOrder([this, Code] { m_sawon.Process_ZM5505(Code); });
}

void StationLink::LoadSawonList(const QString& Code) {
    if (reloadsWholeList(Code)) {
        flushStateChanges();
        m_reloadSawon = true;
        scheduleFlush();
        return;
    }
    flushReloads();
    loadSawons(Code);
}

void StationLink::LoadCompanyList() {
    flushStateChanges();
    m_reloadCompany = true;
    scheduleFlush();
}

void StationLink::SetOtherDeny(const QString& Flag) {
    flushStateChanges();
    // The filter of a list read asked for before must not see it.
    inOrder([this, Flag] { m_fields.FOtherDeny = Flag; });
}

struct StationLink::CentreRun {
    TakeCentres more;
    Done done;                          // called once, at the end
    std::optional<PageCenter> last;     // the run's last reading
    std::optional<PageCenter> storable; // its last reading with both values non-blank
    void finish() {
        if (done)
            std::exchange(done, nullptr)();
    }
};

namespace {

std::vector<std::pair<QString, QString>> waitingCentres(const LinkHandlers::TakeCentres& more) {
    std::vector<std::pair<QString, QString>> lines;
    Guarded("StationLink::Process_ZM5506", [&] {
        if (more)
            lines = more();
    });
    return lines;
}

} // namespace

void StationLink::Process_ZM5506(const QString& X, const QString& Y, TakeCentres More, Done done) {
    auto run = std::make_shared<CentreRun>();
    run->more = std::move(More);
    run->done = std::move(done);
    Guarded("StationLink::Process_ZM5506", [this] { flushReloads(); });
    // The centring lines waiting right behind this one, and those that come while the centre is
    // read, go with it: one move to where the last valid one puts the map, one reading back, one
    // store. Each line moves the map to its own point, so that leaves the map, the fields and the
    // stored centre as handling them one by one would.
    std::vector<std::pair<QString, QString>> lines{{X, Y}};
    for (auto& line : waitingCentres(run->more))
        lines.push_back(std::move(line));
    moveToLast(lines);
    readCentreBack(run);
}

bool StationLink::moveToLast(const std::vector<std::pair<QString, QString>>& lines) {
    const std::pair<QString, QString>* target = nullptr;
    for (const auto& line : lines) {
        Guarded("StationLink::Process_ZM5506", [&] {
            if (ToInt64(line.first) > 0 && ToInt64(line.second) > 0)
                target = &line;
        });
    }
    if (!target)
        return false;
    // On a failure the map stays where it was; the centre is still read back.
    Guarded("StationLink::Process_ZM5506", [&] {
        RunPageFunction(m_page, QStringLiteral("setPointCenter"), {target->first, target->second, QString()});
        if (m_centreMoved)
            m_centreMoved();
    });
    return true;
}

void StationLink::readCentreBack(const std::shared_ptr<CentreRun>& run) {
    try {
        m_page.ReadPageCenterAsync([this, alive = std::weak_ptr<bool>(m_alive), run](std::optional<PageCenter> c) {
            const std::shared_ptr<bool> live = alive.lock();
            if (!live || !*live) {
                run->finish();
                return;
            }
            if (c) {
                run->last = c;
                if (!TrimText(c->x).isEmpty() && !TrimText(c->y).isEmpty())
                    run->storable = c;
            }
            // Lines that leave the map where it is read back what this reading read.
            if (moveToLast(waitingCentres(run->more))) {
                readCentreBack(run);
                return;
            }
            applyCentre(*run);
            run->finish();
        });
    } catch (...) {
        NoteFailure("StationLink::Process_ZM5506");
        applyCentre(*run);
        run->finish();
    }
}

void StationLink::applyCentre(const CentreRun& run) {
    // A failed store is in the log already; the fields keep the new centre.
    Guarded("StationLink::Process_ZM5506", [&] {
        if (run.last) {
            m_fields.FMapX = run.last->x;
            m_fields.FMapY = run.last->y;
        }
        if (run.storable)
            m_store(run.storable->x, run.storable->y, QStringLiteral("Process_ZM5506:"));
    });
}

void StationLink::Process_ZM6381(TakeRequests Requests, Done done) {
    const DoneOnce finish(std::move(done));
    try {
        flushReloads();
        m_page.ReadPageCenterAsync([this, alive = std::weak_ptr<bool>(m_alive), finish,
                                    Requests = std::move(Requests)](std::optional<PageCenter> c) {
            // Requests that came while the page was read are answered by the same reading.
            int requests = 1;
            Guarded("StationLink::Process_ZM6381", [&] {
                if (Requests)
                    requests = Requests();
            });
            const std::shared_ptr<bool> live = alive.lock();
            if (live && *live && c) {
                // A failure here is the link gone down meanwhile: the requests go unanswered.
                Guarded("StationLink::Process_ZM6381", [&] {
                    const QString reply = BuildCenterReply(c->x, c->y);
                    for (int i = 0; i < requests; ++i)
                        m_send(reply);
                });
            }
            finish();
        });
    } catch (...) {
        NoteFailure("StationLink::Process_ZM6381");
        finish();
    }
}

void StationLink::Process_ZM6382(const QString& Polygon) {
    Guarded("StationLink::Process_ZM6382", [&] {
        flushReloads();
        RunPageFunction(m_page, QStringLiteral("setPolygon"), {Polygon});
    });
}

void StationLink::Process_ZM6383() {
    Guarded("StationLink::Process_ZM6383", [this] {
        flushReloads();
        RunPageFunction(m_page, QStringLiteral("removePolygon"));
    });
}

void StationLink::btn_removepolygonClick() {
    // The button takes the same path as the message, including the flush of marked reloads.
    Process_ZM6383();
}

} // namespace tarnwick
