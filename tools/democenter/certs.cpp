#include "tools/democenter/certs.h"

#include "tools/democenter/privatefile.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <optional>
#include <stdexcept>

namespace democenter {

namespace {

// Taking the free function as a template argument keeps the deleter stateless, so each pointer
// type is bound to its matching OpenSSL function at compile time.
template <auto Fn> struct FnDeleter {
    template <class T> void operator()(T* p) const noexcept { Fn(p); }
};
using PKeyPtr = std::unique_ptr<EVP_PKEY, FnDeleter<&EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, FnDeleter<&X509_free>>;
using BioPtr = std::unique_ptr<BIO, FnDeleter<&BIO_free_all>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, FnDeleter<&X509_EXTENSION_free>>;
using BnPtr = std::unique_ptr<BIGNUM, FnDeleter<&BN_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, FnDeleter<&EVP_MD_CTX_free>>;
using StorePtr = std::unique_ptr<X509_STORE, FnDeleter<&X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, FnDeleter<&X509_STORE_CTX_free>>;

constexpr int kCaDays = 3650;
// Browsers refuse server certificates valid for longer than this.
constexpr int kServerDays = 397;
// A stored server certificate is kept with 31 whole days left and replaced with 30.
constexpr int kRenewDays = 30;
constexpr const char* kHostName = "localhost";
constexpr const char* kHostIp = "127.0.0.1";

// ERR_get_error removes what it returns, so the loop empties the thread's queue and a later
// failure does not report these errors again.
QString takeSslErrors() {
    QStringList parts;
    while (const unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        parts << QString::fromLatin1(buf);
    }
    return parts.join(QLatin1String("; "));
}

[[noreturn]] void fail(const QString& step) {
    const QString errors = takeSslErrors();
    throw std::runtime_error((errors.isEmpty() ? step : step + QLatin1String(": ") + errors).toStdString());
}

// nullopt means the file could not be opened. An empty file gives an empty value, which then fails
// to parse as PEM, so both cases end in a replacement.
std::optional<QByteArray> readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return f.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes, bool secret) {
    if (secret)
        return writePrivateFile(path, bytes);
    // QSaveFile replaces the target only on commit, so a failed write leaves the previous file as
    // it was.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw std::runtime_error(("cannot write " + path + ": " + f.errorString()).toStdString());
}

// An encrypted PEM is tried with an empty passphrase; without this callback OpenSSL would ask on
// the terminal and wait.
int neverPrompt(char*, int, int, void*) {
    return 0;
}

X509Ptr certFromPem(const QByteArray& pem) {
    BioPtr bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    if (!bio)
        fail(QStringLiteral("memory buffer"));
    X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, &neverPrompt, nullptr));
    // A parse failure is an expected outcome here, reported as null. Its errors are dropped so
    // that they do not turn up in the message of a later fail().
    ERR_clear_error();
    return cert;
}

PKeyPtr keyFromPem(const QByteArray& pem) {
    BioPtr bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    if (!bio)
        fail(QStringLiteral("memory buffer"));
    PKeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, &neverPrompt, nullptr));
    ERR_clear_error();
    return key;
}

// The buffer still belongs to the BIO, so the bytes are copied before the caller's BioPtr frees
// it.
QByteArray bioBytes(BIO* bio) {
    BUF_MEM* mem = nullptr;
    BIO_get_mem_ptr(bio, &mem);
    return mem ? QByteArray(mem->data, qsizetype(mem->length)) : QByteArray();
}

QByteArray certToPem(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1)
        fail(QStringLiteral("writing a certificate"));
    return bioBytes(bio.get());
}

// The null cipher writes the key unencrypted, which is what lets keyFromPem read it back without a
// passphrase.
QByteArray keyToPem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        fail(QStringLiteral("writing a private key"));
    return bioBytes(bio.get());
}

PKeyPtr generateEcKey() {
    PKeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key)
        fail(QStringLiteral("generating an EC key"));
    return key;
}

// The value is parsed from OpenSSL's configuration syntax. X509_add_ext stores a copy at the end
// of the list, so the local extension is still freed here.
void addExtension(X509V3_CTX* ctx, X509* cert, int nid, const char* value) {
    ExtPtr ext(X509V3_EXT_conf_nid(nullptr, ctx, nid, value));
    if (!ext || X509_add_ext(cert, ext.get(), -1) != 1)
        fail(QStringLiteral("certificate extension %1").arg(QLatin1String(value)));
}

struct Extension {
    int nid;
    const char* value;
};

// issuer null: self-signed with subjectKey.
X509Ptr makeCertificate(EVP_PKEY* subjectKey, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, int days,
                        std::initializer_list<Extension> extensions) {
    X509Ptr cert(X509_new());
    // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
    if (!cert || X509_set_version(cert.get(), 2) != 1)
        fail(QStringLiteral("new certificate"));

    BnPtr serial(BN_new());
    // 127 random bits fit in 16 bytes with the sign bit clear, and make a repeated serial from the
    // same CA very unlikely.
    if (!serial || BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
        !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())))
        fail(QStringLiteral("certificate serial"));

    // An hour back so that a slightly slow clock elsewhere still accepts a fresh certificate.
    if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) ||
        !X509_gmtime_adj(X509_getm_notAfter(cert.get()), long(days) * 86400L))
        fail(QStringLiteral("certificate validity"));

    // This pointer refers to the certificate's own subject, so the entries are added in place.
    // They must be complete before the issuer is set, because a self-signed certificate copies its
    // issuer from the same name.
    X509_NAME* name = X509_get_subject_name(cert.get());
    if (X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>("Tarnwick demo center"), -1, -1, 0) != 1 ||
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName), -1,
                                   -1, 0) != 1)
        fail(QStringLiteral("certificate subject"));
    if (X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name) != 1)
        fail(QStringLiteral("certificate issuer"));
    if (X509_set_pubkey(cert.get(), subjectKey) != 1)
        fail(QStringLiteral("certificate public key"));

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Extension values are worked out from this context: "hash" is computed from the subject's
    // public key, which therefore has to be set already, and "keyid:always" takes the issuer's key
    // identifier, which the CA carries for that reason.
    X509V3_set_ctx(&ctx, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
    for (const Extension& e : extensions)
        addExtension(&ctx, cert.get(), e.nid, e.value);

    // The signature covers the fields and extensions above, so it comes last. X509_sign returns
    // the signature's length, not 1, on success.
    if (X509_sign(cert.get(), issuerKey, EVP_sha256()) <= 0)
        fail(QStringLiteral("signing the certificate"));
    return cert;
}

// A null start time means now, and the remainder in seconds is ignored: 30 days and 23 hours count
// as 30. An unreadable date gives -1, which is below the limits of both callers.
int daysLeft(X509* cert) {
    int days = 0;
    int seconds = 0;
    if (ASN1_TIME_diff(&days, &seconds, nullptr, X509_get0_notAfter(cert)) != 1)
        return -1;
    return days;
}

bool chainsTo(X509* cert, X509* ca) {
    StorePtr store(X509_STORE_new());
    StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!store || !ctx || X509_STORE_add_cert(store.get(), ca) != 1 ||
        X509_STORE_CTX_init(ctx.get(), store.get(), cert, nullptr) != 1)
        fail(QStringLiteral("certificate store"));
    // Adds the check that the certificate may serve TLS; without it only the chain and the dates
    // would count.
    X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER);
    const bool ok = X509_verify_cert(ctx.get()) == 1;
    ERR_clear_error();
    return ok;
}

// The CA has to outlast a server certificate issued today: with 398 days left it is kept, with 397
// it is replaced. The null tests come first, so a missing certificate or key simply makes the pair
// unusable.
bool usableCa(X509* cert, EVP_PKEY* key) {
    const bool ok = cert && key && X509_check_private_key(cert, key) == 1 && X509_check_ca(cert) >= 1 &&
                    daysLeft(cert) > kServerDays;
    ERR_clear_error();
    return ok;
}

// Both the host name and the IP address must match, since a client may connect by either. The ca
// must not be null; the caller has settled it by then.
bool usableServer(X509* cert, EVP_PKEY* key, X509* ca) {
    const bool ok = cert && key && X509_check_private_key(cert, key) == 1 && daysLeft(cert) > kRenewDays &&
                    X509_check_host(cert, kHostName, 0, 0, nullptr) == 1 && X509_check_ip_asc(cert, kHostIp, 0) == 1 &&
                    chainsTo(cert, ca);
    ERR_clear_error();
    return ok;
}

void ensureDir(const QString& dir) {
    if (!QDir().mkpath(dir))
        throw std::runtime_error(("cannot create " + dir).toStdString());
}

} // namespace

// With a usable set in the folder, this reads the four files and writes nothing.
ServerIdentity ensureServerIdentity(const QString& dirPath) {
    ensureDir(dirPath);
    const QDir dir(dirPath);
    const QString caCertPath = dir.filePath(QLatin1String(kCaCertFile));
    const QString caKeyPath = dir.filePath(QLatin1String(kCaKeyFile));
    const QString serverCertPath = dir.filePath(QLatin1String(kServerCertFile));
    const QString serverKeyPath = dir.filePath(QLatin1String(kServerKeyFile));

    X509Ptr caCert;
    PKeyPtr caKey;
    if (auto pem = readFile(caCertPath))
        caCert = certFromPem(*pem);
    if (auto pem = readFile(caKeyPath))
        caKey = keyFromPem(*pem);
    bool newCa = false;
    if (!usableCa(caCert.get(), caKey.get())) {
        caKey = generateEcKey();
        caCert = makeCertificate(caKey.get(), "Tarnwick demo center CA", nullptr, caKey.get(), kCaDays,
                                 {{NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
                                  {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                  {NID_subject_key_identifier, "hash"}});
        // If the run stops between these two writes, the new key no longer matches the old
        // certificate, and the next call makes a new CA.
        writeFile(caKeyPath, keyToPem(caKey.get()), true);
        writeFile(caCertPath, certToPem(caCert.get()), false);
        newCa = true;
    }

    X509Ptr serverCert;
    PKeyPtr serverKey;
    // After a new CA the stored server pair is not even read; the null pointers make usableServer
    // false and a new pair is issued.
    if (!newCa) {
        if (auto pem = readFile(serverCertPath))
            serverCert = certFromPem(*pem);
        if (auto pem = readFile(serverKeyPath))
            serverKey = keyFromPem(*pem);
    }
    if (!usableServer(serverCert.get(), serverKey.get(), caCert.get())) {
        serverKey = generateEcKey();
        serverCert = makeCertificate(serverKey.get(), kHostName, caCert.get(), caKey.get(), kServerDays,
                                     {{NID_basic_constraints, "critical,CA:FALSE"},
                                      {NID_key_usage, "critical,digitalSignature"},
                                      {NID_ext_key_usage, "serverAuth"},
                                      {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                                      {NID_subject_key_identifier, "hash"},
                                      {NID_authority_key_identifier, "keyid:always"}});
        // The new certificate must pass the same test as a stored one before it is written, so an
        // unsuitable one stops here and not in a client's handshake.
        if (!usableServer(serverCert.get(), serverKey.get(), caCert.get()))
            throw std::runtime_error("the new server certificate does not verify against its CA");
        writeFile(serverKeyPath, keyToPem(serverKey.get()), true);
        writeFile(serverCertPath, certToPem(serverCert.get()), false);
    }

    ServerIdentity identity;
    identity.certificate = QSslCertificate(certToPem(serverCert.get()), QSsl::Pem);
    identity.key = QSslKey(keyToPem(serverKey.get()), QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
    identity.ca = QSslCertificate(certToPem(caCert.get()), QSsl::Pem);
    identity.caPath = caCertPath;
    // Qt reports unreadable PEM as a null object, not as an error, so the three are checked before
    // they are handed out.
    if (identity.certificate.isNull() || identity.key.isNull() || identity.ca.isNull())
        throw std::runtime_error("Qt cannot read the demo center's certificate or key");
    return identity;
}

struct Ed25519Key::Impl {
    PKeyPtr key;
};

Ed25519Key::Ed25519Key(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// The move members and the destructor are defaulted below Impl because deleting an Impl needs its
// complete type.
Ed25519Key::Ed25519Key(Ed25519Key&&) noexcept = default;
Ed25519Key& Ed25519Key::operator=(Ed25519Key&&) noexcept = default;
Ed25519Key::~Ed25519Key() = default;

// This key lives in memory only; ensure() is the variant that keeps it on disk.
Ed25519Key Ed25519Key::generate() {
    auto impl = std::make_unique<Impl>();
    impl->key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!impl->key)
        fail(QStringLiteral("generating an Ed25519 key"));
    return Ed25519Key(std::move(impl));
}

Ed25519Key Ed25519Key::ensure(const QString& dirPath) {
    ensureDir(dirPath);
    const QDir dir(dirPath);
    const QString keyPath = dir.filePath(QLatin1String(kUpdateKeyFile));
    auto impl = std::make_unique<Impl>();
    if (auto pem = readFile(keyPath))
        impl->key = keyFromPem(*pem);
    // A readable key of another kind, such as an EC one, is replaced too. Signatures made after
    // that no longer verify with the earlier public key.
    if (!impl->key || !EVP_PKEY_is_a(impl->key.get(), "ED25519")) {
        impl->key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
        if (!impl->key)
            fail(QStringLiteral("generating an Ed25519 key"));
        writeFile(keyPath, keyToPem(impl->key.get()), true);
    }
    Ed25519Key key(std::move(impl));
    // Written on every call and derived from the private key, so a lost or outdated public key
    // file is put right even when the key itself is kept.
    writeFile(dir.filePath(QLatin1String(kUpdatePublicKeyFile)), key.publicKeyBase64().toLatin1(), false);
    return key;
}

QByteArray Ed25519Key::sign(const QByteArray& message) const {
    MdCtxPtr ctx(EVP_MD_CTX_new());
    // No digest is named because Ed25519 does its own hashing; EVP_DigestSignInit fails if one is
    // given.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, m_impl->key.get()) != 1)
        fail(QStringLiteral("Ed25519 signing"));
    const auto* data = reinterpret_cast<const unsigned char*>(message.constData());
    size_t length = 0;
    // The first call has no output buffer and only asks for the size, 64 bytes for Ed25519; the
    // second one signs. Ed25519 takes the whole message in one call, not in pieces.
    if (EVP_DigestSign(ctx.get(), nullptr, &length, data, size_t(message.size())) != 1)
        fail(QStringLiteral("Ed25519 signing"));
    QByteArray signature(qsizetype(length), '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, data,
                       size_t(message.size())) != 1)
        fail(QStringLiteral("Ed25519 signing"));
    signature.truncate(qsizetype(length));
    return signature;
}

QByteArray Ed25519Key::publicKeyRaw() const {
    QByteArray raw(32, '\0');
    // Goes in as the room in the buffer and comes back as the bytes written; an Ed25519 public key
    // is 32 bytes.
    size_t length = size_t(raw.size());
    if (EVP_PKEY_get_raw_public_key(m_impl->key.get(), reinterpret_cast<unsigned char*>(raw.data()), &length) != 1)
        fail(QStringLiteral("Ed25519 public key"));
    raw.truncate(qsizetype(length));
    return raw;
}

// The 32 raw bytes become 44 characters, padding included.
QString Ed25519Key::publicKeyBase64() const {
    return QString::fromLatin1(publicKeyRaw().toBase64());
}

} // namespace democenter
