/*
 * Looks for a newer signed release of the running executable, downloads it, puts it in place and
 * restarts. Each network step starts the next when its request finishes: descriptor, signature,
 * then the file itself if its version is newer. The steps run under guarded, which turns an
 * exception into one status report and one finish, so a step ends the check by throwing. The run
 * shares one current reply, one deadline timer and one download record, all cleared in finish.
 * Handlers of the emitted signals may delete the component, so code that goes on after a report
 * first checks a QPointer.
 */
#include "station/webupdate.h"

#include "settings/deployment.h"
#include "settings/safefile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryFile>
#include <QTimer>

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace tarnwick {

namespace {

constexpr qint64 kMaxDescriptorBytes = 64 * 1024;
constexpr qint64 kMaxSignatureBytes = 4 * 1024;

// A check that ends early: the status it ends with.
struct UpdateFailure : std::runtime_error {
    UpdateFailure(int endStatus, int endErr, const QString& text)
        : std::runtime_error(text.toStdString()), status(endStatus), err(endErr) {}
    int status;
    int err;
};

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

bool isAsciiDigits(QStringView s) {
    for (QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return !s.isEmpty();
}

// Accepts an empty string, so the caller checks the length as well. QChar::isDigit is true for
// digits of other scripts too, hence the extra limit to code points below 128.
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

bool startDetached(const QString& executablePath) {
    return QProcess::startDetached(executablePath, {}, QFileInfo(executablePath).absolutePath());
}

} // namespace

WebUpdateParams webUpdateParams(const DeploymentSettings& settings, const QString& executablePath,
                                const QString& currentVersion) {
    WebUpdateParams p;
    p.url = QUrl(settings.updateUrl.trimmed());
    p.publicKey = settings.updatePublicKey;
    if (!settings.caFile.isEmpty())
        p.caCertificates = QSslCertificate::fromPath(settings.caFile, QSsl::Pem);
    p.executablePath = executablePath;
    p.currentVersion = currentVersion;
    return p;
}

// Splits 1.10.3 into 1, 10 and 3. An empty text or an empty part, as in 1..2, is refused, and so
// are signs, spaces and suffixes such as 1.2-beta.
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

// Collects the raw values first and judges them after the loop, so the order of keys does not
// matter. Only lines under [update] count; unknown keys there are ignored and a repeated key keeps
// its last value. Anything missing or malformed throws a plain runtime_error, which
// signatureArrived turns into ErrBadDescriptor.
UpdateDescriptor parseUpdateDescriptor(const QByteArray& text) {
    UpdateDescriptor d;
    QString sha;
    QString sizeText;
    bool inUpdate = false;
    bool sawUpdate = false;
    const QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            inUpdate = line == QLatin1String("[update]");
            sawUpdate = sawUpdate || inUpdate;
            continue;
        }
        if (!inUpdate)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Refuses a line without an equals sign and one with nothing before it. Only the first
        // sign splits, so a value may contain more of them. The message counts lines from 1.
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
        else if (key == QLatin1String("size"))
            sizeText = value;
    }
    if (!sawUpdate)
        throw std::runtime_error("descriptor has no [update] section");
    if (!parseVersion(d.version))
        throw std::runtime_error("descriptor version \"" + d.version.toStdString() + "\" is not dotted numbers");
    if (d.file.isEmpty())
        throw std::runtime_error("descriptor names no file");
    if (sha.size() != 64 || !isHexDigits(sha))
        throw std::runtime_error("descriptor sha256 is not 64 hex digits");
    d.sha256 = QByteArray::fromHex(sha.toLatin1());
    // Twelve digits fit easily into 64 bits, so the conversion cannot overflow and the range check
    // below sees the true number; a size of 0 is refused there.
    if (!isAsciiDigits(sizeText) || sizeText.size() > 12)
        throw std::runtime_error("descriptor size is not a whole number of bytes");
    d.size = sizeText.toLongLong();
    if (d.size <= 0 || d.size > kMaxUpdateFileBytes)
        throw std::runtime_error("descriptor size " + std::to_string(d.size) + " is out of range");
    return d;
}

// Whitespace around the key is tolerated, but a wrong character inside aborts the decoding instead
// of being skipped, so a mistyped key is not silently shortened.
QByteArray decodeEd25519PublicKey(const QString& base64) {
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
    PkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                            reinterpret_cast<const unsigned char*>(publicKeyRaw.constData()),
                                            size_t(publicKeyRaw.size())));
    MdCtxPtr ctx(EVP_MD_CTX_new());
    // Ed25519 does its own hashing, so no digest is named here and the message goes through the
    // one-shot EVP_DigestVerify instead of being fed in pieces.
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            size_t(signature.size()), reinterpret_cast<const unsigned char*>(message.constData()),
                            size_t(message.size())) == 1;
}

namespace {

QNetworkRequest makeRequest(const QUrl& url, const WebUpdateParams& params) {
    QNetworkRequest req(url);
    req.setHeader(QNetworkRequest::UserAgentHeader, params.agent);
    // This limit is for a transfer that stalls. The overall limit is m_deadline, since a slow
    // trickle of bytes would keep this one from firing.
    req.setTransferTimeout(params.timeoutMs);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // Never from https to http on a redirect.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // Setting or adding CA certificates turns off Qt's on-demand use of the system store, so the
    // system certificates are listed explicitly beside the extra ones.
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    static const QList<QSslCertificate> systemStore = QSslConfiguration::systemCaCertificates();
    ssl.setCaCertificates(systemStore + params.caCertificates);
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    req.setSslConfiguration(ssl);
    return req;
}

// Network-level failures (no connection, time-out, TLS) end the check with connectStatus; answers
// of the server (not found, refused) with 2.
void checkReply(QNetworkReply* reply, int connectStatus, const QString& what) {
    const QNetworkReply::NetworkError e = reply->error();
    if (e != QNetworkReply::NoError) {
        // Qt numbers its connection, TLS and proxy errors below ContentAccessDenied and the
        // server's content errors from there on, so one comparison separates the two groups.
        const int code = e < QNetworkReply::ContentAccessDenied ? connectStatus : WebUpdate::StatusNotAvailable;
        throw UpdateFailure(code, int(e), QStringLiteral("%1: %2").arg(what, reply->errorString()));
    }
    const int http = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (http != 200)
        throw UpdateFailure(WebUpdate::StatusNotAvailable, int(QNetworkReply::UnknownContentError),
                            QStringLiteral("%1: HTTP status %2").arg(what).arg(http));
}

void checkAddress(const QUrl& url, int failStatus, const QString& what) {
    if (!IsAcceptedWebUrl(url))
        throw UpdateFailure(failStatus, WebUpdate::ErrNoUrl, QStringLiteral("%1 is not an https address").arg(what));
}

} // namespace

// The file being downloaded beside the executable, and what is known of it.
struct WebUpdate::Download {
    UpdateDescriptor descriptor;
    QString target;
    std::unique_ptr<QTemporaryFile> file;
    QCryptographicHash hash{QCryptographicHash::Sha256};
    qint64 received = 0;
    // Stored instead of thrown, because the data handlers run as plain slots outside guarded; the
    // finished handler throws it.
    std::optional<UpdateFailure> failure; // met while data came in
};

WebUpdate::WebUpdate(QObject* parent) : QObject(parent), m_restart(startDetached) {}

WebUpdate::~WebUpdate() {
    // The request under way goes without calling back into a half-destroyed component; its
    // unfinished download file removes itself.
    if (m_reply)
        m_reply->disconnect(this);
    delete m_nam;
}

void WebUpdate::status(const QString& text, int code, int err) {
    emit Status(text, code, err);
}

bool WebUpdate::DoUpdate() {
    if (m_running)
        return false;
    m_running = true;
    m_timedOut = false;
    m_nam = new QNetworkAccessManager(this);
    m_deadline = new QTimer(this);
    m_deadline->setSingleShot(true);
    connect(m_deadline, &QTimer::timeout, this, [this] {
        // Set before the abort, because aborting emits finished and its handler must find the flag
        // to report a time-out instead of a cancelled request.
        m_timedOut = true;
        if (m_reply)
            m_reply->abort(); // its finished handler ends the check
    });
    // Even the checks that end at once report from the event loop, as every other outcome does.
    QTimer::singleShot(0, this, [this] { guarded([this] { begin(); }); });
    return true;
}

// Runs one step and ends the check if it throws, with an unclassified exception ending as
// StatusNotAvailable. The download is dropped first, so its temporary file is given up before a
// handler hears of the failure.
template <typename Step> void WebUpdate::guarded(Step step) {
    try {
        step();
    } catch (const UpdateFailure& f) {
        m_download.reset();
        const QPointer<WebUpdate> alive(this);
        status(QString::fromStdString(f.what()), f.status, f.err);
        if (alive)
            finish(f.status);
    } catch (const std::exception& e) {
        m_download.reset();
        const QPointer<WebUpdate> alive(this);
        status(QString::fromStdString(e.what()), StatusNotAvailable, ErrNone);
        if (alive)
            finish(StatusNotAvailable);
    }
}

// Puts the component back to idle before emitting Finished, so a handler may call DoUpdate again
// at once or delete the component; callers that go on afterwards must check that it still exists.
// The timer and the manager go by deleteLater because this can run inside the timer's own timeout
// or a reply's finished signal.
void WebUpdate::finish(int code) {
    m_deadline->stop();
    m_deadline->deleteLater();
    m_deadline = nullptr;
    m_nam->deleteLater();
    m_nam = nullptr;
    m_reply = nullptr;
    m_download.reset();
    m_running = false;
    emit Finished(code);
}

void WebUpdate::armDeadline(int ms, int failStatus) {
    m_deadlineStatus = failStatus;
    m_deadline->start(ms);
}

// Settles what needs no network first, so a missing address, a bad key or an unreadable running
// version ends the check before a request is sent.
void WebUpdate::begin() {
    const QUrl& url = m_params.url;
    if (url.isEmpty())
        throw UpdateFailure(StatusNoConnection, ErrNoUrl, QStringLiteral("no update address"));
    checkAddress(url, StatusNoConnection, QStringLiteral("the update address"));
    if (m_params.publicKey.trimmed().isEmpty())
        throw UpdateFailure(StatusNotAvailable, ErrNoKey, QStringLiteral("no update key: updates are not installed"));
    try {
        m_key = decodeEd25519PublicKey(m_params.publicKey);
    } catch (const std::exception& e) {
        throw UpdateFailure(StatusNotAvailable, ErrBadKey, QString::fromStdString(e.what()));
    }
    const auto running = parseVersion(m_params.currentVersion);
    if (!running)
        throw UpdateFailure(StatusNotAvailable, ErrBadRunningVersion,
                            QStringLiteral("running version \"%1\" unknown").arg(m_params.currentVersion));
    m_runningVersion = *running;

    // This one deadline spans the descriptor and its signature together, since the second fetch
    // does not restart it.
    armDeadline(m_params.checkDeadlineMs, StatusNoConnection);
    fetch(url, kMaxDescriptorBytes, StatusNoConnection, QStringLiteral("update descriptor"),
          [this](const QByteArray& descriptor) { descriptorArrived(descriptor); });
}

void WebUpdate::descriptorArrived(const QByteArray& descriptor) {
    QUrl sigUrl = m_params.url;
    // Only the path changes: a descriptor at /rel/app.ini has its signature at /rel/app.ini.sig,
    // with the same host and query.
    sigUrl.setPath(m_params.url.path() + QStringLiteral(".sig"));
    fetch(sigUrl, kMaxSignatureBytes, StatusNotAvailable, QStringLiteral("descriptor signature"),
          [this, descriptor](const QByteArray& signature) { signatureArrived(descriptor, signature); });
}

void WebUpdate::signatureArrived(const QByteArray& descriptorText, const QByteArray& sigText) {
    m_deadline->stop();
    const auto sig = QByteArray::fromBase64Encoding(sigText.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    // The signature covers the exact bytes received, and it is checked before the text is parsed,
    // so no value from an unverified descriptor is acted on.
    if (!sig || !verifyEd25519(m_key, descriptorText, sig.decoded))
        throw UpdateFailure(StatusNotAvailable, ErrBadSignature,
                            QStringLiteral("update descriptor signature does not verify"));

    UpdateDescriptor descriptor;
    try {
        descriptor = parseUpdateDescriptor(descriptorText);
    } catch (const std::exception& e) {
        throw UpdateFailure(StatusNotAvailable, ErrBadDescriptor, QString::fromStdString(e.what()));
    }
    // The version already passed parseVersion while the descriptor was parsed, so the dereference
    // is valid. Equal counts as not newer: an offered 1.2 against a running 1.2.0 ends here, as
    // does an older release.
    if (compareVersions(*parseVersion(descriptor.version), m_runningVersion) <= 0) {
        const QPointer<WebUpdate> alive(this);
        status(QStringLiteral("no newer version (offered %1, running %2)")
                   .arg(descriptor.version, versionString(m_runningVersion)),
               StatusNoNewVersion);
        if (alive)
            finish(StatusNoNewVersion);
        return;
    }
    const QPointer<WebUpdate> alive(this);
    status(QStringLiteral("newer version %1 found").arg(descriptor.version), StatusNewVersion);
    if (alive)
        startDownload(descriptor);
}

// Gathers a small body in memory and hands it to done from inside guarded, so done may throw too.
// The body and the flag are shared pointers because both handlers use them after this method has
// returned.
void WebUpdate::fetch(const QUrl& url, qint64 maxBytes, int failStatus, const QString& what,
                      std::function<void(const QByteArray&)> done) {
    auto body = std::make_shared<QByteArray>();
    auto tooLarge = std::make_shared<bool>(false);
    QNetworkReply* reply = m_nam->get(makeRequest(url, m_params));
    m_reply = reply;
    // Asks for one byte beyond the limit: with a limit of 4096, a body of 4096 bytes passes, and
    // the 4097th shows that it is too large without reading the rest.
    connect(reply, &QIODevice::readyRead, this, [reply, body, tooLarge, maxBytes] {
        *body += reply->read(maxBytes + 1 - body->size());
        if (body->size() > maxBytes) {
            *tooLarge = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, body, tooLarge, maxBytes, failStatus, what, done] {
        reply->deleteLater();
        m_reply = nullptr;
        guarded([&] {
            // Both flags are looked at before the reply's own error, since an abort from either
            // cause would look like a cancelled request.
            if (*tooLarge)
                throw UpdateFailure(StatusNotAvailable, ErrTooLarge, what + QStringLiteral(" is too large"));
            if (m_timedOut)
                throw UpdateFailure(m_deadlineStatus, ErrTimedOut, what + QStringLiteral(" took too long"));
            checkReply(reply, failStatus, what);
            *body += reply->read(maxBytes + 1 - body->size());
            if (body->size() > maxBytes)
                throw UpdateFailure(StatusNotAvailable, ErrTooLarge, what + QStringLiteral(" is too large"));
            done(*body);
        });
    });
}

void WebUpdate::startDownload(const UpdateDescriptor& descriptor) {
    // A bare file name resolves beside the descriptor, while a full address replaces it, so the
    // result has to pass the address check again.
    const QUrl url = m_params.url.resolved(QUrl(descriptor.file));
    checkAddress(url, StatusNotAvailable, QStringLiteral("the update file's address"));
    auto fresh = std::make_unique<Download>();
    fresh->descriptor = descriptor;
    fresh->target = QFileInfo(m_params.executablePath).absoluteFilePath();
    const QFileInfo targetInfo(fresh->target);
    // Created in the executable's own folder, so the later move stays within one file system. The
    // X letters become a random part, which keeps the name clear of existing files.
    fresh->file = std::make_unique<QTemporaryFile>(
        targetInfo.absoluteDir().filePath(QStringLiteral(".%1.update-XXXXXX").arg(targetInfo.fileName())));
    if (!fresh->file->open())
        throw UpdateFailure(
            StatusNotAvailable, ErrInstallFailed,
            QStringLiteral("cannot create the download beside %1: %2").arg(fresh->target, fresh->file->errorString()));
    m_download = std::move(fresh);

    armDeadline(m_params.downloadDeadlineMs, StatusNotAvailable);
    QNetworkReply* reply = m_nam->get(makeRequest(url, m_params));
    m_reply = reply;
    const QString name = descriptor.file;
    const qint64 size = descriptor.size;
    // Shared by readyRead and the finished handler. A failure is recorded before the abort so that
    // the finished handler finds it, and d is not touched afterwards, because that handler can
    // already have reset m_download.
    const auto take = [this, reply] {
        Download* d = m_download.get();
        if (!d || d->failure)
            return;
        // The signed size bounds what is written, whatever the server claims or sends.
        const QByteArray chunk = reply->read(d->descriptor.size - d->received + 1);
        if (chunk.isEmpty())
            return;
        if (d->received + chunk.size() > d->descriptor.size) {
            d->failure.emplace(
                StatusNotAvailable, ErrTooLarge,
                QStringLiteral("update file %1 is larger than its descriptor says").arg(d->descriptor.file));
            reply->abort();
            return;
        }
        if (d->file->write(chunk) != chunk.size()) {
            d->failure.emplace(StatusNotAvailable, ErrInstallFailed,
                               QStringLiteral("cannot write the download: %1").arg(d->file->errorString()));
            reply->abort();
            return;
        }
        d->received += chunk.size();
        d->hash.addData(chunk);
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        Download* d = m_download.get();
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // Ends an oversized transfer on its announced length, before more of its body is taken; a
        // missing length is left to the count in take.
        if (d && !d->failure && length.isValid() && length.toLongLong() > d->descriptor.size) {
            d->failure.emplace(
                StatusNotAvailable, ErrTooLarge,
                QStringLiteral("update file %1 is announced larger than its descriptor says").arg(d->descriptor.file));
            reply->abort();
        }
    });
    connect(reply, &QIODevice::readyRead, this, take);
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this, name, size](qint64 pos, qint64) { emit FileProgress(name, pos, size); });
    connect(reply, &QNetworkReply::finished, this, [this, reply, take] {
        reply->deleteLater();
        m_reply = nullptr;
        guarded([&] {
            Download* d = m_download.get();
            if (!d)
                throw std::logic_error("the download ended twice");
            if (d->failure)
                throw *d->failure;
            if (m_timedOut)
                throw UpdateFailure(StatusNotAvailable, ErrTimedOut,
                                    QStringLiteral("update file %1 took too long").arg(d->descriptor.file));
            checkReply(reply, StatusNotAvailable, QStringLiteral("update file %1").arg(d->descriptor.file));
            // Takes what came in after the last readyRead. A failure found here is only recorded,
            // hence the second look at it.
            take();
            if (d->failure)
                throw *d->failure;
            downloadFinished();
        });
    });
}

void WebUpdate::downloadFinished() {
    m_deadline->stop();
    Download& d = *m_download;
    // A transfer that broke off short is caught by the count, altered bytes of the right length by
    // the digest.
    if (d.received != d.descriptor.size || d.hash.result() != d.descriptor.sha256)
        throw UpdateFailure(StatusNotAvailable, ErrDigestMismatch,
                            QStringLiteral("update file %1 does not match its size and digest").arg(d.descriptor.file));
    if (!d.file->flush())
        throw UpdateFailure(StatusNotAvailable, ErrInstallFailed,
                            QStringLiteral("cannot write the download: %1").arg(d.file->errorString()));
    install();
}

void WebUpdate::install() {
    Download& d = *m_download;
    const QFileInfo targetInfo(d.target);
    // Keeps the permissions of the executable being replaced and adds read and execute for its
    // owner: 0644 becomes 0744, and with no file there the result is 0755. On Unix a temporary
    // file starts out without execute rights, so without this the new program could not be
    // started.
    QFileDevice::Permissions perms = targetInfo.exists()
                                         ? QFile::permissions(d.target)
                                         : QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                               QFileDevice::ReadOther | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    perms |= QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser | QFileDevice::ExeUser;
    if (!d.file->setPermissions(perms))
        throw UpdateFailure(StatusNotAvailable, ErrInstallFailed,
                            QStringLiteral("cannot make the download executable: %1").arg(d.file->errorString()));
    d.file->close();
    try {
        // In one step and durably: a power cut leaves either the executable that was there or the whole new one.
        MoveFileSafely(d.file->fileName(), d.target);
    } catch (const std::exception& e) {
        throw UpdateFailure(StatusNotAvailable, ErrInstallFailed, QString::fromStdString(e.what()));
    }
    d.file->setAutoRemove(false); // it is the executable now
    // Copied out because resetting m_download destroys the record d refers to, and the reports
    // below still need the version.
    const UpdateDescriptor descriptor = d.descriptor;
    m_download.reset();

    // A handler (the close request above all) may delete this component along the way.
    const QPointer<WebUpdate> alive(this);
    status(QStringLiteral("version %1 installed").arg(descriptor.version), StatusInstalled);
    if (!alive)
        return;
    emit Success();
    if (!alive)
        return;
    // Restarting is allowed unless a handler clears the flag. The signal carries a pointer to this
    // local variable, so a handler has to write it during the emit; a queued connection would come
    // too late.
    bool allow = true;
    emit AppRestart(&allow);
    if (!alive)
        return;
    // The new process starts before the old one is told to close, so a failed start leaves the
    // running program in place and falls through to the last report.
    if (allow && m_restart && m_restart(m_params.executablePath)) {
        status(QStringLiteral("restarting with version %1").arg(descriptor.version), StatusRestarting);
        if (!alive)
            return;
        finish(StatusRestarting);
        if (alive)
            emit AppDoClose();
        return;
    }
    // Installed but not restarted ends with the same code as nothing newer; the earlier
    // StatusInstalled report tells the two apart.
    status(QStringLiteral("version %1 installed; it runs from the next start").arg(descriptor.version),
           StatusNoNewVersion);
    if (alive)
        finish(StatusNoNewVersion);
}

} // namespace tarnwick
