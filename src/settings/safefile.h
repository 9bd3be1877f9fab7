#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace tarnwick {

// Replaces the file at path with bytes so that, whatever happens meanwhile (crash, full disk),
// the path holds either the old content or the whole new one: the bytes go to path + ".new",
// are flushed to disk, and only then is that file renamed over path. beforeRename, when set,
// runs between the flush and the rename (a test seam; it may throw). Throws on failure, leaving
// the old file untouched and no ".new" behind.
void ReplaceFileSafely(const QString& path, const QByteArray& bytes, const std::function<void()>& beforeRename = {});

} // namespace tarnwick
