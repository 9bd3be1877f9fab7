#pragma once

// Loopback ports for tests that need one nobody listens on: a connect there is refused at once, and a
// server the test starts later may take it.

#include <QHostAddress>
#include <QTcpServer>
#include <QTest>

#include <memory>
#include <vector>

namespace tarnwick::testing {

// `count` different loopback ports, free a moment ago (held together while picked, so no two are
// the same); an empty list when loopback has no port to give.
inline std::vector<quint16> pickFreePorts(int count) {
    std::vector<std::unique_ptr<QTcpServer>> held;
    std::vector<quint16> ports;
    for (int i = 0; i < count; ++i) {
        held.push_back(std::make_unique<QTcpServer>());
        if (!held.back()->listen(QHostAddress::LocalHost, 0))
            return {};
        ports.push_back(held.back()->serverPort());
    }
    return ports;
}

// One loopback port that was free a moment ago; 0, with the running test failed, when there is none.
inline quint16 freePort() {
    const std::vector<quint16> ports = pickFreePorts(1);
    if (ports.empty()) {
        QTest::qFail("no free loopback port", __FILE__, __LINE__);
        return 0;
    }
    return ports.front();
}

} // namespace tarnwick::testing
