#include "mapview/certcheck.h"
#include "tools/democenter/certs.h"

#include <QTemporaryDir>
#include <QtTest>

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

using tarnwick::MayOverridePageCertificateError;
using tarnwick::VerifyChainForHost;

namespace {

// These deleters let unique_ptr release the OpenSSL objects on every way out, including when
// check() throws halfway through building a certificate.
struct KeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
struct ExtFree {
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Throws instead of using QVERIFY, because QVERIFY ends a failing function with a plain return,
// which does not fit helpers that return a value.
void check(bool ok, const char* step) {
    if (!ok)
        throw std::runtime_error(std::string("OpenSSL failed: ") + step);
}

// "ec" (P-256) or "rsaN" (N-bit RSA).
KeyPtr makeKey(const QString& kind) {
    // For "rsa1024", mid(3) leaves "1024", so 1024 bits are requested. The function is variadic
    // and reads the RSA size as a size_t, so the cast is required; a plain uint could be read
    // wrongly. Anything other than "ec" takes the RSA branch.
    KeyPtr key(kind == QLatin1String("ec") ? EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")
                                           : EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(kind.mid(3).toUInt())));
    check(key != nullptr, "key generation");
    return key;
}

// Owns a certificate together with its private key, so that it can later act as issuer for another
// one. The unique_ptr members make it movable but not copyable.
struct Issued {
    X509Ptr cert;
    KeyPtr key;
    QSslCertificate qt() const {
        // A null pointer makes i2d_X509 allocate the buffer itself; the caller then has to free it
        // with OPENSSL_free.
        unsigned char* der = nullptr;
        const int n = i2d_X509(cert.get(), &der);
        check(n > 0, "i2d_X509");
        // This constructor copies the bytes, so the OpenSSL buffer can be freed before the Qt
        // certificate is parsed.
        const QByteArray bytes(reinterpret_cast<const char*>(der), n);
        OPENSSL_free(der);
        return QSslCertificate(bytes, QSsl::Der);
    }
};

// A certificate valid from an hour ago for a day. `san` is an OpenSSL subjectAltName value
// ("DNS:localhost,IP:127.0.0.1"), empty for none; without an issuer it signs itself as a CA.
Issued makeCertificate(const QString& keyKind, const QString& cn, const QString& san, const EVP_MD* md,
                       const Issued* issuer) {
    Issued out{X509Ptr(X509_new()), makeKey(keyKind)};
    X509* x = out.cert.get();
    check(x != nullptr, "X509_new");
    // Shared by all calls and incremented before use, so the first certificate gets serial 2 and
    // no two from this process have the same one.
    static long serial = 1;
    // The version field counts from zero: 2 means X.509 v3, the version that allows the extensions
    // added below.
    check(X509_set_version(x, 2) == 1 && ASN1_INTEGER_set(X509_get_serialNumber(x), ++serial) == 1, "serial");
    // Both offsets are seconds from the current time: the start lies 3600 s back, the end 86400 s
    // ahead.
    check(X509_gmtime_adj(X509_getm_notBefore(x), -3600) && X509_gmtime_adj(X509_getm_notAfter(x), 86400), "dates");
    const QByteArray cnBytes = cn.toUtf8();
    check(X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(cnBytes.constData()), -1, -1, 0) == 1,
          "subject");
    // The subject has to be filled in by now, since a self-signed certificate copies its own
    // subject as issuer name.
    check(X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer->cert.get()) : X509_get_subject_name(x)) == 1,
          "issuer");
    check(X509_set_pubkey(x, out.key.get()) == 1, "public key");

    // The context tells the extension code which certificate is the subject and which the issuer.
    // No configuration database is attached, so the values must be complete in themselves.
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer ? issuer->cert.get() : x, x, nullptr, nullptr, 0);
    // X509_add_ext stores a copy, so the extension made here stays owned by the unique_ptr and is
    // freed on return.
    const auto add = [&](int nid, const QByteArray& value) {
        std::unique_ptr<X509_EXTENSION, ExtFree> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.constData()));
        check(ext && X509_add_ext(x, ext.get(), -1) == 1, "extension");
    };
    // An issued certificate is a TLS server leaf that may not sign others; without an issuer it
    // becomes a CA that may sign certificates and revocation lists.
    if (issuer) {
        add(NID_basic_constraints, "critical,CA:FALSE");
        add(NID_key_usage, "critical,digitalSignature,keyEncipherment");
        add(NID_ext_key_usage, "serverAuth");
        if (!san.isEmpty())
            add(NID_subject_alt_name, san.toUtf8());
    } else {
        add(NID_basic_constraints, "critical,CA:TRUE");
        add(NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    // "hash" derives the identifier from the subject's public key, so the key must already be set.
    add(NID_subject_key_identifier, "hash");
    // Signing comes last because the signature covers all fields and extensions; a later change
    // would invalidate it. X509_sign returns the signature length, hence the test for more than
    // zero.
    check(X509_sign(x, issuer ? issuer->key.get() : out.key.get(), md) > 0, "signature");
    return out;
}

} // namespace

// Two demo-center identities, each with its own CA and a server certificate for 127.0.0.1 and
// localhost.
class TestCertCheck : public QObject {
    Q_OBJECT
    QTemporaryDir m_dirA;
    QTemporaryDir m_dirB;
    democenter::ServerIdentity m_a;
    democenter::ServerIdentity m_b;
    Issued m_strongCa; // P-256, SHA-256
    Issued m_weakCa;   // RSA 1024

private slots:
    void initTestCase() {
        QVERIFY(m_dirA.isValid() && m_dirB.isValid());
        m_a = democenter::ensureServerIdentity(m_dirA.path());
        m_b = democenter::ensureServerIdentity(m_dirB.path());
        // The "other CA" cases mean something only if the two identities really have different
        // authorities.
        QVERIFY(m_a.ca != m_b.ca);
        m_strongCa = makeCertificate(QStringLiteral("ec"), QStringLiteral("Test CA"), {}, EVP_sha256(), nullptr);
        // Signed with SHA-256 like the strong CA, so the digest cannot be the reason for a
        // rejection.
        m_weakCa = makeCertificate(QStringLiteral("rsa1024"), QStringLiteral("Weak CA"), {}, EVP_sha256(), nullptr);
    }

    // Certificates that an unknown-authority error can hide: only a sound one may be accepted.
    void strength_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("digest");
        QTest::addColumn<QString>("cn");
        QTest::addColumn<QString>("san");
        QTest::addColumn<bool>("weakCa");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("accepted");
        const QString both = QStringLiteral("DNS:localhost,IP:127.0.0.1");
        const QString localhost = QStringLiteral("localhost");
        QTest::newRow("good: P-256, SHA-256, names in SAN")
            << "ec"
            << "sha256" << localhost << both << false << localhost << true;
        QTest::newRow("good: RSA 2048, address in SAN")
            << "rsa2048"
            << "sha256" << localhost << both << false << "127.0.0.1" << true;
        // This row and the next two keep the names of the first good row and change only the key
        // or the digest, so a rejection points to that one property.
        QTest::newRow("RSA 768 key") << "rsa768"
                                     << "sha256" << localhost << both << false << localhost << false;
        QTest::newRow("RSA 1024 key") << "rsa1024"
                                      << "sha256" << localhost << both << false << localhost << false;
        QTest::newRow("signed with SHA-1") << "ec"
                                           << "sha1" << localhost << both << false << localhost << false;
        QTest::newRow("name in CN only") << "ec"
                                         << "sha256" << localhost << QString() << false << localhost << false;
        QTest::newRow("address in CN only") << "ec"
                                            << "sha256"
                                            << "127.0.0.1" << QString() << false << "127.0.0.1" << false;
        // The CN matches the host here, yet the SAN does not: a matching CN must not make up for
        // it.
        QTest::newRow("SAN names another host, CN this one")
            << "ec"
            << "sha256" << localhost << "DNS:other.example" << false << localhost << false;
        QTest::newRow("wrong host") << "ec"
                                    << "sha256" << localhost << both << false << "example.com" << false;
        // The leaf equals the first good row; only the issuer's key is short, so the check has to
        // look beyond the leaf.
        QTest::newRow("issued by an RSA 1024 CA") << "ec"
                                                  << "sha256" << localhost << both << true << localhost << false;
        QTest::newRow("768-bit RSA, SHA-1, CN only") << "rsa768"
                                                     << "sha1" << localhost << QString() << false << localhost << false;
    }
    void strength() {
        QFETCH(QString, key);
        QFETCH(QString, digest);
        QFETCH(QString, cn);
        QFETCH(QString, san);
        QFETCH(bool, weakCa);
        QFETCH(QString, host);
        QFETCH(bool, accepted);
        const Issued& ca = weakCa ? m_weakCa : m_strongCa;
        const Issued leaf =
            makeCertificate(key, cn, san, digest == QLatin1String("sha1") ? EVP_sha1() : EVP_sha256(), &ca);
        QString why;
        // The chain holds just the leaf, and its issuer is supplied as the trusted CA.
        QCOMPARE(VerifyChainForHost({leaf.qt()}, {ca.qt()}, host, &why), accepted);
        // A reason must be given exactly when the chain is refused.
        QCOMPARE(why.isEmpty(), accepted);
    }

    // Only an unknown authority is ever overridden, even for a chain that verifies.
    void overrideOnlyUnknownAuthority_data() {
        QTest::addColumn<QWebEngineCertificateError::Type>("error");
        QTest::addColumn<bool>("accepted");
        using E = QWebEngineCertificateError;
        // The one error type expected to be overridable; the rows below are refused although the
        // test passes them the same valid chain.
        QTest::newRow("unknown authority") << E::CertificateAuthorityInvalid << true;
        QTest::newRow("name mismatch") << E::CertificateCommonNameInvalid << false;
        QTest::newRow("expired") << E::CertificateDateInvalid << false;
        QTest::newRow("revoked") << E::CertificateRevoked << false;
        QTest::newRow("weak key") << E::CertificateWeakKey << false;
        QTest::newRow("weak signature") << E::CertificateWeakSignatureAlgorithm << false;
        QTest::newRow("invalid") << E::CertificateInvalid << false;
        QTest::newRow("transparency required") << E::CertificateTransparencyRequired << false;
    }
    void overrideOnlyUnknownAuthority() {
        QFETCH(QWebEngineCertificateError::Type, error);
        QFETCH(bool, accepted);
        // Chain, CA and host fit together in every row, so the error type alone decides the
        // result.
        QCOMPARE(MayOverridePageCertificateError(error, {m_a.certificate}, {m_a.ca}, QStringLiteral("127.0.0.1")),
                 accepted);
        // The authority check still applies to an unknown-authority error.
        QVERIFY(!MayOverridePageCertificateError(error, {m_a.certificate}, {m_b.ca}, QStringLiteral("127.0.0.1")));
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
        // Sending a CA along must not make it trusted: the chain holds A's CA, but only B's is in
        // the trusted list.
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
        // The leaf goes in first and its CA after it. "a+ca" passes both tests and gives two
        // certificates, "a" gives one, and "none" leaves the chain empty.
        if (chainOf.startsWith(u'a'))
            chain << m_a.certificate;
        if (chainOf == QLatin1String("a+ca"))
            chain << m_a.ca;
        QList<QSslCertificate> cas;
        // Trusted CAs are picked by letter: "ab" adds both, while "none" contains neither letter
        // and leaves the list empty.
        if (trusted.contains(u'a'))
            cas << m_a.ca;
        if (trusted.contains(u'b'))
            cas << m_b.ca;
        QString why;
        QCOMPARE(VerifyChainForHost(chain, cas, host, &why), accepted);
        QCOMPARE(why.isEmpty(), accepted);
    }

    // A CA certificate presented as the server's own certificate is not a server certificate.
    void caAsLeaf() { QVERIFY(!VerifyChainForHost({m_a.ca}, {m_a.ca}, QStringLiteral("127.0.0.1"))); }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestCertCheck)
#include "test_certcheck.moc"
