#include "common/platform.h"

#include <QFile>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <stdexcept>

#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::platform {

namespace {

std::runtime_error failure(const QString& what) {
    return std::runtime_error(
        (what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno))).toStdString());
}

// Owns a descriptor; closing is checked where it matters, by close().
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    void reset(int fd) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    bool close() {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

// 0600, or the mode of the regular file at path where that is stricter.
// Writes all of bytes to fd, going on after an interrupted write.
void writeAll(int fd, const QByteArray& bytes, const QString& path) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw failure(QStringLiteral("cannot write ") + path);
        done += n;
    }
}

mode_t privateModeBeside(const QString& path) {
    struct stat old {};
    if (!path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &old) == 0 && S_ISREG(old.st_mode))
        return old.st_mode & 0600;
    return 0600;
}

} // namespace

void writeNewFileDurably(const QString& path, const QByteArray& bytes, const QString& modeOf, bool& created) {
    const QByteArray name = QFile::encodeName(path);
    // unlink() removes a link itself, never its target; a folder in the way makes the open fail.
    if (::unlink(name.constData()) != 0 && errno != ENOENT && errno != EISDIR && errno != EPERM)
        throw failure(QStringLiteral("cannot remove the stale ") + path);
    Fd fd(::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, privateModeBeside(modeOf)));
    if (fd.get() < 0)
        throw failure(QStringLiteral("cannot create ") + path);
    created = true;
    writeAll(fd.get(), bytes, path);
    if (::fsync(fd.get()) != 0)
        throw failure(QStringLiteral("cannot flush ") + path);
    if (!fd.close())
        throw failure(QStringLiteral("cannot close ") + path);
}

FileReadError::FileReadError(Kind kind, const QString& path, const QString& reason)
    : std::runtime_error((path + (kind == Kind::Unreadable ? QStringLiteral(": cannot be read (%1)").arg(reason)
                                                           : QStringLiteral(": ") + reason))
                             .toStdString()),
      m_kind(kind), m_reason(reason) {}

std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes) {
    using Kind = FileReadError::Kind;
    const QByteArray name = QFile::encodeName(path);
    const auto refuse = [&](Kind kind, const QString& why) { return FileReadError(kind, path, why); };
    const auto systemReason = [] { return QString::fromLocal8Bit(std::strerror(errno)); };
    const auto check = [&](const struct stat& st) {
        if (!S_ISREG(st.st_mode))
            throw refuse(Kind::NotRegular, QStringLiteral("not a regular file"));
        if (st.st_size > maxBytes)
            throw refuse(Kind::TooLarge, QStringLiteral("larger than %1 bytes").arg(maxBytes));
    };
    // Looked at before it is opened: opening a device may already do something.
    struct stat st {};
    if (::stat(name.constData(), &st) != 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throw refuse(Kind::Unreadable, systemReason());
    }
    check(st);
    // Without O_NONBLOCK a FIFO put there meanwhile would hang the open until someone writes to it.
    Fd fd(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throw refuse(Kind::Unreadable, systemReason());
    }
    if (::fstat(fd.get(), &st) != 0)
        throw refuse(Kind::Unreadable, systemReason());
    check(st);
    QByteArray bytes;
    // One byte more than allowed tells a file that grew after the check.
    bytes.resize(qsizetype(qMin<qint64>(st.st_size, maxBytes) + 1));
    qsizetype done = 0;
    while (true) {
        if (done == bytes.size()) {
            if (done > maxBytes)
                throw refuse(Kind::TooLarge, QStringLiteral("larger than %1 bytes").arg(maxBytes));
            bytes.resize(qsizetype(qMin<qint64>(qint64(done) * 2, maxBytes + 1)));
        }
        const ssize_t n = ::read(fd.get(), bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw refuse(Kind::Unreadable, systemReason());
        if (n == 0)
            break;
        done += n;
    }
    if (done > maxBytes)
        throw refuse(Kind::TooLarge, QStringLiteral("larger than %1 bytes").arg(maxBytes));
    bytes.resize(done);
    return bytes;
}

bool appendToFile(const QString& path, const QByteArray& bytes, qint64 maxBytes) {
    // O_NONBLOCK: a FIFO there fails at once (no reader) or is opened without waiting for one.
    Fd fd(::open(QFile::encodeName(path).constData(),
                 O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        throw failure(QStringLiteral("cannot open ") + path);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        throw failure(QStringLiteral("cannot look at ") + path);
    if (!S_ISREG(st.st_mode))
        throw std::runtime_error((path + QStringLiteral(": not a regular file")).toStdString());
    if (st.st_size > 0 && st.st_size + bytes.size() > maxBytes)
        return false;
    writeAll(fd.get(), bytes, path);
    return true;
}

void syncFile(const QString& path) {
    Fd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0)
        throw failure(QStringLiteral("cannot flush ") + path);
}

void renameOver(const QString& from, const QString& to) {
    // A running executable may be replaced here: it keeps its own copy until it ends.
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        throw failure(QStringLiteral("cannot replace ") + to);
}

bool syncFolder(const QString& folder) {
    Fd fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.get() >= 0 && ::fsync(fd.get()) == 0;
}

QString userDataFolder() {
    // The generic location, not AppLocalDataLocation: that one follows the application and
    // organisation names, and the folder must not move if either is ever set.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString systemConfigFolder() {
    return QStringLiteral("/etc");
}

QByteArray tunablesWithLargeBlockBound(const QByteArray& current, int bytes) {
    for (const QByteArray& item : current.split(':'))
        if (item.startsWith("glibc.malloc.mmap_threshold="))
            return current;
    const QByteArray bound = "glibc.malloc.mmap_threshold=" + QByteArray::number(bytes);
    return current.isEmpty() ? bound : current + ':' + bound;
}

void keepLargeBlocksReturnable() {
#ifdef __GLIBC__
    // A fixed bound also ends the allocator's raising of it.
    mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);
#endif
    qputenv("GLIBC_TUNABLES", tunablesWithLargeBlockBound(qgetenv("GLIBC_TUNABLES"), kLargeBlockBytes));
}

void releaseFreedMemory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

bool killProcess(qint64 pid) {
    return pid > 0 && ::kill(pid_t(pid), SIGKILL) == 0;
}

void setTcpKeepAlive(qintptr socket, const TcpKeepAlive& keepAlive) {
    const int fd = int(socket);
    const auto set = [fd](int level, int option, int value, const char* name) {
        if (::setsockopt(fd, level, option, &value, sizeof value) != 0)
            throw failure(QStringLiteral("cannot set %1 on the socket").arg(QLatin1String(name)));
    };
    set(SOL_SOCKET, SO_KEEPALIVE, 1, "SO_KEEPALIVE");
    set(IPPROTO_TCP, TCP_KEEPIDLE, keepAlive.idleSeconds, "TCP_KEEPIDLE");
    set(IPPROTO_TCP, TCP_KEEPINTVL, keepAlive.intervalSeconds, "TCP_KEEPINTVL");
    set(IPPROTO_TCP, TCP_KEEPCNT, keepAlive.count, "TCP_KEEPCNT");
    // Without it, unacknowledged data keeps a dead connection up for the many minutes of retransmission.
    set(IPPROTO_TCP, TCP_USER_TIMEOUT, keepAlive.totalSeconds() * 1000, "TCP_USER_TIMEOUT");
}

} // namespace tarnwick::platform

namespace tarnwick {

namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Read by the handlers; set before they are installed.
volatile std::sig_atomic_t g_writeFd = -1;
volatile std::sig_atomic_t g_lastResortSeconds = 0;
volatile std::sig_atomic_t g_lastResortArmed = 0;

extern "C" void onQuitSignal(int signalNumber) {
    const int savedErrno = errno;
    if (!g_lastResortArmed && g_lastResortSeconds > 0) {
        g_lastResortArmed = 1;
        ::alarm(unsigned(g_lastResortSeconds));
    }
    const int fd = g_writeFd;
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(signalNumber);
        // A full pipe already holds a request; the byte is not needed then.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

// The close did not come to its end in time (an event loop blocked, a teardown that hangs): what
// was stored is on disk already, so the run ends as a close does.
extern "C" void onLastResort(int) {
    ::_exit(0);
}

} // namespace

struct QuitSignals::Saved {
    platform::Fd readEnd;
    platform::Fd writeEnd;
    struct sigaction previous[std::size(kQuitSignals)] = {};
    struct sigaction previousAlarm = {};
    bool installed = false;
    bool alarmInstalled = false;
};

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {}

QuitSignals::~QuitSignals() {
    if (!m_saved || !m_saved->installed)
        return;
    g_writeFd = -1;
    // Once a signal has come the process is ending: the handlers and the last resort stay.
    if (g_lastResortArmed)
        return;
    for (size_t i = 0; i < std::size(kQuitSignals); ++i)
        ::sigaction(kQuitSignals[i], &m_saved->previous[i], nullptr);
    if (m_saved->alarmInstalled)
        ::sigaction(SIGALRM, &m_saved->previousAlarm, nullptr);
}

void QuitSignals::install(unsigned lastResortSeconds) {
    if (m_saved)
        throw std::logic_error("the quit signal handlers are installed already");
    auto saved = std::make_unique<Saved>();
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw platform::failure(QStringLiteral("cannot make the signal pipe"));
    saved->readEnd.reset(fds[0]);
    saved->writeEnd.reset(fds[1]);

    g_writeFd = saved->writeEnd.get();
    g_lastResortSeconds = std::sig_atomic_t(lastResortSeconds);
    g_lastResortArmed = 0;

    struct sigaction action = {};
    if (lastResortSeconds > 0) {
        action.sa_handler = onLastResort;
        sigemptyset(&action.sa_mask);
        if (::sigaction(SIGALRM, &action, &saved->previousAlarm) != 0)
            throw platform::failure(QStringLiteral("cannot install the SIGALRM handler"));
        saved->alarmInstalled = true;
    }
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    for (const int s : kQuitSignals)
        sigaddset(&action.sa_mask, s);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kQuitSignals); ++i) {
        if (::sigaction(kQuitSignals[i], &action, &saved->previous[i]) != 0) {
            const int error = errno;
            for (size_t j = 0; j < i; ++j)
                ::sigaction(kQuitSignals[j], &saved->previous[j], nullptr);
            if (saved->alarmInstalled)
                ::sigaction(SIGALRM, &saved->previousAlarm, nullptr);
            g_writeFd = -1;
            errno = error;
            throw platform::failure(QStringLiteral("cannot install a quit signal handler"));
        }
    }
    saved->installed = true;
    m_notifier = new QSocketNotifier(saved->readEnd.get(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::readPending);
    m_saved = std::move(saved);
}

bool QuitSignals::handles(int signalNumber) {
    struct sigaction current = {};
    if (::sigaction(signalNumber, nullptr, &current) != 0)
        return false;
    return !(current.sa_flags & SA_SIGINFO) && current.sa_handler == onQuitSignal;
}

void QuitSignals::readPending() {
    unsigned char bytes[64];
    int first = 0;
    while (true) {
        const ssize_t n = ::read(m_saved->readEnd.get(), bytes, sizeof bytes);
        if (n > 0) {
            if (!first)
                first = bytes[0];
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    if (first)
        emit received(first);
}

} // namespace tarnwick
