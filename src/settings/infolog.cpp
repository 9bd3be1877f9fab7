/*
 * Turns a message into one dated two-line entry, encodes it in the given code page and appends it
 * to the log. The file is opened and closed again for each entry, so nothing is held between
 * calls.
 */
#include "infolog.h"

#include "clock.h"
#include "codepage.h"
#include "func.h"

#include <QDir>
#include <QFile>

namespace tarnwick {

TInfoLog::TInfoLog(const QString& folder, const CodePage& codePage)
    : m_path(QDir(folder).filePath(QString::fromLatin1(kInfoLogFileName))), m_codePage(codePage) {}

void TInfoLog::WriteLog(const QString& Text) const noexcept {
    try {
        const QDateTime now = Clock::now();
        QString line = Text;
        // The pair goes first so that "a\r\nb" gets one blank; replaced singly it would get two.
        line.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        line.replace(u'\r', u' ');
        line.replace(u'\n', u' ');
        const QByteArray entry = m_codePage.encode(DateTimeText(QStringLiteral("-"), now) + QStringLiteral("\r\n") +
                                                   line + QStringLiteral("\r\n"));
        QFile file(m_path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
            return;
        file.write(entry);
    } catch (...) {
        // A lost log entry must never disturb the statement's caller.
    }
}

} // namespace tarnwick
