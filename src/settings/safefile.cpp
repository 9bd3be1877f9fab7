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
#include <sys/stat.h>
#include <unistd.h>
#endif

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

std::runtime_error failure(const QString& what, const QString& why) {
    return std::runtime_error((what + QStringLiteral(": ") + why).toStdString());
}

QString lastError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

void renameOver(const QString& from, const QString& to) {
    std::error_code ec;
    std::filesystem::rename(std::filesystem::path(from.toStdU16String()), std::filesystem::path(to.toStdU16String()),
                            ec);
    if (ec)
        throw failure(QStringLiteral("cannot replace ") + to, QString::fromStdString(ec.message()));
}

#ifdef Q_OS_WIN

void writeNew(const QString& temp, const QString&, const QByteArray& bytes, bool& created) {
    QFile::remove(temp);
    QFile file(temp);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw failure(QStringLiteral("cannot create ") + temp, file.errorString());
    created = true;
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw failure(QStringLiteral("cannot write ") + temp, file.errorString());
    if (_commit(file.handle()) != 0)
        throw failure(QStringLiteral("cannot flush ") + temp, lastError());
    noteSync(temp);
    file.close();
    if (file.error() != QFileDevice::NoError)
        throw failure(QStringLiteral("cannot close ") + temp, file.errorString());
}

void syncExisting(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || _commit(file.handle()) != 0)
        throw failure(QStringLiteral("cannot flush ") + path, file.errorString());
    noteSync(path);
}

void syncFolder(const QString&) {}

#else

// Owns a descriptor; closing is checked where it matters, by release().
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    bool close() {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

// 0600, or the old file's mode where that is stricter.
mode_t newFileMode(const QString& path) {
    struct stat old {};
    if (::stat(QFile::encodeName(path).constData(), &old) == 0 && S_ISREG(old.st_mode))
        return old.st_mode & 0600;
    return 0600;
}

void writeNew(const QString& temp, const QString& path, const QByteArray& bytes, bool& created) {
    const QByteArray name = QFile::encodeName(temp);
    // unlink() removes a link itself, never its target; a folder in the way makes the open fail.
    if (::unlink(name.constData()) != 0 && errno != ENOENT && errno != EISDIR && errno != EPERM)
        throw failure(QStringLiteral("cannot remove the stale ") + temp, lastError());
    Fd fd(::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, newFileMode(path)));
    if (fd.get() < 0)
        throw failure(QStringLiteral("cannot create ") + temp, lastError());
    created = true;
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw failure(QStringLiteral("cannot write ") + temp, lastError());
        done += n;
    }
    if (::fsync(fd.get()) != 0)
        throw failure(QStringLiteral("cannot flush ") + temp, lastError());
    noteSync(temp);
    if (!fd.close())
        throw failure(QStringLiteral("cannot close ") + temp, lastError());
}

void syncExisting(const QString& path) {
    Fd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0)
        throw failure(QStringLiteral("cannot flush ") + path, lastError());
    noteSync(path);
}

// Makes the rename itself durable; best effort, since not every file system allows it.
void syncFolder(const QString& folder) {
    Fd fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0 && ::fsync(fd.get()) == 0)
        noteSync(folder);
}

#endif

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
    writeNew(temp, path, bytes, created);
    if (beforeRename)
        beforeRename();
    renameOver(temp, path);
    renamed = true;
    syncFolder(QFileInfo(path).absolutePath());
}

void MoveFileSafely(const QString& from, const QString& to) {
    syncExisting(from);
    renameOver(from, to);
    syncFolder(QFileInfo(to).absolutePath());
}

void SetSyncObserverForTests(std::function<void(const QString& path)> observer) {
    syncObserver() = std::move(observer);
}

} // namespace tarnwick
