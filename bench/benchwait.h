#pragma once

// Waiting helpers of the benchmarks that run the event loop and the map page: each wait has a
// deadline, and a benchmark that misses one ends with its reason.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

namespace tarnwick::bench {

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()), what);
    std::exit(1);
}

// Runs the event loop until done() holds; fails with `what` after timeoutMs.
inline void spinUntil(const std::function<bool()>& done, int timeoutMs, const char* what) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            fail(what);
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

// The value of a script expression in the browser's page, run at once (not behind queued statements).
// Connects a line client to a line server on loopback and waits until it is up and, when given,
// until ready() holds too; a refused link ends the benchmark.
template <typename Link> void connectLink(Link& link, quint16 port, const std::function<bool()>& ready = {}) {
    std::optional<int> status;
    const QMetaObject::Connection told =
        QObject::connect(&link, &Link::connected, [&status](int s, const QString&) { status = s; });
    link.SetEOL("\n");
    link.SetRemoteHost(QStringLiteral("127.0.0.1"));
    link.SetRemotePort(port);
    link.SetConnected(true);
    spinUntil([&] { return status.has_value() && (!ready || ready()); }, 10000, "no link");
    QObject::disconnect(told);
    if (*status != 0)
        fail("the link was refused");
}

template <typename Browser> QVariant js(Browser& browser, const QString& script) {
    auto result = std::make_shared<std::optional<QVariant>>();
    browser.page()->runJavaScript(script, [result](const QVariant& v) { *result = v; });
    spinUntil([&] { return result->has_value(); }, 60000, "the page did not answer");
    return **result;
}

// Shows the browser at 1280 x 800 and loads its map page centred at (x, y); fails when it does not load.
template <typename Browser>
void showMapPage(Browser& browser, const QString& x = QStringLiteral("309947"),
                 const QString& y = QStringLiteral("552096")) {
    browser.resize(1280, 800);
    browser.show();
    std::optional<bool> loaded;
    const auto connection = QObject::connect(&browser, &Browser::pageLoaded, [&](bool ok) { loaded = ok; });
    browser.Navigate(x, y);
    spinUntil([&] { return loaded.has_value(); }, 30000, "the map page did not load");
    QObject::disconnect(connection);
    if (!*loaded)
        fail("the map page failed to load");
}

} // namespace tarnwick::bench
