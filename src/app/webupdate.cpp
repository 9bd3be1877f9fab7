/*
 * Runs one signed self-update: it fetches a descriptor and its signature, compares versions,
 * downloads the new executable beside the old one, checks its digest, renames it into place and
 * restarts. run() holds the sequence; a failing step leaves it by throwing UpdateFailure, which
 * DoUpdate() turns into a status and a return code. The steps share m_params, to be set before
 * DoUpdate(), and m_nam, which also marks a running check. Requests wait in a nested event loop,
 * so other handlers of the program can run in the middle of a check.
 */
#include "webupdate.h"

#include "deployment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryFile>

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace tarnwick {

namespace {

// Both limits are inclusive: a descriptor of exactly 65536 bytes passes, one byte more ends the
// check with ErrTooLarge. An Ed25519 signature is 88 characters in Base64, far below its limit.
constexpr qint64 kMaxDescriptorBytes = 64 * 1024;
constexpr qint64 kMaxSignatureBytes = 4 * 1024;

// A check that ends early: the status it ends with.
struct UpdateFailure : std::runtime_error {
    UpdateFailure(int status, int err, const QString& text)
        : std::runtime_error(text.toStdString()), status(status), err(err) {}
    int status;
    // Either a WebUpdate::ErrorCode or a QNetworkReply::NetworkError; the own codes start at 1001,
    // above Qt's values, so the two do not collide.
    int err;
};

// Lets unique_ptr release the OpenSSL objects on every return path of verifyEd25519().
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// False for empty text, so parseVersion() refuses "1..2" and "1.". The explicit range keeps out
// the non-ASCII digits that QChar::isDigit() accepts.
bool isAsciiDigits(QStringView s) {
    for (QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return !s.isEmpty();
}

// True for empty text; the caller checks the length of 64 itself.
bool isHexDigits(QStringView s) {
    for (QChar c : s)
        if (!(c.isDigit() && c.unicode() < 128) && !(c >= QLatin1Char('a') && c <= QLatin1Char('f')) &&
            !(c >= QLatin1Char('A') && c <= QLatin1Char('F')))
            return false;
    return true;
}

QString versionString(const QList<quint64>& parts) {
    QStringList out;
    for (quint64 p : parts)
        out << QString::number(p);
    return out.join(QLatin1Char('.'));
}

// Puts the downloaded file in place of the executable in one step.
void replaceFile(const QString& from, const QString& to) {
#ifdef Q_OS_WIN
    // A running executable cannot be overwritten on Windows, but it can be renamed aside.
    const std::wstring src = QDir::toNativeSeparators(from).toStdWString();
    const std::wstring dst = QDir::toNativeSeparators(to).toStdWString();
    const std::wstring old = QDir::toNativeSeparators(to + QStringLiteral(".old")).toStdWString();
    // Enough when the target is not in use. Without MOVEFILE_COPY_ALLOWED the move works within
    // one volume, which holds because the download lies in the target's directory.
    if (MoveFileExW(src.c_str(), dst.c_str(), MOVEFILE_REPLACE_EXISTING))
        return;
    // Clears what an earlier update left under this name. A failure here is not checked: the move
    // below decides.
    DeleteFileW(old.c_str());
    if (!MoveFileExW(dst.c_str(), old.c_str(), MOVEFILE_REPLACE_EXISTING))
        throw std::runtime_error("cannot move the running executable aside");
    // The target name is vacant between the two moves, so a failure here first moves the old
    // executable back and then reports. After a success the .old file stays until a later update
    // reaches this path.
    if (!MoveFileExW(src.c_str(), dst.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        MoveFileExW(old.c_str(), dst.c_str(), MOVEFILE_REPLACE_EXISTING);
        throw std::runtime_error("cannot put the new executable in place");
    }
#else
    // rename() swaps the directory entry atomically; a process already running the old file keeps
    // it open under no name.
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        throw std::runtime_error("cannot rename the new executable over the old one");
#endif
}

// Starts without arguments and with the executable's own directory as working directory.
bool startDetached(const QString& executablePath) {
    return QProcess::startDetached(executablePath, {}, QFileInfo(executablePath).absolutePath());
}

} // namespace

WebUpdateParams webUpdateParams(const DeploymentSettings& settings, const QString& executablePath,
                                const QString& currentVersion) {
    WebUpdateParams p;
    p.url = QUrl(settings.updateUrl.trimmed());
    p.publicKey = settings.updatePublicKey;
    // An empty caFile leaves the list empty, and then the system store alone decides. timeoutMs
    // and agent keep their defaults from WebUpdateParams.
    if (!settings.caFile.isEmpty())
        p.caCertificates = QSslCertificate::fromPath(settings.caFile, QSsl::Pem);
    p.executablePath = executablePath;
    p.currentVersion = currentVersion;
    return p;
}

std::optional<QList<quint64>> parseVersion(const QString& text) {
    QList<quint64> parts;
    for (QStringView part : QStringView(text).split(QLatin1Char('.'))) {
        // Nine digits keep every part far from overflowing.
        if (!isAsciiDigits(part) || part.size() > 9)
            return std::nullopt;
        parts << part.toULongLong();
    }
    return parts;
}

int compareVersions(const QList<quint64>& a, const QList<quint64>& b) {
    for (qsizetype i = 0; i < qMax(a.size(), b.size()); ++i) {
        const quint64 x = i < a.size() ? a[i] : 0;
        const quint64 y = i < b.size() ? b[i] : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

// Reads line by line and checks the collected values after the last line, so the order of the keys
// does not matter. A repeated key keeps its last value, and unknown keys are ignored.
UpdateDescriptor parseUpdateDescriptor(const QByteArray& text) {
    UpdateDescriptor d;
    QString sha;
    bool inUpdate = false;
    bool sawUpdate = false;
    const QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Trimming also removes the carriage return of CRLF line ends.
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            // The match is case-sensitive. Any other section header switches reading off until the
            // next [update], while sawUpdate remembers that one was met.
            inUpdate = line == QLatin1String("[update]");
            sawUpdate = sawUpdate || inUpdate;
            continue;
        }
        if (!inUpdate)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // -1 means no equals sign and 0 an empty key. The split is at the first sign, so a value
        // may contain further ones. The reported line number counts blank and comment lines too.
        if (eq <= 0)
            throw std::runtime_error("descriptor line " + std::to_string(i + 1) + " is not key=value");
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("version"))
            d.version = value;
        else if (key == QLatin1String("file"))
            d.file = value;
        else if (key == QLatin1String("sha256"))
            sha = value;
    }
    if (!sawUpdate)
        throw std::runtime_error("descriptor has no [update] section");
    // run() dereferences parseVersion() of this version without a test and relies on this check. A
    // missing version key is refused here as well, as empty text.
    if (!parseVersion(d.version))
        throw std::runtime_error("descriptor version \"" + d.version.toStdString() + "\" is not dotted numbers");
    if (d.file.isEmpty())
        throw std::runtime_error("descriptor names no file");
    // Needed before fromHex(), which skips invalid characters instead of failing. 64 digits give
    // the 32 raw bytes that downloadInstall() compares.
    if (sha.size() != 64 || !isHexDigits(sha))
        throw std::runtime_error("descriptor sha256 is not 64 hex digits");
    d.sha256 = QByteArray::fromHex(sha.toLatin1());
    return d;
}

QByteArray decodeEd25519PublicKey(const QString& base64) {
    // By default Qt's decoder skips characters outside the alphabet; with this option a mistyped
    // key is reported instead of decoding to something else.
    const auto decoded =
        QByteArray::fromBase64Encoding(base64.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw std::runtime_error("update public key is not Base64");
    if (decoded.decoded.size() != 32)
        throw std::runtime_error("update public key is not 32 bytes");
    return decoded.decoded;
}

bool verifyEd25519(const QByteArray& publicKeyRaw, const QByteArray& message, const QByteArray& signature) {
    if (publicKeyRaw.size() != 32 || signature.size() != 64)
        return false;
    // OpenSSL reads as many bytes as the algorithm needs, so the sizes are checked first. A null
    // result is caught below together with a null context.
    PkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                            reinterpret_cast<const unsigned char*>(publicKeyRaw.constData()),
                                            size_t(publicKeyRaw.size())));
    MdCtxPtr ctx(EVP_MD_CTX_new());
    // The digest argument is null because Ed25519 does its own hashing; OpenSSL refuses a digest
    // here. For the same reason the message goes through the one-shot EVP_DigestVerify and not
    // through update and final calls.
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // 1 means verified, 0 a mismatch, and a negative value another error. Comparing with 1 turns
    // both of the others into false.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            size_t(signature.size()), reinterpret_cast<const unsigned char*>(message.constData()),
                            size_t(message.size())) == 1;
}

WebUpdate::WebUpdate(QObject* parent) : QObject(parent), m_restart(startDetached) {}

WebUpdate::~WebUpdate() = default;

void WebUpdate::status(const QString& text, int code, int err) {
    emit Status(text, code, err);
}

// Creates the network manager for one check and drops it afterwards. Failures arrive as exceptions
// and leave as a Status signal with the same code that is returned.
int WebUpdate::DoUpdate() {
    // A handler running in the nested event loop can call this again. That second call returns at
    // once, without a Status signal, and leaves the first check alone.
    if (m_nam)
        return StatusNotAvailable; // a check is already running
    int code = StatusNotAvailable;
    m_nam = new QNetworkAccessManager(this);
    // A handler (the close request above all) may delete this component before the check returns.
    const QPointer<WebUpdate> alive(this);
    try {
        code = run();
    } catch (const UpdateFailure& f) {
        code = f.status;
        status(QString::fromStdString(f.what()), f.status, f.err);
    } catch (const std::exception& e) {
        code = StatusNotAvailable;
        status(QString::fromStdString(e.what()), code, ErrNone);
    }
    // Members may be touched only while the object exists; code is a local, so returning it needs
    // no object. Resetting m_nam is what lets the next check start.
    if (alive) {
        m_nam->deleteLater();
        m_nam = nullptr;
    }
    return code;
}

// Checks the configuration before any request goes out, so a missing key or an unknown running
// version causes no network traffic. Returns the final code, having emitted its Status, or throws
// UpdateFailure.
int WebUpdate::run() {
    const QUrl& url = m_params.url;
    if (url.isEmpty())
        throw UpdateFailure(StatusNoConnection, ErrNoUrl, QStringLiteral("no update address"));
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        throw UpdateFailure(StatusNoConnection, ErrNoUrl, QStringLiteral("update address is not an http(s) URL"));
    if (m_params.publicKey.trimmed().isEmpty())
        throw UpdateFailure(StatusNotAvailable, ErrNoKey, QStringLiteral("no update key: updates are not installed"));
    QByteArray key;
    try {
        key = decodeEd25519PublicKey(m_params.publicKey);
    } catch (const std::exception& e) {
        throw UpdateFailure(StatusNotAvailable, ErrBadKey, QString::fromStdString(e.what()));
    }
    const auto running = parseVersion(m_params.currentVersion);
    if (!running)
        throw UpdateFailure(StatusNotAvailable, ErrBadRunningVersion,
                            QStringLiteral("running version \"%1\" unknown").arg(m_params.currentVersion));

    const QByteArray descriptorText =
        fetch(url, kMaxDescriptorBytes, StatusNoConnection, QStringLiteral("update descriptor"));
    // Only the path is extended: /updates/map.inf becomes /updates/map.inf.sig, and a query in the
    // address stays as it was.
    QUrl sigUrl = url;
    sigUrl.setPath(url.path() + QStringLiteral(".sig"));
    // Once the descriptor has arrived the server counts as reached, so even a time-out here ends
    // with 2 and not with 1.
    const QByteArray sigText =
        fetch(sigUrl, kMaxSignatureBytes, StatusNotAvailable, QStringLiteral("descriptor signature"));
    const auto sig = QByteArray::fromBase64Encoding(sigText.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    // The signature covers the descriptor's bytes exactly as received, so this comes before any
    // parsing; a changed line end alone makes it fail.
    if (!sig || !verifyEd25519(key, descriptorText, sig.decoded))
        throw UpdateFailure(StatusNotAvailable, ErrBadSignature,
                            QStringLiteral("update descriptor signature does not verify"));

    UpdateDescriptor descriptor;
    try {
        descriptor = parseUpdateDescriptor(descriptorText);
    } catch (const std::exception& e) {
        throw UpdateFailure(StatusNotAvailable, ErrBadDescriptor, QString::fromStdString(e.what()));
    }
    // Equal counts as not newer, and an older version is refused even with a valid signature, so a
    // check does not downgrade.
    if (compareVersions(*parseVersion(descriptor.version), *running) <= 0) {
        status(QStringLiteral("no newer version (offered %1, running %2)")
                   .arg(descriptor.version, versionString(*running)),
               StatusNoNewVersion);
        return StatusNoNewVersion;
    }

    status(QStringLiteral("newer version %1 found").arg(descriptor.version), StatusNewVersion);
    downloadInstall(url.resolved(QUrl(descriptor.file)), descriptor);
    status(QStringLiteral("version %1 installed").arg(descriptor.version), StatusInstalled);
    emit Success();

    // Without a connected handler the restart goes ahead. The pointer refers to this local, so a
    // handler has to answer during the emit; a queued connection would come too late.
    bool allow = true;
    emit AppRestart(&allow);
    // The new process is started before AppDoClose() asks this one to close. If the start fails,
    // the program keeps running and the check ends with 4.
    if (allow && m_restart && m_restart(m_params.executablePath)) {
        status(QStringLiteral("restarting with version %1").arg(descriptor.version), StatusRestarting);
        emit AppDoClose();
        return StatusRestarting;
    }
    status(QStringLiteral("version %1 installed; it runs from the next start").arg(descriptor.version),
           StatusNoNewVersion);
    return StatusNoNewVersion;
}

namespace {

QNetworkRequest makeRequest(const QUrl& url, const WebUpdateParams& params) {
    QNetworkRequest req(url);
    req.setHeader(QNetworkRequest::UserAgentHeader, params.agent);
    req.setTransferTimeout(params.timeoutMs);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // Setting or adding CA certificates turns off Qt's on-demand use of the system store, so the
    // system certificates are listed explicitly beside the extra ones.
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    // Read once per process and kept; changes to the system store are seen after the next start.
    static const QList<QSslCertificate> systemStore = QSslConfiguration::systemCaCertificates();
    ssl.setCaCertificates(systemStore + params.caCertificates);
    // Makes a certificate that does not verify end the connection as a network error, which
    // checkReply() then reports.
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    req.setSslConfiguration(ssl);
    return req;
}

void awaitFinished(QNetworkReply* reply) {
    // A reply that has already finished does not emit finished() again, and the loop would not
    // end.
    if (reply->isFinished())
        return;
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Key and mouse events are held back until the loop ends, but timers, sockets and other
    // handlers still run. An abort() also emits finished() and so ends the wait.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

// Network-level failures (no connection, time-out, TLS) end the check with connectStatus; answers
// of the server (not found, refused) with 2.
void checkReply(QNetworkReply* reply, int connectStatus, const QString& what) {
    const QNetworkReply::NetworkError e = reply->error();
    if (e != QNetworkReply::NoError) {
        // Qt numbers connection and proxy errors below ContentAccessDenied (201) and the server's
        // answers from there on. Host not found (3) gives connectStatus, content not found (203)
        // gives 2.
        const int code = e < QNetworkReply::ContentAccessDenied ? connectStatus : WebUpdate::StatusNotAvailable;
        throw UpdateFailure(code, int(e), QStringLiteral("%1: %2").arg(what, reply->errorString()));
    }
    const int http = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Other codes without a Qt error, such as 204, bring no usable body and are refused too.
    if (http != 200)
        throw UpdateFailure(WebUpdate::StatusNotAvailable, int(QNetworkReply::UnknownContentError),
                            QStringLiteral("%1: HTTP status %2").arg(what).arg(http));
}

} // namespace

// Collects the body in memory while it arrives, so an oversized answer is cut off early instead of
// being read to its end. The lambda refers to the locals, and reply, declared last, is destroyed
// before them.
QByteArray WebUpdate::fetch(const QUrl& url, qint64 maxBytes, int failStatus, const QString& what) {
    QByteArray body;
    bool tooLarge = false;
    std::unique_ptr<QNetworkReply> reply(m_nam->get(makeRequest(url, m_params)));
    connect(reply.get(), &QIODevice::readyRead, this, [&] {
        body += reply->readAll();
        if (body.size() > maxBytes) {
            tooLarge = true;
            reply->abort();
        }
    });
    awaitFinished(reply.get());
    // Comes before checkReply(), because the abort above leaves a cancelled error on the reply
    // that would hide the real reason.
    if (tooLarge)
        throw UpdateFailure(StatusNotAvailable, ErrTooLarge, what + QStringLiteral(" is too large"));
    checkReply(reply.get(), failStatus, what);
    // Picks up bytes still buffered when the reply finished, hence the second size check.
    body += reply->readAll();
    if (body.size() > maxBytes)
        throw UpdateFailure(StatusNotAvailable, ErrTooLarge, what + QStringLiteral(" is too large"));
    return body;
}

void WebUpdate::downloadInstall(const QUrl& url, const UpdateDescriptor& descriptor) {
    const QString target = QFileInfo(m_params.executablePath).absoluteFilePath();
    const QFileInfo targetInfo(target);
    // Created in the target's directory so that the final rename stays on one file system. Until
    // setAutoRemove(false) the destructor deletes the file, so each throw below leaves the old
    // executable alone and no download behind.
    QTemporaryFile temp(
        targetInfo.absoluteDir().filePath(QStringLiteral(".%1.update-XXXXXX").arg(targetInfo.fileName())));
    if (!temp.open())
        throw UpdateFailure(StatusNotAvailable, ErrInstallFailed,
                            QStringLiteral("cannot create the download beside %1: %2").arg(target, temp.errorString()));

    QCryptographicHash hash(QCryptographicHash::Sha256);
    bool writeFailed = false;
    std::unique_ptr<QNetworkReply> reply(m_nam->get(makeRequest(url, m_params)));
    // Writes and hashes each chunk as it comes, so the file is not held in memory. After a failed
    // write it does nothing more.
    const auto take = [&] {
        const QByteArray chunk = reply->readAll();
        if (writeFailed || chunk.isEmpty())
            return;
        if (temp.write(chunk) != chunk.size()) {
            writeFailed = true;
            reply->abort();
            return;
        }
        hash.addData(chunk);
    };
    connect(reply.get(), &QIODevice::readyRead, this, take);
    connect(reply.get(), &QNetworkReply::downloadProgress, this,
            [&](qint64 pos, qint64 size) { emit FileProgress(descriptor.file, pos, size); });
    awaitFinished(reply.get());
    if (writeFailed)
        throw UpdateFailure(StatusNotAvailable, ErrInstallFailed,
                            QStringLiteral("cannot write the download: %1").arg(temp.errorString()));
    checkReply(reply.get(), StatusNotAvailable, QStringLiteral("update file %1").arg(descriptor.file));
    // Takes the remaining bytes. A write failing in this call leaves its chunk out of the hash, so
    // the digest comparison stops the installation.
    take();
    if (hash.result() != descriptor.sha256)
        throw UpdateFailure(StatusNotAvailable, ErrDigestMismatch,
                            QStringLiteral("update file %1 does not match its digest").arg(descriptor.file));
    // The digest was taken from the received bytes, not from the disk; flushing brings out errors
    // of writes still buffered.
    if (!temp.flush())
        throw UpdateFailure(StatusNotAvailable, ErrInstallFailed,
                            QStringLiteral("cannot write the download: %1").arg(temp.errorString()));

    // A temporary file is created for its owner alone, and the rename carries its permissions
    // along. The new file therefore takes over those of the old one, plus read and execute for the
    // owner.
    QFileDevice::Permissions perms = targetInfo.exists()
                                         ? QFile::permissions(target)
                                         : QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                               QFileDevice::ReadOther | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    perms |= QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser | QFileDevice::ExeUser;
    if (!temp.setPermissions(perms))
        throw UpdateFailure(StatusNotAvailable, ErrInstallFailed,
                            QStringLiteral("cannot make the download executable: %1").arg(temp.errorString()));
    temp.close();
    try {
        replaceFile(temp.fileName(), target);
    } catch (const std::exception& e) {
        throw UpdateFailure(StatusNotAvailable, ErrInstallFailed, QString::fromStdString(e.what()));
    }
    temp.setAutoRemove(false); // it is the executable now
}

} // namespace tarnwick
