#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace tarnwick {

// Replaces the file at path with bytes so that, whatever happens meanwhile (crash, full disk,
// power cut), the path holds either the old content or the whole new one: the bytes go to
// path + ".new", are synced to disk, and only then is that file renamed over path.
//
// The ".new" file is made afresh and exclusively, never through a symbolic link (a stale one is
// removed first, a link itself and not what it points to), with the mode 0600, or the old file's
// mode where that is stricter: the files kept this way may hold an account, and an
// administrator's tighter mode survives the rewrite.
//
// beforeRename, when set, runs between the sync and the rename (a test seam; it may throw).
// Throws std::runtime_error on failure, leaving the old file untouched and no ".new" behind.
void ReplaceFileSafely(const QString& path, const QByteArray& bytes, const std::function<void()>& beforeRename = {});

// Puts the finished file `from` in place of `to` durably: syncs `from` to disk, renames it over
// `to` in one step, then syncs the folder so that the rename survives a power cut. Both must be
// in the same folder. Throws std::runtime_error on failure; `to` is then unchanged.
void MoveFileSafely(const QString& from, const QString& to);

// Called with the path of every file and folder synced to disk (a test seam); empty by default.
void SetSyncObserverForTests(std::function<void(const QString& path)> observer);

} // namespace tarnwick
