#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

class QSocketNotifier;

// The station's calls into the operating system, behind plain functions and one class, so that a
// port writes this interface once. Every function throws std::runtime_error naming the path and
// the system's reason, unless it says otherwise.
namespace tarnwick::platform {

// Creates path afresh and exclusively, never through a symbolic link at path (a stale file or link
// there is removed first, a link itself and never what it points to; a folder there makes the call
// fail), writes bytes and syncs them to disk. The mode is 0600, or that of the regular file at
// modeOf where that is stricter. created turns true as soon as the file exists, so that a caller
// knows whether to remove it after a failure.
void writeNewFileDurably(const QString& path, const QByteArray& bytes, const QString& modeOf, bool& created);

// Syncs the finished file at path to disk; a symbolic link at path is refused.
void syncFile(const QString& path);

// Puts from in place of to in one step; both are in the same folder. to may be the running
// executable.
void renameOver(const QString& from, const QString& to);

// Syncs a folder, so that a rename in it survives a power cut. Best effort, since not every file
// system allows it: false when it could not be done, never a throw.
bool syncFolder(const QString& folder);

// Why a file was not read: something other than a regular file is there (a FIFO, a device, a
// folder), the file is larger than the caller takes, or reading it failed.
// what() names the path and the reason.
class FileReadError : public std::runtime_error {
public:
    enum class Kind { NotRegular, TooLarge, Unreadable };
    FileReadError(Kind kind, const QString& path, const QString& reason);
    Kind kind() const { return m_kind; }
    // "not a regular file", "larger than N bytes" or the system's reason, without the path.
    QString reason() const { return m_reason; }

private:
    Kind m_kind;
    QString m_reason;
};

// The whole content of the regular file at path (a symbolic link is followed to it), read only when
// it holds at most maxBytes. Anything else there is refused before a byte is read from it, so that
// a FIFO nobody writes never hangs the caller and a device (a link to /dev/zero) never fills its
// memory. nullopt when nothing is at path, a link to nowhere included. Throws FileReadError.
std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes);

// Appends bytes to the regular file at path, creating it with the mode 0600 when it is missing;
// never through a symbolic link at path and never into anything but a regular file (a FIFO is
// refused without waiting for a reader). When the file is not empty and would grow past maxBytes,
// nothing is written and the answer is false.
bool appendToFile(const QString& path, const QByteArray& bytes, qint64 maxBytes);

// The user's own folder for program data ($XDG_DATA_HOME, by default ~/.local/share), not created.
QString userDataFolder();

// The folder where the administrator keeps the settings of every user of an installed program.
QString systemConfigFolder();

// Keeps the memory of large blocks returnable to the system, in this process and in the browser's
// helper processes started after the call. The allocator serves a block of at least
// kLargeBlockBytes from a mapping of its own, which goes back to the system when the block is freed;
// left to itself, it raises that bound to the largest block freed so far (up to 32 MB), and from then
// on the large passing texts (a list read whole, the full picture and the batches sent to the page)
// are cut from the heap and leave it fragmented, with memory freed that the system never gets back.
// The helper processes are other programs: they get the bound through their environment
// (GLIBC_TUNABLES). Call it first in main, before any thread starts. Never throws.
inline constexpr int kLargeBlockBytes = 128 * 1024;
void keepLargeBlocksReturnable();
// The GLIBC_TUNABLES value that adds the bound to `current`; a bound `current` names already stays.
QByteArray tunablesWithLargeBlockBound(const QByteArray& current, int bytes);

// Gives the pages of memory freed so far back to the system, also those between blocks still in
// use (the allocator by itself gives back only what lies at the top of its heaps). Worth its few
// milliseconds after a large set of small blocks has been replaced, as when a whole list is loaded
// again. Never throws.
void releaseFreedMemory();

// Ends the process pid at once, giving it no chance to clean up (a renderer stuck in a script
// answers nothing else); false when it could not. Never throws.
bool killProcess(qint64 pid);

// How soon a TCP connection notices a peer that no longer answers (a router that forgot the
// connection): after idleSeconds without traffic a probe, then one every intervalSeconds, and the
// connection fails after count unanswered probes. Data sent and not acknowledged gives up after the
// same time, idle + interval * count.
struct TcpKeepAlive {
    int idleSeconds = 0;
    int intervalSeconds = 0;
    int count = 0;
    int totalSeconds() const { return idleSeconds + intervalSeconds * count; }
};
// Sets them on the connected TCP socket itself, in place of the system's defaults (hours).
void setTcpKeepAlive(qintptr socket, const TcpKeepAlive& keepAlive);

} // namespace tarnwick::platform

namespace tarnwick {

// The requests to end the run that come from outside (a session's end, Ctrl+C in the terminal, a
// closed terminal: SIGTERM, SIGINT and SIGHUP) turned into a signal on the event loop, where the
// station can close in order. The handler only writes a byte to a pipe; the event loop reads it.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    // Nothing is installed yet. The embedded browser leaves these handlers alone (it only ignores
    // SIGPIPE), so they may be installed before it starts.
    explicit QuitSignals(QObject* parent = nullptr);
    // Puts the previous handlers back.
    ~QuitSignals() override;
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // Installs the handlers (once; one object at a time in a process). From the first signal on,
    // the process ends with exit status 0 after lastResortSeconds even if its event loop never
    // gets to the close (0: never). Throws std::runtime_error when a call fails.
    void install(unsigned lastResortSeconds);

    // Whether the handler in force for signalNumber is this unit's.
    static bool handles(int signalNumber);

signals:
    // Emitted in the event loop. Signals that arrive together (a session's end sends SIGTERM and
    // SIGHUP at once) are one request; signalNumber is the first of them.
    void received(int signalNumber);

private:
    void readPending();

    struct Saved;
    std::unique_ptr<Saved> m_saved;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace tarnwick
