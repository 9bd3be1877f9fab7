#include "common/func.h"

#include <stdexcept>

namespace tarnwick {

namespace {

bool isDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

} // namespace

QString TrimText(const QString& Text) {
    qsizetype begin = 0;
    qsizetype end = Text.size();
    while (begin < end && Text.at(begin).unicode() <= 32)
        ++begin;
    while (end > begin && Text.at(end - 1).unicode() <= 32)
        --end;
    return Text.mid(begin, end - begin);
}

int SplitFields(const CharSet& Separators, const CharSet& WhiteSpace, const QString& Content, QStringList* Items) {
    if (Content.isEmpty() || !Items)
        return 0;
    // NUL ends a piece but is not skipped as white space, while CR and LF do both.
    const CharSet stop = Separators + CharSet{u'\0', u'\r', u'\n'};
    const CharSet skip = WhiteSpace + CharSet{u'\r', u'\n'};
    int count = 0;
    const qsizetype n = Content.size();
    qsizetype i = 0;
    // With "|" as separator, "a||b" gives "a" and "b": the second "|" yields an empty piece, which
    // is dropped. White space is skipped only in front of a piece, so blanks behind it stay.
    while (i < n) {
        while (i < n && skip.contains(Content.at(i)))
            ++i;
        const qsizetype start = i;
        while (i < n && !stop.contains(Content.at(i)))
            ++i;
        if (i > start) {
            Items->append(Content.mid(start, i - start));
            ++count;
        }
        ++i;
    }
    return count;
}

QString GetToken(const QString& Text, int Index, QChar Separator) {
    CharSet separators;
    separators.insert(Separator.unicode());
    QStringList items;
    // Empty fields take no index, so field 1 of "a||b" is "b". No white space is passed, so a
    // field of blanks does count: field 1 of "a| |b" is there and trims to empty.
    SplitFields(separators, CharSet{}, Text, &items);
    if (Index < 0 || Index >= items.size())
        return QString();
    return TrimText(items.at(Index));
}

QString CleanField(const QString& Text, const QString& Default) {
    QString r;
    r.reserve(Text.size());
    for (const QChar c : Text) {
        if (c != u'&' && c != u'|' && c != u'^')
            r.append(c);
    }
    // Blanks are kept, so " & " comes back as two blanks and not as Default.
    return r.isEmpty() ? Default : r;
}

QString SanitizeNumber(const QString& Text, const QString& Default) {
    // Decimal pass: keep a leading minus, the digits and the points.
    QString r;
    const QString t = TrimText(Text);
    if (!t.isEmpty()) {
        if (t.front() == u'-')
            r.append(u'-');
        for (const QChar c : t) {
            if (isDigit(c) || c == u'.')
                r.append(c);
        }
        // More than one point makes the number ambiguous, so "1.2.3" gives Default. A lone "-"
        // passes here and is cleared after the digit pass.
        if (r == u"." || r == u"-." || r.count(u'.') > 1)
            r.clear();
    }
    // Cut the fraction.
    const qsizetype point = r.indexOf(u'.');
    // This cuts and does not round: "-12.9kg" is "-12.9" by now and ends as "-12", while ".5" is
    // left empty and gives Default.
    if (point >= 0)
        r.truncate(point);
    // Digit pass.
    const QString d = TrimText(r);
    r.clear();
    if (!d.isEmpty()) {
        if (d.front() == u'-')
            r.append(u'-');
        for (const QChar c : d) {
            if (isDigit(c))
                r.append(c);
        }
        if (r == u"-")
            r.clear();
    }
    return r.isEmpty() ? Default : r;
}

qint64 ToInt64(const QString& Text) {
    const QString digits = SanitizeNumber(Text, QStringLiteral("0"));
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok, 10);
    // The text is plain digits with at most a leading minus, so the parse can fail only on range.
    if (!ok)
        throw std::out_of_range("number out of the signed 64-bit range: " + digits.toStdString());
    return value;
}

QString DateTimeText(const QString& Separator, const QDateTime& Moment) {
    const QDate d = Moment.date();
    const QTime t = Moment.time();
    // Separator only chooses the form; its own text is never written, so "/" gives dashes too.
    // Zero padding keeps the compact form at 14 digits, as in "20240305070809".
    if (Separator.isEmpty())
        return QString::asprintf("%04d%02d%02d%02d%02d%02d", d.year(), d.month(), d.day(), t.hour(), t.minute(),
                                 t.second());
    return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", d.year(), d.month(), d.day(), t.hour(), t.minute(),
                             t.second());
}

QString DateText(const QString& Separator, const QDateTime& Moment) {
    const QDate d = Moment.date();
    if (Separator.isEmpty())
        return QString::asprintf("%04d%02d%02d", d.year(), d.month(), d.day());
    return QString::asprintf("%04d-%02d-%02d", d.year(), d.month(), d.day());
}

} // namespace tarnwick
