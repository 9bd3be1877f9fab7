#include "deployment.h"

#include "codepage.h"
#include "inifile.h"

#include <QFile>
#include <QUrl>

#include <exception>

namespace tarnwick {

namespace {

const QString kSection = QStringLiteral("deployment");

bool isWebUrl(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && (url.scheme() == u"https" || url.scheme() == u"http") && !url.host().isEmpty();
}

} // namespace

DeploymentSettings ParseDeploymentSettings(const QString& text) {
    const IniFile ini = IniFile::fromText(text);
    DeploymentSettings s;
    const auto has = [&](const char* key) { return ini.contains(kSection, QString::fromLatin1(key)); };
    const auto get = [&](const char* key) { return ini.value(kSection, QString::fromLatin1(key)); };
    const auto refuse = [&](const char* key, const QString& why, const QString& def) {
        s.problems << QStringLiteral("%1: %2; the default %3 is used").arg(QString::fromLatin1(key), why, def);
    };

    if (has("web_host")) {
        const QString v = get("web_host");
        if (isWebUrl(v))
            s.webHost = v;
        else
            refuse("web_host", QStringLiteral("\"%1\" is not an http or https address").arg(v), s.webHost);
    }
    if (has("signin_port")) {
        const QString v = get("signin_port");
        bool ok = false;
        const uint port = v.toUInt(&ok, 10);
        if (ok && port >= 1 && port <= 65535)
            s.signinPort = quint16(port);
        else
            refuse("signin_port", QStringLiteral("\"%1\" is not a port number").arg(v), QString::number(s.signinPort));
    }
    if (has("day_code_addend")) {
        const QString v = get("day_code_addend");
        bool ok = false;
        const qint64 n = v.toLongLong(&ok, 10);
        if (ok)
            s.dayCodeAddend = n;
        else
            refuse("day_code_addend", QStringLiteral("\"%1\" is not a whole number").arg(v),
                   QString::number(s.dayCodeAddend));
    }
    if (has("account_pass_phrase"))
        s.accountPassPhrase = get("account_pass_phrase");
    if (has("db_path") && !get("db_path").isEmpty())
        s.dbPath = get("db_path");
    if (has("db_user") && !get("db_user").isEmpty())
        s.dbUser = get("db_user");
    if (has("db_password"))
        s.dbPassword = get("db_password");
    if (has("update_url")) {
        const QString v = get("update_url");
        if (v.isEmpty() || isWebUrl(v))
            s.updateUrl = v;
        else
            refuse("update_url", QStringLiteral("\"%1\" is not an http or https address").arg(v),
                   QStringLiteral("(none)"));
    }
    if (has("update_public_key")) {
        const QString v = get("update_public_key");
        const auto decoded = QByteArray::fromBase64Encoding(v.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (v.isEmpty() || (decoded && decoded.decoded.size() == 32))
            s.updatePublicKey = v;
        else
            refuse("update_public_key", QStringLiteral("not the Base64 form of a 32-byte key"),
                   QStringLiteral("(none: no update is installed)"));
    }
    if (has("ca_file"))
        s.caFile = get("ca_file");
    if (has("code_page")) {
        const QString v = get("code_page");
        try {
            if (v.isEmpty())
                throw std::exception();
            CodePage probe(v.toLatin1());
            s.codePage = v.toLatin1();
        } catch (const std::exception&) {
            refuse("code_page", QStringLiteral("\"%1\" is not a known code page").arg(v),
                   QString::fromLatin1(s.codePage));
        }
    }
    return s;
}

DeploymentSettings LoadDeploymentSettings(const QString& path) {
    QFile file(path);
    if (!file.exists())
        return DeploymentSettings();
    if (!file.open(QIODevice::ReadOnly)) {
        DeploymentSettings s;
        s.problems << QStringLiteral("%1: cannot be read (%2); the defaults are used").arg(path, file.errorString());
        return s;
    }
    return ParseDeploymentSettings(QString::fromUtf8(file.readAll()));
}

} // namespace tarnwick
