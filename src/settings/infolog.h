#pragma once

#include <QString>

namespace tarnwick {

class CodePage;

inline constexpr const char* kInfoLogFileName = "Info.log";

// "Info.log" in the station's folder: the log of failed settings statements.
class TInfoLog {
public:
    // Entries take their time from Clock::now().
    TInfoLog(const QString& folder, const CodePage& codePage);

    // Appends two CR LF lines in the code page: the local time "YYYY-MM-DD HH:MM:SS", then Text
    // (line breaks inside Text become blanks, so an entry is always two lines). A file that
    // cannot be written loses the entry and nothing else happens.
    void WriteLog(const QString& Text) const noexcept;

    QString path() const { return m_path; }

private:
    QString m_path;
    const CodePage& m_codePage;
};

} // namespace tarnwick
