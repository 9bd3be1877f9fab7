#pragma once

#include <QString>

namespace tarnwick {

class CodePage;

inline constexpr const char* kInfoLogFileName = "Info.log";

// Enough for thousands of entries; a fault that logs on every line then costs a bounded disk.
inline constexpr qint64 kMaxInfoLogBytes = 1024 * 1024;
// The most characters of one entry's text; the rest is cut, so that one entry cannot pass the cap.
inline constexpr qsizetype kMaxInfoLogEntryChars = 4096;

// "Info.log" in the station's folder: the log of failed settings statements.
class TInfoLog {
public:
    // Entries take their time from Clock::now().
    TInfoLog(const QString& folder, const CodePage& codePage, qint64 maxBytes = kMaxInfoLogBytes);

    // Appends two CR LF lines in the code page: the local time "YYYY-MM-DD HH:MM:SS", then Text
    // (line breaks inside Text become blanks, so an entry is always two lines; a text longer than
    // kMaxInfoLogEntryChars is cut and ends with "…"). An entry that would take the file past
    // maxBytes first moves it to "Info.log.1", in place of the one before, and starts a new one:
    // the newest entries are kept, the two files together hold at most twice maxBytes. The file is
    // never written through a symbolic link, nor when anything but a regular file is there. A file
    // that cannot be written loses the entry and nothing else happens.
    void WriteLog(const QString& Text) const noexcept;

    QString path() const { return m_path; }
    QString previousPath() const { return m_path + QStringLiteral(".1"); }

private:
    QString m_path;
    const CodePage& m_codePage;
    qint64 m_maxBytes;
};

} // namespace tarnwick
