// The demo database follows the scenario's riders: after the line server's scenario has moved them,
// their OFFICE_MAN rows hold where they are, their state and when they were last heard of; a silent
// database never holds the lines back, and no more riders wait to be written than the bound allows.
#include "tests/support/fbtestenv.h"
#include "tests/support/ports.h"
#include "tests/support/stallproxy.h"
#include "tools/democenter/dbdemo.h"
#include "tools/democenter/lineserver.h"
#include "tools/democenter/sawonrecorder.h"

#include <QSet>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

using namespace democenter;
using namespace tarnwick::centerdb;

namespace {

struct Row {
    QString x, y, state, date;
};

QHash<QString, Row> rowsByCode(const FbConnectParams& db) {
    FbAttachment a = FbAttachment::attach(db);
    FbTransaction tx(a, FbTransaction::Mode::ReadOnly);
    const FbResult result = tx.execute("SELECT OF_CODE, OF_MAPX, OF_MAPY, OF_CONNECT, OF_CONNECT_DATE FROM OFFICE_MAN");
    tx.commit();
    QHash<QString, Row> rows;
    for (const FbRow& r : result.rows) {
        const auto text = [&](int c) { return QString::fromLatin1(r.value(c).trimmed()); };
        rows.insert(text(0), Row{text(1), text(2), text(3), text(4)});
    }
    return rows;
}

QString stamp(const QDateTime& t) {
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The riders a set of lines reports the position of ("ZM5501"), by phone, and those it names by
// code ("ZM5504", "ZM5505").
struct Told {
    QSet<QString> positions;
    QSet<QString> codes;
};
Told toldIn(const QStringList& lines) {
    Told told;
    for (const QString& line : lines) {
        const QStringList f = line.split(QLatin1Char('|'));
        if (f[0] == QLatin1String("ZM5501"))
            told.positions.insert(f[1]);
        else if (f[0] == QLatin1String("ZM5504") || f[0] == QLatin1String("ZM5505"))
            told.codes.insert(f[1]);
    }
    return told;
}

} // namespace

class TestDbSawonRecorder : public QObject {
    Q_OBJECT
private:
    FbConnectParams m_server;

    // A fresh demo database in dir.
    FbConnectParams demoDatabase(const QTemporaryDir& dir) {
        FbConnectParams db = m_server;
        db.database = dir.filePath(QStringLiteral("center.fdb"));
        createDemoDatabase(db, DemoDbSize::Normal);
        return db;
    }

    LineServerOptions lineOptions(const FbConnectParams& db, const FbConnectParams& writeTo) {
        LineServerOptions o;
        o.port = 0;
        o.controlPort = -1;
        o.scenarioRate = 0;
        o.riders = readScenarioSawons(db);
        SawonRecorder::Options record{writeTo};
        record.batchMs = 50;
        record.writeTimeoutMs = 1000;
        o.record = record;
        return o;
    }

    // Every rider's row as the scenario has left it: the position of its last report, its state
    // ("0" once gone), stamped within [from, to] when a line told of it; untouched rows as they were.
    void rowsFollowTheScenario(const LineServer& lines, const QStringList& sent, const QHash<QString, Row>& before,
                               const QHash<QString, Row>& after, const QDateTime& from, const QDateTime& to) {
        const Told told = toldIn(sent);
        int moved = 0;
        for (qsizetype i = 0; i < lines.scenarioSawons().size(); ++i) {
            const ScenarioSawon& r = lines.scenarioSawons()[i];
            QVERIFY2(after.contains(r.code), qPrintable(r.code));
            const Row& was = before[r.code];
            const Row& is = after[r.code];
            const bool reported = told.positions.contains(r.phone);
            const QByteArray what = r.code.toLatin1();
            if (reported) {
                QCOMPARE(is.x, QString::number(r.x));
                QCOMPARE(is.y, QString::number(r.y));
                moved += is.x != was.x || is.y != was.y ? 1 : 0;
            } else {
                QVERIFY2(is.x == was.x && is.y == was.y, what);
            }
            QVERIFY2(is.state == (lines.scenarioSawonLeft(i) ? QStringLiteral("0") : r.state), what);
            if (reported || told.codes.contains(r.code))
                QVERIFY2(is.date >= stamp(from) && is.date <= stamp(to), qPrintable(is.date));
            else
                QVERIFY2(is.date == was.date, what);
        }
        QVERIFY(moved > 10);
        QVERIFY(!told.codes.isEmpty());
    }

private slots:
    void initTestCase() {
        QString error;
        const auto server = tarnwick::testing::fbTestServer(&error);
        QVERIFY2(server, qPrintable(error));
        m_server = *server;
    }

    // Three scenario minutes: every rider has reported, some changed state or left.
    void rowsFollowTheRiders() {
        QTemporaryDir dir;
        const FbConnectParams db = demoDatabase(dir);
        const QHash<QString, Row> before = rowsByCode(db);
        LineServer lines(lineOptions(db, db));
        lines.start();
        const QDateTime from = QDateTime::currentDateTime().addSecs(-1);
        QStringList sent;
        for (int s = 0; s < 180; ++s)
            sent += lines.scenarioStep();
        QVERIFY(lines.recorder()->waitWritten(20000));
        const QDateTime to = QDateTime::currentDateTime().addSecs(1);
        rowsFollowTheScenario(lines, sent, before, rowsByCode(db), from, to);
        QCOMPARE(lines.recorder()->counts().dropped, 0);
    }

    // The database falls silent: the lines still reach the station at once, and the rows catch up
    // once it answers again.
    void silentDatabaseHoldsNoLineBack() {
        QTemporaryDir dir;
        const FbConnectParams db = demoDatabase(dir);
        const QHash<QString, Row> before = rowsByCode(db);
        tarnwick::testing::StallProxy proxy(quint16(db.port));
        FbConnectParams viaProxy = db;
        viaProxy.port = proxy.port();
        proxy.setForwarding(false);
        LineServer lines(lineOptions(db, viaProxy));
        lines.start();
        QTcpSocket station;
        station.connectToHost(QHostAddress::LocalHost, lines.port());
        QVERIFY(station.waitForConnected(5000));
        QTRY_COMPARE(lines.clientCount(), 1);

        const QDateTime from = QDateTime::currentDateTime().addSecs(-1);
        QStringList sent;
        for (int s = 0; s < 180; ++s)
            sent += lines.scenarioStep();
        QVERIFY(!sent.isEmpty());
        QByteArray arrived;
        QTRY_VERIFY((arrived += station.readAll()).count('\n') == sent.size());
        QVERIFY(!lines.recorder()->waitWritten(0));
        QVERIFY(lines.recorder()->counts().pending <= lines.scenarioSawons().size());

        proxy.setForwarding(true);
        QVERIFY(lines.recorder()->waitWritten(20000));
        const QDateTime to = QDateTime::currentDateTime().addSecs(1);
        rowsFollowTheScenario(lines, sent, before, rowsByCode(db), from, to);
    }

    // No more riders wait than the bound: news of a further one is dropped, news of one waiting
    // replaces its older news.
    void pendingRidersBounded() {
        QList<ScenarioSawon> riders;
        for (int i = 1; i <= 5; ++i)
            riders.append({QStringLiteral("0102000000%1").arg(i), QString::number(i), 310000, 550000, "1"});
        SawonRecorder::Options o;
        o.db = m_server;
        o.db.port = tarnwick::testing::freePort(); // nobody listens there: a write fails at once
        o.db.database = QStringLiteral("/nowhere.fdb");
        o.batchMs = 60000; // nothing is written while the test notes
        o.maxPending = 3;
        SawonRecorder recorder(riders, o);
        const QDateTime at = QDateTime::currentDateTime();
        for (const ScenarioSawon& r : riders)
            recorder.note(QStringLiteral("ZM5501|%1|1|310100|550100|0").arg(r.phone), at);
        recorder.note(QStringLiteral("ZM5504|1|2"), at);
        recorder.note(QStringLiteral("ZM6383"), at);
        const SawonRecorder::Counts c = recorder.counts();
        QCOMPARE(c.pending, qsizetype(3));
        QCOMPARE(c.dropped, qint64(2));
        QCOMPARE(c.written, qint64(0));
    }
};

QTEST_GUILESS_MAIN(TestDbSawonRecorder)
#include "test_db_sawonrecorder.moc"
