// The web host's map page and its files over real TLS: what is served, with which type, that no
// request path leaves the page folders, that files are read once, and pipelined requests.

#include "tests/democenter/test_net_webclient.h"
#include "tools/democenter/webhost.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace democenter;

namespace {
// Lays out a small folder tree with a page, extra assets, a secret file and links that lead out,
// then requests its files from a WebHost over TLS. Ordinary requests use webtest::fetch(), while
// paths that must arrive unaltered use rawGet() and several requests on one connection use
// pipelinedGets(). The small-file tests share one host and its recorded requests are not reset
// between them. Tests that need other options start a host of their own on the same data folder.
const QByteArray kSecret = "secret outside the page folder";
const QByteArray kPage = "<!DOCTYPE html><html><head><script src=\"/map/app.js\"></script></head>"
                         "<body><input><input></body></html>";

// Sends every GET in one write on one TLS connection and reads the answers' bodies, in order.
QByteArrayList pipelinedGets(quint16 port, const QSslCertificate& ca, const QByteArrayList& targets) {
    QSslSocket socket;
    socket.setSslConfiguration(webtest::trustingOnly(ca));
    QSignalSpy encrypted(&socket, &QSslSocket::encrypted);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    QByteArrayList bodies;
    if (!encrypted.wait(10000))
        return bodies;
    // There is no "Connection: close" header, so the server keeps the connection open for the
    // requests that follow.
    QByteArray requests;
    for (const QByteArray& target : targets)
        requests += "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // All requests are handed over before any answer is read, so later ones can reach the server
    // while it is still sending an earlier answer.
    socket.write(requests);
    QByteArray all;
    // Each pass first tries to cut one whole answer from the buffer and waits for more data only
    // when that fails. Several answers may arrive together, and waiting after the first could
    // stall because no new readyRead would follow.
    while (bodies.size() < targets.size()) {
        all += socket.readAll();
        const qsizetype headEnd = all.indexOf("\r\n\r\n");
        if (headEnd >= 0) {
            const QByteArray head = all.left(headEnd).toLower();
            const qsizetype at = head.indexOf("content-length:");
            // Skips the 15 characters of "content-length:" and reads up to the end of that line.
            // The head was lowercased, so the server's casing does not matter, but each answer
            // must carry this header for the split to work.
            const qsizetype length = head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
            if (all.size() >= headEnd + 4 + length) {
                bodies.append(all.mid(headEnd + 4, length));
                // Drops the head, the 4-byte separator and the body, so the next answer starts at
                // index 0.
                all.remove(0, headEnd + 4 + length);
                continue;
            }
        }
        QSignalSpy ready(&socket, &QSslSocket::readyRead);
        // Bytes already waiting are read without a pause. After 10 seconds with nothing new the
        // loop ends and returns the bodies so far, so callers have to compare the count.
        if (socket.bytesAvailable() == 0 && !ready.wait(10000))
            break;
    }
    return bodies;
}
} // namespace

class TestWebPage : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Destroyed before m_dir because it is declared later, so the host is gone before its folders
    // are deleted.
    std::unique_ptr<WebHost> m_host;

    QString path(const QString& relative) const { return m_dir.filePath(relative); }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // root/secret.txt beside root/page and root/assets; the page folder links outside itself.
        QVERIFY(QDir().mkpath(path(QStringLiteral("page/img"))));
        QVERIFY(QDir().mkpath(path(QStringLiteral("page/sub"))));
        QVERIFY(QDir().mkpath(path(QStringLiteral("assets/leaflet"))));
        webtest::writeFile(path(QStringLiteral("secret.txt")), kSecret);
        webtest::writeFile(path(QStringLiteral("page/map-manager.html")), kPage);
        webtest::writeFile(path(QStringLiteral("page/app.js")), "function setResize() {}\n");
        webtest::writeFile(path(QStringLiteral("page/style.css")), "body { margin: 0; }\n");
        // Just the 8-byte PNG signature, not a complete image; the test compares bytes and type
        // and never decodes it.
        webtest::writeFile(path(QStringLiteral("page/img/pin.png")), QByteArray("\x89PNG\r\n\x1a\n", 8));
        webtest::writeFile(path(QStringLiteral("assets/leaflet/leaflet.js")), "window.L = {};\n");
        // Has the same name as page/app.js. The request for /map/app.js expects the page's text,
        // which holds only if the page folder is searched before the extra ones.
        webtest::writeFile(path(QStringLiteral("assets/app.js")), "shadowed by the page folder\n");
        // Both links have paths inside the page folder but lead out of it, so a check on the path
        // text alone would let them through.
        QVERIFY(QFile::link(path(QStringLiteral("secret.txt")), path(QStringLiteral("page/link.txt"))));
        QVERIFY(QFile::link(m_dir.path(), path(QStringLiteral("page/outside"))));

        WebHostOptions o;
        // The data folder with its private keys sits beside the page folder, within reach of a
        // path that climbs out.
        o.dataDir = path(QStringLiteral("data"));
        o.signInPort = 0;
        o.webPort = 0;
        o.pageDir = path(QStringLiteral("page"));
        o.assetDirs = {path(QStringLiteral("assets"))};
        m_host = std::make_unique<WebHost>(o);
        m_host->start();
    }

    // Follows the two coordinates from mapPageUrl() into the query the server records. The query
    // must not affect which file is served.
    void mapPageIsServedWithItsQuery() {
        QNetworkAccessManager nam;
        const QUrl url = m_host->mapPageUrl(QStringLiteral("309947"), QStringLiteral("552096"));
        QCOMPARE(url.path(), QLatin1String(kMapPagePath));
        const auto answer = webtest::fetch(nam, webtest::requestFor(url, m_host->caCertificate()));
        QCOMPARE(answer.error, QNetworkReply::NoError);
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.contentType, QByteArray("text/html; charset=utf-8"));
        QCOMPARE(answer.body, kPage);
        // Takes the last request instead of checking a count, since this class does not clear the
        // recorded requests between tests.
        const RecordedRequest last = m_host->webRequests().last();
        QCOMPARE(last.url.path(), QLatin1String(kMapPagePath));
        QCOMPARE(last.url.query(), QStringLiteral("rX=309947&rY=552096"));
    }

    void filesAreServedWithTheirTypes_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("script of the page")
            << "/map/app.js" << QByteArray("text/javascript; charset=utf-8") << QByteArray("function setResize() {}\n");
        QTest::newRow("style sheet") << "/map/style.css" << QByteArray("text/css; charset=utf-8")
                                     << QByteArray("body { margin: 0; }\n");
        QTest::newRow("image in a sub-folder")
            << "/map/img/pin.png" << QByteArray("image/png") << QByteArray("\x89PNG\r\n\x1a\n", 8);
        QTest::newRow("from the extra assets folder")
            << "/map/leaflet/leaflet.js" << QByteArray("text/javascript; charset=utf-8")
            << QByteArray("window.L = {};\n");
    }

    void filesAreServedWithTheirTypes() {
        QFETCH(QString, target);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QUrl url = m_host->webHostUrl();
        url.setPath(target);
        QNetworkAccessManager nam;
        const auto answer = webtest::fetch(nam, webtest::requestFor(url, m_host->caCertificate()));
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.contentType, contentType);
        QCOMPARE(answer.body, body);
    }

    // Paths that climb out or follow a link out expect 403, while those that name no servable file
    // expect 404. The encoded rows show that the check has to hold after percent-decoding, not
    // just on the text as sent.
    void pathsOutsideTheFoldersAreRefused_data() {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<int>("status");
        QTest::newRow("dot-dot") << QByteArray("/map/../secret.txt") << 403;
        QTest::newRow("dot-dot twice from a sub-folder") << QByteArray("/map/img/../../secret.txt") << 403;
        QTest::newRow("dot-dot percent-encoded") << QByteArray("/map/%2e%2e/secret.txt") << 403;
        QTest::newRow("slash percent-encoded") << QByteArray("/map/%2E%2E%2Fsecret.txt") << 403;
        QTest::newRow("backslash") << QByteArray("/map/..%5Csecret.txt") << 403;
        QTest::newRow("dot-dot inside the extra folder") << QByteArray("/map/leaflet/../../secret.txt") << 403;
        QTest::newRow("link to a file outside") << QByteArray("/map/link.txt") << 403;
        QTest::newRow("link to a folder outside") << QByteArray("/map/outside/secret.txt") << 403;
        // The update prefix has to be guarded as well as /map/; this one aims at the CA's private
        // key.
        QTest::newRow("update folder to the data folder") << QByteArray("/update/../democenter-ca.key") << 403;
        // A folder that exists is answered like a missing file, not with a listing.
        QTest::newRow("a folder") << QByteArray("/map/img") << 404;
        QTest::newRow("missing file") << QByteArray("/map/none.js") << 404;
        QTest::newRow("outside every prefix") << QByteArray("/secret.txt") << 404;
    }

    void pathsOutsideTheFoldersAreRefused() {
        QFETCH(QByteArray, target);
        QFETCH(int, status);
        const webtest::RawAnswer answer = webtest::rawGet(m_host->webPort(), m_host->caCertificate(), target);
        // Requires a complete answer first; an empty body from a broken connection would pass the
        // two content checks below without proving anything.
        QVERIFY(answer.ok);
        QCOMPARE(answer.status, status);
        QVERIFY(!answer.body.contains(kSecret));
        QVERIFY(!answer.body.contains("PRIVATE KEY"));
    }

    // Posts to a file that exists, so the 405 is about the method and not about a missing path.
    void onlyGetIsServed() {
        QUrl url = m_host->webHostUrl();
        url.setPath(QStringLiteral("/map/app.js"));
        QNetworkAccessManager nam;
        QCOMPARE(webtest::fetch(nam, webtest::requestFor(url, m_host->caCertificate()), "x=1").status, 405);
    }

    // Files are read once: replacing one on disk later changes nothing that is served.
    void filesAreReadOnce() {
        const QString file = path(QStringLiteral("page/once.js"));
        // Written after the host started, so the file has to be picked up at its first request and
        // not at start. The first fetch is therefore needed before the replacement, as it is what
        // fixes the content.
        webtest::writeFile(file, "first\n");
        QUrl url = m_host->webHostUrl();
        url.setPath(QStringLiteral("/map/once.js"));
        QNetworkAccessManager nam;
        QCOMPARE(webtest::fetch(nam, webtest::requestFor(url, m_host->caCertificate())).body, QByteArray("first\n"));
        webtest::writeFile(file, "second, on disk only\n");
        QCOMPARE(webtest::fetch(nam, webtest::requestFor(url, m_host->caCertificate())).body, QByteArray("first\n"));
    }

    // Answers larger than what a connection holds at once, from memory or streamed from disk, come
    // whole and in order over TLS when the requests are pipelined.
    void pipelinedLargeFilesComeWholeAndInOrder_data() {
        QTest::addColumn<qint64>("maxCachedFileBytes");
        // The files are 716,801 and 614,400 bytes. A limit of 8 MiB is above both and 1024 is
        // below both, so each row sends both files the same way.
        QTest::newRow("files kept in memory") << qint64(8 * 1024 * 1024);
        QTest::newRow("files too large to keep, streamed") << qint64(1024);
    }

    void pipelinedLargeFilesComeWholeAndInOrder() {
        QFETCH(qint64, maxCachedFileBytes);
        const QByteArray a(700 * 1024 + 1, 'a');
        QByteArray b(600 * 1024, 'b');
        // A single different byte in the middle reveals data that was shifted, lost or repeated,
        // which a run of equal letters would hide if the length still matched.
        b[b.size() / 2] = 'B';
        webtest::writeFile(path(QStringLiteral("page/large-a.bin")), a);
        webtest::writeFile(path(QStringLiteral("page/large-b.bin")), b);
        WebHostOptions o;
        o.dataDir = path(QStringLiteral("data"));
        o.signInPort = 0;
        o.webPort = 0;
        o.pageDir = path(QStringLiteral("page"));
        o.maxCachedFileBytes = maxCachedFileBytes;
        // A new host for each row, so nothing cached under the other limit can be served.
        WebHost host(o);
        host.start();
        QByteArrayList targets;
        QByteArrayList expected;
        // Even positions ask for a and odd ones for b, giving a, b, a, b, a, b: nearly 4 MB queued
        // on one connection.
        for (int i = 0; i < 6; ++i) {
            targets << (i % 2 ? "/map/large-b.bin" : "/map/large-a.bin");
            expected << (i % 2 ? b : a);
        }
        // A tiny error answer at the end must wait its turn behind the large ones. Its 404 status
        // is not compared, only its body.
        targets << "/map/none.bin";
        expected << "not found\n";
        const QByteArrayList bodies = pipelinedGets(host.webPort(), host.caCertificate(), targets);
        // Comes before the loop: a stalled connection returns fewer bodies, and the loop would
        // then compare only those that arrived.
        QCOMPARE(bodies.size(), expected.size());
        for (qsizetype i = 0; i < bodies.size(); ++i)
            QVERIFY2(bodies[i] == expected[i], qPrintable(QStringLiteral("answer %1").arg(i)));
    }

    // The real page as the build assembles it: it and everything it links below "/map/" are served.
    void builtPageAndItsAssetsAreServed() {
        const QString built = WebHost::builtPageDir();
        if (built.isEmpty() || !QFile::exists(QDir(built).filePath(QLatin1String(kMapPageFile))))
            QSKIP("this build has no map page");
        WebHostOptions o;
        o.dataDir = path(QStringLiteral("data"));
        o.signInPort = 0;
        o.webPort = 0;
        // pageDir is not set, so this host runs with its default page folder instead of the
        // temporary one.
        WebHost host(o);
        host.start();
        QNetworkAccessManager nam;
        const auto page =
            webtest::fetch(nam, webtest::requestFor(host.mapPageUrl(QStringLiteral("309947"), QStringLiteral("552096")),
                                                    host.caCertificate()));
        QCOMPARE(page.status, 200);
        // Captures the path from double-quoted src and href values that begin with /map/; links to
        // other places are not followed.
        static const QRegularExpression linked(QStringLiteral("(?:src|href)=\"(/map/[^\"]+)\""));
        int count = 0;
        for (const auto& match : linked.globalMatch(QString::fromUtf8(page.body))) {
            QUrl url = host.webHostUrl();
            url.setPath(match.captured(1));
            const auto asset = webtest::fetch(nam, webtest::requestFor(url, host.caCertificate()));
            QVERIFY2(asset.status == 200, qPrintable(match.captured(1)));
            // Each linked file needs a specific content type; the generic binary one would mean
            // that its kind was not recognised.
            QVERIFY(!asset.contentType.startsWith("application/octet-stream"));
            ++count;
        }
        // Without this, a page whose links no longer match the pattern would pass with nothing
        // fetched.
        QVERIFY(count > 0);
    }
};

QTEST_GUILESS_MAIN(TestWebPage)
#include "test_net_webpage.moc"
