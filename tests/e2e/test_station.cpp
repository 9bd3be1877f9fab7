// The built station against the demo center, everything real: an X server, the demo center as its
// own process with its private Firebird, keys typed into the station's windows, the map page read
// through the browser's DevTools port. The test functions run in order and build on each other.

#include "tests/e2e/e2edriver.h"
#include "tests/e2e/e2estep.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <optional>

using namespace e2e;
using tarnwick::centerdb::FbAttachment;
using tarnwick::centerdb::FbTransaction;

namespace {

// Turns two marker maps into one failure line. Missing or misplaced markers are listed first, then
// extra ones, and both loops share one limit of five. With five markers missing, the extra ones go
// unnamed and show only in the two totals at the head of the line.
QString describe(const QMap<QString, Marker>& want, const QMap<QString, Marker>& got) {
    QStringList diff;
    for (auto it = want.cbegin(); it != want.cend() && diff.size() < 5; ++it)
        if (!got.contains(it.key()))
            diff << "missing " + it.key();
        else if (!(got.value(it.key()) == it.value()))
            diff << QStringLiteral("%1 at %2,%3 instead of %4,%5")
                        .arg(it.key(), got.value(it.key()).x, got.value(it.key()).y, it->x, it->y);
    for (auto it = got.cbegin(); it != got.cend() && diff.size() < 5; ++it)
        if (!want.contains(it.key()))
            diff << "extra " + it.key();
    // The joined differences go in last, because a chained arg() would replace any % sequence they
    // contained.
    return QStringLiteral("want %1, page has %2: %3").arg(want.size()).arg(got.size()).arg(diff.join("; "));
}

} // namespace

// One station process and one center carry state from test to test. The lines test leaves the map
// centre at 313000,554000, which the next two tests take as given, and the database test changes a
// row that the last test must read again. Reordering or skipping a test breaks those after it.
class TestE2eStation : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void signInFillsListsAndMarkersFromTheDatabase();
    void linesFromTheLineServerChangeThePage();
    void centreRequestIsAnsweredWithThePageCentre();
    void closeStoresTheCentreAndTheNextStartOpensThere();
    void linkComesBackAfterADrop();
    void linkComesBackAfterTheLineServerRestarts();
    void databaseComesBackAfterFirebirdRestarts();
    void endsWithTheDatabaseAndTheLastLines();

private:
    // Waits until the page shows exactly these rider and shop markers.
    void expectMarkers(const QMap<QString, Marker>& riders, const QMap<QString, Marker>& shops, int timeoutMs);
    // Asks for the centre and waits for a new reply; gives it.
    QJsonObject requestCentre(int timeoutMs);
    bool stationRunning() const;

    // Declared first, so it is destroyed last: the center's run directory, which the station also
    // uses, lies inside it.
    QTemporaryDir m_tmp;
    BuildPaths m_paths;
    Xvfb m_xvfb;
    std::unique_ptr<DemoCenter> m_center;
    std::unique_ptr<Station> m_station;
    // The riders as the database held them at setup. Lines sent to the station do not update this
    // list; the last test replaces it with a new read.
    QList<DbSawon> m_sawons;
    QMap<QString, Marker> m_shops;
};

// Guards each test that continues with the station an earlier one left running. On failure it logs
// the process's output, since the QVERIFY around it would show no more than a false condition. A
// station that was never created counts as not running.
bool TestE2eStation::stationRunning() const {
    if (m_station && m_station->isRunning())
        return true;
    qWarning().noquote() << "the station is not running:\n" << (m_station ? m_station->output() : QString());
    return false;
}

// Polls the page every 250 ms until both maps are equal as a whole, so a leftover marker fails the
// check just as a missing one does. It throws because a failed QVERIFY would return from this
// helper alone and let the calling test go on.
void TestE2eStation::expectMarkers(const QMap<QString, Marker>& riders, const QMap<QString, Marker>& shops,
                                   int timeoutMs) {
    // Kept outside the lambda so that the failure text describes the last state polled.
    QJsonObject state;
    const bool ok = waitUntil(
        [&] {
            state = m_station->page().mapState();
            return markersOf(state.value("riders").toArray()) == riders &&
                   markersOf(state.value("shops").toArray()) == shops;
        },
        timeoutMs, 250);
    if (!ok)
        throw Failure(QStringLiteral("markers differ from what they should be.\nriders: %1\nshops: %2")
                          .arg(describe(riders, markersOf(state.value("riders").toArray())),
                               describe(shops, markersOf(state.value("shops").toArray())))
                          .toStdString());
}

QJsonObject TestE2eStation::requestCentre(int timeoutMs) {
    // Counted before the request goes out. If it were read afterwards, a quick reply could already
    // be included and the wait would run out. With two replies on record, the wait ends when a
    // third appears, and that one is returned.
    const qsizetype before = m_center->centers().size();
    if (m_center->requestCenter() != 1)
        throw Failure("the line server has no station to ask for its centre");
    QJsonArray replies;
    if (!waitUntil(
            [&] {
                replies = m_center->centers();
                return replies.size() > before;
            },
            timeoutMs, 50))
        throw Failure("no ZM6381 reply within " + std::to_string(timeoutMs / 1000) + " s");
    return replies.last().toObject();
}

void TestE2eStation::initTestCase() {
    QVERIFY(m_tmp.isValid());
    runStep([&] {
        m_paths = BuildPaths::find();
        m_xvfb.start();
        // No scenario: every line the station gets is one this test sends.
        m_center = std::make_unique<DemoCenter>(m_paths.democenter, m_paths.firebirdScript, m_tmp.filePath("run"),
                                                DemoPorts::pick());
        // The center must be up before the next two lines read its database, and its directory is
        // handed to the station below.
        m_center->start(0);
        m_sawons = listedSawons(m_center->database());
        m_shops = expectedShopMarkers(m_center->database());
        // Empty lists would make the marker checks worthless, since a page without any markers
        // would match them at once.
        QVERIFY(!m_sawons.isEmpty() && !m_shops.isEmpty());
        m_station = std::make_unique<Station>(m_paths.station, m_center->dir(), m_xvfb.display());
    });
}

void TestE2eStation::cleanupTestCase() {
    // The station goes first, while the center it is linked to and the display it draws on still
    // exist.
    m_station.reset();
    m_center.reset();
    m_xvfb.stop();
}

void TestE2eStation::signInFillsListsAndMarkersFromTheDatabase() {
    runStep([&] {
        m_station->start();
        // The last argument tells whether an ID is already remembered from an earlier sign-in:
        // false on this first run, true after the restart in the close test.
        m_station->signIn("demo", "demo1234", false);
        QVERIFY(stationRunning());
        expectMarkers(expectedSawonMarkers(m_sawons), m_shops, 60000);
        // The next test expects its first line to reach exactly one station, so the link has to be
        // open before this one ends.
        QVERIFY2(waitUntil([&] { return m_center->clients() == 1; }, 20000), "the station never opened the link");
    });
}

void TestE2eStation::linesFromTheLineServerChangeThePage() {
    QVERIFY(stationRunning());
    runStep([&] {
        // The lines need one rider who is on the map and one who is not. State 1 or 2 gives the
        // first, state 0 the second. If the second already had a marker, the wait for it would
        // pass without the line having done anything.
        const auto shown = std::find_if(m_sawons.cbegin(), m_sawons.cend(), [](const DbSawon& r) {
            return r.state == QLatin1String("1") || r.state == QLatin1String("2");
        });
        const auto hidden = std::find_if(m_sawons.cbegin(), m_sawons.cend(),
                                         [](const DbSawon& r) { return r.state == QLatin1String("0"); });
        // Both iterators are dereferenced below, which is undefined at cend().
        QVERIFY(shown != m_sawons.cend() && hidden != m_sawons.cend());
        const auto rider = [](const QJsonObject& s, const QString& key) -> std::optional<QJsonObject> {
            for (const QJsonValue& v : s.value("riders").toArray())
                if (v.toObject().value("key").toString() == key)
                    return v.toObject();
            return std::nullopt;
        };

        // The fields are phone, state, x, y and a count. The count of 3 has to show up as "(3)" in
        // the marker's label, so the wait covers the position and the text together.
        QCOMPARE(m_center->send("ZM5501|" + shown->phone + "|2|311111|552222|3"), 1);
        m_station->waitForState(
            [&](const QJsonObject& s) {
                const auto m = rider(s, shown->phone);
                return m && m->value("x").toString() == "311111" && m->value("y").toString() == "552222" &&
                       m->value("label").toString().contains("(3)");
            },
            15000, "a moved rider with its count");

        QCOMPARE(m_center->send("ZM5501|" + hidden->phone + "|1|312345|553456|0"), 1);
        m_station->waitForState([&](const QJsonObject& s) { return rider(s, hidden->phone).has_value(); }, 15000,
                                "the marker of a rider who connected");

        // This line names the rider by code, while the page keys its markers by phone, so the wait
        // looks for the phone.
        QCOMPARE(m_center->send("ZM5505|" + shown->code), 1);
        m_station->waitForState([&](const QJsonObject& s) { return !rider(s, shown->phone).has_value(); }, 15000,
                                "a rider's marker removed when the rider left");

        // The following tests rely on this centre: one expects it in the reply, the other detects
        // a drag by x no longer being 313000.
        QCOMPARE(m_center->send("ZM5506|313000|554000"), 1);
        m_station->waitForState(
            [](const QJsonObject& s) {
                const QJsonObject c = s.value("center").toObject();
                return c.value("x").toDouble() == 313000 && c.value("y").toDouble() == 554000;
            },
            15000, "the centre 313000,554000");

        // Three points separated by semicolons must give a polygon of three points. While the page
        // has no polygon, the chain of conversions yields an empty array, so the wait simply goes
        // on.
        QCOMPARE(m_center->send("ZM6382|313000,554000;313500,554000;313500,554500"), 1);
        m_station->waitForState(
            [](const QJsonObject& s) { return s.value("polygon").toObject().value("points").toArray().size() == 3; },
            15000, "the area polygon");
        QCOMPARE(m_center->send("ZM6383"), 1);
        // isNull() is false for a missing key, so the page has to report the polygon as an
        // explicit null.
        m_station->waitForState([](const QJsonObject& s) { return s.value("polygon").isNull(); }, 15000,
                                "the area polygon removed");
    });
}

void TestE2eStation::centreRequestIsAnsweredWithThePageCentre() {
    QVERIFY(stationRunning());
    runStep([&] {
        const QJsonObject reply = requestCentre(15000);
        // Compared as text: the reply must carry whole numbers without a decimal part.
        QCOMPARE(reply.value("x").toString(), QStringLiteral("313000"));
        QCOMPARE(reply.value("y").toString(), QStringLiteral("554000"));
    });
}

void TestE2eStation::closeStoresTheCentreAndTheNextStartOpensThere() {
    QVERIFY(stationRunning());
    runStep([&] {
        // The operator drags the map: a centre that no link message has stored.
        m_station->page().evaluate("__panBy(180, -120)");
        const QJsonObject moved = m_station->waitForState(
            [](const QJsonObject& s) { return s.value("center").toObject().value("x").toDouble() != 313000; }, 10000,
            "the dragged centre");
        // A drag can leave a fractional centre, while the stored one is whole, so the expected
        // value is rounded: an x of 313270.6 would be expected as 313271.
        const QString x = QString::number(qRound64(moved.value("center").toObject().value("x").toDouble()));
        const QString y = QString::number(qRound64(moved.value("center").toObject().value("y").toDouble()));

        m_station->closeAndConfirm();
        // The stored centre is read after the process has ended, when its last write is done.
        QVERIFY2(m_station->waitForExit(30000), "the station did not end after the close was confirmed");
        const auto stored = storedMapCenter(m_center->dir());
        QCOMPARE(stored.first, x);
        QCOMPARE(stored.second, y);

        m_station->start();
        m_station->signIn("demo", "demo1234", true);
        QVERIFY(stationRunning());
        QString url;
        QVERIFY2(waitUntil(
                     [&] {
                         url = m_station->page().pageUrl();
                         return url.contains("map-manager.php");
                     },
                     30000),
                 "the map page never loaded after the restart");
        // The stored centre is checked twice: here in the address the page was opened with, and
        // below in the position the map really took.
        const QUrlQuery query(QUrl(url).query());
        QCOMPARE(query.queryItemValue("rX"), x);
        QCOMPARE(query.queryItemValue("rY"), y);
        m_station->waitForState(
            [&](const QJsonObject& s) {
                const QJsonObject c = s.value("center").toObject();
                return c.value("x").toDouble() == x.toDouble() && c.value("y").toDouble() == y.toDouble();
            },
            30000, "the stored centre after the restart");
        // The rows read at setup apply again, even for the riders that the earlier lines moved,
        // added or removed, because the new run fills its page from the database.
        expectMarkers(expectedSawonMarkers(m_sawons), m_shops, 60000);
        QVERIFY2(waitUntil([&] { return m_center->clients() == 1; }, 20000), "the link did not open after the restart");
    });
}

void TestE2eStation::linkComesBackAfterADrop() {
    QVERIFY(stationRunning());
    runStep([&] {
        QCOMPARE(m_center->drop(), 1);
        QVERIFY2(waitUntil([&] { return m_center->clients() == 1; }, 30000), "the station did not reconnect");
        // An open connection alone does not prove that lines pass. This throws unless a request
        // gets through and its reply comes back, so the returned value is not needed.
        requestCentre(15000);
    });
}

void TestE2eStation::linkComesBackAfterTheLineServerRestarts() {
    QVERIFY(stationRunning());
    runStep([&] {
        // The whole center goes: line server, web host and its Firebird, back on the same ports.
        m_center->stop();
        m_center->start(0);
        QVERIFY2(waitUntil([&] { return m_center->clients() == 1; }, 40000),
                 "the station did not reconnect to the restarted line server");
        // The count of earlier replies is taken inside this call, after the restart, so it does
        // not matter whether the center kept its old replies.
        requestCentre(15000);
    });
}

void TestE2eStation::databaseComesBackAfterFirebirdRestarts() {
    QVERIFY(stationRunning());
    runStep([&] {
        m_center->stopFirebird();
        // A reference into m_sawons, valid because this test does not modify the list. Its code
        // and phone stay right after the update below, but its position and state become outdated.
        const DbSawon& changed = m_sawons.at(m_sawons.size() / 2);
        // A rider refresh while the server is down: the station learns that its connection is gone.
        QCOMPARE(m_center->send("ZM5504|" + changed.code + "|2"), 1);
        m_center->startFirebird();
        {
            // The block closes the transaction and the attachment before the polling starts.
            // Without the commit the station's own reads would not see the new row.
            FbAttachment attachment = FbAttachment::attach(m_center->database());
            FbTransaction tx(attachment, FbTransaction::Mode::ReadWrite);
            tx.execute("UPDATE OFFICE_MAN SET OF_MAPX = '314444', OF_MAPY = '555555', OF_CONNECT = '2' "
                       "WHERE OF_CODE = ?",
                       {QByteArray(changed.code.toLatin1()).toLongLong()});
            tx.commit();
        }
        // The row as the database now has it reaches the page once the station reads it again.
        bool seen = false;
        QJsonObject state;
        QElapsedTimer timer;
        timer.start();
        // One refresh could arrive while the station still has no database connection and be lost,
        // so the line is sent again each round. A round polls for up to 3 s, and new rounds begin
        // until 60 s have passed.
        while (!seen && timer.elapsed() < 60000) {
            m_center->send("ZM5504|" + changed.code + "|2");
            seen = waitUntil(
                [&] {
                    state = m_station->page().mapState();
                    for (const QJsonValue& v : state.value("riders").toArray())
                        if (v.toObject().value("key").toString() == changed.phone &&
                            v.toObject().value("x").toString() == "314444" &&
                            v.toObject().value("y").toString() == "555555")
                            return true;
                    return false;
                },
                3000, 200);
        }
        QVERIFY2(seen, "the station never read the changed rider after Firebird came back");
        // Checked at once, without waiting: losing the database must not cost the station its line
        // server link.
        QVERIFY2(m_center->clients() == 1, "the link went down during the database restart");
    });
}

void TestE2eStation::endsWithTheDatabaseAndTheLastLines() {
    QVERIFY(stationRunning());
    runStep([&] {
        // A full reload of both lists, then one last rider line.
        QCOMPARE(m_center->send("ZM6307|1"), 1);
        // Read again because the database test changed a rider's row; the old list would no longer
        // match the reloaded page.
        m_sawons = listedSawons(m_center->database());
        QMap<QString, Marker> riders = expectedSawonMarkers(m_sawons);
        // The reload has to be finished before the rider line goes out, or its database positions
        // could overwrite the position that line sets.
        expectMarkers(riders, m_shops, 60000);
        const DbSawon& last = m_sawons.first();
        QCOMPARE(m_center->send("ZM5501|" + last.phone + "|1|315151|556161|0"), 1);
        // insert() replaces the rider's entry or adds one if the rider had no marker. Comparing
        // the full map afterwards also shows that the line changed no other rider.
        riders.insert(last.phone, {"315151", "556161"});
        expectMarkers(riders, m_shops, 20000);
        const QJsonObject reply = requestCentre(15000);
        QVERIFY(!reply.value("x").toString().isEmpty());
    });
}

// The test process needs no GUI of its own, since the windows belong to the station process.
QTEST_GUILESS_MAIN(TestE2eStation)
#include "test_station.moc"
