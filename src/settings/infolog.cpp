#include "settings/infolog.h"

#include "common/clock.h"
#include "common/codepage.h"
#include "common/func.h"
#include "common/platform.h"

#include <QDir>

namespace tarnwick {

TInfoLog::TInfoLog(const QString& folder, const CodePage& codePage, qint64 maxBytes)
    : m_path(QDir(folder).filePath(QString::fromLatin1(kInfoLogFileName))), m_codePage(codePage), m_maxBytes(maxBytes) {
}

void TInfoLog::WriteLog(const QString& Text) const noexcept {
    try {
        const QDateTime now = Clock::now();
        QString line = Text;
        if (line.size() > kMaxInfoLogEntryChars) {
            qsizetype keep = kMaxInfoLogEntryChars - 1;
            if (line.at(keep - 1).isHighSurrogate())
                --keep;
            line = line.left(keep) + u'…';
        }
        line.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        line.replace(u'\r', u' ');
        line.replace(u'\n', u' ');
        const QByteArray entry = m_codePage.encode(DateTimeText(QStringLiteral("-"), now) + QStringLiteral("\r\n") +
                                                   line + QStringLiteral("\r\n"));
        if (platform::appendToFile(m_path, entry, m_maxBytes))
            return;
        // rename() moves a link itself, never what it points to.
        platform::renameOver(m_path, previousPath());
        platform::appendToFile(m_path, entry, m_maxBytes);
    } catch (...) {
        // A lost log entry must never disturb the statement's caller.
    }
}

} // namespace tarnwick
