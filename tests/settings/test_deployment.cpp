#include "deployment.h"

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
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("\uFEFF; written by the installer\r\n"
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
                               "ca_file=/etc/ssl/center-ca.pem\r\n"
                               "code_page=EUC-KR\r\n")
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
        QCOMPARE(s.caFile, QString("/etc/ssl/center-ca.pem"));
        QCOMPARE(s.codePage, QByteArray("EUC-KR"));
    }

    void partialFile() {
        const DeploymentSettings s =
            ParseDeploymentSettings("[deployment]\nsignin_port=443\ndb_password=pw\n[other]\ndb_user=ignored\n");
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
        QTest::newRow("public key of wrong length") << "update_public_key=AAEC"
                                                    << "update_public_key";
        QTest::newRow("public key not Base64") << "update_public_key=!!!!"
                                               << "update_public_key";
        QTest::newRow("unknown code page") << "code_page=NO-SUCH-PAGE"
                                           << "code_page";
        QTest::newRow("empty code page") << "code_page="
                                         << "code_page";
    }
    void badValueTakesDefault() {
        QFETCH(QString, line);
        QFETCH(QString, key);
        const DeploymentSettings s =
            ParseDeploymentSettings("[deployment]\r\n" + line + "\r\ndb_password=TopSecret\r\n");
        QCOMPARE(s.problems.size(), 1);
        QVERIFY2(s.problems.first().startsWith(key + ":"), qPrintable(s.problems.first()));
        QVERIFY(!s.problems.first().contains("TopSecret"));
        DeploymentSettings expected = s;
        expected.dbPassword.clear();
        checkDefaults(expected);
    }
};

QTEST_GUILESS_MAIN(TestDeployment)
#include "test_deployment.moc"
