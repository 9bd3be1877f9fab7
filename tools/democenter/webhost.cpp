#include "tools/democenter/webhost.h"

#include "tools/democenter/httpendpoint.h"
#include "tools/democenter/webfiles.h"
#include "tools/democenter/webform.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <stdexcept>

namespace democenter {

namespace {

// Used for answers whose body is left unfinished on purpose, so length is what the client is
// promised, not what gets sent. Both callers pass status 200, which the fixed "OK" relies on.
QByteArray responseHead(int status, const QByteArray& contentType, qint64 length) {
    return "HTTP/1.1 " + QByteArray::number(status) + " OK\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + QByteArray::number(length) + "\r\nCache-Control: no-store\r\n\r\n";
}

void respond(QTcpSocket* socket, int status, const QByteArray& contentType, const QByteArray& body) {
    writeHttpAnswer(*socket, status, contentType, body);
}

void respondText(QTcpSocket* socket, int status, const QByteArray& text) {
    respond(socket, status, "text/plain; charset=utf-8", text + '\n');
}

RecordedRequest record(const HttpRequest& request) {
    RecordedRequest r;
    r.method = request.method;
    // Path and query are taken over still percent-encoded and parsed strictly, so a "%2F" in the
    // request is not recorded as "/".
    r.url.setPath(request.url.path(QUrl::FullyEncoded), QUrl::StrictMode);
    r.url.setQuery(request.url.query(QUrl::FullyEncoded), QUrl::StrictMode);
    r.headers = request.headers;
    r.body = request.body;
    return r;
}

void keep(QList<RecordedRequest>& list, RecordedRequest request) {
    list.append(std::move(request));
    // Drops the oldest entries, so a long run holds at most kKeptRequests per list.
    while (list.size() > WebHost::kKeptRequests)
        list.removeFirst();
}

constexpr int kTrickleIntervalMs = 200;

} // namespace

QByteArray RecordedRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

WebHost::WebHost(WebHostOptions options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_files(m_options.maxCachedFileBytes, m_options.maxCachedBytes) {}

// Left to themselves, members go in reverse order of declaration: the file cache and request lists
// would vanish while the servers, whose handlers use them, still existed.
WebHost::~WebHost() {
    // Servers (and with them open connections and their timers) go before the state they use.
    m_webServer.reset();
    m_signInServer.reset();
}

// A start that throws leaves m_signInServer empty, so the host still counts as not started and
// start can be called again.
void WebHost::start() {
    if (m_signInServer)
        throw std::logic_error("the web host is already started");
    if (m_options.dataDir.isEmpty())
        throw std::runtime_error("the web host needs a data folder");

    if (m_options.pageDir.isEmpty())
        m_options.pageDir = builtPageDir();
    m_identity = ensureServerIdentity(m_options.dataDir);
    m_updateKey.emplace(Ed25519Key::ensure(m_options.dataDir));
    const QString updates = m_options.updateDir.isEmpty() ? QDir(m_options.dataDir).filePath(QStringLiteral("update"))
                                                          : m_options.updateDir;
    // The publisher keeps a reference to the key inside m_updateKey, so the key must be in place
    // first. Being declared before m_publisher, it also outlives it.
    m_publisher = std::make_unique<UpdatePublisher>(updates, *m_updateKey);

    // Wraps a handler so that a std::exception becomes a 500 answer with its text instead of
    // passing into the endpoint that called it.
    auto guarded = [this](void (WebHost::*handler)(const HttpRequest&, QTcpSocket*)) {
        return [this, handler](const HttpRequest& request, QTcpSocket* socket) {
            try {
                (this->*handler)(request, socket);
            } catch (const std::exception& e) {
                respondText(socket, 500, e.what());
            }
        };
    };
    auto listen = [this](HttpEndpoint& server, quint16 port) {
        server.setTls(m_identity->certificate, m_identity->key);
        // Port 0 asks for a free port, so the real number is known only from the result; a result
        // of 0 means that listening failed.
        const quint16 bound = server.listen(m_options.bindAddress, port);
        if (bound == 0)
            throw std::runtime_error(
                QStringLiteral("cannot listen on %1:%2").arg(m_options.bindAddress.toString()).arg(port).toStdString());
        return bound;
    };
    // Both endpoints stay in local variables until both listen. If the second port is taken, the
    // exception destroys the first endpoint too, and no half-started host remains.
    auto signIn = std::make_unique<HttpEndpoint>(guarded(&WebHost::handleSignIn), m_options.limits);
    auto web = std::make_unique<HttpEndpoint>(guarded(&WebHost::handleWeb), m_options.limits);
    const quint16 signInPort = listen(*signIn, m_options.signInPort);
    const quint16 webPort = listen(*web, m_options.webPort);
    // From here on the host counts as started: requireStarted and the check against a second start
    // both look at this pointer.
    m_signInServer = std::move(signIn);
    m_webServer = std::move(web);
    m_signInPort = signInPort;
    m_webPort = webPort;
}

QString WebHost::builtPageDir() {
#ifdef TARNWICK_MAP_PAGE_DIR
    return QStringLiteral(TARNWICK_MAP_PAGE_DIR);
#else
    return QString();
#endif
}

void WebHost::requireStarted() const {
    if (!m_signInServer)
        throw std::logic_error("the web host is not started");
}

quint16 WebHost::signInPort() const {
    return m_signInPort;
}
quint16 WebHost::webPort() const {
    return m_webPort;
}

QString WebHost::hostText() const {
    const QHostAddress& a = m_options.bindAddress;
    // The URLs built below take their host from this text. A wildcard address can be listened on
    // but names no host to connect to, so it is replaced.
    if (a.isLoopback() || a == QHostAddress::Any || a == QHostAddress::AnyIPv4 || a == QHostAddress::AnyIPv6)
        return QStringLiteral("127.0.0.1");
    return a.toString();
}

QString WebHost::caCertificatePath() const {
    return QDir(m_options.dataDir).filePath(QLatin1String(kCaCertFile));
}

QSslCertificate WebHost::caCertificate() const {
    // Empty before start, as are the public key text and the update folder. The two path getters
    // need only the options and work at once.
    return m_identity ? m_identity->ca : QSslCertificate();
}

QString WebHost::updatePublicKeyBase64() const {
    return m_updateKey ? m_updateKey->publicKeyBase64() : QString();
}

QString WebHost::updatePublicKeyPath() const {
    return QDir(m_options.dataDir).filePath(QLatin1String(kUpdatePublicKeyFile));
}

QString WebHost::updateDir() const {
    return m_publisher ? m_publisher->updateDir() : QString();
}

QUrl WebHost::baseUrl(quint16 port) const {
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(hostText());
    // The stored ports are 0 until start has bound them, so the URLs are of use only afterwards.
    url.setPort(port);
    return url;
}

QUrl WebHost::signInUrl() const {
    QUrl url = baseUrl(m_signInPort);
    url.setPath(QLatin1String(kSignInPath));
    return url;
}

QUrl WebHost::webHostUrl() const {
    return baseUrl(m_webPort);
}

QUrl WebHost::mapPageUrl(const QString& rX, const QString& rY) const {
    QUrl url = baseUrl(m_webPort);
    url.setPath(QLatin1String(kMapPagePath));
    // Each value is encoded on its own, so "1&2" travels as "1%262" and cannot begin a new
    // parameter; strict mode keeps that encoding as it is.
    url.setQuery(QStringLiteral("rX=") + QString::fromLatin1(QUrl::toPercentEncoding(rX)) + QStringLiteral("&rY=") +
                     QString::fromLatin1(QUrl::toPercentEncoding(rY)),
                 QUrl::StrictMode);
    return url;
}

QUrl WebHost::updateUrl() const {
    QUrl url = baseUrl(m_webPort);
    url.setPath(QLatin1String(kUpdatePrefix) + QLatin1String(kUpdateDescriptorFile));
    return url;
}

QString WebHost::expectedDayCode() const {
    // Worked out anew at each call, so without a fixed date the code changes at local midnight
    // while the host runs.
    const QDate date = m_options.fixedDate.isValid() ? m_options.fixedDate : QDate::currentDate();
    return dayCode(date, m_options.dayCodeAddend);
}

PublishedUpdate WebHost::publishUpdate(const QString& sourceFile, const QString& version, UpdateFault fault) {
    requireStarted();
    // Emptied before the write, so that a publish that throws half way leaves no old bytes cached
    // for files it had already replaced.
    m_files.clear();
    return m_publisher->publish(sourceFile, version, fault);
}

void WebHost::publishUpdateDescriptor(const QByteArray& descriptor, bool sign) {
    requireStarted();
    m_files.clear();
    m_publisher->publishDescriptor(descriptor, sign);
}

void WebHost::withdrawUpdate() {
    requireStarted();
    m_files.clear();
    m_publisher->withdraw();
}

void WebHost::setSignInAnswer(const SignInAnswer& answer) {
    m_answer = answer;
}

void WebHost::setUpdateAnswer(const SignInAnswer& answer, const QString& fileName) {
    // Stays in force for later requests until another answer is set; one of kind Normal brings the
    // files back.
    m_updateAnswer = answer;
    m_updateAnswerFile = fileName;
}

void WebHost::clearRequests() {
    m_signInRequests.clear();
    m_webRequests.clear();
}

QByteArray WebHost::signInJson(const QByteArray& body) const {
    const auto form = decodeForm(body);
    const SignInVerdict verdict =
        form ? checkSignIn(*form, expectedDayCode()) : SignInVerdict{-1, QStringLiteral("refused: malformed form")};
    QJsonObject answer;
    QJsonArray rows;
    // A refusal has the same shape as a success, with "results" as the string "0" and "rows"
    // empty; only "returnmsg" gives the reason. A form that cannot be decoded ends here too.
    if (verdict.accountIndex < 0) {
        answer.insert(QStringLiteral("results"), QStringLiteral("0"));
        answer.insert(QStringLiteral("records"), QStringLiteral("0"));
        answer.insert(QStringLiteral("returnmsg"), verdict.reason);
    } else {
        // The index needs no range check, since checkSignIn took it from a loop over this same
        // array.
        const DemoAccount& account = kDemoAccounts[std::size_t(verdict.accountIndex)];
        QJsonObject row;
        row.insert(QStringLiteral("smartphone"), QString::fromUtf8(account.smartphone));
        row.insert(QStringLiteral("joinlevel"), QString::fromUtf8(account.joinlevel));
        row.insert(QStringLiteral("center_id"), QString::fromUtf8(account.centerId));
        row.insert(QStringLiteral("center_server"), m_options.centerServer);
        row.insert(QStringLiteral("center_db_port"), QString::number(m_options.dbPort));
        rows.append(row);
        answer.insert(QStringLiteral("results"), QStringLiteral("1"));
        answer.insert(QStringLiteral("records"), QStringLiteral("1"));
        answer.insert(QStringLiteral("returnmsg"), QStringLiteral("ok"));
    }
    answer.insert(QStringLiteral("rows"), rows);
    return QJsonDocument(answer).toJson(QJsonDocument::Compact);
}

// Serves both ports. The web port calls it with an empty body and never with kind Normal, as that
// kind would read the body as a sign-in form. Hang, Trickle and Close ignore the delay.
void WebHost::answerSignIn(const QByteArray& body, QTcpSocket* socket, const SignInAnswer& answer) {
    const QByteArray json = "application/json; charset=utf-8";
    if (answer.delayMs > 0 && (answer.kind == SignInAnswer::Kind::Normal || answer.kind == SignInAnswer::Kind::Body)) {
        // The copy has no delay, so the second pass goes on to the switch. Body and answer are
        // captured by value because the request is gone and m_answer may have changed when the
        // timer fires. For Normal, the form is checked only then, against the day code of that
        // moment.
        SignInAnswer now = answer;
        now.delayMs = 0;
        // The socket as context: a connection closed meanwhile cancels the answer.
        QTimer::singleShot(answer.delayMs, socket, [this, body, socket, now] { answerSignIn(body, socket, now); });
        return;
    }
    switch (answer.kind) {
    case SignInAnswer::Kind::Normal:
        respond(socket, 200, json, signInJson(body));
        break;
    case SignInAnswer::Kind::Body:
        respond(socket, answer.status, json, answer.body);
        break;
    case SignInAnswer::Kind::Hang:
        // The head promises 4096 bytes and 11 follow, so the client is left waiting for the rest.
        writeHttpBytes(*socket, responseHead(200, json, 4096) + "{\"results\":");
        break;
    case SignInAnswer::Kind::Trickle: {
        // Promises 2 to the 40th bytes, about 1.1 million million, which one byte per tick will
        // not reach in practice. The 64-bit cast is needed, as shifting a 32-bit int by 40 is
        // undefined.
        writeHttpBytes(*socket, responseHead(200, json, qint64(1) << 40));
        // As a child of the socket the timer is deleted with it, so it cannot write to a
        // connection that is gone.
        auto* timer = new QTimer(socket);
        connect(timer, &QTimer::timeout, socket, [socket] { writeHttpBytes(*socket, " "); });
        timer->start(kTrickleIntervalMs);
        break;
    }
    case SignInAnswer::Kind::Close:
        // Not from inside the server's own read handler: the connection goes on the next turn.
        QTimer::singleShot(0, socket, [socket] { socket->abort(); });
        break;
    }
}

void WebHost::handleSignIn(const HttpRequest& request, QTcpSocket* socket) {
    // Recorded before path and method are checked, so the list also shows requests answered with
    // 404 or 405.
    keep(m_signInRequests, record(request));
    const QString path = request.url.path(QUrl::FullyDecoded);
    if (path != QLatin1String(kSignInPath))
        respondText(socket, 404, "not found");
    else if (request.method != "POST")
        respondText(socket, 405, "the sign-in service takes POST");
    else
        answerSignIn(request.body, socket, m_answer);
    // A slot run by this signal already finds the request in signInRequests(), but a delayed
    // answer may not have been sent yet.
    emit signInRequestReceived();
}

void WebHost::handleWeb(const HttpRequest& request, QTcpSocket* socket) {
    keep(m_webRequests, record(request));
    // Decoded before the path is resolved, so an encoded "%2e%2e" reaches resolveUnder as ".." and
    // is refused there.
    const QString path = request.url.path(QUrl::FullyDecoded);
    const QString assets = QLatin1String(kMapAssetsPrefix);
    const QString updates = QLatin1String(kUpdatePrefix);
    // Starts as Missing, so a path that matches none of the branches below ends in a 404.
    ResolvedFile file;
    if (request.method != "GET") {
        respondText(socket, 405, "only GET");
        emit webRequestReceived();
        return;
    }
    // Without a page folder the only root is empty; resolveUnder skips it and the page answers
    // 404.
    if (path == QLatin1String(kMapPagePath))
        file = resolveUnder({m_options.pageDir}, QLatin1String(kMapPageFile));
    else if (path.startsWith(assets))
        file = resolveUnder(QStringList{m_options.pageDir} + m_options.assetDirs, path.mid(assets.size()));
    else if (path.startsWith(updates)) {
        const QString name = path.mid(updates.size());
        // For "/update/map.inf" the name is "map.inf". The set answer is tried before the disk, so
        // it also applies to files that do not exist.
        if (m_updateAnswer.kind != SignInAnswer::Kind::Normal &&
            (m_updateAnswerFile.isEmpty() || m_updateAnswerFile == name)) {
            answerSignIn(QByteArray(), socket, m_updateAnswer);
            emit webRequestReceived();
            return;
        }
        file = resolveUnder({m_publisher->updateDir()}, name);
    }

    switch (file.status) {
    case ResolvedFile::Status::Found: {
        // No bytes can mean too large, no room left or unreadable. Opening the file below tells
        // these apart: a failure gives 500, otherwise the file is streamed.
        if (const auto bytes = m_files.bytes(file.path)) {
            respond(socket, 200, contentTypeFor(file.path), *bytes);
            break;
        }
        auto f = std::make_unique<QFile>(file.path);
        if (!f->open(QIODevice::ReadOnly)) {
            respondText(socket, 500, "cannot read the file");
            break;
        }
        // Read before the call, because the same argument list moves f away and the order in which
        // arguments are evaluated is not fixed.
        const qint64 size = f->size();
        writeHttpFileAnswer(*socket, 200, contentTypeFor(file.path), std::move(f), size);
        break;
    }
    case ResolvedFile::Status::Refused:
        respondText(socket, 403, "refused path");
        break;
    case ResolvedFile::Status::Missing:
        respondText(socket, 404, "not found");
        break;
    }
    emit webRequestReceived();
}

} // namespace democenter
