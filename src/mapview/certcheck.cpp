#include "mapview/certcheck.h"

#include <QHostAddress>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

namespace tarnwick {
namespace {

struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
struct StoreFree {
    void operator()(X509_STORE* p) const { X509_STORE_free(p); }
};
struct StoreCtxFree {
    void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
};
struct StackFree {
    void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

X509Ptr toX509(const QSslCertificate& cert) {
    const QByteArray der = cert.toDer();
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    return X509Ptr(d2i_X509(nullptr, &p, der.size()));
}

bool fail(QString* why, const QString& reason) {
    if (why)
        *why = reason;
    return false;
}

} // namespace

bool VerifyChainForHost(const QList<QSslCertificate>& chain, const QList<QSslCertificate>& trusted, const QString& host,
                        QString* why) {
    if (chain.isEmpty())
        return fail(why, QStringLiteral("no certificate"));
    if (trusted.isEmpty())
        return fail(why, QStringLiteral("no trusted certificate authority"));
    if (host.isEmpty())
        return fail(why, QStringLiteral("no host name"));

    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    if (!store)
        return fail(why, QStringLiteral("out of memory"));
    for (const QSslCertificate& ca : trusted) {
        X509Ptr x = toX509(ca);
        if (x)
            X509_STORE_add_cert(store.get(), x.get()); // the store takes its own reference
    }
    X509Ptr leaf = toX509(chain.first());
    if (!leaf)
        return fail(why, QStringLiteral("unreadable certificate"));
    std::unique_ptr<STACK_OF(X509), StackFree> untrusted(sk_X509_new_null());
    if (!untrusted)
        return fail(why, QStringLiteral("out of memory"));
    for (qsizetype i = 1; i < chain.size(); ++i) {
        X509Ptr x = toX509(chain.at(i));
        if (x && sk_X509_push(untrusted.get(), x.get()) > 0)
            x.release();
    }

    std::unique_ptr<X509_STORE_CTX, StoreCtxFree> ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), untrusted.get()) != 1)
        return fail(why, QStringLiteral("cannot set up the verification"));
    X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER);
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    // Level 2: no RSA, DSA or DH key under 2048 bits, no EC key under 224 bits, no SHA-1 or MD5
    // signature anywhere below the trust anchor.
    X509_VERIFY_PARAM_set_auth_level(param, 2);
    // A name only in the subject's common name is not a host name: browsers stopped honouring it.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    const QByteArray name = host.toUtf8();
    const bool isAddress = !QHostAddress(host).isNull();
    const int set = isAddress ? X509_VERIFY_PARAM_set1_ip_asc(param, name.constData())
                              : X509_VERIFY_PARAM_set1_host(param, name.constData(), name.size());
    if (set != 1)
        return fail(why, QStringLiteral("unusable host name"));
    if (X509_verify_cert(ctx.get()) != 1)
        return fail(why, QString::fromUtf8(X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get()))));
    return true;
}

bool MayOverridePageCertificateError(QWebEngineCertificateError::Type error, const QList<QSslCertificate>& chain,
                                     const QList<QSslCertificate>& trusted, const QString& host, QString* why) {
    // Chromium names one error per certificate; an unknown authority is the only one an extra CA can
    // answer. Every other error (name, date, weak key, revocation, ...) stands.
    if (error != QWebEngineCertificateError::CertificateAuthorityInvalid)
        return fail(why, QStringLiteral("not an unknown-authority error"));
    return VerifyChainForHost(chain, trusted, host, why);
}

} // namespace tarnwick
