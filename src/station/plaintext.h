#pragma once

#include <QString>

namespace tarnwick {

// How many characters a status panel or tooltip shows of a text from outside: enough for any real
// name, phone or event, short enough that a hostile value costs nothing to lay out.
inline constexpr qsizetype kShownChars = 200;

// Text from outside as one short line: line breaks, tabs and other control characters become
// blanks, and a text longer than maxChars keeps its first maxChars - 1 characters followed by "…"
// (never cutting a character in half). Only the shown part is read, whatever the text's length.
QString ShortPlainText(const QString& text, qsizetype maxChars = kShownChars);

// A tooltip that shows text literally, markup in it as written, cut as ShortPlainText. Tooltips
// guess whether their text is HTML; this one is always HTML with the text escaped in it.
QString PlainToolTip(const QString& text);

} // namespace tarnwick
