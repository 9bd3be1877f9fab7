// The lists' watchers without a window: a handled rider line and a page load reach each of them,
// and the page hears only of what it offers.
#include "common/func.h"
#include "common/stationfields.h"
#include "link/linkmessages.h"
#include "map/companylist.h"
#include "map/follow.h"
#include "map/followlook.h"
#include "map/recordingmappage.h"
#include "map/sawonlist.h"
#include "map/stalelook.h"
#include "station/listwatchers.h"
#include "station/stationlink.h"

#include <QFont>
#include <QRegularExpression>
#include <QtTest>

#include <optional>

using namespace tarnwick;

namespace {

// Heard of long before any run of the tests: old by the five-minute rule.
const std::vector<SawonRecord> kSawons{
    {"101", "김철수", "01011112222", "1", "309947", "552096", "2026-12-15 08:00:00", "01"},
    {"102", "박영희", "01033334444", "1", "309950", "552100", "2026-12-15 08:00:00", "01"},
};
const std::vector<CompanyRecord> kCompanies{
    {"C1", "한솥도시락", "0212345678", "1", "310010", "552010", "", "01"},
};

QVariantList offers(bool all) {
    return QVariantList(6, QVariant(all));
}

// The station's lists, link and watchers as the session joins them, over a recording page.
struct Watched {
    TStationFields fields;
    RecordingMapPage page;
    SawonList sawon{fields, page, [](const AgencyFilter&, qint64 code) {
                        std::vector<SawonRecord> out;
                        for (const SawonRecord& r : kSawons)
                            if (code <= 0 || ToInt64(r.code) == code)
                                out.push_back(r);
                        return out;
                    }};
    CompanyList company{fields, page, [](const AgencyFilter&) { return kCompanies; }};
    StationLink link{sawon,
                     company,
                     page,
                     fields,
                     [](const QString&, const QString&, const QString&) { return true; },
                     [](const QString&) {}};
    LinkDispatcher dispatcher{link};
    std::optional<ListWatchers> watchers;

    Watched() {
        fields.FLevel = 1;
        fields.FSawonView = QStringLiteral("1");
        fields.FCompanyView = QStringLiteral("1");
        sawon.LoadSawonList(QString());
        company.LoadCompanyList();
        watchers.emplace(sawon, company, page, 300);
        link.setSawonHandled([this](const QString& phone) { watchers->sawonUpdated(phone); });
    }
    // The page has loaded and told what it offers.
    void pageLoaded(bool offersAll) {
        watchers->pageLoaded();
        page.answerQueries(offers(offersAll));
        page.statements.clear();
    }
    QStringList callsOf(const QString& function) const {
        return page.statements.filter(QRegularExpression(QStringLiteral("^") + function + QStringLiteral("\\(")));
    }
    QModelIndex viewRow(const QString& phone) {
        QAbstractItemModel& view = watchers->sawonView();
        for (int r = 0; r < view.rowCount(); ++r)
            if (view.index(r, SawonPhone).data().toString() == phone)
                return view.index(r, SawonName);
        return {};
    }
};

const QString kPhone = QStringLiteral("01011112222");

} // namespace

class TestListWatchers : public QObject {
    Q_OBJECT
private slots:
    // Each watcher hears what the loaded page offers: only a page with the functions gets the calls.
    void pageAnswerReachesEveryWatcher_data() {
        QTest::addColumn<bool>("offered");
        QTest::newRow("page with every extra") << true;
        QTest::newRow("page without extras") << false;
    }
    void pageAnswerReachesEveryWatcher() {
        QFETCH(bool, offered);
        Watched w;
        w.watchers->pageLoaded();
        QCOMPARE(w.page.queries, QStringList{QString::fromLatin1(kPageExtrasQuery)});
        w.page.answerQueries(offers(offered));
        QCOMPARE(w.watchers->pageExtras().staleMan, offered);
        QCOMPARE(w.watchers->pageExtras().fitPoints, offered);
        // The old positions go to the page at once.
        QCOMPARE(w.callsOf("setStaleMan").size(), offered ? 1 : 0);
        w.page.statements.clear();

        w.watchers->followMode().toggleRow(w.sawon.model().firstRowWithPhone(kPhone));
        QCOMPARE(w.callsOf("setFollowMan").size(), offered ? 1 : 0);
        QVERIFY(w.watchers->selectNearShop(0));
        w.watchers->nearShown();
        QCOMPARE(w.callsOf("setNearMarks").isEmpty(), !offered);
        QCOMPARE(w.callsOf("fitPoints").isEmpty(), !offered);
    }

    // A rider line handled reaches the old positions, the followed rider and the nearest riders.
    void riderLineReachesTheWatchers() {
        Watched w;
        w.pageLoaded(true);
        // The rider view repaints after each sweep and each change of the followed rider.
        QSignalSpy repaints(&w.watchers->sawonView(), &QAbstractItemModel::dataChanged);
        w.watchers->staleMarkers().sweep();
        QVERIFY(w.watchers->staleMarkers().tracker().isStale(kPhone));
        QCOMPARE(repaints.size(), 1);
        w.watchers->followMode().toggleRow(w.sawon.model().firstRowWithPhone(kPhone));
        QCOMPARE(repaints.size(), 2);
        QVERIFY(w.viewRow(kPhone).data(Qt::FontRole).value<QFont>().bold());
        QCOMPARE(w.viewRow(kPhone).data().toString(), FollowLook::mark() + QStringLiteral("김철수"));
        QVERIFY(w.watchers->selectNearShop(0));
        QVERIFY(!w.watchers->nearestSawons().sawons().empty());
        QVERIFY(w.watchers->nearestSawons().sawons().front().old);
        w.page.statements.clear();

        w.dispatcher.IPPort_MapDataIn(QStringLiteral("ZM5501|01011112222|2|310000|552000|0"), true);
        QVERIFY(w.page.statements.contains(
            QStringLiteral("setPointCenter( '310000', '552000', '01011112222', '김철수' );")));
        w.watchers->staleMarkers().sweep();
        QVERIFY(!w.watchers->staleMarkers().tracker().isStale(kPhone));
        QVERIFY(!w.viewRow(kPhone).data(Qt::ForegroundRole).isValid());
        QVERIFY(w.watchers->nearMarks().trails().ring(kPhone));
        const std::vector<NearSawon>& near = w.watchers->nearestSawons().sawons();
        const auto entry = std::find_if(near.begin(), near.end(), [](const NearSawon& n) { return n.phone == kPhone; });
        QVERIFY(entry != near.end());
        QVERIFY(!entry->old);
        QCOMPARE(entry->x, QStringLiteral("310000"));
    }

    // A rider followed gets the line of where it has been, without a shop selected; a closed panel
    // leaves no shop selected.
    void followedRiderGetsItsTrail() {
        Watched w;
        w.pageLoaded(true);
        const QString other = QStringLiteral("01033334444");
        w.dispatcher.IPPort_MapDataIn(QStringLiteral("ZM5501|01033334444|1|310020|552020|0"), true);
        QVERIFY(w.callsOf("setTrailMan").isEmpty());
        w.watchers->followMode().toggleRow(w.sawon.model().firstRowWithPhone(other));
        QCOMPARE(w.callsOf("setTrailMan").size(), 1);
        QVERIFY(w.callsOf("setTrailMan").front().startsWith(QStringLiteral("setTrailMan( '01033334444'")));

        QVERIFY(w.watchers->selectNearShop(0));
        w.watchers->closeNear();
        QVERIFY(!w.watchers->nearestSawons().hasShop());
        QVERIFY(!w.watchers->selectNearShop(-1));
        QVERIFY(!w.watchers->selectNearShop(1));
    }

    // The page answers after the watchers have gone: the answer reaches nothing.
    void answerAfterTheWatchersHaveGone() {
        Watched w;
        w.watchers->pageLoaded();
        w.page.statements.clear();
        w.link.setSawonHandled({});
        w.watchers.reset();
        w.page.answerQueries(offers(true));
        QVERIFY(w.page.statements.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestListWatchers)
#include "test_listwatchers.moc"
