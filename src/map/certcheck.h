#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>

namespace tarnwick {

// True when `chain` (leaf first, then intermediates as the server sent them) leads to one of
// `trusted`, every certificate is within its validity period, the leaf is fit for a TLS server and
// it names `host` (DNS name or IP address). Nothing else is accepted: an empty chain, no trusted
// certificate or an empty host gives false. `why`, when given, receives OpenSSL's reason.
bool VerifyChainForHost(const QList<QSslCertificate>& chain, const QList<QSslCertificate>& trusted, const QString& host,
                        QString* why = nullptr);

} // namespace tarnwick
