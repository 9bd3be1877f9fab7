#pragma once

#include "common/codepage.h"
#include "common/platform.h"
#include "link/lineframer.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

class QTcpSocket;
class QTimer;

namespace tarnwick {

// The link as the connection rules drive it; LineClient is the real one, tests may fake it.
class LinkPort {
public:
    virtual ~LinkPort() = default;
    virtual void SetEOL(const QByteArray& Terminator) = 0;
    virtual void SetRemoteHost(const QString& Host) = 0;
    virtual void SetRemotePort(int Port) = 0;
    // true starts a connect attempt whose outcome arrives later as the connected event; false
    // closes the link (or drops an attempt) at the station's request, without any event.
    virtual void SetConnected(bool Value) = 0;
    virtual bool Connected() const = 0;
};

// The station's line client over TCP. Connecting never blocks: the outcome of an attempt is the
// connected event, status 0 for a connection made and non-zero for a refused, unreachable, invalid
// or timed-out one (no other event follows a failed attempt). Lines arrive whole, decoded from the
// code page, through dataIn with the end-of-line flag; a line longer than the framer's cap is
// dropped. Once up, a close by the server is the disconnected event and a failure of the
// connection the error event. A close the station asks for raises no event at all, and nothing
// more comes from that connection.
//
// A connected socket probes a silent peer (TCP keepalive, keepAlive()): a path that went dead, with
// no close ever arriving, fails as the error event within keepAlive().totalSeconds().
//
// Lines go out in order, but one turn of the event loop hands over lines only for a bounded time:
// a burst then continues on the next turn, so timers, the window and the map page get their turns
// in between. A close by the server comes after every line that arrived before it.
//
// The window's line client is the component named IPPort_Map.
class LineClient : public QObject, public LinkPort {
    Q_OBJECT
public:
    static constexpr int kDefaultTimeoutSeconds = 5;
    static constexpr int kTimedOut = 10000;       // status of an attempt that ran out of time
    static constexpr int kInvalidAddress = 10001; // status of an attempt without a usable host or port
    static constexpr int kDefaultMaxTurnMs = 8;   // lines handed over in one turn, at most for so long

    explicit LineClient(const QByteArray& codePage = "CP949", QObject* parent = nullptr);
    ~LineClient() override;

    void SetEOL(const QByteArray& Terminator) override; // one byte; "\n" for the center link
    QByteArray EOL() const { return m_eol; }
    void SetRemoteHost(const QString& Host) override { m_host = Host; }
    QString RemoteHost() const { return m_host; }
    void SetRemotePort(int Port) override { m_port = Port; }
    int RemotePort() const { return m_port; }
    // The deadline of a connection attempt; setTimeoutMs is the same setting in milliseconds, for
    // deadlines shorter than a second.
    void SetTimeout(int Seconds) { setTimeoutMs(Seconds * 1000); }
    void setTimeoutMs(int milliseconds) { m_timeoutMs = milliseconds; }
    int timeoutMs() const { return m_timeoutMs; }
    void setMaxLineLength(qsizetype bytes);
    // 0 hands over one line a turn.
    void setMaxTurnMs(int milliseconds) { m_maxTurnMs = milliseconds; }
    int maxTurnMs() const { return m_maxTurnMs; }

    void SetConnected(bool Value) override;
    bool Connected() const override { return m_state == State::Up; }
    bool connecting() const { return m_state == State::Connecting; }

    // Sends the text in the code page, unchanged (nothing is added). Throws std::runtime_error when
    // the link is not up or the bytes cannot be queued, also when more than maxUnsentBytes would wait
    // to be sent.
    void Send(const QString& Text);
    void setMaxUnsentBytes(qint64 bytes) { m_maxUnsentBytes = bytes; }
    static constexpr qint64 kDefaultMaxUnsentBytes = 4 * 1024 * 1024;

    // A dead path is noticed within 80 s (30 s idle, then 5 probes 10 s apart); the next connection
    // takes a change.
    static constexpr platform::TcpKeepAlive kDefaultKeepAlive{30, 10, 5};
    void setKeepAlive(const platform::TcpKeepAlive& keepAlive) { m_keepAlive = keepAlive; }
    const platform::TcpKeepAlive& keepAlive() const { return m_keepAlive; }

    // While paused no line is handed over and the socket is not read, so the sender is held back by
    // TCP; lines held and bytes waiting are handed over once reading goes on. A close by the server
    // is told after them. Kept across connections: it follows the receiver, not the link.
    void setReadingPaused(bool paused);
    bool readingPaused() const { return m_paused; }

signals:
    void connected(int StatusCode, const QString& Description);
    void disconnected(int StatusCode, const QString& Description);
    void error(int ErrorCode, const QString& Description);
    void dataIn(const QString& Text, bool EOL);
    void linesDropped(int count); // over the length cap

private:
    enum class State { Closed, Connecting, Up };

    void onSocketConnected();
    void onSocketDisconnected();
    void onSocketError(int socketError);
    void onReadyRead();
    // Frames what the socket holds into m_lines; false when it held nothing.
    bool readSocket();
    // Hands over the lines held, reading on as long as the socket has more, for at most m_maxTurnMs;
    // the rest waits for the next turn. Once all is handed over, tells a close by the server.
    void deliverLines();
    QString decodeLine(const QByteArray& line) const;
    void onConnectTimeout();
    void failAttempt(int status, const QString& description);
    // Forgets the socket without any event from it.
    void dropSocket();

    CodePage m_codePage;
    bool m_asciiAsLatin1 = false; // printable ASCII decodes to itself in the code page
    LineFramer m_framer;
    QList<QByteArray> m_lines; // framed, from m_nextLine on not yet handed over
    qsizetype m_nextLine = 0;
    bool m_closedByServer = false; // told once the lines that came before the close are handed over
    bool m_paused = false;
    qint64 m_maxUnsentBytes = kDefaultMaxUnsentBytes;
    platform::TcpKeepAlive m_keepAlive = kDefaultKeepAlive;
    int m_maxTurnMs = kDefaultMaxTurnMs;
    QByteArray m_eol = "\n";
    QString m_host;
    int m_port = 0;
    int m_timeoutMs = kDefaultTimeoutSeconds * 1000;
    State m_state = State::Closed;
    QPointer<QTcpSocket> m_socket;
    QTimer* m_connectTimer = nullptr;
    QTimer* m_deliveryTimer = nullptr; // the next turn of a burst
    quint64 m_generation = 0;          // bumped whenever a connection or attempt is given up
};

} // namespace tarnwick
