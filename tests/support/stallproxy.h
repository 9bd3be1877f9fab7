#pragma once

// A loopback TCP proxy in front of a server port, running in a thread of its own (the calls it
// carries block the caller's thread). setForwarding(false) makes the server silent without closing
// anything: every connection stays open and new ones are still accepted, but no byte passes in
// either direction until forwarding resumes.
//
//   tarnwick::testing::StallProxy proxy(server.port());
//   params.port = proxy.port();
//   proxy.setForwarding(false);  // the host goes silent

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>

namespace tarnwick::testing {

class StallProxy {
public:
    explicit StallProxy(quint16 targetPort) : m_targetPort(targetPort) {
        m_context->moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(
            m_context.get(), [this] { listen(); }, Qt::BlockingQueuedConnection);
    }
    ~StallProxy() {
        QMetaObject::invokeMethod(
            m_context.get(), [this] { qDeleteAll(m_context->children()); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    StallProxy(const StallProxy&) = delete;
    StallProxy& operator=(const StallProxy&) = delete;

    bool isListening() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    bool isForwarding() const { return m_forwarding; }

    // Thread-safe. Resuming passes on at once what waited.
    void setForwarding(bool on) {
        if (on && !m_forwarding)
            m_resumedAt = std::chrono::steady_clock::now().time_since_epoch().count();
        m_forwarding = on;
        if (on)
            QMetaObject::invokeMethod(
                m_context.get(), [this] { pumpAll(); }, Qt::QueuedConnection);
    }

    // Thread-safe. Forwarding goes on for `replies` more reads from the server side, then stops: a
    // server that answers the first step of a handshake and falls silent.
    void stopAfterServerReplies(int replies) { m_repliesLeft = replies; }
    // When forwarding last resumed after a stop.
    std::chrono::steady_clock::time_point resumedAt() const {
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(m_resumedAt.load()));
    }
    // Reads from the server side passed on so far, over all connections.
    int serverReplies() const { return m_serverReplies; }

    // Thread-safe. Forwarding resumes after `ms` whatever happens meanwhile: a test whose call
    // would otherwise block for good ends with the call's outcome instead.
    void resumeAfter(int ms) {
        QMetaObject::invokeMethod(
            m_context.get(), [this, ms] { QTimer::singleShot(ms, m_context.get(), [this] { setForwarding(true); }); },
            Qt::QueuedConnection);
    }

private:
    struct Pair {
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> server;
    };

    void listen() {
        auto* server = new QTcpServer(m_context.get());
        QObject::connect(server, &QTcpServer::newConnection, m_context.get(), [this, server] {
            while (QTcpSocket* client = server->nextPendingConnection())
                accept(client);
        });
        if (server->listen(QHostAddress::LocalHost, 0))
            m_port = server->serverPort();
    }

    void accept(QTcpSocket* client) {
        client->setParent(m_context.get());
        auto* upstream = new QTcpSocket(m_context.get());
        auto pair = std::make_shared<Pair>(Pair{client, upstream});
        m_pairs.append(pair);
        auto pump = [this, pair] {
            if (m_forwarding)
                this->pump(*pair);
        };
        for (QTcpSocket* s : {client, upstream}) {
            QObject::connect(s, &QTcpSocket::readyRead, m_context.get(), pump);
            QObject::connect(s, &QTcpSocket::disconnected, m_context.get(), pump);
        }
        upstream->connectToHost(QHostAddress::LocalHost, m_targetPort);
    }

    // Passes on what either side has sent; a side that has closed closes the other once its
    // bytes are through.
    void pump(Pair& pair) {
        if (pair.client && pair.server) {
            if (pair.client->bytesAvailable() > 0)
                pair.server->write(pair.client->readAll());
            if (pair.server->bytesAvailable() > 0) {
                pair.client->write(pair.server->readAll());
                ++m_serverReplies;
                if (m_repliesLeft > 0 && --m_repliesLeft == 0)
                    m_forwarding = false;
            }
        }
        const bool clientGone = !pair.client || pair.client->state() == QAbstractSocket::UnconnectedState;
        const bool serverGone = !pair.server || pair.server->state() == QAbstractSocket::UnconnectedState;
        if (clientGone && pair.server && pair.server->state() == QAbstractSocket::ConnectedState)
            pair.server->disconnectFromHost();
        if (serverGone && pair.client && pair.client->state() == QAbstractSocket::ConnectedState)
            pair.client->disconnectFromHost();
    }

    void pumpAll() {
        if (!m_forwarding)
            return;
        for (const auto& pair : m_pairs)
            pump(*pair);
    }

    quint16 m_targetPort;
    std::atomic<quint16> m_port{0};
    std::atomic<bool> m_forwarding{true};
    std::atomic<int> m_repliesLeft{0}; // 0: no limit
    std::atomic<int> m_serverReplies{0};
    std::atomic<std::chrono::steady_clock::rep> m_resumedAt{0};
    QThread m_thread;
    // Lives in the proxy's thread; the sockets and the server are its children. Deleted from
    // here once that thread has ended.
    std::unique_ptr<QObject> m_context = std::make_unique<QObject>();
    QList<std::shared_ptr<Pair>> m_pairs; // touched in the proxy's thread only
};

} // namespace tarnwick::testing
