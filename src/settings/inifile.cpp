#include "settings/inifile.h"

#include "common/codepage.h"
#include "common/platform.h"
#include "settings/safefile.h"

#include <stdexcept>

namespace tarnwick {

namespace {

bool isSectionLine(const QString& trimmed) {
    return trimmed.startsWith(u'[') && trimmed.endsWith(u']');
}

QString sectionName(const QString& trimmed) {
    return trimmed.mid(1, trimmed.size() - 2).trimmed();
}

bool isComment(const QString& trimmed) {
    return trimmed.startsWith(u';') || trimmed.startsWith(u'#');
}

// Splits "key=value"; false for lines without "=".
bool splitKeyValue(const QString& line, QString* key, QString* value) {
    // Only the first "=" splits, so a value may hold more: "PW=ab==" gives "PW" and "ab==".
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0)
        return false;
    *key = line.left(eq).trimmed();
    *value = line.mid(eq + 1).trimmed();
    return true;
}

bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

IniFile IniFile::fromText(const QString& text) {
    IniFile ini;
    QString body = text;
    // Left in place, the byte order mark would keep a header on the first line from being
    // recognised.
    if (body.startsWith(QChar(0xFEFF)))
        body.remove(0, 1);
    ini.m_lines = body.split(u'\n');
    for (QString& line : ini.m_lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
    }
    // Text ending in a line break splits into one empty piece too many; kept, it would add a blank
    // line at each rewrite.
    if (!ini.m_lines.isEmpty() && ini.m_lines.last().isEmpty())
        ini.m_lines.removeLast();
    return ini;
}

QString IniFile::text() const {
    QString out;
    for (const QString& line : m_lines)
        out += line + QStringLiteral("\r\n");
    return out;
}

// Returns the first match or -1. The scan goes on after a match because sectionEnd must pass the
// section's last line that is neither blank nor comment: "[USER]", "ID=a", "", "[X]" gives 2, so a
// new key lands before the blank line. It stays -1 when the section is absent.
qsizetype IniFile::find(const QString& section, const QString& key, qsizetype* sectionEnd) const {
    bool inSection = false;
    qsizetype end = -1;
    qsizetype found = -1;
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const QString trimmed = m_lines.at(i).trimmed();
        if (isSectionLine(trimmed)) {
            inSection = sameName(sectionName(trimmed), section);
            if (inSection && end < 0)
                end = i + 1;
            continue;
        }
        if (!inSection || trimmed.isEmpty() || isComment(trimmed))
            continue;
        end = i + 1;
        QString k, v;
        if (found < 0 && splitKeyValue(m_lines.at(i), &k, &v) && sameName(k, key))
            found = i;
    }
    if (sectionEnd)
        *sectionEnd = end;
    return found;
}

QString IniFile::value(const QString& section, const QString& key, const QString& def) const {
    const qsizetype i = find(section, key);
    // The default covers a missing key only; "ID=" gives an empty string.
    if (i < 0)
        return def;
    QString k, v;
    splitKeyValue(m_lines.at(i), &k, &v);
    return v;
}

bool IniFile::contains(const QString& section, const QString& key) const {
    return find(section, key) >= 0;
}

void IniFile::setValue(const QString& section, const QString& key, const QString& value) {
    // The rest of such a value would be read back as lines of its own.
    if (value.contains(u'\r') || value.contains(u'\n'))
        throw std::invalid_argument("an ini value cannot hold a line break (key " + key.toStdString() + ")");
    const QString line = key + u'=' + value;
    qsizetype sectionEnd = -1;
    const qsizetype i = find(section, key, &sectionEnd);
    if (i >= 0) {
        m_lines[i] = line;
    } else if (sectionEnd >= 0) {
        m_lines.insert(sectionEnd, line);
    } else {
        if (!m_lines.isEmpty() && !m_lines.last().trimmed().isEmpty())
            m_lines.append(QString());
        m_lines.append(u'[' + section + u']');
        m_lines.append(line);
    }
}

namespace {

// Missing file: empty ini. Throws when the file exists but cannot be read.
IniFile readIni(const QString& path, const CodePage& codePage) {
    const std::optional<QByteArray> bytes = platform::readRegularFile(path, kMaxUserIniBytes);
    if (!bytes)
        return IniFile();
    return IniFile::fromText(codePage.decode(*bytes));
}

} // namespace

UserIniValues ReadUserIni(const QString& path, const CodePage& codePage) {
    const IniFile ini = readIni(path, codePage);
    return UserIniValues{ini.value(QStringLiteral("USER"), QStringLiteral("ID")),
                         ini.value(QStringLiteral("USER"), QStringLiteral("PW"))};
}

void WriteUserIni(const QString& path, const CodePage& codePage, const QString& ID, const QString& PW) {
    IniFile ini = readIni(path, codePage);
    ini.setValue(QStringLiteral("USER"), QStringLiteral("ID"), ID);
    ini.setValue(QStringLiteral("USER"), QStringLiteral("PW"), PW);
    ReplaceFileSafely(path, codePage.encode(ini.text()));
}

} // namespace tarnwick
