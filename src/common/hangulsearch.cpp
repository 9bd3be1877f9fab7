#include "common/hangulsearch.h"

#include <QVarLengthArray>

namespace tarnwick {

namespace {

constexpr char16_t kFirstSyllable = 0xAC00;
constexpr char16_t kLastSyllable = 0xD7A3;
constexpr int kSyllablesPerInitial = 21 * 28; // medial vowels times finals

// The nineteen initial consonants in syllable order, as compatibility jamo.
constexpr char16_t kInitials[19] = {u'ㄱ', u'ㄲ', u'ㄴ', u'ㄷ', u'ㄸ', u'ㄹ', u'ㅁ', u'ㅂ', u'ㅃ', u'ㅅ',
                                    u'ㅆ', u'ㅇ', u'ㅈ', u'ㅉ', u'ㅊ', u'ㅋ', u'ㅌ', u'ㅍ', u'ㅎ'};

bool isSyllable(char16_t c) {
    return c >= kFirstSyllable && c <= kLastSyllable;
}

char16_t initialOf(char16_t syllable) {
    // The syllables are laid out in blocks of 588 per initial: "민" is U+BBFC, 4092 past the first,
    // and 4092 / 588 is 6, which is "ㅁ". The argument must be a syllable, or the index leaves the
    // table.
    return kInitials[(syllable - kFirstSyllable) / kSyllablesPerInitial];
}

bool isInitialJamo(char16_t c) {
    for (const char16_t j : kInitials)
        if (c == j)
            return true;
    return false;
}

char16_t fold(char16_t c) {
    if (c < 0x80)
        return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
    if (isSyllable(c))
        return c;
    const char32_t f = QChar::toCaseFolded(char32_t(c));
    // One unit always folds to one unit, so positions in query and name stay aligned; a result too
    // wide for that is dropped.
    return f <= 0xFFFF ? char16_t(f) : c;
}

bool isPhoneFiller(char16_t c) {
    return c == u'-' || QChar::isSpace(char32_t(c));
}

// Whether the folded query character q matches the name character c.
bool sameChar(char16_t q, char16_t c) {
    if (q == c)
        return true;
    // A full syllable in the query has to be equal, which the first test settles, so "기" does not
    // find "김". Only c is folded below, as q was folded when the query was built.
    if (isSyllable(c))
        return isInitialJamo(q) && initialOf(c) == q;
    return fold(c) == q;
}

} // namespace

QChar HangulInitial(QChar c) {
    return isSyllable(c.unicode()) ? QChar(initialOf(c.unicode())) : c;
}

QString HangulInitials(const QString& text) {
    QString out = text;
    for (QChar& c : out)
        c = HangulInitial(c);
    return out;
}

HangulSearch::HangulSearch(const QString& query) {
    const QString q = query.trimmed();
    m_name.reserve(size_t(q.size()));
    for (const QChar c : q) {
        m_name.push_back(fold(c.unicode()));
        if (!isPhoneFiller(c.unicode()))
            m_phone.push_back(c.unicode());
    }
}

bool HangulSearch::matchesName(QStringView name) const {
    const qsizetype n = qsizetype(m_name.size());
    // A name shorter than the query never enters the loop.
    for (qsizetype start = 0; start + n <= name.size(); ++start) {
        qsizetype i = 0;
        while (i < n && sameChar(m_name[size_t(i)], name[start + i].unicode()))
            ++i;
        if (i == n)
            return true;
    }
    return false;
}

bool HangulSearch::matchesPhone(QStringView phone) const {
    // A query such as "-" leaves no phone characters; without this test the empty pattern would
    // match every phone.
    if (m_phone.empty())
        return false;
    // Up to 32 characters stay off the heap, which matters when many rows are tested; longer
    // numbers still work.
    QVarLengthArray<char16_t, 32> digits;
    for (const QChar c : phone)
        if (!isPhoneFiller(c.unicode()))
            digits.append(c.unicode());
    const qsizetype n = qsizetype(m_phone.size());
    for (qsizetype start = 0; start + n <= digits.size(); ++start) {
        qsizetype i = 0;
        while (i < n && m_phone[size_t(i)] == digits[start + i])
            ++i;
        if (i == n)
            return true;
    }
    return false;
}

bool MatchesSearch(const QString& query, const QString& name, const QString& phone) {
    // Prepares the query anew on each call, so a loop over many rows should keep one HangulSearch
    // instead.
    return HangulSearch(query).matches(name, phone);
}

} // namespace tarnwick
