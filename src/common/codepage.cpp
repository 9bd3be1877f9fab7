#include "common/codepage.h"

#include <cerrno>
#include <iconv.h>
#include <memory>
#include <stdexcept>
#include <type_traits>

namespace tarnwick {

namespace {

struct IconvClose {
    void operator()(iconv_t cd) const noexcept { iconv_close(cd); }
};
using IconvPtr = std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvClose>;

IconvPtr openIconv(const char* to, const char* from) {
    const iconv_t cd = iconv_open(to, from);
    // iconv_open reports failure as -1 and not as null, so it is caught here, before the owning
    // pointer would take it for a descriptor to close.
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error(std::string("unknown code page conversion ") + from + " -> " + to);
    return IconvPtr(cd);
}

class IconvHandle {
public:
    IconvHandle(const char* to, const char* from) : m_cd(openIconv(to, from)) {}

    // Runs one whole conversion. On an input sequence it cannot convert, onBad is told how
    // many input bytes to skip and what to write instead.
    template <typename OnBad> QByteArray run(const char* in, size_t inLeft, OnBad onBad) const {
        iconv(m_cd.get(), nullptr, nullptr, nullptr, nullptr);
        QByteArray out;
        out.resize(qsizetype(inLeft * 2 + 16));
        char* src = const_cast<char*>(in);
        size_t outUsed = 0;
        while (true) {
            // Worked out afresh on each pass, because growing the buffer can move it.
            char* dst = out.data() + outUsed;
            size_t outLeft = size_t(out.size()) - outUsed;
            // Once the input is used up, a call with null input writes whatever closing sequence
            // the target encoding needs; the loop ends only after that call succeeds.
            const size_t r = iconv(m_cd.get(), inLeft ? &src : nullptr, inLeft ? &inLeft : nullptr, &dst, &outLeft);
            outUsed = size_t(out.size()) - outLeft;
            if (r != size_t(-1)) {
                if (inLeft == 0)
                    break;
                continue;
            }
            // iconv has already moved src and inLeft past what it converted, so the next pass goes
            // on from there.
            if (errno == E2BIG) {
                out.resize(out.size() * 2);
                continue;
            }
            // EILSEQ or EINVAL (truncated sequence at the end): replace and go on.
            const auto [skip, replacement] = onBad(src, inLeft);
            // The skip must lie between 1 and inLeft: 0 would repeat the same failure forever, and
            // more would wrap the unsigned count.
            src += skip;
            inLeft -= skip;
            out.resize(qsizetype(outUsed));
            out.append(replacement);
            outUsed = size_t(out.size());
            out.resize(qsizetype(outUsed + inLeft * 2 + 16));
            iconv(m_cd.get(), nullptr, nullptr, nullptr, nullptr);
        }
        out.resize(qsizetype(outUsed));
        return out;
    }

private:
    IconvPtr m_cd;
};

} // namespace

struct CodePage::Handles {
    IconvHandle toCodePage;
    IconvHandle fromCodePage;
    Handles(const QByteArray& name) : toCodePage(name.constData(), "UTF-8"), fromCodePage("UTF-8", name.constData()) {}
};

CodePage::CodePage(const QByteArray& name) : m_name(name), m_handles(std::make_unique<const Handles>(name)) {}

CodePage::~CodePage() = default;

QByteArray CodePage::encode(const QString& text) const {
    const QByteArray utf8 = text.toUtf8();
    return m_handles->toCodePage.run(utf8.constData(), size_t(utf8.size()), [](const char* at, size_t left) {
        // Skip one whole UTF-8 character.
        const auto lead = static_cast<unsigned char>(*at);
        // The lead byte gives the length, so a Hangul syllable (lead 0xEA to 0xED, three bytes)
        // becomes one "?" and not three.
        size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        return std::pair<size_t, QByteArray>(std::min(len, left), QByteArray("?"));
    });
}

QString CodePage::decode(const QByteArray& bytes) const {
    const QByteArray utf8 =
        m_handles->fromCodePage.run(bytes.constData(), size_t(bytes.size()), [](const char*, size_t) {
            // Skipping a single byte lets a valid character right after a stray byte survive. The
            // replacement is U+FFFD in UTF-8.
            return std::pair<size_t, QByteArray>(1, QByteArray("\xEF\xBF\xBD"));
        });
    return QString::fromUtf8(utf8);
}

} // namespace tarnwick
