// What the system's trust store costs a sign-in: reading it (what every sign-in paid while each one
// read the store in post), and the set-up of SignInClient::post: for a sign-in right after the
// first client was made (which reads the store), for one a second of event loop later (as when the
// operator types the account first: the client has read it meanwhile), and for later sign-ins. The request goes to a
// closed loopback port and is dropped at once; only the time inside post counts. "--typed": the first sign-in a second
// after its client.
#include "station/signinclient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSslConfiguration>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tarnwick;

namespace {

constexpr int kRuns = 15;

double postMs(int afterMs = 0) {
    SignInClient client(QString{});
    if (afterMs > 0) {
        QEventLoop loop;
        QTimer::singleShot(afterMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    QElapsedTimer t;
    t.start();
    client.post(QUrl(QStringLiteral("https://127.0.0.1:9/")), QByteArrayLiteral("a=1"));
    return double(t.nsecsElapsed()) / 1e6;
}

void report(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("%-44s median %8.3f ms  [%.3f - %.3f]  (%zu runs)\n", what, ms[ms.size() / 2], ms.front(), ms.back(),
                ms.size());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);

    const bool typed = argc > 1 && QByteArray(argv[1]) == "--typed";
    const double first = postMs(typed ? 1000 : 0);
    std::vector<double> later;
    for (int i = 0; i < kRuns; ++i)
        later.push_back(postMs());
    std::vector<double> reads;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer t;
        t.start();
        const QList<QSslCertificate> all = QSslConfiguration::systemCaCertificates();
        reads.push_back(double(t.nsecsElapsed()) / 1e6);
        if (all.isEmpty())
            std::printf("the system trust store is empty\n");
    }

    std::printf("%-44s %8.3f ms\n",
                typed ? "post, first sign-in 1 s after its client" : "post, first sign-in right after its client",
                first);
    report("post, later sign-ins", later);
    report("reading the system trust store (saved)", reads);
    std::printf("trust store reads by the sign-ins: %d\n", SystemTrustStoreLoads());
    return SystemTrustStoreLoads() == 1 ? 0 : 1;
}
