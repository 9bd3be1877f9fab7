#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace tarnwick {

// SIGTERM, SIGINT and SIGHUP (a session's end, Ctrl+C in the terminal, a closed terminal) turned
// into a signal on the event loop, where the station can close in order. The handler only writes
// a byte to a pipe; the event loop reads it. All the POSIX calls of the station's signal handling
// are in this unit.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    // Nothing is installed yet: the embedded browser sets its own handlers when it starts, so
    // install() comes after the browser exists.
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
