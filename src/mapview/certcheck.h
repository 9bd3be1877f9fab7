#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QWebEngineCertificateError>

namespace tarnwick {

// True when `chain` (leaf first, then intermediates as the server sent them) leads to one of
// `trusted`, every certificate is within its validity period, the leaf is fit for a TLS server, it
// names `host` (DNS name or IP address) among its subject alternative names, and every key and
// signature meets OpenSSL's security level 2 (RSA of 2048 bits or more, no SHA-1). Nothing else is
// accepted: an empty chain, no trusted certificate or an empty host gives false. `why`, when given,
// receives the reason.
bool VerifyChainForHost(const QList<QSslCertificate>& chain, const QList<QSslCertificate>& trusted, const QString& host,
                        QString* why = nullptr);

// Whether the map page may be shown although Chromium refused its certificate with `error`: only for
// an unknown authority, and only when VerifyChainForHost accepts the chain against `trusted`.
bool MayOverridePageCertificateError(QWebEngineCertificateError::Type error, const QList<QSslCertificate>& chain,
                                     const QList<QSslCertificate>& trusted, const QString& host,
                                     QString* why = nullptr);

} // namespace tarnwick
