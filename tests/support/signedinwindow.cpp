/*
 * Drives a station window against a running demo center and picks list rows for tests to act on.
 * signIn() points the window's link at the center's line server, signs in and shows the window;
 * pageLoaded() and working() then wait for the later stages. A wait that runs out returns false
 * and leaves the verdict to the test. The row pickers share one forward scan.
 */
#include "tests/support/signedinwindow.h"

#include <QTest>

namespace tarnwick::testing {

SignedInWindow::SignedInWindow(const DemoCenterRun& center) : SignedInWindow(center, center.db, center.deployment) {}

// The center is kept by reference: it must outlive this object, and its start() must have made the
// line server before signIn() reads the port.
SignedInWindow::SignedInWindow(const DemoCenterRun& center, const centerdb::FbConnectParams& db,
                               const DeploymentSettings& deployment)
    : m_center(center), m_db(db), m_station(deployment, m_folder.path()) {}

bool SignedInWindow::signIn() {
    Tmainf& w = window();
    w.FTcpIp = QStringLiteral("127.0.0.1");
    w.FTcpPort = m_center.lines->port();
    // As loaded from a settings file that shows both layers.
    w.FSawonView = QStringLiteral("1");
    w.FCompanyView = QStringLiteral("1");
    w.FUserId = QStringLiteral("demo");
    w.FCenterId = QStringLiteral("C001");
    m_station.signInAs(m_db.host, m_db.port, kDemoPhone);
    w.show();
    return QTest::qWaitFor([this] { return m_station.signIns == 1; }, 5000);
}

bool SignedInWindow::pageLoaded() {
    return QTest::qWaitFor([this] { return window().map_browser1->IsPageLoaded(); }, 30000);
}

bool SignedInWindow::working() {
    // The deadlines add up, so this can take 40 seconds.
    return pageLoaded() && QTest::qWaitFor([this] { return window().IPPort_Map->Connected(); }, 10000);
}

void SignedInWindow::showSawons() {
    if (!window().pnl_sawon->isVisible())
        QTest::mouseClick(window().btn_sawon, Qt::LeftButton);
}

bool hasPosition(const QAbstractItemModel& model, int row, PositionColumns at) {
    // Text that is not a whole number converts to 0, so an empty cell counts as no position.
    return model.index(row, at.x).data().toString().toLongLong() > 0 &&
           model.index(row, at.y).data().toString().toLongLong() > 0;
}

int firstRowWhere(const QAbstractItemModel& model, const std::function<bool(int row)>& holds, int from) {
    for (int row = from; row < model.rowCount(); ++row)
        if (holds(row))
            return row;
    return -1;
}

int rowWithMovingNeighbour(const QAbstractItemModel& model, PositionColumns at, int from) {
    return firstRowWhere(
        model,
        [&](int row) {
            // With x values 100, 100, 250 in positioned rows, a scan from 0 gives row 1. The last
            // row never qualifies, having no neighbour.
            return row + 1 < model.rowCount() && hasPosition(model, row, at) && hasPosition(model, row + 1, at) &&
                   model.index(row, at.x).data() != model.index(row + 1, at.x).data();
        },
        from);
}

int connectedSawon(const SawonListModel& model, const std::function<bool(const QString& date)>& pick) {
    return firstRowWhere(model, [&](int row) {
        const QString state = model.cell(row, SawonState);
        return (state == QLatin1String("1") || state == QLatin1String("2")) &&
               hasPosition(model, row, kSawonPosition) && pick(model.cell(row, SawonDate));
    });
}

} // namespace tarnwick::testing
