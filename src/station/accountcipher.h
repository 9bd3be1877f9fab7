#pragma once

#include <QByteArray>
#include <QString>

namespace tarnwick {

// Enciphers the remembered ID and password stored in "tarnwick.ini": AES-256 in ECB mode over the
// code-page bytes, 0x80-then-zeros fill, Base64. The key comes from the deployment's pass phrase.
// Existing ini files were written in exactly this form, so none of it may change.
class AccountCipher {
public:
    // Throws std::invalid_argument for an empty pass phrase: nothing is remembered then.
    explicit AccountCipher(const QString& passPhrase, const QByteArray& codePage = "CP949");

    // The empty text stays empty; throws std::runtime_error when the cipher library fails.
    QString encipher(const QString& text) const;
    // Throws std::runtime_error for text that is not Base64 or not whole 16-byte blocks.
    QString decipher(const QString& stored) const;

    // A 16-character phrase is the key in UTF-16LE; any other is SHA-1 of its code-page bytes
    // followed by the first 12 bytes of that digest.
    static QByteArray deriveKey(const QString& passPhrase, const QByteArray& codePage);
    // 0x80 then zeros up to the next 16-byte boundary; a whole block when already aligned.
    static QByteArray pad(const QByteArray& plain);
    // Everything before the last 0x80 of the last block; a last block without one adds nothing.
    static QByteArray unpad(const QByteArray& padded);
    // Raw AES-256-ECB over whole blocks, no padding of its own.
    static QByteArray aesEcb(const QByteArray& key, const QByteArray& blocks, bool encrypt);

private:
    QByteArray m_key;
    QByteArray m_codePage;
};

} // namespace tarnwick
