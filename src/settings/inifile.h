#pragma once

#include <QString>
#include <QStringList>

namespace tarnwick {

class CodePage;

// A plain INI text ("[section]" lines, "key=value" lines, ";" or "#" comments) read and changed
// line by line, so that lines it does not touch are written back as they were. Values are taken
// as they stand between "=" and the line end, blanks around them removed: no quoting, no
// escapes. Section and key names match without regard to case, as the Windows ini functions do.
class IniFile {
public:
    IniFile() = default;
    static IniFile fromText(const QString& text);

    // The lines joined with CR LF, ending with CR LF.
    QString text() const;

    // The first value of key in section; def when either is missing.
    QString value(const QString& section, const QString& key, const QString& def = QString()) const;
    bool contains(const QString& section, const QString& key) const;

    // Sets key in section, adding the section and key when missing. Throws std::invalid_argument
    // for a value holding a line break, which could not be read back.
    void setValue(const QString& section, const QString& key, const QString& value);

private:
    // Index of the line holding the key, -1 when absent; sectionEnd is set to the index where a
    // new key of the section belongs (-1 when the section is missing).
    qsizetype find(const QString& section, const QString& key, qsizetype* sectionEnd = nullptr) const;

    QStringList m_lines;
};

// The remembered account of "tarnwick.ini": section "USER", keys "ID" and "PW", both enciphered
// text as stored. The file is in the center's code page.
inline constexpr const char* kUserIniFileName = "tarnwick.ini";
// Far above two Base64 values and whatever else an administrator keeps there.
inline constexpr qint64 kMaxUserIniBytes = 64 * 1024;

struct UserIniValues {
    QString ID;
    QString PW;
};

// A missing file, section or key gives empty values. Throws when the file exists but cannot be read,
// is not a regular file or is larger than kMaxUserIniBytes (platform::readRegularFile).
UserIniValues ReadUserIni(const QString& path, const CodePage& codePage);

// Writes both keys into section "USER", keeping every other line of an existing file. The file is
// replaced whole and safely (see ReplaceFileSafely). Throws on failure, also when the file there
// cannot be read as ReadUserIni reads it (then it stays as it is).
void WriteUserIni(const QString& path, const CodePage& codePage, const QString& ID, const QString& PW);

} // namespace tarnwick
