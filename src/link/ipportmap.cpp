#include "link/ipportmap.h"

#include "common/guard.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tarnwick {

namespace {

// What Qt takes from the kernel per read; the framer bounds what is kept beyond that.
constexpr qint64 kReadChunk = 64 * 1024;

int statusOf(QAbstractSocket::SocketError error) {
    return int(error) + 1; // 0 stays "connected"
}

} // namespace

LineClient::LineClient(const QByteArray& codePage, QObject* parent)
    : QObject(parent), m_codePage(codePage), m_connectTimer(new QTimer(this)), m_deliveryTimer(new QTimer(this)) {
    QByteArray printable;
    for (char c = 0x20; c < 0x7f; ++c)
        printable += c;
    m_asciiAsLatin1 = m_codePage.decode(printable) == QString::fromLatin1(printable);
    m_connectTimer->setSingleShot(true);
    connect(m_connectTimer, &QTimer::timeout, this, &LineClient::onConnectTimeout);
    m_deliveryTimer->setSingleShot(true);
    m_deliveryTimer->setInterval(0);
    connect(m_deliveryTimer, &QTimer::timeout, this, [this] {
        if (m_state == State::Up)
            deliverLines();
    });
}

LineClient::~LineClient() {
    dropSocket();
}

void LineClient::SetEOL(const QByteArray& Terminator) {
    if (Terminator.size() != 1)
        throw std::invalid_argument("the line terminator must be one byte");
    m_eol = Terminator;
    m_framer = LineFramer(m_framer.maxLength(), m_eol.front());
}

void LineClient::setMaxLineLength(qsizetype bytes) {
    m_framer = LineFramer(bytes, m_eol.front());
}

void LineClient::SetConnected(bool Value) {
    dropSocket();
    if (!Value)
        return;
    m_state = State::Connecting;
    if (m_host.trimmed().isEmpty() || m_port <= 0 || m_port > 65535) {
        // Reported on the next turn, as any other failed attempt.
        const quint64 generation = m_generation;
        QTimer::singleShot(0, this, [this, generation] {
            if (generation == m_generation && m_state == State::Connecting)
                failAttempt(kInvalidAddress,
                            QStringLiteral("no usable line server address: \"%1\", port %2").arg(m_host).arg(m_port));
        });
        return;
    }
    auto* socket = new QTcpSocket(this);
    m_socket = socket;
    socket->setReadBufferSize(kReadChunk);
    connect(socket, &QTcpSocket::connected, this, &LineClient::onSocketConnected);
    connect(socket, &QTcpSocket::disconnected, this, &LineClient::onSocketDisconnected);
    connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) { onSocketError(e); });
    connect(socket, &QTcpSocket::readyRead, this, &LineClient::onReadyRead);
    m_connectTimer->start(m_timeoutMs);
    socket->connectToHost(m_host, quint16(m_port));
}

void LineClient::Send(const QString& Text) {
    if (m_state != State::Up || !m_socket)
        throw std::runtime_error("the center link is not connected");
    const QByteArray bytes = m_codePage.encode(Text);
    // A server that does not read what it asked for must not fill the station's memory.
    if (m_socket->bytesToWrite() + bytes.size() > m_maxUnsentBytes)
        throw std::runtime_error("the line server is not reading the center link");
    if (m_socket->write(bytes) != bytes.size())
        throw std::runtime_error("cannot send on the center link: " + m_socket->errorString().toStdString());
}

void LineClient::dropSocket() {
    ++m_generation;
    m_connectTimer->stop();
    m_deliveryTimer->stop();
    m_framer.reset();
    m_lines.clear();
    m_nextLine = 0;
    m_closedByServer = false;
    m_state = State::Closed;
    if (QTcpSocket* socket = m_socket) {
        m_socket = nullptr;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

void LineClient::failAttempt(int status, const QString& description) {
    dropSocket();
    emit connected(status, description);
}

void LineClient::onSocketConnected() {
    m_connectTimer->stop();
    m_state = State::Up;
    try {
        platform::setTcpKeepAlive(m_socket->socketDescriptor(), m_keepAlive);
    } catch (...) {
        // The link works without; only a dead path would then go unnoticed.
        NoteFailure("LineClient: keepalive");
    }
    emit connected(0, QStringLiteral("connected to %1:%2").arg(m_host).arg(m_port));
}

void LineClient::onConnectTimeout() {
    if (m_state == State::Connecting)
        failAttempt(kTimedOut,
                    QStringLiteral("no connection to %1:%2 within %3 ms").arg(m_host).arg(m_port).arg(m_timeoutMs));
}

void LineClient::onSocketError(int socketError) {
    const auto e = QAbstractSocket::SocketError(socketError);
    const QString description = m_socket ? m_socket->errorString() : QString();
    if (m_state == State::Connecting) {
        failAttempt(statusOf(e), description);
        return;
    }
    // A close by the server is told by the disconnected event that follows.
    if (m_state == State::Up && e != QAbstractSocket::RemoteHostClosedError)
        emit error(statusOf(e), description);
}

void LineClient::onSocketDisconnected() {
    if (m_state != State::Up)
        return;
    // Whatever arrived before the close is handed over first; the last turn of it tells the close.
    m_closedByServer = true;
    if (m_nextLine >= m_lines.size() && !m_paused)
        deliverLines();
}

void LineClient::setReadingPaused(bool paused) {
    if (m_paused == paused)
        return;
    m_paused = paused;
    // Lines held or bytes that came meanwhile raised no readyRead of their own.
    if (!m_paused && m_state == State::Up)
        m_deliveryTimer->start();
}

void LineClient::onReadyRead() {
    if (!m_socket || m_state != State::Up || m_paused)
        return;
    // While lines are held the next turn reads on; this data waits in the socket until then.
    if (m_nextLine < m_lines.size())
        return;
    deliverLines();
}

bool LineClient::readSocket() {
    if (!m_socket || m_socket->bytesAvailable() == 0)
        return false;
    LineFramer::Lines framed = m_framer.feed(m_socket->readAll());
    m_lines = std::move(framed.lines);
    m_nextLine = 0;
    if (framed.overlong > 0)
        emit linesDropped(framed.overlong);
    return true;
}

void LineClient::deliverLines() {
    if (m_paused)
        return;
    QElapsedTimer turn;
    turn.start();
    const quint64 generation = m_generation;
    const QPointer<LineClient> self(this);
    bool handedOver = false; // at least one line a turn
    for (;;) {
        while (m_nextLine < m_lines.size()) {
            if (handedOver && turn.elapsed() >= m_maxTurnMs) {
                // The only continuation: readyRead hands over nothing while lines are held. A timer,
                // not a posted call, so that other timers keep their turns during a long burst.
                m_deliveryTimer->start();
                return;
            }
            const QString text = decodeLine(m_lines.at(m_nextLine++));
            emit dataIn(text, true);
            handedOver = true;
            // A handler may close or replace the link; what this connection still held goes with it.
            if (!self || generation != m_generation)
                return;
            // The receiver is full: the rest waits here and in the socket until it reads on.
            if (m_paused)
                return;
        }
        m_lines.clear();
        m_nextLine = 0;
        // Bytes that came while lines were held raised no readyRead of their own.
        if (m_paused || !readSocket())
            break;
        if (!self || generation != m_generation)
            return;
    }
    if (m_closedByServer) {
        dropSocket();
        emit disconnected(0, QStringLiteral("the line server closed the link"));
    }
}

QString LineClient::decodeLine(const QByteArray& line) const {
    if (m_asciiAsLatin1) {
        const bool printable = std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
        if (printable)
            return QString::fromLatin1(line);
    }
    return m_codePage.decode(line);
}

} // namespace tarnwick
