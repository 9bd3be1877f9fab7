/*
 * Turns account texts into Base64 of AES-256-ECB blocks and back, using OpenSSL. encipher()
 * encodes to the code page, pads, enciphers and writes Base64; decipher() takes the same steps in
 * reverse, so a change to one side needs its counterpart in the other. The key is derived once, in
 * the constructor.
 */
#include "station/accountcipher.h"

#include "common/codepage.h"

#include <memory>
#include <openssl/evp.h>
#include <stdexcept>

namespace tarnwick {

namespace {

constexpr int kBlock = 16;

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

QByteArray sha1(const QByteArray& data) {
    MdCtx ctx(EVP_MD_CTX_new());
    // Sized for the largest digest OpenSSL has, then cut to the length reported, 20 bytes for
    // SHA-1.
    QByteArray digest(EVP_MAX_MD_SIZE, '\0');
    unsigned int len = 0;
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), data.constData(), size_t(data.size())) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(digest.data()), &len) != 1)
        throw std::runtime_error("SHA-1 of the account pass phrase failed");
    digest.resize(qsizetype(len));
    return digest;
}

} // namespace

// deriveKey() gets the parameter, not m_codePage: m_key is declared first and so initialized while
// m_codePage is not yet built.
AccountCipher::AccountCipher(const QString& passPhrase, const QByteArray& codePage)
    : m_key(deriveKey(passPhrase, codePage)), m_codePage(codePage) {}

// Both branches give the 32 bytes aesEcb() demands: 16 characters of two bytes, or a digest of 20
// plus its first 12. The low byte goes first, so "A" adds 41 00 in hex.
QByteArray AccountCipher::deriveKey(const QString& passPhrase, const QByteArray& codePage) {
    if (passPhrase.isEmpty())
        throw std::invalid_argument("the account pass phrase is empty");
    if (passPhrase.size() == 16) {
        QByteArray key;
        key.reserve(32);
        for (const QChar c : passPhrase) {
            key.append(char(c.unicode() & 0xFF));
            key.append(char(c.unicode() >> 8));
        }
        return key;
    }
    const QByteArray digest = sha1(CodePage(codePage).encode(passPhrase));
    return digest + digest.left(12);
}

QByteArray AccountCipher::pad(const QByteArray& plain) {
    QByteArray out = plain;
    // Added even to aligned input, so that unpad() finds a mark: 5 bytes grow to 16, and 16 grow
    // to 32.
    out.append(char(0x80));
    while (out.size() % kBlock != 0)
        out.append('\0');
    return out;
}

QByteArray AccountCipher::unpad(const QByteArray& padded) {
    if (padded.isEmpty())
        return {};
    const qsizetype lastStart = padded.size() - kBlock;
    // Searching from the end finds the fill mark even if the text holds the byte 0x80, as only
    // zeros follow the mark. In 32 bytes, a mark at 20 keeps 20 bytes; one at 10 lies before the
    // last block, which starts at 16, so 16 bytes are kept. Expects whole blocks, as aesEcb()
    // returns them.
    const qsizetype mark = padded.lastIndexOf(char(0x80));
    if (mark < lastStart)
        return padded.left(lastStart);
    return padded.left(mark);
}

QByteArray AccountCipher::aesEcb(const QByteArray& key, const QByteArray& blocks, bool encrypt) {
    if (key.size() != 32)
        throw std::runtime_error("the account cipher key is not 32 bytes");
    if (blocks.size() % kBlock != 0)
        throw std::runtime_error("the account cipher text is not made of whole 16-byte blocks");
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        throw std::runtime_error("cannot create an AES context");
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    // OpenSSL's own padding is turned off because pad() has already filled the last block; left
    // on, it would add another block when enciphering. ECB takes no initialization vector, hence
    // the null.
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, k, nullptr, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
        throw std::runtime_error("cannot set up AES-256-ECB");
    QByteArray out(blocks.size() + kBlock, '\0');
    int len = 0;
    int tail = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_CipherUpdate(ctx.get(), o, &len, reinterpret_cast<const unsigned char*>(blocks.constData()),
                         int(blocks.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), o + len, &tail) != 1)
        throw std::runtime_error("AES-256-ECB failed");
    // With padding off and whole blocks, the final call adds nothing, so the output is as long as
    // the input.
    out.resize(qsizetype(len + tail));
    return out;
}

QString AccountCipher::encipher(const QString& text) const {
    const QByteArray plain = CodePage(m_codePage).encode(text);
    if (plain.isEmpty())
        return {};
    return QString::fromLatin1(aesEcb(m_key, pad(plain), true).toBase64());
}

QString AccountCipher::decipher(const QString& stored) const {
    if (stored.isEmpty())
        return {};
    // Aborting on errors makes a damaged value fail here; the default decoding would skip invalid
    // characters and go on with other bytes.
    const auto decoded = QByteArray::fromBase64Encoding(stored.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw std::runtime_error("the stored account value is not Base64");
    if (decoded.decoded.isEmpty() || decoded.decoded.size() % kBlock != 0)
        throw std::runtime_error("the stored account value is not made of whole 16-byte blocks");
    return CodePage(m_codePage).decode(unpad(aesEcb(m_key, decoded.decoded, false)));
}

} // namespace tarnwick
