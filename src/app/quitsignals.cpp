/*
 * Turns SIGTERM, SIGINT and SIGHUP into a Qt signal emitted from the event loop. The handler
 * writes the signal's number into a pipe, and a notifier on the read end runs readPending, which
 * empties the pipe and emits received. The pipe is needed because a signal handler may call only
 * async-signal-safe functions, which rules out Qt. The first signal can also start an alarm that
 * ends the process if closing takes too long. The handler's state is process-wide, and the
 * destructor puts the earlier handlers back unless that alarm was started.
 */
#include "quitsignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace tarnwick {

namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Read by the handlers; set before they are installed.
volatile std::sig_atomic_t g_writeFd = -1;
volatile std::sig_atomic_t g_lastResortSeconds = 0;
// Keeps later signals from restarting the alarm: with 10 seconds, a second signal at 4 still
// leaves the end at 10, not 14.
volatile std::sig_atomic_t g_lastResortArmed = 0;

extern "C" void onQuitSignal(int signalNumber) {
    // The interrupted code may be about to read errno, which alarm and write can change.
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

[[noreturn]] void failed(const char* what) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// Not copyable, so a descriptor is closed once.
struct Fd {
    int fd = -1;
    Fd() = default;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

struct QuitSignals::Saved {
    Fd readEnd;
    Fd writeEnd;
    struct sigaction previous[std::size(kQuitSignals)] = {};
    struct sigaction previousAlarm = {};
    bool installed = false;
    bool alarmInstalled = false;
};

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {}

QuitSignals::~QuitSignals() {
    if (!m_saved || !m_saved->installed)
        return;
    // Cleared before the pipe closes, so a late signal does not write to a closed or reused
    // descriptor.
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
    // Held locally until everything has succeeded; a throw on the way closes both pipe ends.
    auto saved = std::make_unique<Saved>();
    int fds[2] = {-1, -1};
    // Non-blocking matters at both ends: the handler must not hang on a full pipe, and
    // readPending's loop ends when a read finds nothing.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        failed("cannot make the signal pipe");
    saved->readEnd.fd = fds[0];
    saved->writeEnd.fd = fds[1];

    g_writeFd = saved->writeEnd.fd;
    g_lastResortSeconds = std::sig_atomic_t(lastResortSeconds);
    g_lastResortArmed = 0;

    struct sigaction action = {};
    if (lastResortSeconds > 0) {
        action.sa_handler = onLastResort;
        sigemptyset(&action.sa_mask);
        if (::sigaction(SIGALRM, &action, &saved->previousAlarm) != 0)
            failed("cannot install the SIGALRM handler");
        saved->alarmInstalled = true;
    }
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    // The quit signals block each other while the handler runs, so a second one cannot interrupt
    // it between testing and setting the armed flag.
    for (const int s : kQuitSignals)
        sigaddset(&action.sa_mask, s);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kQuitSignals); ++i) {
        if (::sigaction(kQuitSignals[i], &action, &saved->previous[i]) != 0) {
            // The restoring calls may overwrite errno, which failed() reads for its message.
            const int error = errno;
            for (size_t j = 0; j < i; ++j)
                ::sigaction(kQuitSignals[j], &saved->previous[j], nullptr);
            if (saved->alarmInstalled)
                ::sigaction(SIGALRM, &saved->previousAlarm, nullptr);
            g_writeFd = -1;
            errno = error;
            failed("cannot install a quit signal handler");
        }
    }
    saved->installed = true;
    m_notifier = new QSocketNotifier(saved->readEnd.fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::readPending);
    m_saved = std::move(saved);
}

bool QuitSignals::handles(int signalNumber) {
    struct sigaction current = {};
    if (::sigaction(signalNumber, nullptr, &current) != 0)
        return false;
    // With SA_SIGINFO set, sa_handler is not the valid member to compare.
    return !(current.sa_flags & SA_SIGINFO) && current.sa_handler == onQuitSignal;
}

void QuitSignals::readPending() {
    unsigned char bytes[64];
    int first = 0;
    while (true) {
        const ssize_t n = ::read(m_saved->readEnd.fd, bytes, sizeof bytes);
        if (n > 0) {
            // Signals waiting together give one emission: bytes 15 and 2 emit received(15).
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
