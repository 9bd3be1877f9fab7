// The web host's update server: a published update, fetched over real TLS, verifies with the
// public key the demo center writes (checked with OpenSSL), and its digest matches the file.

#include "tests/democenter/test_net_webclient.h"
#include "tools/democenter/webhost.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <openssl/evp.h>

#include <memory>

using namespace democenter;

namespace {

// Checks an Ed25519 signature over the exact message bytes. A key or signature that does not
// decode, a wrong key size and an OpenSSL failure all give false, just as a signature that does
// not match does.
bool signatureVerifies(const QByteArray& publicKeyBase64, const QByteArray& message,
                       const QByteArray& signatureBase64) {
    // Surrounding whitespace in the key text is tolerated. An illegal character gives an empty
    // array, which the size check below turns away.
    const QByteArray raw = QByteArray::fromBase64(publicKeyBase64.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    // The signature is not trimmed, so a stray line break in the served file makes the check fail.
    const auto signature = QByteArray::fromBase64Encoding(signatureBase64, QByteArray::AbortOnBase64DecodingErrors);
    if (raw.size() != 32 || !signature)
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(raw.constData()),
                                    size_t(raw.size())),
        &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 takes no separate digest, so the digest type has to be null and the message goes
    // through the one-shot EVP_DigestVerify().
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Only 1 means verified: 0 is a mismatch and other values are errors, so a plain truth test
    // would let errors pass.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.decoded.constData()),
                            size_t(signature.decoded.size()),
                            reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size())) == 1;
}

// Returns what follows "key=" on the first line that has it: "size=200000" with key "size" gives
// "200000". A missing key and an empty value both give an empty array.
QByteArray descriptorValue(const QByteArray& descriptor, const QByteArray& key) {
    for (const QByteArray& line : descriptor.split('\n')) {
        // The '=' belongs to the prefix, so "file" does not match a longer key that begins with
        // the same letters.
        if (line.startsWith(key + '='))
            return line.mid(key.size() + 1);
    }
    return {};
}

} // namespace

class TestWebUpdate : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Declared after m_dir and so destroyed before it: the host is gone when the directory it
    // keeps its data in is removed.
    std::unique_ptr<WebHost> m_host;
    QString m_payload;

    // Resolves the name beside the descriptor, so "map.inf.sig" becomes /update/map.inf.sig. A new
    // network manager for each call keeps connections and cached answers from carrying over
    // between fetches.
    webtest::Answer get(const QString& name) {
        QUrl url = m_host->updateUrl().resolved(QUrl(name));
        QNetworkAccessManager nam;
        return webtest::fetch(nam, webtest::requestFor(url, m_host->caCertificate()));
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_payload = m_dir.filePath(QStringLiteral("payload.bin"));
        QByteArray bytes;
        // 7 and 256 share no factor, so the low byte runs through all 256 values, zero and line
        // breaks included, before it repeats.
        for (int i = 0; i < 200000; ++i)
            bytes.append(char(i * 7));
        webtest::writeFile(m_payload, bytes);
        WebHostOptions o;
        o.dataDir = m_dir.filePath(QStringLiteral("data"));
        o.signInPort = 0;
        o.webPort = 0;
        o.pageDir = m_dir.path();
        m_host = std::make_unique<WebHost>(o);
        m_host->start();
        QCOMPARE(m_host->updateUrl().path(), QStringLiteral("/update/map.inf"));
    }

    void publishedUpdateVerifies() {
        const PublishedUpdate published = m_host->publishUpdate(m_payload, QStringLiteral("1.2.0.0"));
        const auto descriptor = get(QStringLiteral("map.inf"));
        const auto signature = get(QStringLiteral("map.inf.sig"));
        QCOMPARE(descriptor.status, 200);
        QCOMPARE(signature.status, 200);
        const QByteArray sha =
            QCryptographicHash::hash(webtest::readFile(m_payload), QCryptographicHash::Sha256).toHex();
        const QByteArray size = QByteArray::number(webtest::readFile(m_payload).size());
        // Compared byte for byte, key order and final line break included, because the signature
        // covers exactly these bytes.
        QCOMPARE(descriptor.body,
                 "[update]\nversion=1.2.0.0\nfile=tarnwick-1.2.0.0\nsha256=" + sha + "\nsize=" + size + "\n");
        QCOMPARE(published.descriptor, descriptor.body);

        const QByteArray publicKey = webtest::readFile(m_host->updatePublicKeyPath());
        QCOMPARE(QString::fromLatin1(publicKey), m_host->updatePublicKeyBase64());
        QVERIFY(signatureVerifies(publicKey, descriptor.body, signature.body));

        // The name comes from the descriptor, as a client would take it, so this also proves that
        // file= leads to something served.
        const auto file = get(QString::fromLatin1(descriptorValue(descriptor.body, "file")));
        QCOMPARE(file.status, 200);
        QCOMPARE(QCryptographicHash::hash(file.body, QCryptographicHash::Sha256).toHex(),
                 descriptorValue(descriptor.body, "sha256"));
    }

    // The two flags are independent: a wrong digest is still properly signed, while the other
    // faults leave the digest right.
    void spoiledUpdates_data() {
        QTest::addColumn<int>("fault");
        QTest::addColumn<bool>("signatureOk");
        QTest::addColumn<bool>("digestOk");
        QTest::newRow("signed with another key") << int(UpdateFault::WrongKey) << false << true;
        QTest::newRow("digest of something else") << int(UpdateFault::WrongDigest) << true << false;
        QTest::newRow("descriptor changed after signing") << int(UpdateFault::AlteredAfterSigning) << false << true;
        QTest::newRow("no signature") << int(UpdateFault::NoSignature) << false << true;
    }

    void spoiledUpdates() {
        QFETCH(int, fault);
        QFETCH(bool, signatureOk);
        QFETCH(bool, digestOk);
        m_host->publishUpdate(m_payload, QStringLiteral("1.3.0.0"), UpdateFault(fault));
        const auto descriptor = get(QStringLiteral("map.inf"));
        const auto signature = get(QStringLiteral("map.inf.sig"));
        QCOMPARE(descriptor.status, 200);
        if (UpdateFault(fault) == UpdateFault::NoSignature)
            QCOMPARE(signature.status, 404);
        const QByteArray publicKey = webtest::readFile(m_host->updatePublicKeyPath());
        // The status is tested first, so the body of a 404 answer is not taken for a signature.
        QCOMPARE(signature.status == 200 && signatureVerifies(publicKey, descriptor.body, signature.body), signatureOk);
        const auto file = get(QString::fromLatin1(descriptorValue(descriptor.body, "file")));
        QCOMPARE(file.status, 200);
        QCOMPARE(QCryptographicHash::hash(file.body, QCryptographicHash::Sha256).toHex() ==
                     descriptorValue(descriptor.body, "sha256"),
                 digestOk);
    }

    // A descriptor given as raw text is served unchanged and signed, even though it names a
    // missing file and has no digest.
    void rawDescriptorAndWithdrawal() {
        const QByteArray text = "[update]\nversion=9.0.0.0\nfile=missing\n";
        m_host->publishUpdateDescriptor(text);
        QCOMPARE(get(QStringLiteral("map.inf")).body, text);
        QVERIFY(signatureVerifies(webtest::readFile(m_host->updatePublicKeyPath()), text,
                                  get(QStringLiteral("map.inf.sig")).body));
        m_host->withdrawUpdate();
        QCOMPARE(get(QStringLiteral("map.inf")).status, 404);
        QCOMPARE(get(QStringLiteral("map.inf.sig")).status, 404);
    }

    void versionMustBeDottedNumbers_data() {
        QTest::addColumn<QString>("version");
        QTest::newRow("path") << "../1.0";
        QTest::newRow("empty") << "";
        QTest::newRow("trailing dot") << "1.2.";
        QTest::newRow("letters") << "1.2b";
    }

    void versionMustBeDottedNumbers() {
        QFETCH(QString, version);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, m_host->publishUpdate(m_payload, version));
    }

    // The version is well formed here, which leaves the missing file as the reason for the error.
    void missingSourceFileIsAnError() {
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 m_host->publishUpdate(m_dir.filePath(QStringLiteral("none")), QStringLiteral("2.0")));
    }
};

QTEST_GUILESS_MAIN(TestWebUpdate)
#include "test_net_webupdate.moc"
