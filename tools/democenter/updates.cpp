/*
 * Places an update file in a directory with a descriptor giving its version, size and SHA-256, and
 * a signature over the descriptor's exact bytes. publish() copies and hashes the file first, then
 * builds, signs and saves the descriptor; its fault argument spoils one chosen part of that.
 * publishDescriptor() skips the file and saves a given text as it is. Failed writes are thrown as
 * std::runtime_error, and withdraw() takes the descriptor and signature away again.
 */
#include "tools/democenter/updates.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <stdexcept>

namespace democenter {

namespace {

void saveBytes(const QString& path, const QByteArray& bytes) {
    // QSaveFile writes to a temporary file and puts it in place on commit(), so after a failure
    // the earlier file is still there whole.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw std::runtime_error(("cannot write " + path + ": " + f.errorString()).toStdString());
}

// Copies in chunks and hashes what was written, so the digest is that of the served copy.
QByteArray copyAndHash(const QString& from, const QString& to) {
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        throw std::runtime_error(("cannot read " + from + ": " + in.errorString()).toStdString());
    QSaveFile out(to);
    if (!out.open(QIODevice::WriteOnly))
        throw std::runtime_error(("cannot write " + to + ": " + out.errorString()).toStdString());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(1 << 16);
        // An empty read with an error must end the loop, since atEnd() may stay false and the copy
        // would never finish.
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError)
            throw std::runtime_error(("cannot read " + from + ": " + in.errorString()).toStdString());
        if (out.write(chunk) != chunk.size())
            throw std::runtime_error(("cannot write " + to + ": " + out.errorString()).toStdString());
        hash.addData(chunk);
    }
    if (!out.commit())
        throw std::runtime_error(("cannot write " + to + ": " + out.errorString()).toStdString());
    return hash.result().toHex();
}

} // namespace

UpdatePublisher::UpdatePublisher(QString updateDir, const Ed25519Key& key) : m_dir(std::move(updateDir)), m_key(key) {
    if (!QDir().mkpath(m_dir))
        throw std::runtime_error(("cannot create " + m_dir).toStdString());
}

// The signature covers this text byte for byte, so a change of order, spacing or line ends makes
// earlier signatures useless.
QByteArray UpdatePublisher::descriptorText(const QString& version, const QString& fileName, const QByteArray& sha256Hex,
                                           qint64 size) {
    return "[update]\nversion=" + version.toUtf8() + "\nfile=" + fileName.toUtf8() + "\nsha256=" + sha256Hex +
           "\nsize=" + QByteArray::number(size) + "\n";
}

PublishedUpdate UpdatePublisher::publish(const QString& sourceFile, const QString& version, UpdateFault fault) {
    // The version becomes part of a file name, so only dotted numbers pass.
    static const QRegularExpression versionPattern(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"));
    // "1.2.10" passes; an empty version or "1..2" throws before any file is touched.
    if (!versionPattern.match(version).hasMatch())
        throw std::invalid_argument(("not a version: " + version).toStdString());

    const QDir dir(m_dir);
    PublishedUpdate update;
    update.fileName = QStringLiteral("tarnwick-") + version;
    update.filePath = dir.filePath(update.fileName);
    update.descriptorPath = dir.filePath(QLatin1String(kUpdateDescriptorFile));
    update.signaturePath = dir.filePath(QLatin1String(kUpdateSignatureFile));
    // The copy is in place before the descriptor that names it is saved, and a failed copy leaves
    // the earlier descriptor and signature as they were.
    update.sha256 = copyAndHash(sourceFile, update.filePath);

    QByteArray digest = update.sha256;
    // Hashing the hex digest once more gives a value of the right form and length that is not the
    // file's. update.sha256 keeps the true one.
    if (fault == UpdateFault::WrongDigest)
        digest = QCryptographicHash::hash(update.sha256, QCryptographicHash::Sha256).toHex();
    const qint64 size = QFileInfo(update.filePath).size();
    update.descriptor = descriptorText(version, update.fileName, digest, size);

    QByteArray signature;
    switch (fault) {
    case UpdateFault::WrongKey:
        signature = Ed25519Key::generate().sign(update.descriptor);
        break;
    case UpdateFault::AlteredAfterSigning:
        // The signature belongs to the first text: for version 1.4 that one is signed, but the
        // saved descriptor says 1.4.1.
        signature = m_key.sign(update.descriptor);
        update.descriptor = descriptorText(version + QStringLiteral(".1"), update.fileName, digest, size);
        break;
    case UpdateFault::NoSignature:
        break;
    case UpdateFault::None:
    // A wrong digest is still signed with the proper key, so the signature fits and only the
    // comparison with the file can fail.
    case UpdateFault::WrongDigest:
        signature = m_key.sign(update.descriptor);
        break;
    }
    saveBytes(update.descriptorPath, update.descriptor);
    writeSignature(signature);
    return update;
}

// The text is not checked, so a malformed descriptor can be published, with a signature that fits
// it or with none.
void UpdatePublisher::publishDescriptor(const QByteArray& descriptor, bool sign) {
    saveBytes(QDir(m_dir).filePath(QLatin1String(kUpdateDescriptorFile)), descriptor);
    writeSignature(sign ? m_key.sign(descriptor) : QByteArray());
}

// The copied update files stay in the directory. Results of the removals are ignored, so
// withdrawing twice does no harm.
void UpdatePublisher::withdraw() {
    const QDir dir(m_dir);
    QFile::remove(dir.filePath(QLatin1String(kUpdateDescriptorFile)));
    QFile::remove(dir.filePath(QLatin1String(kUpdateSignatureFile)));
}

void UpdatePublisher::writeSignature(const QByteArray& signature) {
    const QString path = QDir(m_dir).filePath(QLatin1String(kUpdateSignatureFile));
    // An empty signature means there is to be none: the file of an earlier publish is removed, or
    // it would stand beside the new descriptor.
    if (signature.isEmpty()) {
        QFile::remove(path);
        return;
    }
    saveBytes(path, signature.toBase64());
}

} // namespace democenter
