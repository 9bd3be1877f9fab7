#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <memory>

// The demo center's keys: a private certificate authority with one server certificate for the
// loopback host names, and the Ed25519 key that signs update descriptors. Everything is made at
// first start, kept in one folder and reused afterwards.
namespace democenter {

inline constexpr const char* kCaCertFile = "democenter-ca.pem";
inline constexpr const char* kCaKeyFile = "democenter-ca.key";
inline constexpr const char* kServerCertFile = "democenter-server.pem";
inline constexpr const char* kServerKeyFile = "democenter-server.key";
inline constexpr const char* kUpdateKeyFile = "democenter-update.key";
inline constexpr const char* kUpdatePublicKeyFile = "democenter-update.pub";

struct ServerIdentity {
    QSslCertificate certificate; // for 127.0.0.1 and localhost, issued by ca
    QSslKey key;
    QSslCertificate ca;
    QString caPath; // PEM of the CA alone, what a station's ca_file names
};

// Loads the CA and the server certificate from dir, making whatever is missing, unreadable, not
// matching or close to expiry. The CA is kept whenever it is usable so stations keep trusting it.
// Throws std::runtime_error naming the file or step that failed.
ServerIdentity ensureServerIdentity(const QString& dir);

class Ed25519Key {
public:
    // A new random key.
    static Ed25519Key generate();
    // The key in dir (kUpdateKeyFile), made when missing or unusable; the public key file beside it
    // is rewritten to match.
    static Ed25519Key ensure(const QString& dir);

    Ed25519Key(Ed25519Key&&) noexcept;
    Ed25519Key& operator=(Ed25519Key&&) noexcept;
    ~Ed25519Key();

    QByteArray sign(const QByteArray& message) const; // 64 raw bytes
    QByteArray publicKeyRaw() const;                  // 32 raw bytes
    QString publicKeyBase64() const;

private:
    struct Impl;
    explicit Ed25519Key(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace democenter
