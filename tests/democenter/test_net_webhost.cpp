// The demo center's sign-in service and its certificates, over real TLS on loopback.

#include "tests/democenter/test_net_webclient.h"
#include "tools/democenter/certs.h"
#include "tools/democenter/webhost.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

using namespace democenter;

namespace {

// Runs one WebHost on system-chosen ports over a temporary data folder and drives its sign-in
// service through real TLS requests, then checks the certificates and keys it leaves on disk. The
// host is built once and shared by the tests, and its answer override and recorded requests are
// reset before each test and each data row. Requests mostly go through signIn() or
// webtest::fetch(), both of which spin the event loop, because client and server live on the same
// thread. A fixed date and addend make the expected day code a constant instead of depending on
// the clock.
const QDate kToday(2026, 12, 15);
constexpr qint64 kAddend = 12345;
const QByteArray kDayCode = "20273560"; // 20261215 + 12345
constexpr int kDbPort = 43050;

// Lets unique_ptr release OpenSSL certificates, so an early return from a failed check frees them
// too.
struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Gives back a null pointer when the text holds no readable PEM certificate, so callers must check
// the result before using it.
X509Ptr x509FromPem(const QByteArray& pem) {
    // The memory BIO reads straight from the array's buffer without copying it, so pem has to
    // outlive the BIO; here both last until the return.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())), &BIO_free);
    return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

// Builds a store that holds just the given CA and asks OpenSSL for a chain from cert to it. The
// store takes its own reference to the CA, so the caller still owns both certificates.
bool verifiesAgainst(X509* cert, X509* ca) {
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), &X509_STORE_free);
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(), &X509_STORE_CTX_free);
    X509_STORE_add_cert(store.get(), ca);
    // The null last argument means no intermediate certificates are offered, so the certificate
    // must be issued directly by the CA in the store.
    X509_STORE_CTX_init(ctx.get(), store.get(), cert, nullptr);
    // Adds the TLS server purpose to the check: a certificate whose extensions rule out server use
    // fails even when its signature is good.
    X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER);
    // X509_verify_cert can also return 0 or a negative number, so only an exact 1 counts as
    // verified.
    return X509_verify_cert(ctx.get()) == 1;
}

// Joins the values exactly as given and escapes nothing. Callers therefore pass text that is
// already form-encoded, which lets the data rows put sequences such as %64 or a bare plus on the
// wire.
QByteArray form(const QByteArray& key1, const QByteArray& key2, const QByteArray& id, const QByteArray& password) {
    return "key1=" + key1 + "&key2=" + key2 + "&param1=" + id + "&param2=" + password + "&param6=127.0.0.1";
}

} // namespace

class TestWebHost : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Declared after m_dir, so it is destroyed first and the host is gone before its data folder
    // is removed.
    std::unique_ptr<WebHost> m_host;

    // Each call describes the same data folder, so a second host built from these options finds
    // the first one's certificates and keys. Port 0 lets the system pick a free port, which allows
    // several hosts to run side by side.
    WebHostOptions options() const {
        WebHostOptions o;
        o.dataDir = m_dir.filePath(QStringLiteral("data"));
        o.signInPort = 0;
        o.webPort = 0;
        o.dayCodeAddend = kAddend;
        o.fixedDate = kToday;
        o.dbPort = kDbPort;
        return o;
    }

    // Posts the body to the sign-in address, trusting the host's own CA. The body must not be
    // null, since fetch() would then send a GET; an empty but non-null array still posts. With a
    // timeout of 0 the transfer has no limit of its own, and only fetch()'s 15 second wait
    // applies.
    webtest::Answer signIn(QNetworkAccessManager& nam, const QByteArray& body, int transferTimeoutMs = 0) {
        QNetworkRequest request = webtest::requestFor(m_host->signInUrl(), m_host->caCertificate());
        request.setHeader(QNetworkRequest::UserAgentHeader, "WebPost");
        if (transferTimeoutMs > 0)
            request.setTransferTimeout(transferTimeoutMs);
        return webtest::fetch(nam, request, body);
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_host = std::make_unique<WebHost>(options());
        m_host->start();
        // Port 0 was requested, so a non-zero value shows that start() really bound a port and
        // reports the one it got.
        QVERIFY(m_host->signInPort() != 0);
        QVERIFY(m_host->webPort() != 0);
    }

    // QtTest calls this before each test function and each data row. Without it an answer chosen
    // by one test would carry over to the next, and checks on the number of recorded requests
    // would count earlier ones.
    void init() {
        m_host->setSignInAnswer({});
        m_host->clearRequests();
    }

    void dayCodeAddsTheAddendToTheDate() { QCOMPARE(m_host->expectedDayCode().toLatin1(), kDayCode); }

    // Each row is a raw form body and the phone number expected in the answer. Most refused rows
    // differ from the working demo row in one detail, so a failure points at the rule that broke.
    void signIn_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("smartphone"); // empty: refused

        QTest::newRow("demo account") << form("companylogin", kDayCode, "demo", "demo1234") << "01099990001";
        QTest::newRow("second account") << form("companylogin", kDayCode, "agent02", "agent1234") << "01099990002";
        // %64 is "d" and %31 is "1", so these decode to demo and demo1234.
        QTest::newRow("percent-escaped letters decode")
            << form("companylogin", kDayCode, "%64emo", "demo%31234") << "01099990001";
        QTest::newRow("items in another order")
            << QByteArray("param2=demo1234&param1=demo&key2=" + kDayCode + "&key1=companylogin") << "01099990001";
        QTest::newRow("wrong password") << form("companylogin", kDayCode, "demo", "demo12345") << "";
        QTest::newRow("password of the other account") << form("companylogin", kDayCode, "demo", "agent1234") << "";
        QTest::newRow("unknown id") << form("companylogin", kDayCode, "nobody", "demo1234") << "";
        // One less than the valid code: 20261214 + 12345 = 20273559.
        QTest::newRow("yesterday's day code") << form("companylogin", "20273559", "demo", "demo1234") << "";
        QTest::newRow("day code without the addend") << form("companylogin", "20261215", "demo", "demo1234") << "";
        // As a number this equals the valid code, so refusing it requires comparing the digits as
        // text.
        QTest::newRow("day code with a leading zero") << form("companylogin", "020273560", "demo", "demo1234") << "";
        QTest::newRow("wrong key1") << form("companyLogin", kDayCode, "demo", "demo1234") << "";
        // In form encoding a plus stands for a blank, so the id arrives as " demo".
        QTest::newRow("blank before the id is not trimmed")
            << form("companylogin", kDayCode, "+demo", "demo1234") << "";
        // %2B decodes to a literal plus, making the password "demo1234+".
        QTest::newRow("plus escaped is a plus, not a blank")
            << form("companylogin", kDayCode, "demo", "demo1234%2B") << "";
        QTest::newRow("malformed escape") << form("companylogin", kDayCode, "demo", "demo1234%G1") << "";
        // param2 is absent altogether. The empty param6 is not the cause of the refusal, as
        // curlSignsIn() also sends it empty and succeeds.
        QTest::newRow("password missing")
            << QByteArray("key1=companylogin&key2=" + kDayCode + "&param1=demo&param6=") << "";
        // The first param1 is correct, so accepting either the first or a matching value would
        // wrongly let this through.
        QTest::newRow("id given twice") << QByteArray(form("companylogin", kDayCode, "demo", "demo1234") + "&param1=x")
                                        << "";
        // Empty but not null, which keeps fetch() on the POST path.
        QTest::newRow("empty body") << QByteArray("") << "";
    }

    // A refusal is still HTTP 200 with well-formed JSON; only the counts and the empty rows array
    // tell it from a success.
    void signIn() {
        QFETCH(QByteArray, body);
        QFETCH(QString, smartphone);
        QNetworkAccessManager nam;
        const webtest::Answer answer = signIn(nam, body);
        QVERIFY(answer.finished);
        QCOMPARE(answer.error, QNetworkReply::NoError);
        QCOMPARE(answer.status, 200);
        QVERIFY(answer.contentType.startsWith("application/json"));

        QJsonParseError parseError;
        const QJsonObject json = QJsonDocument::fromJson(answer.body, &parseError).object();
        QCOMPARE(parseError.error, QJsonParseError::NoError);
        QVERIFY(json.value(QStringLiteral("returnmsg")).isString());
        QVERIFY(json.value(QStringLiteral("rows")).isArray());
        const QJsonArray rows = json.value(QStringLiteral("rows")).toArray();
        if (smartphone.isEmpty()) {
            // The counts must be JSON strings: toString() on a JSON number yields an empty string,
            // so a numeric 0 would fail here.
            QCOMPARE(json.value(QStringLiteral("results")).toString(), QStringLiteral("0"));
            QCOMPARE(json.value(QStringLiteral("records")).toString(), QStringLiteral("0"));
            QVERIFY(rows.isEmpty());
            return;
        }
        QCOMPARE(json.value(QStringLiteral("results")).toString(), QStringLiteral("1"));
        QCOMPARE(json.value(QStringLiteral("records")).toString(), QStringLiteral("1"));
        QCOMPARE(rows.size(), 1);
        const QJsonObject row = rows.first().toObject();
        QCOMPARE(row.value(QStringLiteral("smartphone")).toString(), smartphone);
        QVERIFY(!row.value(QStringLiteral("joinlevel")).toString().isEmpty());
        QCOMPARE(row.value(QStringLiteral("center_id")).toString(), QStringLiteral("velmora"));
        QCOMPARE(row.value(QStringLiteral("center_server")).toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(row.value(QStringLiteral("center_db_port")).toString(), QString::number(kDbPort));
    }

    // Checks that the recorder keeps the body as it was sent. The id holds percent-escaped UTF-8
    // and a plus, so a recorder that stored decoded text would not match. Whether the sign-in
    // succeeds is not looked at.
    void recordsTheRequestsBytesAndHeaders() {
        QNetworkAccessManager nam;
        QSignalSpy received(m_host.get(), &WebHost::signInRequestReceived);
        const QByteArray body = form("companylogin", kDayCode, "%EA%B0%80+x", "demo1234");
        QVERIFY(signIn(nam, body).finished);
        QCOMPARE(received.count(), 1);
        const QList<RecordedRequest> requests = m_host->signInRequests();
        QCOMPARE(requests.size(), 1);
        const RecordedRequest& r = requests.first();
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.url.path(), QLatin1String(kSignInPath));
        QCOMPARE(r.body, body);
        QCOMPARE(r.header("content-type"), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(r.header("User-Agent"), QByteArray("WebPost"));
    }

    // The right path with the wrong method gives 405, and a POST to another path gives 404. Both
    // still appear in the recorded requests, so that list is not limited to valid sign-ins.
    void otherPathsAndMethodsAreNotTheService() {
        QNetworkAccessManager nam;
        const auto get = webtest::fetch(nam, webtest::requestFor(m_host->signInUrl(), m_host->caCertificate()));
        QCOMPARE(get.status, 405);
        QUrl elsewhere = m_host->signInUrl();
        elsewhere.setPath(QStringLiteral("/app.delivery/other.php"));
        const auto post = webtest::fetch(nam, webtest::requestFor(elsewhere, m_host->caCertificate()), "key1=x");
        QCOMPARE(post.status, 404);
        QCOMPARE(m_host->signInRequests().size(), 2);
    }

    // The chosen status and body replace the normal form check, so even a body that is no form at
    // all gets them. The network error is not compared, because Qt reports a 500 status as an
    // error while still delivering the body.
    void answersATestChosenBody() {
        SignInAnswer chosen;
        chosen.kind = SignInAnswer::Kind::Body;
        chosen.status = 500;
        chosen.body = R"({"results":"1","records":"1","rows":[]})";
        m_host->setSignInAnswer(chosen);
        QNetworkAccessManager nam;
        const auto answer = signIn(nam, "anything");
        QVERIFY(answer.finished);
        QCOMPARE(answer.status, 500);
        QCOMPARE(answer.body, chosen.body);
    }

    void delaysTheAnswer() {
        SignInAnswer slow;
        // Only the delay changes; kind keeps its default, so the form is still checked and a valid
        // sign-in must succeed after the wait.
        slow.delayMs = 600;
        m_host->setSignInAnswer(slow);
        QNetworkAccessManager nam;
        QElapsedTimer clock;
        // Started before the request is sent, so the measured time cannot come out shorter than
        // the server's delay.
        clock.start();
        const auto answer = signIn(nam, form("companylogin", kDayCode, "demo", "demo1234"));
        QVERIFY(answer.finished);
        QVERIFY2(clock.elapsed() >= 600, "answered before the delay");
        QCOMPARE(QJsonDocument::fromJson(answer.body).object().value(QStringLiteral("results")).toString(),
                 QStringLiteral("1"));
    }

    void answersThatNeverEnd_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("hang after part of the body") << int(SignInAnswer::Kind::Hang);
        QTest::newRow("connection closed without an answer") << int(SignInAnswer::Kind::Close);
    }

    void answersThatNeverEnd() {
        QFETCH(int, kind);
        SignInAnswer broken;
        broken.kind = SignInAnswer::Kind(kind);
        m_host->setSignInAnswer(broken);
        QNetworkAccessManager nam;
        // The 1000 ms transfer timeout is what ends the hanging case. Without it fetch() would
        // give up after 15 seconds with finished still false.
        const auto answer = signIn(nam, form("companylogin", kDayCode, "demo", "demo1234"), 1000);
        QVERIFY(answer.finished);
        QVERIFY(answer.error != QNetworkReply::NoError);
        // The client may retry on a closed connection; each try reaches the server.
        QVERIFY(!m_host->signInRequests().isEmpty());
    }

    // Posts directly instead of using signIn(), because fetch() waits for an end that this answer
    // never reaches.
    void trickleKeepsSendingWithoutEnding() {
        SignInAnswer trickle;
        trickle.kind = SignInAnswer::Kind::Trickle;
        m_host->setSignInAnswer(trickle);
        QNetworkAccessManager nam;
        QNetworkRequest request = webtest::requestFor(m_host->signInUrl(), m_host->caCertificate());
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
        // Declared after nam, so the reply is deleted before the manager that created it.
        std::unique_ptr<QNetworkReply> reply(nam.post(request, form("companylogin", kDayCode, "demo", "demo1234")));
        qint64 received = 0;
        connect(reply.get(), &QNetworkReply::downloadProgress, this,
                [&received](qint64 got, qint64) { received = got; });
        // Spins the event loop until three bytes have come in, which lets the server on this
        // thread keep sending.
        QTRY_VERIFY_WITH_TIMEOUT(received >= 3, 10000);
        QVERIFY(!reply->isFinished());
        reply->abort();
    }

    void certificateVerifiesForBothHostNamesAgainstTheCaOnly() {
        // OpenSSL's own view: the chain ends at our CA and the names are in the certificate.
        const X509Ptr ca = x509FromPem(webtest::readFile(m_host->caCertificatePath()));
        const X509Ptr server = x509FromPem(
            webtest::readFile(QDir(m_dir.filePath(QStringLiteral("data"))).filePath(QLatin1String(kServerCertFile))));
        // Must come before the calls below, which dereference both certificates.
        QVERIFY(ca && server);
        QVERIFY(verifiesAgainst(server.get(), ca.get()));
        QCOMPARE(X509_check_ip_asc(server.get(), "127.0.0.1", 0), 1);
        QCOMPARE(X509_check_host(server.get(), "localhost", 0, 0, nullptr), 1);
        QVERIFY(X509_check_host(server.get(), "example.com", 0, 0, nullptr) != 1);
        // The server certificate must not be able to issue others; 0 means it is not a CA.
        QVERIFY(X509_check_ca(server.get()) == 0);

        // And over the wire, trusting nothing but the CA.
        for (const QString& host : {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")}) {
            QUrl url = m_host->signInUrl();
            url.setHost(host);
            QNetworkAccessManager nam;
            // The incomplete form is only there to force a POST. It is refused with status 200, so
            // NoError here speaks for the TLS connection and the HTTP exchange.
            const auto answer = webtest::fetch(nam, webtest::requestFor(url, m_host->caCertificate()), "key1=x");
            QVERIFY2(answer.error == QNetworkReply::NoError, qPrintable(host));
            QVERIFY(answer.sslErrors.isEmpty());
        }
    }

    void certificateIsRefusedWithoutTheCaOrForAnotherName() {
        QNetworkAccessManager nam;
        // No SSL configuration is set, so Qt's default CAs apply. The handshake fails before any
        // HTTP is sent, which is why no request may be recorded.
        QNetworkRequest systemOnly(m_host->signInUrl());
        const auto untrusted = webtest::fetch(nam, systemOnly, "key1=x");
        QCOMPARE(untrusted.error, QNetworkReply::SslHandshakeFailedError);
        QVERIFY(m_host->signInRequests().isEmpty());

        QSslSocket socket;
        socket.setSslConfiguration(webtest::trustingOnly(m_host->caCertificate()));
        QSignalSpy errors(&socket, &QSslSocket::sslErrors);
        // The third argument is the name to verify, separate from the address to connect to. The
        // CA is trusted here, so the name is what should be rejected.
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_host->signInPort(),
                                      QStringLiteral("center.example.com"));
        QVERIFY(errors.wait(10000));
        const auto list = errors.first().first().value<QList<QSslError>>();
        QVERIFY(std::any_of(list.begin(), list.end(),
                            [](const QSslError& e) { return e.error() == QSslError::HostNameMismatch; }));
    }

    // Uses the folder of the running shared host in three steps: compare the stored files, start a
    // second host and expect no change, then damage the server certificate and expect only that to
    // be replaced. The CA has to survive, because clients that trust it would otherwise reject the
    // renewed certificate.
    void startAgainReusesTheCaAndRenewsADamagedServerCertificate() {
        const QString data = m_dir.filePath(QStringLiteral("data"));
        const QByteArray caBefore = webtest::readFile(m_host->caCertificatePath());
        const QByteArray serverBefore = webtest::readFile(QDir(data).filePath(QLatin1String(kServerCertFile)));
        const QString publicKey = webtest::readFile(m_host->updatePublicKeyPath());
        QCOMPARE(publicKey, m_host->updatePublicKeyBase64());
        // The stored text is the base64 form of exactly 32 bytes.
        QCOMPARE(QByteArray::fromBase64(publicKey.toLatin1()).size(), 32);

        {
            WebHost again(options());
            again.start();
            QCOMPARE(webtest::readFile(again.caCertificatePath()), caBefore);
            QCOMPARE(webtest::readFile(QDir(data).filePath(QLatin1String(kServerCertFile))), serverBefore);
            QCOMPARE(again.updatePublicKeyBase64(), publicKey);
        }

        webtest::writeFile(QDir(data).filePath(QLatin1String(kServerCertFile)), "not a certificate");
        const ServerIdentity renewed = ensureServerIdentity(data);
        QCOMPARE(webtest::readFile(renewed.caPath), caBefore);
        const QByteArray serverAfter = webtest::readFile(QDir(data).filePath(QLatin1String(kServerCertFile)));
        // The damaged text would pass this comparison too; the chain check on the next line proves
        // that a real certificate was written.
        QVERIFY(serverAfter != serverBefore);
        QVERIFY(verifiesAgainst(x509FromPem(serverAfter).get(), x509FromPem(caBefore).get()));
        // None of the three private key files may be readable or writable by the group or by
        // others.
        const auto others =
            QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
        for (const char* key : {kServerKeyFile, kCaKeyFile, kUpdateKeyFile})
            QVERIFY2(!(QFile::permissions(QDir(data).filePath(QLatin1String(key))) & others), key);
    }

    void portInUseIsAnError() {
        WebHostOptions o = options();
        // Only the sign-in port is fixed to one already taken. The web port stays 0, so it cannot
        // be the cause of the exception.
        o.signInPort = m_host->signInPort();
        WebHost second(o);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, second.start());
    }

    // The command-line check: curl with the CA file gets the database's port.
    void curlSignsIn() {
        const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
        if (curl.isEmpty())
            QSKIP("curl is not installed");
        QProcess process;
        // Waiting on the signal keeps the event loop running. A blocking wait on the process would
        // stop the server on this thread from answering curl.
        QSignalSpy finished(&process, &QProcess::finished);
        process.start(curl, {QStringLiteral("-sS"), QStringLiteral("--cacert"), m_host->caCertificatePath(),
                             QStringLiteral("-d"),
                             QStringLiteral("key1=companylogin&key2=%1&param1=demo&param2=demo1234&param6=")
                                 .arg(m_host->expectedDayCode()),
                             m_host->signInUrl().toString()});
        QVERIFY(finished.wait(20000));
        // curl exits with a non-zero code when it cannot verify the certificate against the given
        // CA file, so 0 covers the TLS side as well.
        QCOMPARE(process.exitCode(), 0);
        const QJsonObject json = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
        QCOMPARE(json.value(QStringLiteral("results")).toString(), QStringLiteral("1"));
        QCOMPARE(
            json.value(QStringLiteral("rows")).toArray().first().toObject().value(QStringLiteral("center_db_port")),
            QJsonValue(QString::number(kDbPort)));
    }
};

QTEST_GUILESS_MAIN(TestWebHost)
#include "test_net_webhost.moc"
