/*
 * Runs VerifyChainForHost over a table of chains, trusted CAs and hosts, against two identities
 * that initTestCase creates before the other slots run. Each row names its certificates by letter,
 * and verify turns the letters into certificate lists, calls the function and compares the
 * verdict. The reason text is checked along with it. The last slot covers a leaf that the letters
 * cannot express.
 */
#include "certcheck.h"
#include "certs.h"

#include <QTemporaryDir>
#include <QtTest>

using tarnwick::VerifyChainForHost;

// Two demo-center identities, each with its own CA and a server certificate for 127.0.0.1 and
// localhost.
class TestCertCheck : public QObject {
    Q_OBJECT
    QTemporaryDir m_dirA;
    QTemporaryDir m_dirB;
    // Both identities stay default-constructed until initTestCase fills them from their own
    // directories, so no slot may use them before that.
    democenter::ServerIdentity m_a;
    democenter::ServerIdentity m_b;

private slots:
    void initTestCase() {
        QVERIFY(m_dirA.isValid() && m_dirB.isValid());
        m_a = democenter::ensureServerIdentity(m_dirA.path());
        m_b = democenter::ensureServerIdentity(m_dirB.path());
        // The rows that expect a refusal for the other CA prove something only while the two CAs
        // differ.
        QVERIFY(m_a.ca != m_b.ca);
    }

    void verify_data() {
        QTest::addColumn<QString>("chainOf"); // "a", "a+ca" (CA sent along), "b", "none"
        QTest::addColumn<QString>("trusted"); // "a", "b", "ab", "none"
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("own CA, IP host") << "a"
                                         << "a"
                                         << "127.0.0.1" << true;
        QTest::newRow("own CA, DNS host") << "a"
                                          << "a"
                                          << "localhost" << true;
        QTest::newRow("CA sent along in the chain") << "a+ca"
                                                    << "a"
                                                    << "127.0.0.1" << true;
        QTest::newRow("own CA among others") << "a"
                                             << "ab"
                                             << "127.0.0.1" << true;
        QTest::newRow("other CA") << "a"
                                  << "b"
                                  << "127.0.0.1" << false;
        // A CA that arrives with the chain must not count as trusted: m_a.ca is presented here,
        // but only m_b.ca is in the trusted list.
        QTest::newRow("other CA, its CA sent along") << "a+ca"
                                                     << "b"
                                                     << "127.0.0.1" << false;
        QTest::newRow("certificate names another host") << "a"
                                                        << "a"
                                                        << "example.com" << false;
        QTest::newRow("certificate names another address") << "a"
                                                           << "a"
                                                           << "127.0.0.2" << false;
        QTest::newRow("no trusted CA") << "a"
                                       << "none"
                                       << "127.0.0.1" << false;
        QTest::newRow("no chain") << "none"
                                  << "a"
                                  << "127.0.0.1" << false;
        QTest::newRow("no host") << "a"
                                 << "a"
                                 << "" << false;
    }
    void verify() {
        QFETCH(QString, chainOf);
        QFETCH(QString, trusted);
        QFETCH(QString, host);
        QFETCH(bool, accepted);
        QList<QSslCertificate> chain;
        // Both "a" and "a+ca" start with the leaf, which goes in first, ahead of its CA; "none"
        // leaves the chain empty.
        if (chainOf.startsWith(u'a'))
            chain << m_a.certificate;
        if (chainOf == QLatin1String("a+ca"))
            chain << m_a.ca;
        QList<QSslCertificate> cas;
        // The letters are tested one by one, so "ab" trusts both CAs, while "none" contains
        // neither letter and gives an empty list.
        if (trusted.contains(u'a'))
            cas << m_a.ca;
        if (trusted.contains(u'b'))
            cas << m_b.ca;
        QString why;
        QCOMPARE(VerifyChainForHost(chain, cas, host, &why), accepted);
        // The reason must be empty on acceptance and filled on every refusal, including those for
        // an empty chain or host.
        QCOMPARE(why.isEmpty(), accepted);
    }

    // A CA certificate presented as the server's own certificate is not a server certificate.
    void caAsLeaf() { QVERIFY(!VerifyChainForHost({m_a.ca}, {m_a.ca}, QStringLiteral("127.0.0.1"))); }
};

QTEST_GUILESS_MAIN(TestCertCheck)
#include "test_certcheck.moc"
