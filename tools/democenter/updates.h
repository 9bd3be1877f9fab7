#pragma once

#include "tools/democenter/certs.h"

#include <QByteArray>
#include <QString>

// The update server's folder: the descriptor "map.inf", its detached signature "map.inf.sig" and
// the update files beside them.
namespace democenter {

inline constexpr const char* kUpdateDescriptorFile = "map.inf";
inline constexpr const char* kUpdateSignatureFile = "map.inf.sig";

// Ways a test can spoil a published update on purpose.
enum class UpdateFault {
    None,
    WrongKey,            // signed with a key other than the published one
    WrongDigest,         // "sha256" is not the file's digest
    NoSignature,         // "map.inf.sig" missing
    AlteredAfterSigning, // the descriptor changed after its signature was made
};

struct PublishedUpdate {
    QString descriptorPath;
    QString signaturePath;
    QString filePath;
    QString fileName;  // as "file" names it
    QByteArray sha256; // 64 lower-case hex digits of the file
    QByteArray descriptor;
};

class UpdatePublisher {
public:
    // key must outlive the publisher.
    UpdatePublisher(QString updateDir, const Ed25519Key& key);

    // Copies sourceFile to "tarnwick-<version>" in the update folder, then writes and signs the
    // descriptor. version is dotted numbers ("1.2.0.0"). Throws std::invalid_argument for a bad
    // version, std::runtime_error when a file cannot be read or written.
    PublishedUpdate publish(const QString& sourceFile, const QString& version, UpdateFault fault = UpdateFault::None);

    // Writes descriptor bytes as they stand; signed with the published key unless sign is false
    // (then any old signature is removed).
    void publishDescriptor(const QByteArray& descriptor, bool sign = true);

    // Removes the descriptor and its signature: the server then has no update to offer.
    void withdraw();

    QString updateDir() const { return m_dir; }

    static QByteArray descriptorText(const QString& version, const QString& fileName, const QByteArray& sha256Hex,
                                     qint64 size);

private:
    void writeSignature(const QByteArray& signature);

    QString m_dir;
    const Ed25519Key& m_key;
};

} // namespace democenter
