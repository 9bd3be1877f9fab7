#include "mapscript.h"

#include <QRegularExpression>

#include <stdexcept>

namespace tarnwick {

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
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_$][A-Za-z0-9_$]*$"));
    if (!identifier.match(function).hasMatch())
        throw std::invalid_argument("map page function name is not an identifier: " + function.toStdString());
    if (args.isEmpty())
        return function + QLatin1String("();");
    QStringList literals;
    literals.reserve(args.size());
    for (const QString& a : args)
        literals.append(ScriptLiteral(a));
    return function + QLatin1String("( ") + literals.join(QLatin1String(", ")) + QLatin1String(" );");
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
