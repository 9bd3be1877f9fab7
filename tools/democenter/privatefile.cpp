/*
 * Replaces a file in one step: the bytes go to a temporary file in the same folder, which is
 * synced, closed and renamed over the target. A guard object owns the temporary, so an exception
 * at any step after its creation removes it and leaves the target as it was.
 */
#include "tools/democenter/privatefile.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace democenter {

namespace {

// Takes the error number by value, so building the message cannot disturb it.
[[noreturn]] void fail(const QString& path, const char* step, int error) {
    throw std::runtime_error((QStringLiteral("cannot write %1: %2: ").arg(path, QLatin1String(step)) +
                              QString::fromLocal8Bit(strerror(error)))
                                 .toStdString());
}

// A new file beside path, owned until renamed over it: closed and removed unless that happened.
class TemporaryFile {
public:
    explicit TemporaryFile(const QString& path) : m_path(path), m_name(QFile::encodeName(path) + ".XXXXXX") {
        // mkostemp creates the file with O_EXCL and mode 0600.
        m_fd = ::mkostemp(m_name.data(), O_CLOEXEC);
        if (m_fd < 0)
            fail(m_path, "create", errno);
    }
    ~TemporaryFile() {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_renamed)
            ::unlink(m_name.constData());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    void write(const QByteArray& bytes) {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
            // A signal interrupted the call before any byte was written, so it is simply repeated.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                fail(m_path, "write", n < 0 ? errno : EIO);
            done += n;
        }
    }
    void renameOver() {
        // Synced before the rename, so that the new name does not point at contents that have not
        // reached the disk.
        if (::fsync(m_fd) != 0)
            fail(m_path, "sync", errno);
        const int rc = ::close(m_fd);
        // Cleared before the result is checked, or the destructor would close the descriptor a
        // second time.
        m_fd = -1;
        if (rc != 0)
            fail(m_path, "close", errno);
        if (::rename(m_name.constData(), QFile::encodeName(m_path).constData()) != 0)
            fail(m_path, "rename", errno);
        // From here the temporary name no longer exists, and the destructor must not unlink it.
        m_renamed = true;
    }

private:
    QString m_path;
    QByteArray m_name;
    int m_fd = -1;
    bool m_renamed = false;
};

} // namespace

void writePrivateFile(const QString& path, const QByteArray& bytes) {
    TemporaryFile temp(path);
    temp.write(bytes);
    temp.renameOver();
}

} // namespace democenter
