#include "settings/safefile.h"

#include "common/platform.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

namespace tarnwick {

namespace {

std::function<void(const QString&)>& syncObserver() {
    static std::function<void(const QString&)> observer;
    return observer;
}

void noteSync(const QString& path) {
    if (syncObserver())
        syncObserver()(path);
}

// Makes the rename itself durable, as far as the file system allows.
void syncFolder(const QString& folder) {
    if (platform::syncFolder(folder))
        noteSync(folder);
}

} // namespace

void ReplaceFileSafely(const QString& path, const QByteArray& bytes, const std::function<void()>& beforeRename) {
    const QString temp = path + QStringLiteral(".new");
    bool created = false;
    bool renamed = false;
    auto cleanup = qScopeGuard([&] {
        if (created && !renamed)
            QFile::remove(temp);
    });
    // Only what this call made is removed on failure; a folder in the way stays.
    platform::writeNewFileDurably(temp, bytes, path, created);
    noteSync(temp);
    if (beforeRename)
        beforeRename();
    platform::renameOver(temp, path);
    renamed = true;
    syncFolder(QFileInfo(path).absolutePath());
}

void MoveFileSafely(const QString& from, const QString& to) {
    platform::syncFile(from);
    noteSync(from);
    platform::renameOver(from, to);
    syncFolder(QFileInfo(to).absolutePath());
}

void SetSyncObserverForTests(std::function<void(const QString& path)> observer) {
    syncObserver() = std::move(observer);
}

} // namespace tarnwick
