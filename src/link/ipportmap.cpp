#include "ipportmap.h"

#include <QTcpSocket>
#include <QTimer>

#include <stdexcept>

namespace tarnwick {

namespace {

// What Qt takes from the kernel per read; the framer bounds what is kept beyond that.
constexpr qint64 kReadChunk = 64 * 1024;

int statusOf(QAbstractSocket::SocketError error) {
    return int(error) + 1; // 0 stays "connected"
}

} // namespace

IPPort_Map::IPPort_Map(const QByteArray& codePage, QObject* parent)
    : QObject(parent), m_codePage(codePage), m_connectTimer(new QTimer(this)) {
    m_connectTimer->setSingleShot(true);
    connect(m_connectTimer, &QTimer::timeout, this, &IPPort_Map::onConnectTimeout);
}

IPPort_Map::~IPPort_Map() {
    dropSocket();
}

void IPPort_Map::SetEOL(const QByteArray& Terminator) {
    if (Terminator.size() != 1)
        throw std::invalid_argument("the line terminator must be one byte");
    m_eol = Terminator;
    m_framer = LineFramer(m_framer.maxLength(), m_eol.front());
}

void IPPort_Map::setMaxLineLength(qsizetype bytes) {
    m_framer = LineFramer(bytes, m_eol.front());
}

void IPPort_Map::SetConnected(bool Value) {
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
    connect(socket, &QTcpSocket::connected, this, &IPPort_Map::onSocketConnected);
    connect(socket, &QTcpSocket::disconnected, this, &IPPort_Map::onSocketDisconnected);
    connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) { onSocketError(e); });
    connect(socket, &QTcpSocket::readyRead, this, &IPPort_Map::onReadyRead);
    m_connectTimer->start(m_timeoutMs);
    socket->connectToHost(m_host, quint16(m_port));
}

void IPPort_Map::Send(const QString& Text) {
    if (m_state != State::Up || !m_socket)
        throw std::runtime_error("the center link is not connected");
    const QByteArray bytes = m_codePage.encode(Text);
    if (m_socket->write(bytes) != bytes.size())
        throw std::runtime_error("cannot send on the center link: " + m_socket->errorString().toStdString());
}

void IPPort_Map::dropSocket() {
    ++m_generation;
    m_connectTimer->stop();
    m_framer.reset();
    m_state = State::Closed;
    if (QTcpSocket* socket = m_socket) {
        m_socket = nullptr;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

void IPPort_Map::failAttempt(int status, const QString& description) {
    dropSocket();
    emit connected(status, description);
}

void IPPort_Map::onSocketConnected() {
    m_connectTimer->stop();
    m_state = State::Up;
    emit connected(0, QStringLiteral("connected to %1:%2").arg(m_host).arg(m_port));
}

void IPPort_Map::onConnectTimeout() {
    if (m_state == State::Connecting)
        failAttempt(kTimedOut,
                    QStringLiteral("no connection to %1:%2 within %3 ms").arg(m_host).arg(m_port).arg(m_timeoutMs));
}

void IPPort_Map::onSocketError(int socketError) {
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

void IPPort_Map::onSocketDisconnected() {
    if (m_state != State::Up)
        return;
    dropSocket();
    emit disconnected(0, QStringLiteral("the line server closed the link"));
}

void IPPort_Map::onReadyRead() {
    if (!m_socket || m_state != State::Up)
        return;
    const LineFramer::Lines framed = m_framer.feed(m_socket->readAll());
    const quint64 generation = m_generation;
    const QPointer<IPPort_Map> self(this);
    if (framed.overlong > 0)
        emit linesDropped(framed.overlong);
    for (const QByteArray& line : framed.lines) {
        // A handler may close or replace the link; what this connection still held goes with it.
        if (!self || generation != m_generation)
            return;
        emit dataIn(m_codePage.decode(line), true);
    }
}

} // namespace tarnwick
