#include "safefile.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tarnwick {

namespace {

std::runtime_error failure(const QString& what, const QString& why) {
    return std::runtime_error((what + QStringLiteral(": ") + why).toStdString());
}

bool syncToDisk(int fd) {
#ifdef Q_OS_WIN
    return _commit(fd) == 0;
#else
    return ::fsync(fd) == 0;
#endif
}

// Makes the rename itself durable; best effort, since not every file system allows it.
void syncFolder([[maybe_unused]] const QString& folder) {
#ifndef Q_OS_WIN
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#endif
}

} // namespace

void ReplaceFileSafely(const QString& path, const QByteArray& bytes, const std::function<void()>& beforeRename) {
    const QString temp = path + QStringLiteral(".new");
    bool renamed = false;
    auto cleanup = qScopeGuard([&] {
        if (!renamed)
            QFile::remove(temp);
    });
    {
        QFile file(temp);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw failure(QStringLiteral("cannot create ") + temp, file.errorString());
        if (file.write(bytes) != bytes.size() || !file.flush())
            throw failure(QStringLiteral("cannot write ") + temp, file.errorString());
        if (!syncToDisk(file.handle()))
            throw failure(QStringLiteral("cannot flush ") + temp, QString::fromLocal8Bit(std::strerror(errno)));
        file.close();
        if (file.error() != QFileDevice::NoError)
            throw failure(QStringLiteral("cannot close ") + temp, file.errorString());
    }
    if (beforeRename)
        beforeRename();
    std::error_code ec;
    std::filesystem::rename(std::filesystem::path(temp.toStdU16String()), std::filesystem::path(path.toStdU16String()),
                            ec);
    if (ec)
        throw failure(QStringLiteral("cannot replace ") + path, QString::fromStdString(ec.message()));
    renamed = true;
    syncFolder(QFileInfo(path).absolutePath());
}

} // namespace tarnwick
