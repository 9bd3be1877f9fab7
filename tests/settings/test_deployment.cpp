#include "common/codepage.h"
#include "settings/deployment.h"
#include "settings/infolog.h"

#include <QSslConfiguration>
#include <QtTest>

using namespace tarnwick;

class TestDeployment : public QObject {
    Q_OBJECT

    static void checkDefaults(const DeploymentSettings& s) {
        QCOMPARE(s.webHost, QString("https://localhost"));
        QCOMPARE(s.signinPort, quint16(45626));
        QCOMPARE(s.dayCodeAddend, 0);
        QCOMPARE(s.accountPassPhrase, QString());
        QCOMPARE(s.dbPath, QString("C:\\velmora\\deliver_center.fdb"));
        QCOMPARE(s.dbUser, QString("sysdba"));
        QCOMPARE(s.dbPassword, QString());
        QCOMPARE(s.updateUrl, QString());
        QCOMPARE(s.updatePublicKey, QString());
        QCOMPARE(s.caFile, QString());
        QCOMPARE(s.codePage, QByteArray("CP949"));
        QCOMPARE(s.dbAllowLegacyAuth, false);
        QCOMPARE(s.dbAllowPlainWire, false);
        QCOMPARE(s.staleMinutes, 5);
        QCOMPARE(s.dbReadTimeoutSeconds, 10);
        QCOMPARE(s.feedAlertSeconds, 60);
        QCOMPARE(s.pageHangSeconds, 5);
        QCOMPARE(s.feedQuietSeconds, 180);
    }

    static void writeFile(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(bytes), bytes.size());
    }

    // A CA certificate in PEM, as a center with a private CA hands one out.
    static QByteArray caPem() {
        const auto system = QSslConfiguration::systemCaCertificates();
        return system.isEmpty() ? QByteArray() : system.first().toPem();
    }

private slots:
    void missingFileGivesDefaults() {
        QTemporaryDir dir;
        const DeploymentSettings s = LoadDeploymentSettings(dir.filePath("tarnwick.conf"));
        checkDefaults(s);
        QVERIFY(s.problems.isEmpty());
    }

    void everyKeyRead() {
        QTemporaryDir dir;
        const QString path = dir.filePath("tarnwick.conf");
        const QString ca = dir.filePath("center-ca.pem");
        writeFile(ca, caPem());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write((QStringLiteral("\uFEFF; written by the installer\r\n"
                                "[deployment]\r\n"
                                "web_host = https://center.example:8443\r\n"
                                "signin_port=50000\r\n"
                                "day_code_addend=-1234\r\n"
                                "account_pass_phrase=지점 관제=1\r\n"
                                "db_path=D:\\data\\velmora\\new.fdb\r\n"
                                "db_user=station\r\n"
                                "db_password=s3cret,;x\r\n"
                                "update_url=https://center.example/up/map.inf\r\n"
                                "update_public_key=AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=\r\n"
                                "ca_file=") +
                 ca +
                 QStringLiteral("\r\n"
                                "code_page=EUC-KR\r\n"
                                "db_allow_legacy_auth=1\r\n"
                                "db_allow_plain_wire=1\r\n"
                                "stale_minutes=12\r\n"
                                "db_read_timeout=30\r\n"
                                "feed_alert_seconds=90\r\n"
                                "page_hang_seconds=12\r\n"
                                "feed_quiet_seconds=300\r\n"))
                    .toUtf8());
        f.close();
        const DeploymentSettings s = LoadDeploymentSettings(path);
        QCOMPARE(s.problems, QStringList());
        QCOMPARE(s.webHost, QString("https://center.example:8443"));
        QCOMPARE(s.signinPort, quint16(50000));
        QCOMPARE(s.dayCodeAddend, -1234);
        QCOMPARE(s.accountPassPhrase, QStringLiteral("지점 관제=1"));
        QCOMPARE(s.dbPath, QString("D:\\data\\velmora\\new.fdb"));
        QCOMPARE(s.dbUser, QString("station"));
        QCOMPARE(s.dbPassword, QString("s3cret,;x"));
        QCOMPARE(s.updateUrl, QString("https://center.example/up/map.inf"));
        QCOMPARE(s.updatePublicKey, QString("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="));
        QCOMPARE(s.caFile, ca);
        QCOMPARE(s.codePage, QByteArray("EUC-KR"));
        QCOMPARE(s.dbAllowLegacyAuth, true);
        QCOMPARE(s.dbAllowPlainWire, true);
        QCOMPARE(s.staleMinutes, 12);
        QCOMPARE(s.dbReadTimeoutSeconds, 30);
        QCOMPARE(s.feedAlertSeconds, 90);
        QCOMPARE(s.pageHangSeconds, 12);
        QCOMPARE(s.feedQuietSeconds, 300);
    }

    void partialFile() {
        const DeploymentSettings s =
            ParseDeploymentSettings("[deployment]\nsignin_port=443\ndb_password=pw\n[other]\ndb_user=ignored\n", "/");
        QCOMPARE(s.signinPort, quint16(443));
        QCOMPARE(s.dbPassword, QString("pw"));
        QCOMPARE(s.dbUser, QString("sysdba"));
        QCOMPARE(s.webHost, QString("https://localhost"));
        QVERIFY(s.problems.isEmpty());
    }

    void badValueTakesDefault_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("key");
        QTest::newRow("port not a number") << "signin_port=https"
                                           << "signin_port";
        QTest::newRow("port out of range") << "signin_port=70000"
                                           << "signin_port";
        QTest::newRow("port zero") << "signin_port=0"
                                   << "signin_port";
        QTest::newRow("port empty") << "signin_port="
                                    << "signin_port";
        QTest::newRow("addend with a fraction") << "day_code_addend=1.5"
                                                << "day_code_addend";
        QTest::newRow("web host without scheme") << "web_host=center.example"
                                                 << "web_host";
        QTest::newRow("update address not http") << "update_url=ftp://x/map.inf"
                                                 << "update_url";
        QTest::newRow("update address in plain http") << "update_url=http://center.example/map.inf"
                                                      << "update_url";
        QTest::newRow("update address with a password") << "update_url=https://u:TopSecret@center.example/map.inf"
                                                        << "update_url";
        QTest::newRow("web host in plain http") << "web_host=http://center.example"
                                                << "web_host";
        QTest::newRow("web host with a path") << "web_host=https://center.example/maps"
                                              << "web_host";
        QTest::newRow("web host with a query") << "web_host=https://center.example?x=1"
                                               << "web_host";
        QTest::newRow("web host with a user") << "web_host=https://u:TopSecret@center.example"
                                              << "web_host";
        QTest::newRow("web host without a host") << "web_host=https://"
                                                 << "web_host";
        QTest::newRow("ca file missing") << "ca_file=no-such-ca.pem"
                                         << "ca_file";
        QTest::newRow("ca file without a certificate") << "ca_file=empty.pem"
                                                       << "ca_file";
        QTest::newRow("ca file a folder") << "ca_file=."
                                          << "ca_file";
        QTest::newRow("legacy auth not 0 or 1") << "db_allow_legacy_auth=yes"
                                                << "db_allow_legacy_auth";
        QTest::newRow("plain wire not 0 or 1") << "db_allow_plain_wire=2"
                                               << "db_allow_plain_wire";
        QTest::newRow("public key of wrong length") << "update_public_key=AAEC"
                                                    << "update_public_key";
        QTest::newRow("public key not Base64") << "update_public_key=!!!!"
                                               << "update_public_key";
        QTest::newRow("unknown code page") << "code_page=NO-SUCH-PAGE"
                                           << "code_page";
        QTest::newRow("empty code page") << "code_page="
                                         << "code_page";
        QTest::newRow("stale minutes not a number") << "stale_minutes=five"
                                                    << "stale_minutes";
        QTest::newRow("stale minutes negative") << "stale_minutes=-1"
                                                << "stale_minutes";
        QTest::newRow("stale minutes past a day") << "stale_minutes=1441"
                                                  << "stale_minutes";
        QTest::newRow("stale minutes with a fraction") << "stale_minutes=2.5"
                                                       << "stale_minutes";
        QTest::newRow("stale minutes empty") << "stale_minutes="
                                             << "stale_minutes";
        QTest::newRow("read timeout zero") << "db_read_timeout=0"
                                           << "db_read_timeout";
        QTest::newRow("read timeout past ten minutes") << "db_read_timeout=601"
                                                       << "db_read_timeout";
        QTest::newRow("read timeout not a number") << "db_read_timeout=10s"
                                                   << "db_read_timeout";
        QTest::newRow("feed alert negative") << "feed_alert_seconds=-1"
                                             << "feed_alert_seconds";
        QTest::newRow("feed alert past a day") << "feed_alert_seconds=86401"
                                               << "feed_alert_seconds";
        QTest::newRow("feed alert in minutes") << "feed_alert_seconds=1m"
                                               << "feed_alert_seconds";
        QTest::newRow("feed alert empty") << "feed_alert_seconds="
                                          << "feed_alert_seconds";
        QTest::newRow("page hang zero") << "page_hang_seconds=0"
                                        << "page_hang_seconds";
        QTest::newRow("page hang past ten minutes") << "page_hang_seconds=601"
                                                    << "page_hang_seconds";
        QTest::newRow("page hang in milliseconds") << "page_hang_seconds=500ms"
                                                   << "page_hang_seconds";
        QTest::newRow("feed quiet negative") << "feed_quiet_seconds=-1"
                                             << "feed_quiet_seconds";
        QTest::newRow("feed quiet past a day") << "feed_quiet_seconds=86401"
                                               << "feed_quiet_seconds";
        QTest::newRow("feed quiet in minutes") << "feed_quiet_seconds=3m"
                                               << "feed_quiet_seconds";
    }
    void badValueTakesDefault() {
        QFETCH(QString, line);
        QFETCH(QString, key);
        QTemporaryDir dir;
        writeFile(dir.filePath("empty.pem"), "");
        const DeploymentSettings s =
            ParseDeploymentSettings("[deployment]\r\n" + line + "\r\ndb_password=TopSecret\r\n", dir.path());
        QCOMPARE(s.problems.size(), 1);
        QVERIFY2(s.problems.first().startsWith(key + ":"), qPrintable(s.problems.first()));
        QVERIFY(!s.problems.first().contains("TopSecret"));
        DeploymentSettings expected = s;
        expected.dbPassword.clear();
        checkDefaults(expected);
        // The operator is told, naming the key; the log gets the same.
        const QString text = DeploymentProblemsText(s);
        QVERIFY(text.contains("tarnwick.conf"));
        QVERIFY(text.contains(key + ":"));
        QVERIFY(!text.contains("TopSecret"));
        CodePage cp("CP949");
        TInfoLog log(dir.path(), cp);
        LogDeploymentProblems(s, log);
        QFile logFile(log.path());
        QVERIFY(logFile.open(QIODevice::ReadOnly));
        const QByteArray logged = logFile.readAll();
        QCOMPARE(logged.count("\r\n"), 2);
        QVERIFY(logged.contains("tarnwick.conf: " + key.toLatin1() + ":"));
        QVERIFY(!logged.contains("TopSecret"));
    }

    // 0 turns the marking of old positions off; a whole day is the longest wait.
    void staleMinutesBounds_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("minutes");
        QTest::newRow("off") << "0" << 0;
        QTest::newRow("one minute") << "1" << 1;
        QTest::newRow("a whole day") << "1440" << 1440;
    }
    void staleMinutesBounds() {
        QFETCH(QString, value);
        QFETCH(int, minutes);
        const DeploymentSettings s = ParseDeploymentSettings("[deployment]\nstale_minutes=" + value + "\n", "/");
        QCOMPARE(s.problems, QStringList());
        QCOMPARE(s.staleMinutes, minutes);
    }

    // One second is the shortest deadline of a database read, ten minutes the longest.
    void dbReadTimeoutBounds_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("seconds");
        QTest::newRow("one second") << "1" << 1;
        QTest::newRow("ten minutes") << "600" << 600;
    }
    void dbReadTimeoutBounds() {
        QFETCH(QString, value);
        QFETCH(int, seconds);
        const DeploymentSettings s = ParseDeploymentSettings("[deployment]\ndb_read_timeout=" + value + "\n", "/");
        QCOMPARE(s.problems, QStringList());
        QCOMPARE(s.dbReadTimeoutSeconds, seconds);
    }

    // Both feed settings: 0 never tells; a whole day is the longest wait.
    void feedSecondsBounds_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("seconds");
        QTest::newRow("never") << "0" << 0;
        QTest::newRow("one second") << "1" << 1;
        QTest::newRow("a whole day") << "86400" << 86400;
    }
    void feedSecondsBounds() {
        QFETCH(QString, value);
        QFETCH(int, seconds);
        const DeploymentSettings s = ParseDeploymentSettings("[deployment]\nfeed_alert_seconds=" + value + "\n", "/");
        QCOMPARE(s.problems, QStringList());
        QCOMPARE(s.feedAlertSeconds, seconds);
        const DeploymentSettings q = ParseDeploymentSettings("[deployment]\nfeed_quiet_seconds=" + value + "\n", "/");
        QCOMPARE(q.problems, QStringList());
        QCOMPARE(q.feedQuietSeconds, seconds);
    }

    // One second is the shortest bound on the page's answer, ten minutes the longest.
    void pageHangSecondsBounds_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("seconds");
        QTest::newRow("one second") << "1" << 1;
        QTest::newRow("ten minutes") << "600" << 600;
    }
    void pageHangSecondsBounds() {
        QFETCH(QString, value);
        QFETCH(int, seconds);
        const DeploymentSettings s = ParseDeploymentSettings("[deployment]\npage_hang_seconds=" + value + "\n", "/");
        QCOMPARE(s.problems, QStringList());
        QCOMPARE(s.pageHangSeconds, seconds);
    }

    void nothingRefusedNothingToTell() { QCOMPARE(DeploymentProblemsText(DeploymentSettings()), QString()); }

    void webAddresses_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("webHost");
        QTest::newRow("https with a port") << "web_host=https://center.example:8443"
                                           << "https://center.example:8443";
        QTest::newRow("trailing slash dropped") << "web_host=https://center.example/"
                                                << "https://center.example";
        QTest::newRow("http to this computer") << "web_host=http://127.0.0.1:8080"
                                               << "http://127.0.0.1:8080";
        QTest::newRow("http to localhost") << "web_host=http://localhost"
                                           << "http://localhost";
    }
    void webAddresses() {
        QFETCH(QString, line);
        QFETCH(QString, webHost);
        const DeploymentSettings s = ParseDeploymentSettings("[deployment]\n" + line + "\n", "/");
        QCOMPARE(s.problems, QStringList());
        QCOMPARE(s.webHost, webHost);
    }

    // The station may be started from any folder; its files are beside the executable.
    void relativeCaFileFromTheStationsFolder() {
        QTemporaryDir station;
        QTemporaryDir elsewhere;
        QVERIFY(QDir(station.path()).mkdir("certs"));
        writeFile(station.filePath("certs/center-ca.pem"), caPem());
        writeFile(station.filePath("tarnwick.conf"), "[deployment]\nca_file=certs/center-ca.pem\n");
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(elsewhere.path()));
        const DeploymentSettings s = LoadDeploymentSettings(station.filePath("tarnwick.conf"));
        QDir::setCurrent(before);
        QCOMPARE(s.problems, QStringList());
        QCOMPARE(s.caFile, station.filePath("certs/center-ca.pem"));
    }
};

QTEST_GUILESS_MAIN(TestDeployment)
#include "test_deployment.moc"
