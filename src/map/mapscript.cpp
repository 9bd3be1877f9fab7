#include "mapscript.h"

#include <QRegularExpression>
#include <QSet>

#include <stdexcept>

namespace tarnwick {

namespace {

// Keywords and reserved words: "if();" or "new();" does not parse.
bool isReservedWord(const QString& word) {
    static const QSet<QString> reserved = {
        "await",     "break",  "case",     "catch",  "class",      "const",   "continue",  "debugger",
        "default",   "delete", "do",       "else",   "enum",       "export",  "extends",   "false",
        "finally",   "for",    "function", "if",     "implements", "import",  "in",        "instanceof",
        "interface", "let",    "new",      "null",   "package",    "private", "protected", "public",
        "return",    "static", "super",    "switch", "this",       "throw",   "true",      "try",
        "typeof",    "var",    "void",     "while",  "with",       "yield"};
    return reserved.contains(word);
}

} // namespace

QString ScriptLiteral(const QString& value) {
    QString out;
    out.reserve(value.size() + 2);
    out += u'\'';
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        switch (c.unicode()) {
        case u'\'':
            out += QLatin1String("\\'");
            break;
        case u'\\':
            out += QLatin1String("\\\\");
            break;
        case u'\r':
            out += QLatin1String("\\r");
            break;
        case u'\n':
            out += QLatin1String("\\n");
            break;
        case 0x2028:
            out += QLatin1String("\\u2028");
            break;
        case 0x2029:
            out += QLatin1String("\\u2029");
            break;
        case u'/':
            out += (i > 0 && value.at(i - 1) == u'<') ? QLatin1String("\\/") : QLatin1String("/");
            break;
        default:
            out += c;
        }
    }
    out += u'\'';
    return out;
}

QString BuildScriptStatement(const QString& function, const QStringList& args) {
    // Anchored with \A and \z: "$" would also match before a final line feed.
    static const QRegularExpression identifier(QStringLiteral("\\A[A-Za-z_$][A-Za-z0-9_$]*\\z"));
    if (!identifier.match(function).hasMatch() || isReservedWord(function))
        throw std::invalid_argument("map page function name is not an identifier: " + function.toStdString());
    if (args.isEmpty())
        return function + QLatin1String("();");
    QStringList literals;
    literals.reserve(args.size());
    for (const QString& a : args)
        literals.append(ScriptLiteral(a));
    return function + QLatin1String("( ") + literals.join(QLatin1String(", ")) + QLatin1String(" );");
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
    if (at(i, QLatin1String("();")))
        return i + 3 == n;
    if (!at(i, QLatin1String("( ")))
        return false;
    i += 2;
    for (;;) {
        if (i >= n || statement.at(i) != u'\'')
            return false;
        for (++i;; ++i) {
            if (i >= n)
                return false;
            const char16_t c = statement.at(i).unicode();
            if (c == u'\'')
                break;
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
    while (base.endsWith(u'/'))
        base.chop(1);
    const QUrl baseUrl(base, QUrl::StrictMode);
    const QString scheme = baseUrl.scheme().toLower();
    if (!baseUrl.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) ||
        baseUrl.host().isEmpty() || !baseUrl.path().isEmpty() || baseUrl.hasQuery() || baseUrl.hasFragment())
        throw std::invalid_argument("web host is not a scheme, host and optional port: " + webHostBase.toStdString());
    const QByteArray address = baseUrl.toEncoded() + kMapPagePath + "?rX=" + QUrl::toPercentEncoding(mapX) +
                               "&rY=" + QUrl::toPercentEncoding(mapY);
    return QUrl::fromEncoded(address, QUrl::StrictMode);
}

} // namespace tarnwick
