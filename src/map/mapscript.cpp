/*
 * Turns names and values into script text for the map page and checks such text. The literal
 * writers work in two passes: literalEscapeExtra counts what escaping adds, the target is sized
 * once, and writeLiteralBody fills it through a raw pointer. AppendScriptString,
 * EscapeScriptStringTail and BuildScriptStatement rely on that pair agreeing character for
 * character. IsPlainCallStatement goes the other way and parses a finished statement.
 */
#include "map/mapscript.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <stdexcept>

namespace tarnwick {

namespace {

// Keywords and reserved words: "if();" or "new();" does not parse.
bool isReservedWord(const QString& word) {
    // Built on the first call and then shared. The look-up is case-sensitive, as script keywords
    // are: "new" is refused, "New" is a usable name.
    static const QSet<QString> reserved = {
        "await",     "break",  "case",     "catch",  "class",      "const",   "continue",  "debugger",
        "default",   "delete", "do",       "else",   "enum",       "export",  "extends",   "false",
        "finally",   "for",    "function", "if",     "implements", "import",  "in",        "instanceof",
        "interface", "let",    "new",      "null",   "package",    "private", "protected", "public",
        "return",    "static", "super",    "switch", "this",       "throw",   "true",      "try",
        "typeof",    "var",    "void",     "while",  "with",       "yield"};
    return reserved.contains(word);
}

// What the escapes of a script literal in that quote style add to the length of `value`.
qsizetype literalEscapeExtra(QStringView value, ScriptQuote quote) {
    const char16_t quoteChar = quote == ScriptQuote::Single ? u'\'' : u'"';
    qsizetype extra = 0;
    const QChar* d = value.data();
    for (qsizetype i = 0, n = value.size(); i < n; ++i) {
        const char16_t c = d[i].unicode();
        if (c == quoteChar || c == u'\\' || c == u'\r' || c == u'\n')
            ++extra;
        else if (c == 0x2028 || c == 0x2029)
            extra += 5;
        else if (c == u'/')
            extra += i > 0 && d[i - 1] == u'<';
        else if (quote == ScriptQuote::Double && c == u'\t')
            ++extra;
        else if (quote == ScriptQuote::Double && (c < 0x20 || c == u'\''))
            extra += 5;
    }
    return extra;
}

// Writes `value` escaped as between the quotes of a script literal in that quote style; returns the
// end of what it wrote.
QChar* writeLiteralBody(QChar* out, QStringView value, ScriptQuote quote) {
    const char16_t quoteChar = quote == ScriptQuote::Single ? u'\'' : u'"';
    const QChar* d = value.data();
    const auto put = [&out](const char* text) {
        while (*text)
            *out++ = QLatin1Char(*text++);
    };
    const auto putUnicode = [&out](char16_t c) {
        static const char hex[] = "0123456789abcdef";
        *out++ = u'\\';
        *out++ = u'u';
        // Four hex digits, highest first, with leading zeros: for 0x27 the shifts 12, 8, 4 and 0
        // give 0, 0, 2 and 7.
        for (int shift = 12; shift >= 0; shift -= 4)
            *out++ = QLatin1Char(hex[(c >> shift) & 0xf]);
    };
    // Reads d[i - 1] from the source, so `value` must not share memory with `out`: the output runs
    // ahead of the input once something is escaped.
    for (qsizetype i = 0, n = value.size(); i < n; ++i) {
        const QChar c = d[i];
        const char16_t u = c.unicode();
        if (u == quoteChar) {
            *out++ = u'\\';
            *out++ = c;
        } else if (u == u'\\') {
            put("\\\\");
        } else if (u == u'\r') {
            put("\\r");
        } else if (u == u'\n') {
            put("\\n");
        } else if (u == 0x2028 || u == 0x2029) {
            putUnicode(u);
        } else if (u == u'/' && i > 0 && d[i - 1] == u'<') {
            put("\\/");
        } else if (quote == ScriptQuote::Double && u == u'\t') {
            put("\\t");
        } else if (quote == ScriptQuote::Double && (u < 0x20 || u == u'\'')) {
            putUnicode(u);
        } else {
            *out++ = c;
        }
    }
    return out;
}

} // namespace

void AppendScriptString(QString& out, QStringView value, ScriptQuote quote) {
    const qsizetype at = out.size();
    const QChar quoteChar = quote == ScriptQuote::Single ? u'\'' : u'"';
    const qsizetype extra = literalEscapeExtra(value, quote);
    // The 2 is for the quotes: a'b in single quotes takes 3 + 1 + 2 = 6 characters. The pointer is
    // taken after the resize, which may move the text.
    out.resize(at + value.size() + extra + 2);
    QChar* p = out.data() + at;
    *p++ = quoteChar;
    // Most values (numbers, phones, names) need no escape and are copied as they are.
    p = extra == 0 ? std::copy_n(value.data(), value.size(), p) : writeLiteralBody(p, value, quote);
    *p++ = quoteChar;
    Q_ASSERT(p == out.constData() + out.size());
}

void EscapeScriptStringTail(QString& text, qsizetype from, ScriptQuote quote) {
    const qsizetype extra = literalEscapeExtra(QStringView(text).sliced(from), quote);
    if (extra == 0)
        return;
    // Escaped text is longer than its source, so writing over `text` directly would destroy
    // characters not yet read. The copy also survives the move that resize may cause.
    const QString body = text.sliced(from);
    text.resize(text.size() + extra);
    [[maybe_unused]] const QChar* end = writeLiteralBody(text.data() + from, body, quote);
    Q_ASSERT(end == text.constData() + text.size());
}

QString ScriptLiteral(const QString& value) {
    QString out;
    AppendScriptString(out, value, ScriptQuote::Single);
    return out;
}

QString BuildScriptStatement(const QString& function, const QStringList& args) {
    // Anchored with \A and \z: "$" would also match before a final line feed.
    static const QRegularExpression identifier(QStringLiteral("\\A[A-Za-z_$][A-Za-z0-9_$]*\\z"));
    // The pattern alone would let "new" through, hence the second test. Both come before any text
    // is built, so a refused name yields no statement.
    if (!identifier.match(function).hasMatch() || isReservedWord(function))
        throw std::invalid_argument("map page function name is not an identifier: " + function.toStdString());
    if (args.isEmpty())
        return function + QLatin1String("();");
    // Measured first and written in place: marker lists run to megabytes.
    qsizetype size = function.size() + 5 + 2 * (args.size() - 1);
    // The 5 above covers "( " and " );", the 2 per further argument ", ". For f with a and b'c: 1
    // + 5 + 2 = 8, then 3 for 'a' and 6 for 'b\'c', 17 in all.
    for (const QString& a : args)
        size += a.size() + literalEscapeExtra(a, ScriptQuote::Single) + 2;
    QString out(size, Qt::Uninitialized);
    QChar* p = out.data();
    const auto put = [&p](QLatin1String text) {
        for (const char c : text)
            *p++ = QLatin1Char(c);
    };
    std::copy_n(function.constData(), function.size(), p);
    p += function.size();
    put(QLatin1String("( "));
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (i > 0)
            put(QLatin1String(", "));
        *p++ = u'\'';
        p = writeLiteralBody(p, args.at(i), ScriptQuote::Single);
        *p++ = u'\'';
    }
    put(QLatin1String(" );"));
    Q_ASSERT(p == out.constData() + out.size());
    return out;
}

bool IsPlainCallStatement(const QString& statement) {
    const qsizetype n = statement.size();
    const auto identStart = [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u'$';
    };
    const auto identPart = [&](QChar c) { return identStart(c) || (c >= u'0' && c <= u'9'); };
    const auto isAsciiHexDigit = [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    };
    const auto at = [&](qsizetype i, QLatin1String text) { return QStringView(statement).mid(i).startsWith(text); };
    qsizetype i = 0;
    if (n == 0 || !identStart(statement.at(0)))
        return false;
    while (i < n && identPart(statement.at(i)))
        ++i;
    if (isReservedWord(statement.left(i)))
        return false;
    // Comparing with n refuses whatever follows the semicolon, so "f();g();" fails here although
    // its start fits.
    if (at(i, QLatin1String("();")))
        return i + 3 == n;
    if (!at(i, QLatin1String("( ")))
        return false;
    i += 2;
    // Each round reads one literal, with i on its opening quote. A quote must follow "( " and ",
    // ", so an empty argument list in this form and a comma before the closing bracket are
    // refused.
    for (;;) {
        if (i >= n || statement.at(i) != u'\'')
            return false;
        for (++i;; ++i) {
            if (i >= n)
                return false;
            const char16_t c = statement.at(i).unicode();
            if (c == u'\'')
                break;
            // The character after a backslash is consumed here, so \' does not end the literal.
            if (c == u'\\') {
                if (++i >= n)
                    return false;
                const char16_t e = statement.at(i).unicode();
                // No line continuation, and "\x" and "\u" only with all their hex digits: anything
                // else there does not parse.
                if (e == u'\r' || e == u'\n' || e == 0x2028 || e == 0x2029)
                    return false;
                const int digits = e == u'x' ? 2 : e == u'u' ? 4 : 0;
                for (int d = 0; d < digits; ++d)
                    if (++i >= n || !isAsciiHexDigit(statement.at(i)))
                        return false;
            } else if (c == u'\r' || c == u'\n' || c == 0x2028 || c == 0x2029) {
                return false;
            }
        }
        ++i;
        if (at(i, QLatin1String(" );")))
            return i + 3 == n;
        if (!at(i, QLatin1String(", ")))
            return false;
        i += 2;
    }
}

QUrl MapPageUrl(const QString& webHostBase, const QString& mapX, const QString& mapY) {
    QString base = webHostBase.trimmed();
    // Without this a base ending in "/" would have the path "/" and be refused by the empty-path
    // test below.
    while (base.endsWith(u'/'))
        base.chop(1);
    const QUrl baseUrl(base, QUrl::StrictMode);
    const QString scheme = baseUrl.scheme().toLower();
    if (!baseUrl.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) ||
        baseUrl.host().isEmpty() || !baseUrl.path().isEmpty() || baseUrl.hasQuery() || baseUrl.hasFragment())
        throw std::invalid_argument("web host is not a scheme, host and optional port: " + webHostBase.toStdString());
    // Encoding each value by itself keeps it one parameter: 1&2 becomes 1%262. fromEncoded takes
    // the address as already encoded, so the % signs are not encoded a second time.
    const QByteArray address = baseUrl.toEncoded() + kMapPagePath + "?rX=" + QUrl::toPercentEncoding(mapX) +
                               "&rY=" + QUrl::toPercentEncoding(mapY);
    return QUrl::fromEncoded(address, QUrl::StrictMode);
}

} // namespace tarnwick
