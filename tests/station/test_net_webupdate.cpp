/*
 * Runs the self-update component against a demo web host and checks what it reports, what it asks
 * the server for and what it leaves in the program's folder. A network test usually publishes a
 * good or faulty update, takes its settings from params() and hands them to check(), which drives
 * one WebUpdate to its end and returns the codes, errors and callbacks seen. The host lives for
 * the whole class, while init() gives each test a new folder with the old script as executable and
 * resets the host. The last tests call the version and descriptor parsers directly, with no
 * network.
 */
#include "station/webupdate.h"
#include "tests/support/demowebhost.h"
#include "tests/support/ports.h"

#include "settings/deployment.h"
#include "settings/safefile.h"

#include "tests/support/testfiles.h"
#include "tools/democenter/webhost.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace tarnwick;
using democenter::SignInAnswer;
using tarnwick::testing::readFile;
using tarnwick::testing::writeFile;

namespace {

// Small shell scripts serve as the two builds: they can be compared byte for byte and also
// started, the new one printing "new".
const QByteArray kOldScript = "#!/bin/sh\necho old\n";
const QByteArray kNewScript = "#!/bin/sh\necho new\n";

// Status carries its code as the second argument and the error number as the third; check() reads
// the third from the same spy.
QList<int> codes(const QSignalSpy& spy) {
    QList<int> out;
    for (const auto& args : spy)
        out << args.at(1).toInt();
    return out;
}

} // namespace

// Qt Test calls init() before each test function and each data row, so rows share the host and the
// files in m_hostDir, but not the program folder or the list of restarts.
class TestNetWebUpdate : public QObject {
    Q_OBJECT
private:
    // Files to publish are kept apart from m_appDir, because verifyUntouched() expects exactly one
    // file there.
    QTemporaryDir m_hostDir;
    std::unique_ptr<democenter::WebHost> m_host;
    std::unique_ptr<QTemporaryDir> m_appDir; // the station's folder with its "executable"
    QString m_exe;
    QString m_newBuild; // what the server publishes
    // Filled by the restart function in check() and emptied by init(), not by check() itself.
    QStringList m_restarts;

    // One check with the demo center's settings, the restart seam recording instead of starting.
    struct Run {
        // The code given with Finished. It stays 0 when the check does not start as it must, and
        // becomes -1 when the signals contradict each other; no test expects either value, so both
        // make the comparison fail.
        int result = 0;
        QList<int> codes;
        QList<int> errs;
        int closes = 0;
        int successes = 0;
        QList<QPair<qint64, qint64>> progress;
    };
    // allowRestart is the answer the AppRestart handler gives, restartStarts is what the restart
    // function returns. waitMs has to be longer than the time-outs in params, or a check that
    // would still end properly counts as failed. The spies and handlers are connected before
    // DoUpdate(), so no signal is missed.
    Run check(WebUpdateParams params, bool allowRestart = true, bool restartStarts = true, int waitMs = 20000) {
        WebUpdate update;
        update.setParams(params);
        update.setRestartFunction([this, restartStarts](const QString& exe) {
            m_restarts << exe;
            return restartStarts;
        });
        Run run;
        QSignalSpy status(&update, &WebUpdate::Status);
        QSignalSpy finished(&update, &WebUpdate::Finished);
        // The answer is written through the pointer, so the handler has to run during the emit; a
        // queued call would write it too late.
        connect(&update, &WebUpdate::AppRestart, this, [allowRestart](bool* allow) { *allow = allowRestart; });
        connect(&update, &WebUpdate::AppDoClose, this, [&run] { ++run.closes; });
        connect(&update, &WebUpdate::Success, this, [&run] { ++run.successes; });
        connect(&update, &WebUpdate::FileProgress, this,
                [&run](const QString&, qint64 pos, qint64 size) { run.progress << qMakePair(pos, size); });
        // The check runs from the event loop: nothing has happened yet when DoUpdate returns.
        if (!update.DoUpdate() || !status.isEmpty() || !update.running())
            return run;
        // wait() also runs the event loop in which the check makes its progress; without it
        // nothing would happen after DoUpdate().
        if (!finished.wait(waitMs))
            run.result = -2;
        else
            run.result = finished.first().at(0).toInt();
        run.codes = codes(status);
        for (const auto& args : status)
            run.errs << args.at(2).toInt();
        // For example, codes 5, 6, 7 with a Finished of 7 keep the result 7, while a Finished of 6
        // after the same codes would turn it into -1.
        if (run.codes.isEmpty() || run.codes.last() != run.result || finished.size() != 1 || update.running())
            run.result = -1; // the finishing code must be the last status, given once
        return run;
    }

    // The station's settings as the demo center hands them out.
    WebUpdateParams params() const {
        DeploymentSettings settings;
        settings.updateUrl = m_host->updateUrl().toString();
        settings.updatePublicKey = m_host->updatePublicKeyBase64();
        settings.caFile = m_host->caCertificatePath();
        WebUpdateParams p = webUpdateParams(settings, m_exe, QStringLiteral("1.0.0.0"));
        // Without the demo CA the connections to the host would fail with code 1, and tests that
        // expect 1 would pass for the wrong reason. The whole run therefore stops here.
        if (p.caCertificates.size() != 1)
            qFatal("the demo CA file did not load");
        return p;
    }

    // Larger than what a hanging answer announces, so only its silence stops it.
    QString bigBuild() {
        // The script has 19 bytes, so this build comes to 19 + 8192 = 8211 bytes.
        const QString big = m_hostDir.filePath(QStringLiteral("big-build"));
        writeFile(big, kNewScript + QByteArray(8192, '#'));
        return big;
    }

    // Nothing was replaced and no download was left beside the executable.
    void verifyUntouched() {
        // A failed QCOMPARE returns from this helper only, not from the test that called it. The
        // tests call it as their last step, so nothing runs on after a failure here.
        QCOMPARE(readFile(m_exe), kOldScript);
        // Hidden files are listed too, because the download is written under a name that starts
        // with a dot.
        QCOMPARE(QDir(m_appDir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("tarnwick")});
    }

private slots:
    void initTestCase() {
        QVERIFY(m_hostDir.isValid());
        // Started once and shared by the tests that follow, so whatever a test publishes or sets
        // as an answer has to be undone in init().
        m_host = std::make_unique<tarnwick::testing::DemoWebHost>();
        m_newBuild = m_hostDir.filePath(QStringLiteral("new-build"));
        writeFile(m_newBuild, kNewScript);
    }

    void init() {
        m_appDir = std::make_unique<QTemporaryDir>();
        m_exe = m_appDir->filePath(QStringLiteral("tarnwick"));
        writeFile(m_exe, kOldScript);
        // The old file gets its execute permission here; newerVersionReplacesAndRestarts() expects
        // the file that replaces it to be executable too.
        QFile::setPermissions(m_exe, QFile::permissions(m_exe) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
        m_restarts.clear();
        m_host->withdrawUpdate();
        m_host->clearRequests();
        // Puts the default answer back, or a hang or trickle set by an earlier row would also hit
        // the next one.
        m_host->setUpdateAnswer(SignInAnswer());
    }

    void cleanupTestCase() { m_host.reset(); }

    void newerVersionReplacesAndRestarts() {
        m_host->publishUpdate(m_newBuild, QStringLiteral("1.0.0.10"));
        WebUpdateParams p = params();
        p.currentVersion = QStringLiteral("1.0.0.9"); // 10 > 9 as numbers, not as text
        const Run run = check(p);

        QCOMPARE(run.result, int(WebUpdate::StatusRestarting));
        QCOMPARE(run.codes, (QList<int>{5, 6, 7}));
        QCOMPARE(run.successes, 1);
        QCOMPARE(run.closes, 1);
        QCOMPARE(m_restarts, QStringList{m_exe});
        QVERIFY(!run.progress.isEmpty());
        // The last progress report must have position and size equal, here 19 of 19 bytes.
        QCOMPARE(run.progress.last(), qMakePair(qint64(kNewScript.size()), qint64(kNewScript.size())));

        QCOMPARE(readFile(m_exe), kNewScript);
        QVERIFY(QFileInfo(m_exe).isExecutable());
        QCOMPARE(QDir(m_appDir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("tarnwick")});
        // Starting the file shows that content and execute permission work together after the
        // replacement.
        QProcess proc;
        proc.start(m_exe, {});
        QVERIFY(proc.waitForFinished());
        QCOMPARE(proc.readAllStandardOutput(), QByteArray("new\n"));

        // Descriptor, signature and file, each asked for with the component's agent.
        const auto requests = m_host->webRequests();
        // The order matters as well as the number: the file is requested only after descriptor and
        // signature, under the name the descriptor gives.
        QCOMPARE(requests.size(), 3);
        QCOMPARE(requests[0].url.path(), QStringLiteral("/update/map.inf"));
        QCOMPARE(requests[1].url.path(), QStringLiteral("/update/map.inf.sig"));
        QCOMPARE(requests[2].url.path(), QStringLiteral("/update/tarnwick-1.0.0.10"));
        for (const auto& r : requests)
            QCOMPARE(r.header("User-Agent"), QByteArray("TWebUpdate"));
    }

    // Installed but no restart: the check still ends with 4, so the window arms Timer1.
    void installedWithoutRestartEndsWithFour_data() {
        QTest::addColumn<bool>("allow");
        QTest::addColumn<bool>("starts");
        QTest::newRow("restart refused by the handler") << false << true;
        QTest::newRow("restart fails to start") << true << false;
    }
    // The codes run 5, 6, 4: the new script is already in place when the restart falls through,
    // and it stays there although the final code is the one for no newer version.
    void installedWithoutRestartEndsWithFour() {
        QFETCH(bool, allow);
        QFETCH(bool, starts);
        m_host->publishUpdate(m_newBuild, QStringLiteral("1.2.0.0"));
        const Run run = check(params(), allow, starts);
        QCOMPARE(run.result, int(WebUpdate::StatusNoNewVersion));
        QCOMPARE(run.codes, (QList<int>{5, 6, 4}));
        // The request to close belongs to a restart that has begun; in both rows the window has to
        // stay open.
        QCOMPARE(run.closes, 0);
        // A refusal by the handler means the restart function is not called at all; with a failing
        // start it is called once and returns false.
        QCOMPARE(m_restarts.size(), allow ? 1 : 0);
        QCOMPARE(readFile(m_exe), kNewScript);
    }

    void refusedUpdatesLeaveTheFile_data() {
        QTest::addColumn<int>("fault");
        // Holds either one of WebUpdate's own error numbers or a QNetworkReply error; both arrive
        // through the same argument of Status.
        QTest::addColumn<int>("err");
        QTest::addColumn<QList<int>>("expectedCodes");
        using F = democenter::UpdateFault;
        QTest::newRow("signed with another key")
            << int(F::WrongKey) << int(WebUpdate::ErrBadSignature) << QList<int>{2};
        QTest::newRow("descriptor altered after signing")
            << int(F::AlteredAfterSigning) << int(WebUpdate::ErrBadSignature) << QList<int>{2};
        QTest::newRow("no signature") << int(F::NoSignature) << int(QNetworkReply::ContentNotFoundError)
                                      << QList<int>{2};
        // A wrong digest can be noticed only once the file has been fetched, so 5 comes before the
        // 2. The signature faults above end the check before any update is announced.
        QTest::newRow("wrong digest") << int(F::WrongDigest) << int(WebUpdate::ErrDigestMismatch) << QList<int>{5, 2};
    }
    void refusedUpdatesLeaveTheFile() {
        QFETCH(int, fault);
        QFETCH(int, err);
        QFETCH(QList<int>, expectedCodes);
        m_host->publishUpdate(m_newBuild, QStringLiteral("2.0.0.0"), democenter::UpdateFault(fault));
        const Run run = check(params());
        QCOMPARE(run.result, int(WebUpdate::StatusNotAvailable));
        QCOMPARE(run.codes, expectedCodes);
        // errs has one entry for each status, so the last one belongs to the closing code 2 and
        // not to a 5 before it.
        QCOMPARE(run.errs.last(), err);
        QCOMPARE(run.successes, 0);
        QVERIFY(m_restarts.isEmpty());
        verifyUntouched();
    }

    // The descriptor texts get past the signature check, as the expected errors show, so each
    // refusal here comes from the content or from the missing file.
    void badDescriptorsAndMissingFiles_data() {
        QTest::addColumn<QByteArray>("descriptor");
        QTest::addColumn<int>("err");
        // 64 hex digits are the length of a SHA-256 digest, so this field is well formed in the
        // rows that test something else.
        const QByteArray sha(64, 'a');
        QTest::newRow("file missing on the server")
            << QByteArray("[update]\nversion=3.0.0.0\nfile=tarnwick-absent\nsha256=" + sha + "\nsize=10\n")
            << int(QNetworkReply::ContentNotFoundError);
        QTest::newRow("no size") << QByteArray("[update]\nversion=3.0.0.0\nfile=f\nsha256=" + sha + "\n")
                                 << int(WebUpdate::ErrBadDescriptor);
        // 1073741825 is 1024 * 1024 * 1024 + 1, one byte more than 1 GiB.
        QTest::newRow("size over the cap")
            << QByteArray("[update]\nversion=3.0.0.0\nfile=f\nsha256=" + sha + "\nsize=1073741825\n")
            << int(WebUpdate::ErrBadDescriptor);
        // The text itself parses; it is the address made from it that is refused, hence ErrNoUrl
        // and not ErrBadDescriptor.
        QTest::newRow("file on a plain http address")
            << QByteArray("[update]\nversion=3.0.0.0\nfile=http://center.example/f\nsha256=" + sha + "\nsize=10\n")
            << int(WebUpdate::ErrNoUrl);
        QTest::newRow("version not numbers")
            << QByteArray("[update]\nversion=3.0.x\nfile=f\nsha256=" + sha + "\n") << int(WebUpdate::ErrBadDescriptor);
        QTest::newRow("short digest") << QByteArray("[update]\nversion=3.0\nfile=f\nsha256=abc\n")
                                      << int(WebUpdate::ErrBadDescriptor);
        QTest::newRow("no update section")
            << QByteArray("version=3.0\nfile=f\nsha256=" + sha + "\n") << int(WebUpdate::ErrBadDescriptor);
        // The length of 10 is given because the text starts with a zero byte; without it the array
        // would end there and be empty.
        QTest::newRow("not text at all") << QByteArray("\x00\x01\x02garbage", 10) << int(WebUpdate::ErrBadDescriptor);
    }
    void badDescriptorsAndMissingFiles() {
        QFETCH(QByteArray, descriptor);
        QFETCH(int, err);
        m_host->publishUpdateDescriptor(descriptor);
        const Run run = check(params());
        QCOMPARE(run.result, int(WebUpdate::StatusNotAvailable));
        QCOMPARE(run.errs.last(), err);
        verifyUntouched();
    }

    void notNewerGivesFour_data() {
        QTest::addColumn<QString>("offered");
        QTest::addColumn<QString>("running");
        QTest::newRow("equal") << "1.0.0.0"
                               << "1.0.0.0";
        QTest::newRow("equal with fewer parts") << "1.0"
                                                << "1.0.0.0";
        QTest::newRow("older") << "0.9.9.9"
                               << "1.0.0.0";
        // The second parts decide: 9 is less than 10, although "9" sorts after "1" as text.
        QTest::newRow("older by number, newer by text") << "1.9.0.0"
                                                        << "1.10.0.0";
    }
    // The answer 4 comes only after the signature has been fetched as well, even though the
    // descriptor already names the version.
    void notNewerGivesFour() {
        QFETCH(QString, offered);
        QFETCH(QString, running);
        m_host->publishUpdate(m_newBuild, offered);
        WebUpdateParams p = params();
        p.currentVersion = running;
        const Run run = check(p);
        QCOMPARE(run.result, int(WebUpdate::StatusNoNewVersion));
        QCOMPARE(run.codes, QList<int>{4});
        QCOMPARE(m_host->webRequests().size(), 2); // descriptor and signature, no download
        verifyUntouched();
    }

    // Without a usable key nothing is fetched, let alone installed.
    void keyRefusals_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("err");
        QTest::newRow("empty key") << "" << int(WebUpdate::ErrNoKey);
        QTest::newRow("blank key") << "  " << int(WebUpdate::ErrNoKey);
        QTest::newRow("not base64") << "not*base64!" << int(WebUpdate::ErrBadKey);
        // This key decodes without error but has an unaccepted length, so the length has to be
        // checked after decoding.
        QTest::newRow("31 bytes") << QString::fromLatin1(QByteArray(31, 'k').toBase64()) << int(WebUpdate::ErrBadKey);
    }
    void keyRefusals() {
        QFETCH(QString, key);
        QFETCH(int, err);
        m_host->publishUpdate(m_newBuild, QStringLiteral("9.0.0.0"));
        WebUpdateParams p = params();
        p.publicKey = key;
        const Run run = check(p);
        QCOMPARE(run.result, 2);
        QCOMPARE(run.codes, QList<int>{2});
        QCOMPARE(run.errs, QList<int>{err});
        // A newer version is waiting on the host, yet not even the descriptor is requested: the
        // key is judged before the network is used.
        QVERIFY(m_host->webRequests().isEmpty());
        verifyUntouched();
    }

    // init() has already withdrawn the update, so the descriptor is answered with "not found". The
    // server was reached, which makes the code 2 and not 1.
    void withdrawnDescriptorGivesTwo() {
        const Run run = check(params());
        QCOMPARE(run.result, 2);
        QCOMPARE(run.codes, QList<int>{2});
        QCOMPARE(run.errs, QList<int>{int(QNetworkReply::ContentNotFoundError)});
        verifyUntouched();
    }

    void cannotConnectGivesOne_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("empty url") << "empty";
        QTest::newRow("not an http url") << "ftp";
        QTest::newRow("plain http to another host") << "http";
        QTest::newRow("port closed") << "closed";
        QTest::newRow("certificate of an unknown CA") << "untrusted";
    }
    void cannotConnectGivesOne() {
        QFETCH(QString, kind);
        // A newer version is on offer in each row, so the 1 must come from the changed address or
        // certificates.
        m_host->publishUpdate(m_newBuild, QStringLiteral("9.0.0.0"));
        WebUpdateParams p = params();
        if (kind == QLatin1String("empty")) {
            p.url = QUrl();
        } else if (kind == QLatin1String("ftp")) {
            p.url = QUrl(QStringLiteral("ftp://127.0.0.1/update/map.inf"));
        } else if (kind == QLatin1String("http")) {
            // Names under .example are reserved, so this row does not depend on a real host.
            p.url = QUrl(QStringLiteral("http://center.example/update/map.inf"));
        } else if (kind == QLatin1String("closed")) {
            p.url = QUrl(QStringLiteral("https://127.0.0.1:%1/update/map.inf").arg(testing::freePort()));
        } else {
            p.caCertificates.clear(); // the system store alone does not know the demo CA
        }
        const Run run = check(p);
        QCOMPARE(run.result, 1);
        QCOMPARE(run.codes, QList<int>{1});
        verifyUntouched();
    }

    // A server that takes the connection and never answers: the check ends with 1 after the
    // time-out instead of holding the window.
    void silentServerTimesOut() {
        QTcpServer silent;
        QList<QTcpSocket*> held;
        // The sockets are accepted and kept open without a byte being sent. They are children of
        // silent and go with it; held only serves to show that a connection really came in.
        connect(&silent, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket* s = silent.nextPendingConnection())
                held << s;
        });
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        WebUpdateParams p = params();
        p.url = QUrl(QStringLiteral("https://127.0.0.1:%1/update/map.inf").arg(silent.serverPort()));
        p.timeoutMs = 300;
        QElapsedTimer clock;
        clock.start();
        const Run run = check(p);
        QCOMPARE(run.result, 1);
        QCOMPARE(run.codes, QList<int>{1});
        // Qt reports a request cut off by its transfer time-out as cancelled, and that number is
        // passed on. ErrTimedOut is what slowServersEndTheCheck() expects when the overall
        // deadline ends the check.
        QCOMPARE(run.errs, QList<int>{int(QNetworkReply::OperationCanceledError)});
        QVERIFY(!held.isEmpty());
        // Bounded by the configured time-out, far below Qt's own 30 s default.
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        verifyUntouched();
    }

    // Servers that never finish: the check ends by its deadline however the bytes come, and the
    // sign-in follows. The per-read time-out alone would wait forever for a trickle.
    void slowServersEndTheCheck_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("readTimeoutMs");
        QTest::addColumn<QList<int>>("expectedCodes");
        QTest::addColumn<int>("err");
        using K = SignInAnswer::Kind;
        const int timedOut = WebUpdate::ErrTimedOut;
        // The read time-out of 1000 ms is shorter than the deadline of 1500 ms, but arriving bytes
        // keep restarting it. The deadline has to end this row, hence ErrTimedOut.
        QTest::newRow("descriptor trickles") << int(K::Trickle) << "map.inf" << 1000 << QList<int>{1} << timedOut;
        QTest::newRow("signature trickles") << int(K::Trickle) << "map.inf.sig" << 1000 << QList<int>{1} << timedOut;
        // At 60000 ms the read time-out lies far behind the deadline, so only the deadline can end
        // the silence in time.
        QTest::newRow("descriptor stops midway") << int(K::Hang) << "map.inf" << 60000 << QList<int>{1} << timedOut;
        // Descriptor and signature arrive whole, so 5 is reported first. A time-out during the
        // download then gives 2, while one before the 5 gives 1.
        QTest::newRow("file stops midway") << int(K::Hang) << "big" << 60000 << QList<int>{5, 2} << timedOut;
        QTest::newRow("descriptor connection closed")
            << int(K::Close) << "map.inf" << 60000 << QList<int>{1} << int(QNetworkReply::RemoteHostClosedError);
        // Announced far beyond the signed size: refused before a byte is kept.
        QTest::newRow("file announced too large")
            << int(K::Trickle) << "big" << 60000 << QList<int>{5, 2} << int(WebUpdate::ErrTooLarge);
    }
    void slowServersEndTheCheck() {
        QFETCH(int, kind);
        QFETCH(QString, file);
        QFETCH(int, readTimeoutMs);
        QFETCH(QList<int>, expectedCodes);
        QFETCH(int, err);
        const auto published = m_host->publishUpdate(bigBuild(), QStringLiteral("9.0.0.0"));
        SignInAnswer answer;
        answer.kind = SignInAnswer::Kind(kind);
        // The table says "big" because the file's name on the server is known only once
        // publishUpdate() has returned it.
        m_host->setUpdateAnswer(answer, file == QLatin1String("big") ? published.fileName : file);
        WebUpdateParams p = params();
        p.timeoutMs = readTimeoutMs;
        p.checkDeadlineMs = 1500;
        p.downloadDeadlineMs = 1500;
        // 15000 ms is ten times each deadline, which leaves room for a slow machine but still
        // fails a check that does not stop.
        const Run run = check(p, true, true, 15000);
        QCOMPARE(run.codes, expectedCodes);
        QCOMPARE(run.result, expectedCodes.last());
        QCOMPARE(run.errs.last(), err);
        verifyUntouched();
    }

    // A signed size smaller than the file: the download stops there and nothing is installed.
    void fileLargerThanItsSignedSize() {
        const auto published = m_host->publishUpdate(m_newBuild, QStringLiteral("9.0.0.0"));
        // Only the descriptor is replaced; the file stays published. It has 19 bytes and the
        // descriptor now says 18, while the digest is still that of the whole file, so only the
        // size can cause the refusal.
        m_host->publishUpdateDescriptor("[update]\nversion=9.0.0.0\nfile=" + published.fileName.toUtf8() +
                                        "\nsha256=" + published.sha256 +
                                        "\nsize=" + QByteArray::number(kNewScript.size() - 1) + "\n");
        const Run run = check(params());
        QCOMPARE(run.codes, (QList<int>{5, 2}));
        QCOMPARE(run.errs.last(), int(WebUpdate::ErrTooLarge));
        verifyUntouched();
    }

    // The operator closes the window while the check waits: the component goes, nothing is called
    // back and no download is left behind.
    void closingDuringTheCheck_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("waiting for the descriptor") << "map.inf";
        QTest::newRow("downloading") << "file";
    }
    void closingDuringTheCheck() {
        QFETCH(QString, file);
        const auto published = m_host->publishUpdate(bigBuild(), QStringLiteral("9.0.0.0"));
        SignInAnswer hang;
        hang.kind = SignInAnswer::Kind::Hang;
        m_host->setUpdateAnswer(hang, file == QLatin1String("file") ? published.fileName : file);
        auto update = std::make_unique<WebUpdate>();
        WebUpdateParams p = params();
        // Long enough that the component does not give up by itself before it is destroyed below.
        p.timeoutMs = 60000;
        update->setParams(p);
        int calls = 0;
        connect(update.get(), &WebUpdate::Status, this, [&calls] { ++calls; });
        connect(update.get(), &WebUpdate::Finished, this, [&calls] { ++calls; });
        QVERIFY(update->DoUpdate());
        // When the file hangs, descriptor, signature and file have been requested; when the
        // descriptor hangs, it is the only request.
        const int requests = file == QLatin1String("file") ? 3 : 1;
        // Runs the event loop until the request has reached the host, so the component is
        // destroyed with an answer still outstanding.
        QTRY_COMPARE(m_host->webRequests().size(), requests);
        if (file == QLatin1String("file"))
            QTRY_COMPARE(calls, 1); // status 5: the download has begun
        // 0 while the descriptor is awaited, 1 during the download. The count must stay the same
        // after the component has gone.
        const int before = calls;
        update.reset();
        QCoreApplication::processEvents(); // anything still queued for the component would run now
        QCOMPARE(calls, before);
        verifyUntouched();
    }

    // The new executable is on disk before it replaces the old one, and so is the rename.
    void installIsSyncedBeforeAndAfterTheRename() {
        m_host->publishUpdate(m_newBuild, QStringLiteral("9.0.0.0"));
        QStringList synced;
        // Called with the path of each sync. Whether the executable already holds the new script
        // at that moment places the sync before or after the rename.
        SetSyncObserverForTests([&](const QString& path) {
            synced << QFileInfo(path).fileName() +
                          (readFile(m_exe) == kNewScript ? QStringLiteral(" after") : QStringLiteral(" before"));
        });
        const Run run = check(params());
        // The observer refers to the local list, so it has to be removed before this function
        // ends. It is done ahead of the comparisons because a failing QCOMPARE returns at once.
        SetSyncObserverForTests({});
        QCOMPARE(run.codes, (QList<int>{5, 6, 7}));
        QCOMPARE(synced.size(), 2);
        QVERIFY2(synced[0].startsWith(QStringLiteral(".tarnwick.update-")) &&
                     synced[0].endsWith(QStringLiteral(" before")),
                 qPrintable(synced.join(u',')));
        // The second sync is on the folder and not on the file, since a rename changes the
        // folder's entries.
        QCOMPARE(synced[1], QFileInfo(m_appDir->path()).fileName() + QStringLiteral(" after"));
    }

    void versions_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        QTest::newRow("equal") << "1.2.3.4"
                               << "1.2.3.4" << 0;
        QTest::newRow("missing parts are zero") << "1.2"
                                                << "1.2.0.0" << 0;
        QTest::newRow("numbers, not text") << "1.10.0.0"
                                           << "1.9.0.0" << 1;
        QTest::newRow("later part decides") << "1.2.3.4"
                                            << "1.2.3.5" << -1;
        QTest::newRow("shorter is older when the longer goes on past zeros") << "1.2"
                                                                             << "1.2.0.1" << -1;
        QTest::newRow("shorter is newer by an earlier part") << "1.3"
                                                             << "1.2.0.1" << 1;
        QTest::newRow("leading zeros") << "01.002"
                                       << "1.2" << 0;
    }
    void versions() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        // The results are dereferenced without a check, so both texts in a row must be valid
        // versions; bad ones belong in badVersions_data().
        QCOMPARE(compareVersions(*parseVersion(a), *parseVersion(b)), order);
        QCOMPARE(compareVersions(*parseVersion(b), *parseVersion(a)), -order);
    }
    void badVersions_data() {
        QTest::addColumn<QString>("text");
        // 1234567890 would still fit into a 32-bit integer, yet a part of that length is refused.
        // The last text ends in an Arabic-Indic digit, which Unicode-aware tests such as
        // QChar::isDigit accept, so the parser has to insist on ASCII digits.
        for (const char* bad : {"", "1..2", "1.2.", "v1.2", "1.-2", "1.2 ", "1.1234567890", "1.٢"})
            QTest::newRow(bad) << QString::fromUtf8(bad);
    }
    void badVersions() {
        QFETCH(QString, text);
        QVERIFY(!parseVersion(text));
    }

    void descriptorFields() {
        const QByteArray sha = QByteArray(32, '\xAB');
        // Line ends are mixed, blanks surround one key and value, and the digest is in upper case;
        // all of this must be accepted. The version=9 stands in another section and must not be
        // taken for the update's version.
        const auto d = parseUpdateDescriptor("; comment\r\n[other]\nversion=9\n[update]\r\n version = 1.2.0.0 \r\n"
                                             "file=tarnwick-1.2.0.0\nsha256=" +
                                             sha.toHex().toUpper() + "\nsize=123456\n");
        QCOMPARE(d.version, QStringLiteral("1.2.0.0"));
        QCOMPARE(d.file, QStringLiteral("tarnwick-1.2.0.0"));
        QCOMPARE(d.sha256, sha);
        QCOMPARE(d.size, 123456);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 parseUpdateDescriptor("[update]\nversion=1\nsha256=" + QByteArray(64, '0') + "\n"));
        // 63 zeros and a "g" have the right length of 64, so it is the character that is not a hex
        // digit that must be noticed.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, parseUpdateDescriptor("[update]\nversion=1\nfile=f\nsha256=" +
                                                                           QByteArray(63, '0') + "g\n"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, parseUpdateDescriptor("[update]\njunk line\n"));
        // Zero, a sign and an exponent are refused like a missing number. Cut down to 32 bits,
        // 99999999999999 would become 276447231 and slip under the cap, so it has to be compared
        // at full width.
        for (const QByteArray size : {"", "0", "-1", "1e3", "1073741825", "99999999999999"})
            QVERIFY_THROWS_EXCEPTION(
                std::runtime_error, parseUpdateDescriptor("[update]\nversion=1\nfile=f\nsha256=" + QByteArray(64, '0') +
                                                          "\nsize=" + size + "\n"));
    }
};

QTEST_GUILESS_MAIN(TestNetWebUpdate)
#include "test_net_webupdate.moc"
