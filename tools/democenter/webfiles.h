#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

// Static files of the web host: which file a request path names, and its content type.
namespace democenter {

struct ResolvedFile {
    enum class Status { Found, Refused, Missing };
    Status status = Status::Missing;
    QString path; // canonical, when Found
};

// Finds relative (a request path below its prefix, already percent-decoded) in the first of roots
// that has it. Paths with "..", ".", empty segments, backslashes or NUL are refused, and so is a
// file whose real location (symbolic links followed) lies outside its root.
ResolvedFile resolveUnder(const QStringList& roots, const QString& relative);

QByteArray contentTypeFor(const QString& fileName);

// The bytes of served files, each read from disk once and then shared by every answer. A file
// larger than maxFileBytes, or one that would take the total past maxTotalBytes, is not kept.
class FileCache {
public:
    FileCache(qint64 maxFileBytes, qint64 maxTotalBytes);

    // The file's bytes; nullopt when it is not kept (too large, no room left) or cannot be read.
    std::optional<QByteArray> bytes(const QString& path);
    // Forgets every file, for when files were replaced on purpose.
    void clear();
    qint64 totalBytes() const { return m_total; }

private:
    qint64 m_maxFile;
    qint64 m_maxTotal;
    qint64 m_total = 0;
    QHash<QString, QByteArray> m_files;
};

} // namespace democenter
