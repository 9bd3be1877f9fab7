/*
 * Drives the sign-in dialog through its widgets against an HTTPS host on loopback and checks what
 * comes out: the station's fields, the remembered account, the message boxes and the exact request
 * sent. The host is started once and shared, while init puts its answer, its request record, the
 * settings and the remembered account back to a known state. A test first picks the host's answer
 * or alters the deployment settings, then opens a station, since the dialog is given those
 * settings when it is built. It then presses the login button and waits for the dialog's
 * attemptEnded signal before it looks at any result.
 */
#include "app/loginu.h"
#include "app/messagebox.h"
#include "common/codepage.h"
#include "settings/dmu.h"
#include "station/accountcipher.h"
#include "station/signinaccount.h"
#include "station/signinclient.h"
#include "tests/support/demowebhost.h"
#include "tests/support/ports.h"
#include "tests/support/testfiles.h"
#include "tools/democenter/webhost.h"

#include <QTimer>

#include <QtTest>

#include <memory>

using namespace tarnwick;
using democenter::SignInAnswer;
using democenter::WebHost;
using tarnwick::testing::readFile;

namespace {

// Used both in the deployment given to the dialog and by the test's own cipher, so the expected
// ini values can be computed instead of being written down.
const QString kPhrase = QStringLiteral("velmora#10");
// Goes to the host and to the dialog's settings alike. The two must agree, as the requests are
// compared with the day code that the host expects.
constexpr qint64 kAddend = 17;
// Differs from 3050, the port the dialog falls back to in the chosenAnswers rows, so finding it in
// FDbPort shows that it came from the answer.
constexpr int kDbPort = 3061;
constexpr int kAttemptWaitMs = 30000; // well past the client's own deadline

} // namespace

// The dialog against the demo center's HTTPS sign-in service on loopback.
class TestNetSignIn : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<WebHost> m_host;
    CodePage m_codePage{"CP949"};

    // One station: its folder, fields, data module and dialog.
    struct Station {
        // The order matters: members are destroyed from last to first, so the dialog goes before
        // the data module and the fields it was built on.
        TStationFields fields;
        std::unique_ptr<Tdmf> dm;
        std::unique_ptr<Tloginf> dialog;
    };

    // The same folder for each station, so an account remembered by one is found by the next one
    // opened within a test.
    QString stationDir() const { return m_dir.filePath(QStringLiteral("station")); }

    // Reads the URL, port and certificate path from the running host, so m_host must exist before
    // this is called.
    DeploymentSettings deployment() const {
        DeploymentSettings d;
        d.webHost = m_host->webHostUrl().toString();
        d.signinPort = m_host->signInPort();
        d.dayCodeAddend = kAddend;
        d.accountPassPhrase = kPhrase;
        d.caFile = m_host->caCertificatePath();
        return d;
    }

    // What openStation hands to the dialog. A test that needs other settings changes this before
    // it opens the station; init rebuilds it, so the change ends with that test or data row.
    DeploymentSettings m_deployment;

    // Builds a station that is not signed in and shows its dialog. FLogin "0" and the host
    // "old.host" are markers: a failed attempt must leave them as they are, and the tests compare
    // against them. The station lives on the heap, so its fields keep their address when the
    // pointer is returned. The local addresses are injected, which makes param6 of the request
    // independent of the machine.
    std::unique_ptr<Station> openStation(const QStringList& localIps = {QStringLiteral("192.0.2.7")}) {
        auto s = std::make_unique<Station>();
        s->fields.FLogin = QStringLiteral("0");
        s->fields.FDbIp = QStringLiteral("old.host");
        s->dm = std::make_unique<Tdmf>(stationDir(), s->fields, m_codePage);
        TloginfSeams seams;
        // Captured by value: the parameter is a reference, possibly to the default argument, and
        // is gone by the time the dialog asks for the addresses.
        seams.localIps = [localIps] { return localIps; };
        s->dialog = std::make_unique<Tloginf>(nullptr, s->fields, *s->dm, m_deployment, seams);
        s->dialog->show();
        return s;
    }

    // Types the account, presses the login button and waits for the attempt's end.
    Tloginf::AttemptEnd signIn(Station& s, const QString& id, const QString& pass, bool save = false) {
        s.dialog->edt_id->setText(id);
        s.dialog->edt_pass->setText(pass);
        s.dialog->chk_save_pass->setChecked(save);
        // Set up before the click so that no emission is missed. The wait below looks for a new
        // emission, so the attempt has to end from the event loop, after the click has returned.
        QSignalSpy ended(s.dialog.get(), &Tloginf::attemptEnded);
        QTest::mouseClick(s.dialog->btn_login, Qt::LeftButton);
        // A timeout comes back as Failed, the same value as an attempt that the dialog gave up.
        // Where that difference matters, as in silentFailures, the test waits on the signal
        // itself.
        if (!ended.wait(kAttemptWaitMs))
            return Tloginf::AttemptEnd::Failed;
        return ended.first().first().value<Tloginf::AttemptEnd>();
    }

    // Starts from a fresh SignInAnswer each time, so a delay set by an earlier test, as in
    // secondRequestRefusedWhileBusy, does not carry over.
    void useAnswer(SignInAnswer::Kind kind, const QByteArray& body = {}, int status = 200) {
        SignInAnswer a;
        a.kind = kind;
        a.body = body;
        a.status = status;
        m_host->setSignInAnswer(a);
    }

private slots:
    // Runs once, before the first init, which already needs the host. The folder is made here
    // because the stations are given its path and later write their ini file into it.
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir().mkpath(stationDir()));
        m_host = std::make_unique<tarnwick::testing::DemoWebHost>([](democenter::WebHostOptions& options) {
            options.dayCodeAddend = kAddend;
            options.dbPort = kDbPort;
        });
        m_deployment = deployment();
    }

    // Qt Test runs this before each test function and again before each data row, so the rows of
    // one table do not see each other's requests or settings.
    void init() {
        useAnswer(SignInAnswer::Kind::Normal);
        m_host->clearRequests();
        // Needed each time and not just once, as refusalBoxDoesNotWait switches back to real
        // message boxes.
        MessageBoxes::useTestAnswers();
        MessageBoxes::takeAsked();
        // Without this, an account remembered by an earlier test would already be filled in when
        // the next dialog opens.
        QFile::remove(QDir(stationDir()).filePath(QStringLiteral("tarnwick.ini")));
        m_deployment = deployment();
    }

    void correctAccountSignsIn() {
        auto s = openStation();
        QCOMPARE(signIn(*s, QStringLiteral("demo"), QStringLiteral("demo1234"), true), Tloginf::AttemptEnd::SignedIn);
        QCOMPARE(s->dialog->result(), int(QDialog::Accepted));
        QVERIFY(!s->dialog->isVisible());
        QCOMPARE(s->fields.FLogin, QStringLiteral("1"));
        QCOMPARE(s->fields.FUserId, QStringLiteral("demo"));
        QCOMPARE(s->fields.FSmartPhone, QStringLiteral("01099990001"));
        QCOMPARE(s->fields.FLoginLevel, 1);
        QCOMPARE(s->fields.FCenterId, QStringLiteral("velmora"));
        QCOMPARE(s->fields.FDbIp, QStringLiteral("127.0.0.1"));
        QCOMPARE(s->fields.FDbPort, kDbPort);
        QVERIFY(MessageBoxes::takeAsked().isEmpty());

        const QList<democenter::RecordedRequest> requests = m_host->signInRequests();
        QCOMPARE(requests.size(), 1);
        const democenter::RecordedRequest& r = requests.first();
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.url.path(), QStringLiteral("/app.delivery/app.delivery.manager.load.php"));
        QCOMPARE(r.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(r.header("User-Agent"), QByteArray("WebPost"));
        QVERIFY(r.header("Referer").isEmpty());
        // The whole body is compared, so the order of the items counts as well as their values.
        // The day code is taken from the host, and param6 is the address injected by openStation.
        QCOMPARE(r.body, "key1=companylogin&key2=" + m_host->expectedDayCode().toLatin1() +
                             "&param1=demo&param2=demo1234&param6=192.0.2.7");

        // Remembered in the plain ini form, and filled in again next time.
        const QByteArray ini = readFile(QDir(stationDir()).filePath(QStringLiteral("tarnwick.ini")));
        const AccountCipher cipher(kPhrase);
        QVERIFY2(ini.contains("[USER]"), ini.constData());
        QVERIFY2(ini.contains("ID=" + cipher.encipher(QStringLiteral("demo")).toLatin1()), ini.constData());
        QVERIFY2(ini.contains("PW=" + cipher.encipher(QStringLiteral("demo1234")).toLatin1()), ini.constData());
        // The first station is gone with its fields before the second opens, so the ini file is
        // what carries the account across.
        s.reset();
        auto again = openStation();
        QCOMPARE(again->dialog->edt_id->text(), QStringLiteral("demo"));
        QCOMPARE(again->dialog->edt_pass->text(), QStringLiteral("demo1234"));
        QVERIFY(again->dialog->chk_save_pass->isChecked());
        // With the id filled in, the focus goes to the password, even when that is filled in too.
        QCOMPARE(again->dialog->focusWidget(), again->dialog->edt_pass);
    }

    // Every sign-in dialog has its own client; the system's trust store is read for the first
    // sign-in of the process only, and the later ones still verify the host.
    void trustStoreReadOncePerProcess() {
        for (int i = 0; i < 3; ++i) {
            auto s = openStation();
            QCOMPARE(signIn(*s, QStringLiteral("demo"), QStringLiteral("demo1234")), Tloginf::AttemptEnd::SignedIn);
        }
        QCOMPARE(m_host->signInRequests().size(), 3);
        // The count is for the process, not for this test: it stays 1 whether this test runs alone
        // or after others that have signed in.
        QCOMPARE(SystemTrustStoreLoads(), 1);
    }

    // The id is typed with a blank at each end and comes back trimmed, both in the fields and in
    // the next dialog.
    void rememberOptionOffKeepsOnlyTheId() {
        auto s = openStation();
        QCOMPARE(signIn(*s, QStringLiteral(" agent02 "), QStringLiteral("agent1234"), false),
                 Tloginf::AttemptEnd::SignedIn);
        QCOMPARE(s->fields.FUserId, QStringLiteral("agent02"));
        s.reset();
        auto again = openStation();
        QCOMPARE(again->dialog->edt_id->text(), QStringLiteral("agent02"));
        QCOMPARE(again->dialog->edt_pass->text(), QString());
        QVERIFY(!again->dialog->chk_save_pass->isChecked());
        QCOMPARE(again->dialog->focusWidget(), again->dialog->edt_pass);
        const QByteArray ini = readFile(QDir(stationDir()).filePath(QStringLiteral("tarnwick.ini")));
        // The key stays in the file with an empty value, ended by CR LF, rather than being left
        // out.
        QVERIFY2(ini.contains("PW=\r\n"), ini.constData());
    }

    // Without a pass phrase the account cannot be enciphered. The sign-in still succeeds, but both
    // keys are written empty although the remember option is on, and the account does not end up
    // in the file as plain text either.
    void emptyPassPhraseRemembersNothing() {
        m_deployment.accountPassPhrase.clear();
        auto s = openStation();
        QCOMPARE(signIn(*s, QStringLiteral("demo"), QStringLiteral("demo1234"), true), Tloginf::AttemptEnd::SignedIn);
        const QByteArray ini = readFile(QDir(stationDir()).filePath(QStringLiteral("tarnwick.ini")));
        QVERIFY2(ini.contains("ID=\r\n") && ini.contains("PW=\r\n"), ini.constData());
        QVERIFY(!ini.contains("demo"));
    }

    void formBodies_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("pass");
        QTest::addColumn<QStringList>("localIps");
        QTest::addColumn<QByteArray>("items"); // what follows key2's value
        // Two addresses, of which the expected bodies carry just the first.
        const QStringList ip{QStringLiteral("192.0.2.7"), QStringLiteral("10.1.1.1")};
        QTest::newRow("blanks at the ends removed")
            << "  demo "
            << "\tdemo1234  " << ip << QByteArray("&param1=demo&param2=demo1234&param6=192.0.2.7");
        QTest::newRow("inner blank") << "my id"
                                     << "a b c" << ip << QByteArray("&param1=my+id&param2=a+b+c&param6=192.0.2.7");
        QTest::newRow("plus") << "a+b"
                              << "+" << ip << QByteArray("&param1=a%2Bb&param2=%2B&param6=192.0.2.7");
        // U+AC00 is EA B0 80 in UTF-8, so it is sent as %EA%B0%80; the form does not use the
        // station's code page.
        QTest::newRow("hangul U+AC00") << QStringLiteral("\uAC00") << QStringLiteral("x\uAC00") << ip
                                       << QByteArray("&param1=%EA%B0%80&param2=x%EA%B0%80&param6=192.0.2.7");
        // Here "~" and "*" are escaped too, so "100%/~*" becomes 100%25%2F%7E%2A. An encoder that
        // lets either of them through would change the bytes sent and fail this row.
        QTest::newRow("reserved characters")
            << "a&b=c"
            << "100%/~*" << ip << QByteArray("&param1=a%26b%3Dc&param2=100%25%2F%7E%2A&param6=192.0.2.7");
        // An empty id and password are not stopped in the dialog: the request goes out, with both
        // keys present.
        QTest::newRow("empty values") << ""
                                      << "" << ip << QByteArray("&param1=&param2=&param6=192.0.2.7");
        // With no address to report, param6 is still sent, with an empty value.
        QTest::newRow("no local IPv4 address") << "demo"
                                               << "x" << QStringList() << QByteArray("&param1=demo&param2=x&param6=");
    }
    void formBodies() {
        QFETCH(QString, id);
        QFETCH(QString, pass);
        QFETCH(QStringList, localIps);
        QFETCH(QByteArray, items);
        // A refusal without "returnmsg" fails silently, whatever the account.
        useAnswer(SignInAnswer::Kind::Body, R"({"results":"0","records":"0"})");
        auto s = openStation(localIps);
        QCOMPARE(signIn(*s, id, pass), Tloginf::AttemptEnd::Failed);
        const QList<democenter::RecordedRequest> requests = m_host->signInRequests();
        QCOMPARE(requests.size(), 1);
        // The part up to the day code is the same for each row; the row supplies what follows it.
        QCOMPARE(requests.first().body, "key1=companylogin&key2=" + m_host->expectedDayCode().toLatin1() + items);
    }

    void wrongPasswordShowsTheMessage() {
        auto s = openStation();
        // The answer has to be queued before the attempt, because the refusal asks its question
        // while signIn is still waiting.
        MessageBoxes::setNextAnswer(QMessageBox::Ok);
        QCOMPARE(signIn(*s, QStringLiteral("demo"), QStringLiteral("wrong")), Tloginf::AttemptEnd::Refused);
        const QList<MessageBoxRequest> asked = MessageBoxes::takeAsked();
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.first().title, QStringLiteral("인증실패"));
        QCOMPARE(asked.first().icon, QMessageBox::Information);
        QCOMPARE(asked.first().buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(asked.first().text, QStringLiteral("아이디/비밀번호를 확인하세요."));
        QVERIFY(asked.first().stayOnTop);
        QVERIFY(s->dialog->isVisible());
        QCOMPARE(s->fields.FLogin, QStringLiteral("0"));
        // The refused id must not reach the fields; FUserId is set by a sign-in that succeeds.
        QCOMPARE(s->fields.FUserId, QString());
        QVERIFY(s->dialog->btn_login->isEnabled());

        // The dialog takes another attempt.
        QCOMPARE(signIn(*s, QStringLiteral("demo"), QStringLiteral("demo1234")), Tloginf::AttemptEnd::SignedIn);
        QCOMPARE(s->fields.FLogin, QStringLiteral("1"));
    }

    // The refusal comes in the network reply's handler, so its box is shown without waiting there:
    // the attempt has ended while the real box is still open.
    void refusalBoxDoesNotWait() {
        // Turns the test answers off, so that the refusal opens a real QMessageBox.
        MessageBoxes::resetForTests();
        // Should the box wait after all, this closes it, and the case fails instead of hanging.
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, [] {
            if (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
        });
        // Runs as long as the wait inside signIn but starts earlier. If the box held up the
        // reply's handler, the guard would close it, and the search below would then find no
        // visible box.
        guard.start(kAttemptWaitMs);
        auto s = openStation();
        QCOMPARE(signIn(*s, QStringLiteral("demo"), QStringLiteral("wrong")), Tloginf::AttemptEnd::Refused);
        QMessageBox* box = nullptr;
        // The test has no pointer to the box, so it looks among the top-level windows for a
        // message box that is showing.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible())
                box = b;
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("아이디/비밀번호를 확인하세요."));
        box->close();
        QVERIFY(s->dialog->btn_login->isEnabled());
    }

    void silentFailures_data() {
        QTest::addColumn<QString>("what");
        QTest::newRow("certificate not trusted") << "untrusted";
        QTest::newRow("closed port") << "closed";
        QTest::newRow("answer that stops midway") << "hang";
        QTest::newRow("answer that never ends") << "trickle";
        QTest::newRow("connection closed without answer") << "close";
        QTest::newRow("answer over 1 MiB") << "huge";
        QTest::newRow("not json") << "notjson";
    }
    // Each row breaks the exchange at another point, from the TLS handshake to the parsing of the
    // answer. The outcome must be the same: Failed, no message box, fields untouched and the
    // dialog ready for another attempt.
    void silentFailures() {
        QFETCH(QString, what);
        if (what == QLatin1String("untrusted")) {
            // The host's certificate comes from its own authority, which the client knows just
            // through this file.
            m_deployment.caFile.clear();
        } else if (what == QLatin1String("closed")) {
            // Takes a port on which nothing listens, so the connection is refused.
            m_deployment.signinPort = testing::freePort();
        } else if (what == QLatin1String("hang")) {
            useAnswer(SignInAnswer::Kind::Hang);
        } else if (what == QLatin1String("trickle")) {
            useAnswer(SignInAnswer::Kind::Trickle);
        } else if (what == QLatin1String("close")) {
            useAnswer(SignInAnswer::Kind::Close);
        } else if (what == QLatin1String("huge")) {
            // A valid answer, made too long by blanks.
            useAnswer(SignInAnswer::Kind::Body,
                      R"({"results":"1","records":"1","returnmsg":"ok","rows":[]})" + QByteArray(1024 * 1024, ' '));
        } else if (what == QLatin1String("notjson")) {
            useAnswer(SignInAnswer::Kind::Body, "<html>busy</html>");
        }
        auto s = openStation();
        QSignalSpy ended(s->dialog.get(), &Tloginf::attemptEnded);
        s->dialog->edt_id->setText(QStringLiteral("demo"));
        s->dialog->edt_pass->setText(QStringLiteral("demo1234"));
        QTest::mouseClick(s->dialog->btn_login, Qt::LeftButton);
        QVERIFY(ended.wait(kAttemptWaitMs));
        QCOMPARE(ended.first().first().value<Tloginf::AttemptEnd>(), Tloginf::AttemptEnd::Failed);
        QVERIFY(MessageBoxes::takeAsked().isEmpty());
        QVERIFY(s->dialog->isVisible());
        QCOMPARE(s->fields.FLogin, QStringLiteral("0"));
        // The marker set by openStation: a failed attempt must not have replaced the database
        // host.
        QCOMPARE(s->fields.FDbIp, QStringLiteral("old.host"));
        QVERIFY(s->dialog->btn_login->isEnabled());
        QVERIFY(s->dialog->btn_cancel->isEnabled());
        // An untrusted certificate stops the request before anything is sent. (Qt's HTTP layer sends
        // a request again when the connection closes before any answer, hence "at least".)
        const bool sent = what != QLatin1String("untrusted") && what != QLatin1String("closed");
        // Compares emptiness instead of a count, since a repeated request would make an exact
        // number unreliable.
        QCOMPARE(m_host->signInRequests().isEmpty(), !sent);
    }

    // The counterpart of the "huge" row. The JSON is 56 bytes long, so this body has 1,000,056
    // bytes, below the cap of 1,048,576, while the other has 1,048,632 and is given up. Blanks
    // after the JSON do not harm the parsing.
    void answerNearTheCapIsRead() {
        useAnswer(SignInAnswer::Kind::Body,
                  R"({"results":"1","records":"1","returnmsg":"ok","rows":[]})" + QByteArray(1000 * 1000, ' '));
        auto s = openStation();
        QCOMPARE(signIn(*s, QStringLiteral("demo"), QStringLiteral("demo1234")), Tloginf::AttemptEnd::SignedIn);
    }

    void chosenAnswers_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("dbIp");
        QTest::addColumn<int>("dbPort");
        QTest::addColumn<int>("level");
        const QByteArray head = R"("results":"1","records":"1","returnmsg":"ok")";
        // "results" is "1" here, yet the attempt fails: an answer without "returnmsg" does not
        // count as a sign-in.
        QTest::newRow("returnmsg missing")
            << QByteArray(R"({"results":"1","records":"1","rows":[]})") << 200 << false << "old.host" << 0 << 0;
        // Signs in without a row to read from, so the database host keeps its marker, and port and
        // level stay 0.
        QTest::newRow("rows empty") << "{" + head + R"(,"rows":[]})" << 200 << true << "old.host" << 0 << 0;
        // The rows are applied in order and the last one wins: host, port and level all come from
        // the second.
        QTest::newRow("two rows")
            << "{" + head +
                   R"(,"rows":[{"smartphone":"1","joinlevel":"1","center_id":"a","center_server":"first.host","center_db_port":"1"},)"
                   R"({"smartphone":"2","joinlevel":"2","center_id":"b","center_server":"second.host","center_db_port":"2"}]})"
            << 200 << true << "second.host" << 2 << 2;
        // Level and port may be JSON numbers as well as strings: 3 and 3055 are read like "3" and
        // "3055".
        QTest::newRow("numeric joinlevel")
            << "{" + head +
                   R"(,"rows":[{"smartphone":"1","joinlevel":3,"center_id":"a","center_server":"db.host","center_db_port":3055}]})"
            << 200 << true << "db.host" << 3055 << 3;
        // Port 0 is replaced by 3050, and the next row shows the same for an empty string.
        QTest::newRow("port 0")
            << "{" + head +
                   R"(,"rows":[{"smartphone":"1","joinlevel":"1","center_id":"a","center_server":"db.host","center_db_port":"0"}]})"
            << 200 << true << "db.host" << 3050 << 1;
        QTest::newRow("port empty")
            << "{" + head +
                   R"(,"rows":[{"smartphone":"1","joinlevel":"1","center_id":"a","center_server":"db.host","center_db_port":""}]})"
            << 200 << true << "db.host" << 3050 << 1;
        // "확인" in CP949: not UTF-8, yet the sign-in goes through.
        QTest::newRow("code-page bytes in returnmsg")
            << QByteArray("{\"results\":\"1\",\"records\":\"1\",\"returnmsg\":\"\xC8\xAE\xC0\xCE\","
                          "\"rows\":[{\"smartphone\":\"1\",\"joinlevel\":\"1\",\"center_id\":\"a\","
                          "\"center_server\":\"db.host\",\"center_db_port\":\"7\"}]}")
            << 200 << true << "db.host" << 7 << 1;
        // The body decides, not the HTTP status: with status 500 the row is still read and its
        // port 5 stored.
        QTest::newRow("error status with a valid body")
            << "{" + head +
                   R"(,"rows":[{"smartphone":"1","joinlevel":"1","center_id":"a","center_server":"db.host","center_db_port":"5"}]})"
            << 500 << true << "db.host" << 5 << 1;
    }
    void chosenAnswers() {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(bool, signedIn);
        QFETCH(QString, dbIp);
        QFETCH(int, dbPort);
        QFETCH(int, level);
        useAnswer(SignInAnswer::Kind::Body, body, status);
        auto s = openStation();
        const Tloginf::AttemptEnd end = signIn(*s, QStringLiteral("demo"), QStringLiteral("demo1234"));
        QCOMPARE(end, signedIn ? Tloginf::AttemptEnd::SignedIn : Tloginf::AttemptEnd::Failed);
        QCOMPARE(s->fields.FLogin, signedIn ? QStringLiteral("1") : QStringLiteral("0"));
        // The dialog closes just on success; after a failure it stays open for another try.
        QCOMPARE(s->dialog->isVisible(), !signedIn);
        QCOMPARE(s->fields.FDbIp, dbIp);
        QCOMPARE(s->fields.FDbPort, dbPort);
        QCOMPARE(s->fields.FLoginLevel, level);
        QVERIFY(MessageBoxes::takeAsked().isEmpty());
    }

    void secondRequestRefusedWhileBusy() {
        SignInAnswer slow;
        // Holds the answer back long enough for the checks below to run while the attempt is still
        // pending. Set on the answer directly, as useAnswer has no parameter for it.
        slow.delayMs = 1500;
        m_host->setSignInAnswer(slow);
        auto s = openStation();
        QSignalSpy ended(s->dialog.get(), &Tloginf::attemptEnded);
        QSignalSpy received(m_host.get(), &WebHost::signInRequestReceived);
        s->dialog->edt_id->setText(QStringLiteral("demo"));
        s->dialog->edt_pass->setText(QStringLiteral("demo1234"));
        QTest::mouseClick(s->dialog->btn_login, Qt::LeftButton);
        QVERIFY(s->dialog->busy());
        QVERIFY(!s->dialog->btn_login->isEnabled());
        QVERIFY(!s->dialog->btn_cancel->isEnabled());
        // Enter in the password edit while busy sends nothing more.
        QTest::keyClick(s->dialog->edt_pass, Qt::Key_Return);
        // A disabled button ignores mouse clicks, so the handler is called directly to show that
        // it refuses a second attempt by itself.
        s->dialog->btn_loginClick();
        QVERIFY(received.wait(kAttemptWaitMs));
        // The dialog still paints while the service thinks.
        QVERIFY(!s->dialog->grab().isNull());
        QVERIFY(ended.wait(kAttemptWaitMs));
        // One end and one request: neither the Enter key nor the direct call started or queued
        // another attempt.
        QCOMPARE(ended.size(), 1);
        QCOMPARE(m_host->signInRequests().size(), 1);
        QCOMPARE(s->fields.FLogin, QStringLiteral("1"));
    }
};

// Supplies main with the QApplication that the dialogs need. The test class is declared in this
// source file, so its moc output is included below.
QTEST_MAIN(TestNetSignIn)
#include "test_net_signin.moc"
