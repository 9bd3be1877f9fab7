// Following a rider: the map goes where the followed rider goes until the operator moves it or
// double-clicks again; the page's mark and the list's.
#include "map/follow.h"
#include "map/followlook.h"
#include "map/recordingmappage.h"
#include "map/sawonlistmodel.h"

#include <QFont>
#include <QtTest>

using namespace tarnwick;

namespace {

SawonCells rider(const QString& code, const QString& phone, const QString& x, const QString& y) {
    return {code,
            QStringLiteral("기사") + code,
            phone,
            QStringLiteral("1"),
            x,
            y,
            QStringLiteral("2026-12-15 12:00:00"),
            QStringLiteral("01")};
}

const PageExtras kFullPage{true, true, true};

} // namespace

class TestFollow : public QObject {
    Q_OBJECT

    SawonListModel m_model;
    RecordingMapPage m_page;

    int rowOf(const char* phone) const { return m_model.firstRowWithPhone(QString::fromLatin1(phone)); }

    // Rider 1's position changes as a link line would change it.
    void moveRider1(const QString& x, const QString& y) {
        const int row = rowOf("01020000001");
        m_model.setCell(row, SawonX, x);
        m_model.setCell(row, SawonY, y);
    }

private slots:
    void init() {
        m_model.replaceAll({rider("1", "01020000001", "309947", "552096"),
                            rider("2", "01020000002", "310000", "553000"), rider("3", "01020000003", "", "")});
        m_page.statements.clear();
        m_page.queries.clear();
        m_page.pendingQueries.clear();
    }

    // A double click follows the rider: the map goes to it and then wherever its news puts it;
    // news of other riders does not move the map.
    void mapFollowsTheRider() {
        FollowMode follow(m_model, m_page);
        follow.pageLoaded(kFullPage);
        QSignalSpy changed(&follow, &FollowMode::changed);
        follow.toggleRow(rowOf("01020000001"));
        QCOMPARE(changed.size(), 1);
        QVERIFY(follow.follows(QStringLiteral("01020000001")));
        QCOMPARE(m_page.statements, (QStringList{"setFollowMan( '01020000001' );",
                                                 "setPointCenter( '309947', '552096', '01020000001', '기사1' );"}));
        // Whatever the operator did before the start is taken away unread.
        QCOMPARE(m_page.queries, QStringList{"takeMapMoved()"});
        m_page.answerQueries(true);
        QVERIFY(follow.follows(QStringLiteral("01020000001")));

        moveRider1(QStringLiteral("310500"), QStringLiteral("552500"));
        follow.sawonUpdated(QStringLiteral("01020000001"));
        follow.sawonUpdated(QStringLiteral("01020000002"));
        // Of the same length and last digit, but another rider.
        follow.sawonUpdated(QStringLiteral("01030000001"));
        QVERIFY(follow.follows(QStringLiteral("01020000001")));
        QVERIFY(!follow.follows(QStringLiteral("01030000001")));
        QCOMPARE(m_page.statements.size(), 3);
        QCOMPARE(m_page.statements.last(),
                 QStringLiteral("setPointCenter( '310500', '552500', '01020000001', '기사1' );"));

        // News without a position keeps the map where it is.
        moveRider1(QStringLiteral("0"), QStringLiteral("0"));
        follow.sawonUpdated(QStringLiteral("01020000001"));
        QCOMPARE(m_page.statements.size(), 3);
    }

    // What ends following, and what the page is told then.
    void followingEnds_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("double click on the same rider") << "same row";
        QTest::newRow("double click on no rider") << "no row";
        QTest::newRow("the operator moved the map") << "moved";
        QTest::newRow("the rider left the list") << "row deleted";
        QTest::newRow("a reload without the rider") << "reload";
    }
    void followingEnds() {
        QFETCH(QString, how);
        FollowMode follow(m_model, m_page);
        follow.pageLoaded(kFullPage);
        follow.toggleRow(rowOf("01020000001"));
        m_page.answerQueries(false);
        m_page.statements.clear();
        QSignalSpy changed(&follow, &FollowMode::changed);

        if (how == QLatin1String("same row")) {
            follow.toggleRow(rowOf("01020000001"));
        } else if (how == QLatin1String("no row")) {
            follow.toggleRow(-1);
        } else if (how == QLatin1String("moved")) {
            QTRY_COMPARE(m_page.pendingQueries.size(), 1); // the poll
            QCOMPARE(m_page.queries.last(), QStringLiteral("takeMapMoved()"));
            m_page.answerQueries(true);
        } else if (how == QLatin1String("row deleted")) {
            m_model.deleteRow(rowOf("01020000001"));
            follow.sawonUpdated(QStringLiteral("01020000001"));
        } else {
            m_model.replaceAll({rider("2", "01020000002", "310000", "553000")});
        }
        QCOMPARE(changed.size(), 1);
        QCOMPARE(follow.followedKey(), QString());
        QVERIFY(!follow.pollTimer().isActive());
        QCOMPARE(m_page.statements, QStringList{"setFollowMan( '' );"});
        // Later news of the rider leaves the map alone.
        follow.sawonUpdated(QStringLiteral("01020000001"));
        QCOMPARE(m_page.statements.size(), 1);
    }

    // The center's move ends following and names the rider; with nobody followed it changes nothing.
    void centreMoveEndsFollowing() {
        FollowMode follow(m_model, m_page);
        follow.pageLoaded(kFullPage);
        QCOMPARE(follow.yieldToCentreMove(), QString());
        QVERIFY(m_page.statements.isEmpty());

        follow.toggleRow(rowOf("01020000002"));
        m_page.statements.clear();
        QSignalSpy changed(&follow, &FollowMode::changed);
        QCOMPARE(follow.yieldToCentreMove(), QStringLiteral("기사2"));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(follow.followedKey(), QString());
        QVERIFY(!follow.pollTimer().isActive());
        QCOMPARE(m_page.statements, QStringList{"setFollowMan( '' );"});
        follow.sawonUpdated(QStringLiteral("01020000002"));
        QCOMPARE(m_page.statements.size(), 1);
    }

    // The poll's "no" keeps following; an answer to a question asked before another rider was
    // followed counts for nothing.
    void staleAnswersCountForNothing() {
        FollowMode follow(m_model, m_page);
        follow.pageLoaded(kFullPage);
        follow.toggleRow(rowOf("01020000001"));
        m_page.answerQueries(false);
        QTRY_COMPARE(m_page.pendingQueries.size(), 1);
        m_page.answerQueries(false);
        QVERIFY(follow.follows(QStringLiteral("01020000001")));
        QTRY_COMPARE(m_page.pendingQueries.size(), 1);
        follow.toggleRow(rowOf("01020000002")); // asked again, unread
        m_page.answerQueries(true);
        QVERIFY(follow.follows(QStringLiteral("01020000002")));
    }

    // A page without the extra functions: no mark, no questions; only a double click ends it.
    void plainPage() {
        FollowMode follow(m_model, m_page);
        follow.pageLoaded(PageExtras{});
        follow.toggleRow(rowOf("01020000001"));
        QVERIFY(follow.follows(QStringLiteral("01020000001")));
        QCOMPARE(m_page.statements, QStringList{"setPointCenter( '309947', '552096', '01020000001', '기사1' );"});
        QVERIFY(!follow.pollTimer().isActive());
        QVERIFY(m_page.queries.isEmpty());
        // A page that loads later with the functions gets the mark and the questions.
        follow.pageLoaded(kFullPage);
        QCOMPARE(m_page.statements.last(), QStringLiteral("setFollowMan( '01020000001' );"));
        QVERIFY(follow.pollTimer().isActive());
    }

    // The list marks the followed rider's row only.
    void listMarksTheRider() {
        FollowMode follow(m_model, m_page);
        FollowLook look(follow, SawonPhone, SawonName);
        look.setSourceModel(&m_model);
        connect(&follow, &FollowMode::changed, &look, &FollowLook::refresh);
        QSignalSpy repaint(&look, &QAbstractItemModel::dataChanged);
        const int row1 = rowOf("01020000001");
        const int row2 = rowOf("01020000002");
        follow.toggleRow(row1);
        QCOMPARE(repaint.size(), 1);
        QCOMPARE(look.index(row1, SawonName).data().toString(), QStringLiteral("▶ 기사1"));
        QVERIFY(look.index(row1, SawonPhone).data(Qt::FontRole).value<QFont>().bold());
        QCOMPARE(look.index(row2, SawonName).data().toString(), QStringLiteral("기사2"));
        QVERIFY(!look.index(row2, SawonPhone).data(Qt::FontRole).isValid());
        QCOMPARE(m_model.cell(row1, SawonName), QStringLiteral("기사1"));
    }
};

QTEST_GUILESS_MAIN(TestFollow)
#include "test_follow.moc"
