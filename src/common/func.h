#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <bitset>
#include <initializer_list>

namespace tarnwick {

// A set of 8-bit character codes. A character above 255 is never a member, so a wide
// character can never act as a separator or white space.
class CharSet {
public:
    CharSet() = default;
    CharSet(std::initializer_list<char16_t> codes) {
        for (const char16_t c : codes)
            insert(c);
    }

    // Codes above 255 are ignored.
    void insert(char16_t code) {
        if (code < 256)
            m_bits.set(code);
    }
    bool contains(QChar c) const { return c.unicode() < 256 && m_bits.test(c.unicode()); }
    CharSet operator+(const CharSet& other) const {
        CharSet r;
        r.m_bits = m_bits | other.m_bits;
        return r;
    }

private:
    std::bitset<256> m_bits;
};

// Removes every character with a code up to 32 (blanks and control characters) from both ends.
QString TrimText(const QString& Text);

// Splits Content at Separators (and NUL, CR, LF), skipping WhiteSpace (and CR, LF) before each
// piece. Empty pieces are never added. Returns the number of pieces added to Items; 0 when
// Content is empty or Items is null.
int SplitFields(const CharSet& Separators, const CharSet& WhiteSpace, const QString& Content, QStringList* Items);

// The Index-th (from 0) non-empty field of Text, trimmed; empty when there is no such field.
QString GetToken(const QString& Text, int Index, QChar Separator);

// Text without any "&", "|" or "^"; Default when nothing is left.
QString CleanField(const QString& Text, const QString& Default);

// The integer text hidden in a loosely written number ("12.9" -> "12", "7-8" -> "78"), or Default.
QString SanitizeNumber(const QString& Text, const QString& Default);

// SanitizeNumber(Text, "0") as a signed 64-bit integer. Never fails on stray characters;
// throws std::out_of_range when the digits lie outside the signed 64-bit range.
qint64 ToInt64(const QString& Text);

// "YYYY-MM-DD HH:NN:SS" when Separator is non-empty, else "YYYYMMDDHHNNSS".
QString DateTimeText(const QString& Separator, const QDateTime& Moment);

// "YYYY-MM-DD" when Separator is non-empty, else "YYYYMMDD".
QString DateText(const QString& Separator, const QDateTime& Moment);

} // namespace tarnwick
