#include "station/plaintext.h"

namespace tarnwick {

namespace {

bool breaksTheLine(char16_t c) {
    return c < 0x20 || c == 0x7F || c == 0x2028 || c == 0x2029;
}

} // namespace

QString ShortPlainText(const QString& text, qsizetype maxChars) {
    if (maxChars < 1)
        return QString();
    qsizetype keep = text.size();
    const bool cut = keep > maxChars;
    if (cut) {
        keep = maxChars - 1;
        // A cut between the halves of a surrogate pair drops the first half too, so the result can
        // be one unit shorter than maxChars.
        if (keep > 0 && text.at(keep - 1).isHighSurrogate())
            --keep;
    }
    QString out = text.left(keep);
    for (QChar& c : out)
        if (breaksTheLine(c.unicode()))
            c = u' ';
    if (cut)
        out += u'…';
    return out;
}

QString PlainToolTip(const QString& text) {
    if (text.isEmpty())
        return QString();
    // Escaping follows the cut, so an entity such as &amp; is never cut in two.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + ShortPlainText(text).toHtmlEscaped() +
           QStringLiteral("</p>");
}

} // namespace tarnwick
