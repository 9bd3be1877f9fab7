/*
 * Turns the text of the deployment file into a settings object that can be used whatever the file
 * holds. Loading reads the bytes with a size cap and hands the text and the file's folder to the
 * parser, which starts from the defaults and overwrites a field only when its key is present and
 * its value passes that key's check. A refused value leaves the default and adds one line to the
 * problems list. The last two functions turn that list into the operator's message and the log
 * entries. The address check is also open to other code, so that one rule covers both addresses
 * here and any fetched elsewhere.
 */
#include "settings/deployment.h"

#include "common/codepage.h"
#include "common/platform.h"
#include "settings/infolog.h"
#include "settings/inifile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QSslCertificate>

#include <exception>

namespace tarnwick {

namespace {

const QString kSection = QStringLiteral("deployment");
const int kMaxStaleMinutes = 24 * 60;
// Beyond ten minutes the window would as good as hang on a silent server.
const int kMaxDbReadTimeoutSeconds = 600;
// A feed away for a day is told long before; a longer wait would never tell.
const int kMaxFeedAlertSeconds = 24 * 60 * 60;
// A page that takes longer than ten minutes over anything is hung by any measure.
const int kMaxPageHangSeconds = 600;

// No name is looked up: apart from localhost itself, only a literal loopback address passes. Any
// other host name gives a null QHostAddress and is refused, even if it would resolve to this
// computer.
bool isLoopbackHost(const QString& host) {
    if (host.compare(u"localhost", Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// Why text is not a usable web host (scheme, host, optional port and nothing else); empty when it is.
QString webHostFault(const QString& text) {
    // Strict mode refuses malformed text instead of repairing it, so what is checked is what was
    // written.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return QStringLiteral("not an address with a scheme and a host");
    if (!IsAcceptedWebUrl(url))
        return QStringLiteral("not an https address (http is taken only for this computer)");
    // A lone slash passes because the parser cuts it off before storing the host.
    if (!url.path().isEmpty() && url.path() != u"/")
        return QStringLiteral("it holds a path; give only scheme, host and port");
    if (url.hasQuery() || url.hasFragment())
        return QStringLiteral("it holds a query or a fragment; give only scheme, host and port");
    return QString();
}

// Unlike the web host, this address names a file, so a path and a query are allowed.
QString updateUrlFault(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return QStringLiteral("not an address with a scheme and a host");
    if (!IsAcceptedWebUrl(url))
        return QStringLiteral("not an https address (http is taken only for this computer)");
    return QString();
}

// Why the PEM file cannot serve as extra authorities; empty when it holds at least one certificate.
QString caFileFault(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("the file %1 does not exist").arg(QDir::toNativeSeparators(path));
    QFile file(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
        return QStringLiteral("the file %1 cannot be read").arg(QDir::toNativeSeparators(path));
    // At most 4 MiB is read, which bounds the memory used; a certificate beyond that is not seen.
    if (QSslCertificate::fromData(file.read(4 * 1024 * 1024), QSsl::Pem).isEmpty())
        return QStringLiteral("the file %1 holds no PEM certificate").arg(QDir::toNativeSeparators(path));
    return QString();
}

} // namespace

bool IsAcceptedWebUrl(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    if (url.scheme() == u"https")
        return true;
    return url.scheme() == u"http" && isLoopbackHost(url.host());
}

// Each key is handled on its own, so one bad value does not affect the others. A refusal can print
// the field itself as the default, because the field has not been changed by then.
DeploymentSettings ParseDeploymentSettings(const QString& text, const QString& baseDir) {
    const IniFile ini = IniFile::fromText(text);
    DeploymentSettings s;
    // Asked before get, to tell an absent key from one that is present but empty; several keys
    // below treat the two differently.
    const auto has = [&](const char* key) { return ini.contains(kSection, QString::fromLatin1(key)); };
    const auto get = [&](const char* key) { return ini.value(kSection, QString::fromLatin1(key)); };
    const auto refuse = [&](const char* key, const QString& why, const QString& def) {
        // One arg call fills all three places at once, so a percent mark within the reason is not
        // taken for a place to fill here.
        s.problems << QStringLiteral("%1: %2; the default %3 is used").arg(QString::fromLatin1(key), why, def);
    };
    // The message names 0 as the default, so this suits only fields that start out false. Words
    // such as "true" or "yes" are refused.
    const auto flag = [&](const char* key, bool& field) {
        if (!has(key))
            return;
        const QString v = get(key);
        if (v == u"0" || v == u"1")
            field = v == u"1";
        else
            refuse(key, QStringLiteral("\"%1\" is neither 0 nor 1").arg(v), QStringLiteral("0"));
    };

    if (has("web_host")) {
        const QString v = get("web_host");
        const QString fault = webHostFault(v);
        if (fault.isEmpty())
            s.webHost = v.endsWith(u'/') ? v.chopped(1) : v;
        else
            refuse("web_host", fault, s.webHost);
    }
    if (has("signin_port")) {
        const QString v = get("signin_port");
        bool ok = false;
        const uint port = v.toUInt(&ok, 10);
        // The range is checked before the narrowing to 16 bits; otherwise 65537 would become port
        // 1.
        if (ok && port >= 1 && port <= 65535)
            s.signinPort = quint16(port);
        else
            refuse("signin_port", QStringLiteral("\"%1\" is not a port number").arg(v), QString::number(s.signinPort));
    }
    if (has("day_code_addend")) {
        const QString v = get("day_code_addend");
        bool ok = false;
        // Negative numbers are taken; one that does not fit 64 bits clears ok and is refused.
        const qint64 n = v.toLongLong(&ok, 10);
        if (ok)
            s.dayCodeAddend = n;
        else
            refuse("day_code_addend", QStringLiteral("\"%1\" is not a whole number").arg(v),
                   QString::number(s.dayCodeAddend));
    }
    // An empty value is stored as given here and for db_password, while an empty db_path or
    // db_user counts as absent and keeps the default.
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
        // Empty is a valid choice, not a fault, and adds no problem line.
        const QString fault = v.isEmpty() ? QString() : updateUrlFault(v);
        if (fault.isEmpty())
            s.updateUrl = v;
        else
            refuse("update_url", fault, QStringLiteral("(none: no update check)"));
    }
    if (has("update_public_key")) {
        const QString v = get("update_public_key");
        // Decoding stops at the first character outside Base64 instead of skipping it, so a
        // mistyped key cannot pass by chance of length. The text is stored as written, not the
        // decoded bytes.
        const auto decoded = QByteArray::fromBase64Encoding(v.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (v.isEmpty() || (decoded && decoded.decoded.size() == 32))
            s.updatePublicKey = v;
        else
            refuse("update_public_key", QStringLiteral("not the Base64 form of a 32-byte key"),
                   QStringLiteral("(none: no update is installed)"));
    }
    if (has("ca_file") && !get("ca_file").isEmpty()) {
        // Relative to the station's own folder, whatever folder it was started from.
        const QString path = QDir::cleanPath(QDir(baseDir).absoluteFilePath(get("ca_file")));
        const QString fault = caFileFault(path);
        if (fault.isEmpty())
            s.caFile = path;
        else
            refuse("ca_file", fault, QStringLiteral("(none: only the system's authorities are trusted)"));
    }
    if (has("code_page")) {
        const QString v = get("code_page");
        try {
            if (v.isEmpty())
                throw std::exception();
            // The probe is built only to see whether the constructor throws, then discarded. The
            // field is assigned after it, so a refused name leaves the default, and an empty name
            // takes the same way out through the throw above.
            CodePage probe(v.toLatin1());
            s.codePage = v.toLatin1();
        } catch (const std::exception&) {
            refuse("code_page", QStringLiteral("\"%1\" is not a known code page").arg(v),
                   QString::fromLatin1(s.codePage));
        }
    }
    if (has("stale_minutes")) {
        const QString v = get("stale_minutes");
        bool ok = false;
        const int minutes = v.toInt(&ok, 10);
        // 0 is allowed here since it switches the marking off; 1440 is the last value taken.
        if (ok && minutes >= 0 && minutes <= kMaxStaleMinutes)
            s.staleMinutes = minutes;
        else
            refuse("stale_minutes",
                   QStringLiteral("\"%1\" is not a whole number of minutes from 0 to %2").arg(v).arg(kMaxStaleMinutes),
                   QString::number(s.staleMinutes));
    }
    if (has("db_read_timeout")) {
        const QString v = get("db_read_timeout");
        bool ok = false;
        const int seconds = v.toInt(&ok, 10);
        // Starts at 1, as there is no "never" for this wait: 0 is refused and the default stays.
        if (ok && seconds >= 1 && seconds <= kMaxDbReadTimeoutSeconds)
            s.dbReadTimeoutSeconds = seconds;
        else
            refuse("db_read_timeout",
                   QStringLiteral("\"%1\" is not a whole number of seconds from 1 to %2")
                       .arg(v)
                       .arg(kMaxDbReadTimeoutSeconds),
                   QString::number(s.dbReadTimeoutSeconds));
    }
    if (has("feed_alert_seconds")) {
        const QString v = get("feed_alert_seconds");
        bool ok = false;
        const int seconds = v.toInt(&ok, 10);
        if (ok && seconds >= 0 && seconds <= kMaxFeedAlertSeconds)
            s.feedAlertSeconds = seconds;
        else
            refuse(
                "feed_alert_seconds",
                QStringLiteral("\"%1\" is not a whole number of seconds from 0 to %2").arg(v).arg(kMaxFeedAlertSeconds),
                QString::number(s.feedAlertSeconds));
    }
    if (has("page_hang_seconds")) {
        const QString v = get("page_hang_seconds");
        bool ok = false;
        const int seconds = v.toInt(&ok, 10);
        if (ok && seconds >= 1 && seconds <= kMaxPageHangSeconds)
            s.pageHangSeconds = seconds;
        else
            refuse(
                "page_hang_seconds",
                QStringLiteral("\"%1\" is not a whole number of seconds from 1 to %2").arg(v).arg(kMaxPageHangSeconds),
                QString::number(s.pageHangSeconds));
    }
    if (has("feed_quiet_seconds")) {
        const QString v = get("feed_quiet_seconds");
        bool ok = false;
        const int seconds = v.toInt(&ok, 10);
        // Shares the one-day bound of feed_alert_seconds, but the two values are not compared with
        // each other.
        if (ok && seconds >= 0 && seconds <= kMaxFeedAlertSeconds)
            s.feedQuietSeconds = seconds;
        else
            refuse(
                "feed_quiet_seconds",
                QStringLiteral("\"%1\" is not a whole number of seconds from 0 to %2").arg(v).arg(kMaxFeedAlertSeconds),
                QString::number(s.feedQuietSeconds));
    }
    flag("db_allow_legacy_auth", s.dbAllowLegacyAuth);
    flag("db_allow_plain_wire", s.dbAllowPlainWire);
    return s;
}

// Three outcomes: a read error gives the defaults with one problem line, no file gives the
// defaults silently, and anything read goes to the parser.
DeploymentSettings LoadDeploymentSettings(const QString& path) {
    std::optional<QByteArray> bytes;
    try {
        bytes = platform::readRegularFile(path, kMaxDeploymentFileBytes);
    } catch (const platform::FileReadError& e) {
        DeploymentSettings s;
        // The reason begins with the path.
        s.problems << QString::fromUtf8(e.what()) + QStringLiteral("; the defaults are used");
        return s;
    }
    // An empty optional is not an error: a station without the file is an ordinary one and the
    // operator is told nothing.
    if (!bytes)
        return DeploymentSettings();
    // The folder is made absolute first, so a relative path to the file still gives ca_file a
    // fixed base.
    return ParseDeploymentSettings(QString::fromUtf8(*bytes), QFileInfo(path).absolutePath());
}

QString DeploymentProblemsText(const DeploymentSettings& settings) {
    if (settings.problems.isEmpty())
        return QString();
    return QStringLiteral("배포 설정 파일(%1)의 값 중 일부를 쓸 수 없어 기본값으로 시작합니다.\n\n")
               .arg(QString::fromLatin1(kDeploymentFileName)) +
           settings.problems.join(u'\n');
}

// Writes nothing when no value was refused; the file name in front tells these entries from others
// in the log.
void LogDeploymentProblems(const DeploymentSettings& settings, const TInfoLog& log) {
    for (const QString& problem : settings.problems)
        log.WriteLog(QString::fromLatin1(kDeploymentFileName) + QStringLiteral(": ") + problem);
}

} // namespace tarnwick
