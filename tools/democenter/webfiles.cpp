#include "tools/democenter/webfiles.h"

#include <QFile>
#include <QFileInfo>

namespace democenter {

ResolvedFile resolveUnder(const QStringList& roots, const QString& relative) {
    if (relative.isEmpty() || relative.contains(QLatin1Char('\\')) || relative.contains(QChar(0)))
        return {ResolvedFile::Status::Refused, {}};
    // Splitting keeps empty parts, so "/a", "a/" and "a//b" are refused here along with "a/../b".
    for (const QString& part : relative.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return {ResolvedFile::Status::Refused, {}};
    }
    for (const QString& root : roots) {
        if (root.isEmpty())
            continue;
        // The canonical path of a folder that does not exist is empty; such a root is skipped and
        // later roots still get their turn.
        const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
        if (canonicalRoot.isEmpty())
            continue;
        const QFileInfo candidate(canonicalRoot + QLatin1Char('/') + relative);
        if (!candidate.exists())
            continue;
        const QString canonical = candidate.canonicalFilePath();
        // The slash matters: with root "/srv/map", a link leading to "/srv/map2/x" would pass a
        // bare prefix test. A refusal ends the search, even if a later root has the file.
        if (!canonical.startsWith(canonicalRoot + QLatin1Char('/')))
            return {ResolvedFile::Status::Refused, {}};
        // A folder in an earlier root hides a file of the same name in a later one, because the
        // search ends here.
        if (!QFileInfo(canonical).isFile())
            return {ResolvedFile::Status::Missing, {}};
        return {ResolvedFile::Status::Found, canonical};
    }
    return {ResolvedFile::Status::Missing, {}};
}

QByteArray contentTypeFor(const QString& fileName) {
    static const QList<QPair<QString, QByteArray>> types{
        {QStringLiteral("html"), "text/html; charset=utf-8"},
        {QStringLiteral("htm"), "text/html; charset=utf-8"},
        {QStringLiteral("js"), "text/javascript; charset=utf-8"},
        {QStringLiteral("mjs"), "text/javascript; charset=utf-8"},
        {QStringLiteral("css"), "text/css; charset=utf-8"},
        {QStringLiteral("json"), "application/json"},
        {QStringLiteral("map"), "application/json"},
        {QStringLiteral("txt"), "text/plain; charset=utf-8"},
        {QStringLiteral("inf"), "text/plain; charset=utf-8"},
        {QStringLiteral("sig"), "text/plain; charset=us-ascii"},
        {QStringLiteral("png"), "image/png"},
        {QStringLiteral("jpg"), "image/jpeg"},
        {QStringLiteral("jpeg"), "image/jpeg"},
        {QStringLiteral("gif"), "image/gif"},
        {QStringLiteral("svg"), "image/svg+xml"},
        {QStringLiteral("ico"), "image/x-icon"},
        {QStringLiteral("webp"), "image/webp"},
        {QStringLiteral("woff"), "font/woff"},
        {QStringLiteral("woff2"), "font/woff2"},
        {QStringLiteral("ttf"), "font/ttf"},
    };
    // Only the part after the last dot counts: "map.inf.sig" is looked up as "sig", "A.PNG" as
    // "png".
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    for (const auto& [ext, type] : types) {
        if (ext == suffix)
            return type;
    }
    return "application/octet-stream";
}

FileCache::FileCache(qint64 maxFileBytes, qint64 maxTotalBytes) : m_maxFile(maxFileBytes), m_maxTotal(maxTotalBytes) {}

std::optional<QByteArray> FileCache::bytes(const QString& path) {
    const auto it = m_files.constFind(path);
    if (it != m_files.constEnd())
        return *it;
    QFile f(path);
    const qint64 size = f.size();
    // Nothing is evicted to make room: with 60 MB held of 64, a file of 5 MB is turned away while
    // one of 4 still fits.
    if (size > m_maxFile || m_total + size > m_maxTotal || !f.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = f.read(size);
    if (bytes.size() != size || !f.atEnd())
        return std::nullopt; // changing under us: not kept
    m_total += size;
    m_files.insert(path, bytes);
    return bytes;
}

void FileCache::clear() {
    m_files.clear();
    // The total must fall together with the entries, or the freed room would still count as taken.
    m_total = 0;
}

} // namespace democenter
