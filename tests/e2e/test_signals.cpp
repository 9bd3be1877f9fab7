// The built station ended by signals, as a session's end, Ctrl+C in its terminal or a crash end it:
// everything real (an X server, the demo center as its own process, the map page read through the
// browser's DevTools port).

#include "tests/e2e/e2edriver.h"
#include "tests/e2e/e2estep.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include <signal.h>
#include <sys/stat.h>

using namespace e2e;

class TestE2eSignals : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void signalEndsTheRunKeepingTheSettings_data();
    void signalEndsTheRunKeepingTheSettings();
    void strayOwnFilesHoldNothingUp();

private:
    // Asks for the centre; the reply, or nothing when none comes within timeoutMs.
    std::optional<QJsonObject> centreReply(int timeoutMs);

    QTemporaryDir m_tmp;
    BuildPaths m_paths;
    Xvfb m_xvfb;
    std::unique_ptr<DemoCenter> m_center;
    std::unique_ptr<Station> m_station;
    bool m_idRemembered = false;
    bool m_dbSilent = false;
};

std::optional<QJsonObject> TestE2eSignals::centreReply(int timeoutMs) {
    const qsizetype before = m_center->centers().size();
    if (m_center->requestCenter() != 1)
        return std::nullopt;
    QJsonArray replies;
    if (!waitUntil(
            [&] {
                replies = m_center->centers();
                return replies.size() > before;
            },
            timeoutMs, 50))
        return std::nullopt;
    return replies.last().toObject();
}

void TestE2eSignals::initTestCase() {
    QVERIFY(m_tmp.isValid());
    runStep([&] {
        m_paths = BuildPaths::find();
        m_xvfb.start();
        m_center = std::make_unique<DemoCenter>(m_paths.democenter, m_paths.firebirdScript, m_tmp.filePath("run"),
                                                DemoPorts::pick());
        m_center->start(0);
        m_station = std::make_unique<Station>(m_paths.station, m_center->dir(), m_xvfb.display());
    });
}

void TestE2eSignals::cleanupTestCase() {
    m_station.reset();
    m_center.reset();
    m_xvfb.stop();
}

void TestE2eSignals::cleanup() {
    // A row that failed may leave the station running, or the database silent.
    if (m_station)
        m_station->kill();
    if (m_dbSilent)
        m_center->silenceFirebird(false);
    m_dbSilent = false;
}

void TestE2eSignals::signalEndsTheRunKeepingTheSettings_data() {
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<bool>("toGroup");
    QTest::addColumn<bool>("pageAnswers");
    QTest::addColumn<int>("centreX");
    QTest::addColumn<bool>("dbSilent");
    // A close stores the centre the operator dragged to; a close whose page does not answer, and a
    // kill, keep what a line stored before. A database that has gone silent under a read holds
    // none of them up.
    QTest::newRow("SIGTERM to the station") << SIGTERM << false << true << 313000 << false;
    QTest::newRow("SIGINT to its process group") << SIGINT << true << true << 314000 << false;
    QTest::newRow("SIGHUP to the station") << SIGHUP << false << true << 315000 << false;
    QTest::newRow("SIGTERM while the page does not answer") << SIGTERM << false << false << 316000 << false;
    QTest::newRow("SIGKILL after a stored centre") << SIGKILL << false << true << 317000 << false;
    QTest::newRow("SIGTERM while a database read waits") << SIGTERM << false << true << 318000 << true;
    QTest::newRow("SIGINT while a database read waits") << SIGINT << true << true << 319000 << true;
    QTest::newRow("SIGHUP while a database read waits") << SIGHUP << false << true << 320000 << true;
}

void TestE2eSignals::signalEndsTheRunKeepingTheSettings() {
    QFETCH(int, signalNumber);
    QFETCH(bool, toGroup);
    QFETCH(bool, pageAnswers);
    QFETCH(int, centreX);
    QFETCH(bool, dbSilent);
    const QString x = QString::number(centreX);
    const QString y = QString::number(centreX + 241000);
    runStep([&] {
        m_station->start();
        m_station->signIn("demo", "demo1234", m_idRemembered);
        m_idRemembered = true;
        QVERIFY2(waitUntil([&] { return m_center->clients() == 1; }, 30000), "the station never opened the link");

        // The page is there once a centre request is answered; a line then stores a centre, and a
        // later request answered with it tells that the line, store included, is done.
        QVERIFY2(waitUntil([&] { return centreReply(3000).has_value(); }, 60000), "no centre reply");
        QCOMPARE(m_center->send("ZM5506|" + x + "|" + y), 1);
        const std::optional<QJsonObject> reply = centreReply(15000);
        QVERIFY2(reply, "no centre reply after the line");
        QCOMPARE(reply->value("x").toString(), x);
        QCOMPARE(reply->value("y").toString(), y);
        QString wantX = x;
        QString wantY = y;
        if (!pageAnswers) {
            // The page's thread stays busy for longer than any close may take.
            m_station->page().evaluate(
                "setTimeout(function () { var t = Date.now(); while (Date.now() - t < 30000) {} }, 0); true");
        } else if (signalNumber != SIGKILL) {
            // The operator drags the map: a centre only the close stores.
            m_station->page().evaluate("__panBy(180, -120)");
            const QJsonObject moved = m_station->waitForState(
                [&](const QJsonObject& s) { return s.value("center").toObject().value("x").toDouble() != centreX; },
                10000, "the dragged centre");
            wantX = QString::number(qRound64(moved.value("center").toObject().value("x").toDouble()));
            wantY = QString::number(qRound64(moved.value("center").toObject().value("y").toDouble()));
        }

        if (dbSilent) {
            // A reload line: its read waits on the silent server for the read deadline (10 s); the
            // window still answers a centre request meanwhile.
            m_center->silenceFirebird(true);
            m_dbSilent = true;
            QCOMPARE(m_center->send("ZM6307|0"), 1);
            QVERIFY2(centreReply(3000), "no centre reply while the database is silent");
        }
        QElapsedTimer sinceSignal;
        sinceSignal.start();
        m_station->sendSignal(signalNumber, toGroup);
        QVERIFY2(m_station->waitForExit(30000), "the station kept running after the signal");
        // Well before the read's deadline or the last resort (15 s) could have ended it.
        if (dbSilent)
            QVERIFY2(sinceSignal.elapsed() < 5000,
                     qPrintable(QStringLiteral("exit %1 ms after the signal").arg(sinceSignal.elapsed())));
        if (signalNumber != SIGKILL) {
            QVERIFY2(m_station->exitedNormally(), qPrintable(m_station->output()));
            QCOMPARE(m_station->exitCode(), 0);
        }
        const auto stored = storedMapCenter(m_center->dir());
        QCOMPARE(stored.first, wantX);
        QCOMPARE(stored.second, wantY);
        QVERIFY2(waitUntil([&] { return m_center->clients() == 0; }, 10000), "the link stayed open");
        if (dbSilent) {
            m_center->silenceFirebird(false);
            m_dbSilent = false;
        }
    });
}

// A tarnwick.ini that is a FIFO nobody writes (once the start's hang) and an Info.log that links
// elsewhere: the start reaches the sign-in all the same, writes nothing through the link, and a
// signal then ends the run with status 0.
void TestE2eSignals::strayOwnFilesHoldNothingUp() {
    const QDir dir(m_center->dir());
    const QString ini = dir.filePath("tarnwick.ini");
    const QString log = dir.filePath("Info.log");
    const QString elsewhere = m_tmp.filePath("elsewhere.log");
    QFile::remove(ini + ".kept");
    QFile::rename(ini, ini + ".kept");
    QFile::remove(log);
    QCOMPARE(::mkfifo(QFile::encodeName(ini).constData(), 0600), 0);
    QFile target(elsewhere);
    QVERIFY(target.open(QIODevice::WriteOnly));
    target.close();
    QVERIFY(QFile::link(elsewhere, log));
    runStep([&] {
        m_station->start();
        m_station->waitForSignInDialog(60000);
        m_station->sendSignal(SIGTERM, false);
        QVERIFY2(m_station->waitForExit(15000), "the station kept running after the signal");
        QVERIFY2(m_station->exitedNormally(), qPrintable(m_station->output()));
        QCOMPARE(m_station->exitCode(), 0);
    });
    QVERIFY(QFileInfo(log).isSymLink());
    QCOMPARE(QFileInfo(elsewhere).size(), 0);
    QFile::remove(ini);
    QFile::remove(log);
    QFile::rename(ini + ".kept", ini);
}

QTEST_GUILESS_MAIN(TestE2eSignals)
#include "test_signals.moc"
