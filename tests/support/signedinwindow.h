#pragma once

// The station signed in to the demo center, for the window tests that read the center database, and
// pickers of list rows by their named columns.

#include "map/companylist.h"
#include "map/sawonlistmodel.h"
#include "tests/support/democenterrun.h"
#include "tests/support/stationrun.h"

#include <QAbstractItemModel>
#include <QTemporaryDir>

#include <functional>

namespace tarnwick::testing {

// The station in a folder of its own, on the demo center's database or another one the test gives.
// The window's timers may be set before signIn(); the link is the demo center's line server.
class SignedInWindow {
public:
    explicit SignedInWindow(const DemoCenterRun& center);
    SignedInWindow(const DemoCenterRun& center, const tarnwick::centerdb::FbConnectParams& db,
                   const tarnwick::DeploymentSettings& deployment);

    tarnwick::Tmainf& window() { return *m_station.mainf; }
    tarnwick::Tdmf& dataModule() { return *m_station.dmf; }

    // Signs the demo account in (user "demo" of center "C001", both layers shown) with the database
    // at the given server: shows the window and waits for the work start. False when it never ran.
    [[nodiscard]] bool signIn();
    // The map page has loaded.
    [[nodiscard]] bool pageLoaded();
    // The page has loaded and the link is up.
    [[nodiscard]] bool working();
    // The rider list's panel shown, as a click on its button shows it.
    void showSawons();

private:
    const DemoCenterRun& m_center;
    tarnwick::centerdb::FbConnectParams m_db;
    QTemporaryDir m_folder;
    Station m_station;
};

// Where a list keeps a row's map position.
struct PositionColumns {
    int x;
    int y;
};
inline constexpr PositionColumns kSawonPosition{tarnwick::SawonX, tarnwick::SawonY};
inline constexpr PositionColumns kCompanyPosition{tarnwick::CompanyX, tarnwick::CompanyY};

// Both coordinates of the row are positive numbers.
bool hasPosition(const QAbstractItemModel& model, int row, PositionColumns at);
// The first row from `from` on for which holds(row) is true; -1 when there is none.
int firstRowWhere(const QAbstractItemModel& model, const std::function<bool(int row)>& holds, int from = 0);
// The first row from `from` on that has a position, as has the next row, at another x: a move
// between the two moves the map.
int rowWithMovingNeighbour(const QAbstractItemModel& model, PositionColumns at, int from = 0);
// The first rider the map shows (state "1" or "2", with a position) whose connection time satisfies
// pick; -1 when there is none.
int connectedSawon(
    const tarnwick::SawonListModel& model,
    const std::function<bool(const QString& date)>& pick = [](const QString&) { return true; });

} // namespace tarnwick::testing
