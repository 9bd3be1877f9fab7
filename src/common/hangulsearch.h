#pragma once

#include <QString>
#include <QStringView>

#include <vector>

namespace tarnwick {

// The initial consonant of a precomposed Hangul syllable (U+AC00 to U+D7A3) as a compatibility
// jamo ("김" -> "ㄱ"); any other character comes back unchanged.
QChar HangulInitial(QChar c);
// The text with every syllable replaced by its initial consonant ("김민수" -> "ㄱㅁㅅ").
QString HangulInitials(const QString& text);

// What the operator typed into a list's search field, ready to test many rows against.
//
// The query, blanks cut from both ends, is looked for as a substring of the name and of the phone:
// - in the name, a query character that is an initial consonant jamo (ㄱ to ㅎ) matches a syllable
//   with that initial or the jamo itself, so "ㄱㅁㅅ", "김ㅁㅅ" and "김민수" all find "김민수"; any
//   other character matches case-insensitively;
// - in the phone, "-" and blanks are left out of both sides, so "0101234" and "010-1234" both find
//   "010-1234-5678".
// An empty query matches every row, the blank one included.
class HangulSearch {
public:
    HangulSearch() = default;
    explicit HangulSearch(const QString& query);

    bool isEmpty() const { return m_name.empty(); }
    bool matches(QStringView name, QStringView phone) const {
        return isEmpty() || matchesName(name) || matchesPhone(phone);
    }
    bool matchesName(QStringView name) const;
    bool matchesPhone(QStringView phone) const;

    // Two queries that match exactly the same rows (they differ at most in blanks at the ends).
    bool operator==(const HangulSearch& other) const = default;

private:
    std::vector<char16_t> m_name;  // case-folded
    std::vector<char16_t> m_phone; // without "-" and blanks; empty when nothing else is left
};

// One-off form of HangulSearch(query).matches(name, phone).
bool MatchesSearch(const QString& query, const QString& name, const QString& phone);

} // namespace tarnwick
