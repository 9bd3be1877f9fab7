// The nearest riders and the trails on the map: which calls the page gets and when, and none at
// all for a page without the functions.
#include "map/mapscript.h"
#include "map/nearestsawons.h"
#include "map/nearmarks.h"
#include "map/recordingmappage.h"
#include "map/sawonlistmodel.h"
#include "tests/support/scopedclock.h"

#include <QMap>
#include <QRegularExpression>
#include <QtTest>

#include <optional>

using namespace tarnwick;

namespace {

const QDateTime kNow(QDate(2026, 12, 15), QTime(18, 0, 0));

QString phone(int i) {
    return QStringLiteral("0101000%1").arg(i, 4, 10, QChar(u'0'));
}

SawonCells rider(int i, int dx) {
    return {QString::number(i),
            QStringLiteral("기사%1").arg(i),
            phone(i),
            QStringLiteral("1"),
            QString::number(310000 + dx),
            QStringLiteral("550000"),
            kNow.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
            QStringLiteral("01")};
}

QString call(const QString& function, const QStringList& args) {
    return BuildScriptStatement(function, args);
}

QString rings(const QString& shop, const QList<int>& riders) {
    QString keys;
    for (int i : riders)
        keys += phone(i) + u'|';
    return call(QStringLiteral("setNearMarks"), {shop, keys});
}

// What the page ends with after these statements: per function and first argument (the rider or
// shop), the last call; a line removed is no line at all.
QMap<QString, QString> pageEnd(const QStringList& statements) {
    static const QRegularExpression head(QStringLiteral("^(\\w+)\\( '([^']*)'"));
    QMap<QString, QString> out;
    for (const QString& st : statements) {
        const QRegularExpressionMatch m = head.match(st);
        const QString function = m.captured(1);
        if (function == QLatin1String("removeTrailMan")) {
            out.remove(QStringLiteral("setTrailMan ") + m.captured(2));
            continue;
        }
        // One ring call holds every ring, one follow call the one rider.
        const bool whole = function == QLatin1String("setNearMarks") || function == QLatin1String("setFollowMan");
        out.insert(whole ? function : function + u' ' + m.captured(2), st);
    }
    return out;
}

QStringList panelTexts(const QAbstractItemModel& panel) {
    QStringList out;
    for (int i = 0; i < panel.rowCount(); ++i)
        out << panel.index(i, 0).data().toString() + (panel.index(i, 0).data(NearestSawonsModel::OldRole).toBool()
                                                          ? QStringLiteral(" (old)")
                                                          : QString());
    return out;
}

QStringList calledFunctions(const QStringList& statements) {
    QStringList out;
    for (const QString& s : statements)
        out << s.left(s.indexOf(u'('));
    return out;
}

const PageExtras kFullPage{true, true, true, true, true, true};

} // namespace

class TestNearMarks : public QObject {
    Q_OBJECT

    std::optional<testing::ScopedClock> m_clock;

    SawonListModel m_model;
    RecordingMapPage m_page;

    // A line about rider i: it is now dx metres east of the shop. Each line in a turn of its own
    // unless told otherwise.
    void move(NearMarks& marks, int i, int dx, bool endTurn = true) {
        const int row = m_model.firstRowWithPhone(phone(i));
        m_model.setCell(row, SawonX, QString::number(310000 + dx));
        m_model.rowChanged(row);
        m_model.placeRow(row);
        marks.sawonUpdated(phone(i));
        if (endTurn)
            QCoreApplication::processEvents();
    }

private slots:
    void init() {
        m_clock.emplace(kNow);
        std::vector<SawonCells> rows;
        for (int i = 1; i <= 7; ++i)
            rows.push_back(rider(i, 100 * i));
        m_model.replaceAll(rows);
        m_page.statements.clear();
    }
    void cleanup() { m_clock.reset(); }

    void pageExtrasAnswer_data() {
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<bool>("nearMarks");
        QTest::addColumn<bool>("trailMan");
        QTest::newRow("all five") << QVariant(QVariantList{true, true, true, true, true}) << true << true;
        QTest::newRow("only the older three") << QVariant(QVariantList{true, true, true}) << false << false;
        QTest::newRow("trails only") << QVariant(QVariantList{false, false, false, false, true}) << false << true;
        QTest::newRow("fitPoints, a text for a flag")
            << QVariant(QVariantList{true, true, true, true, QStringLiteral("true"), true}) << true << false;
    }
    void pageExtrasAnswer() {
        QFETCH(QVariant, answer);
        QFETCH(bool, nearMarks);
        QFETCH(bool, trailMan);
        const PageExtras e = PageExtrasFrom(answer);
        QCOMPARE(e.nearMarks, nearMarks);
        QCOMPARE(e.trailMan, trailMan);
        QCOMPARE(e.fitPoints, answer.toList().size() > 5);
    }

    // Everything the two features do, on a page that offers the older functions but not theirs.
    void pageWithoutTheFunctionsLeftAlone() {
        NearestSawons nearest(m_model, 300);
        NearMarks marks(nearest, m_model, m_page);
        marks.pageLoaded(PageExtras{true, true, true, false, false});
        nearest.setShop(QStringLiteral("77"), QStringLiteral("310000"), QStringLiteral("550000"));
        marks.showAll();
        marks.setFollowed(phone(7));
        move(marks, 7, 50);
        move(marks, 1, 5000);
        marks.sawonUpdated(phone(2));
        marks.tick();
        nearest.setStateOneOnly(true);
        nearest.clearShop();
        marks.setFollowed(QString());
        marks.clear();
        QCOMPARE(m_page.statements, QStringList());
        QCOMPARE(nearest.sawons().size(), size_t(0));
    }

    // The rings follow the shop and which riders are nearest, in their order; a new distance alone
    // is no call.
    void ringsFollowTheFive() {
        NearestSawons nearest(m_model, 300);
        NearMarks marks(nearest, m_model, m_page);
        marks.pageLoaded(PageExtras{false, false, false, true, false});
        QCOMPARE(m_page.statements, QStringList());
        nearest.setShop(QStringLiteral("77"), QStringLiteral("310000"), QStringLiteral("550000"));
        QCOMPARE(m_page.statements, QStringList{rings("77", {1, 2, 3, 4, 5})});
        move(marks, 3, 320);
        move(marks, 7, 690);
        QCOMPARE(m_page.statements.size(), 1);
        move(marks, 7, 50);
        QCOMPARE(m_page.statements.last(), rings("77", {7, 1, 2, 3, 4}));
        move(marks, 2, 90);
        QCOMPARE(m_page.statements.last(), rings("77", {7, 2, 1, 3, 4}));
        // A new page holds no rings: they are given again.
        marks.pageLoaded(kFullPage);
        QVERIFY(m_page.statements.contains(rings("77", {7, 2, 1, 3, 4})));
        m_page.statements.clear();
        nearest.clearShop();
        QCOMPARE(calledFunctions(m_page.statements).count(QStringLiteral("setNearMarks")), 1);
        QVERIFY(m_page.statements.contains(rings("", {})));
    }

    // The followed rider and the nearest ones have lines; a line is renewed with the rider's news and
    // removed when the rider has none any more.
    void trailsOfFollowedAndNearest() {
        NearestSawons nearest(m_model, 300);
        NearMarks marks(nearest, m_model, m_page);
        marks.pageLoaded(PageExtras{false, false, false, false, true});
        move(marks, 7, 800);
        m_clock->advance(20);
        move(marks, 7, 900);
        move(marks, 1, 120);
        QCOMPARE(m_page.statements, QStringList());

        marks.setFollowed(phone(7));
        QCOMPARE(m_page.statements,
                 QStringList{call("setTrailMan", {phone(7), "310800|310900|", "550000|550000|", "20|0|"})});
        m_page.statements.clear();
        move(marks, 6, 650); // nobody watches rider 6
        QCOMPARE(m_page.statements, QStringList());
        m_clock->advance(10);
        move(marks, 7, 950);
        QCOMPARE(m_page.statements, QStringList{call("setTrailMan", {phone(7), "310800|310900|310950|",
                                                                     "550000|550000|550000|", "30|10|0|"})});

        m_page.statements.clear();
        nearest.setShop(QStringLiteral("77"), QStringLiteral("310000"), QStringLiteral("550000"));
        QCOMPARE(calledFunctions(m_page.statements), QStringList(5, QStringLiteral("setTrailMan")));
        QVERIFY(m_page.statements.contains(call("setTrailMan", {phone(1), "310120|", "550000|", "10|"})));
        QVERIFY(m_page.statements.contains(call("setTrailMan", {phone(2), "", "", ""})));

        // Rider 5 is pushed out of the five by rider 7; rider 7 keeps its one line.
        m_page.statements.clear();
        move(marks, 7, 150);
        QCOMPARE(calledFunctions(m_page.statements), (QStringList{"removeTrailMan", "setTrailMan"}));
        QCOMPARE(m_page.statements.first(), call("removeTrailMan", {phone(5)}));

        m_page.statements.clear();
        marks.setFollowed(QString());
        nearest.clearShop();
        QCOMPARE(calledFunctions(m_page.statements), QStringList(5, QStringLiteral("removeTrailMan")));
        m_page.statements.clear();
        marks.tick();
        QCOMPARE(m_page.statements, QStringList());
    }

    // Lines of the followed rider and of riders coming into and out of the five, all in one turn:
    // the page and the panel end as handling each line in a turn of its own leaves them, with one
    // line call per rider; a line in a later turn is sent in its turn.
    void burstInOneTurn_data() {
        QTest::addColumn<bool>("oneTurn");
        QTest::newRow("each line in its turn") << false;
        QTest::newRow("all lines in one turn") << true;
    }
    void burstInOneTurn() {
        QFETCH(bool, oneTurn);
        const auto run = [this](bool together) {
            init();
            NearestSawons nearest(m_model, 300);
            NearestSawonsModel panel(nearest, m_model);
            NearMarks marks(nearest, m_model, m_page);
            marks.pageLoaded(kFullPage);
            nearest.setShop(QStringLiteral("77"), QStringLiteral("310000"), QStringLiteral("550000"));
            marks.setFollowed(phone(7));
            m_clock->advance(400); // the five's positions are old now
            const int before = int(m_page.statements.size());
            const QList<QPair<int, int>> lines{{7, 800}, {7, 900}, {6, 50}, {1, 120}, {7, 950},
                                               {6, 960}, {2, 130}, {7, 60}, {7, 70},  {4, 440}};
            for (const auto& [who, dx] : lines)
                move(marks, who, dx, !together);
            QCoreApplication::processEvents();
            struct End {
                QMap<QString, QString> page;
                QStringList panel;
                QStringList sent;
            };
            return End{pageEnd(m_page.statements), panelTexts(panel), m_page.statements.mid(before)};
        };
        const auto byLine = run(false);
        const auto result = oneTurn ? run(true) : byLine;
        QCOMPARE(result.page, byLine.page);
        QCOMPARE(result.panel, byLine.panel);
        QCOMPARE(result.panel.first(), QStringLiteral("기사7  70 m  방금"));
        QCOMPARE(result.panel.size(), 5);
        QVERIFY(result.panel.at(3).endsWith(QStringLiteral("(old)"))); // rider 3, no news since
        QVERIFY(!result.page.contains(QStringLiteral("setTrailMan ") + phone(6)));
        if (oneTurn) {
            // Rider 7's line went once, with where its last line put it: its five lines came within
            // one second, which a trail keeps one point of.
            QCOMPARE(result.sent.filter(QStringLiteral("setTrailMan( '%1'").arg(phone(7))).size(), 1);
            QCOMPARE(result.page.value(QStringLiteral("setTrailMan ") + phone(7)),
                     call("setTrailMan", {phone(7), "310070|", "550000|", "0|"}));
            QVERIFY(result.sent.size() < byLine.sent.size());
        }

        // After the turn, a line of the followed rider reaches the page in its own.
        NearestSawons nearest(m_model, 300);
        NearMarks marks(nearest, m_model, m_page);
        marks.pageLoaded(kFullPage);
        marks.setFollowed(phone(7));
        m_clock->advance(3);
        move(marks, 7, 80, false);
        QVERIFY(!m_page.statements.last().contains(QStringLiteral("310080|")));
        QCoreApplication::processEvents();
        QCOMPARE(m_page.statements.last(), call("setTrailMan", {phone(7), "310080|", "550000|", "0|"}));
    }

    // A click on an entry centres the map on that rider; a page with fitPoints then shows the shop and
    // all five as well, as it does when the panel opens. Without fitPoints the panel's opening makes
    // no call.
    void centreOnEntry_data() {
        QTest::addColumn<bool>("fitPoints");
        QTest::newRow("page with fitPoints") << true;
        QTest::newRow("page without") << false;
    }
    void centreOnEntry() {
        QFETCH(bool, fitPoints);
        NearestSawons nearest(m_model, 300);
        NearMarks marks(nearest, m_model, m_page);
        PageExtras extras;
        extras.fitPoints = fitPoints;
        marks.pageLoaded(extras);
        marks.showAll(); // no shop yet: nothing to show
        nearest.setShop(QStringLiteral("77"), QStringLiteral("310000"), QStringLiteral("550000"));
        marks.showAll();
        // Rider 3 moves away; the fit follows the list as it is now, rider 6 in its place.
        move(marks, 3, 5000);
        marks.centreOnEntry(1);
        marks.centreOnEntry(5);
        const QString centre = call("setPointCenter", {"310200", "550000", phone(2), "기사2"});
        const QString fitOpen = call(
            "fitPoints", {"310000|310100|310200|310300|310400|310500|", "550000|550000|550000|550000|550000|550000|"});
        const QString fitChosen = call(
            "fitPoints", {"310000|310100|310200|310400|310500|310600|", "550000|550000|550000|550000|550000|550000|"});
        QCOMPARE(m_page.statements, fitPoints ? (QStringList{fitOpen, centre, fitChosen}) : QStringList{centre});
    }
};

QTEST_GUILESS_MAIN(TestNearMarks)
#include "test_nearmarks.moc"
