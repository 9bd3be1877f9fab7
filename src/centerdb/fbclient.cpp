/*
 * Runs SQL against a Firebird server through the client library's object interface and returns
 * column values as bytes. An attachment comes first, a transaction is started on it, and a
 * statement is prepared and executed inside a transaction of that same attachment. Transactions
 * and statements share ownership of the attachment's handle, so it is detached when the last owner
 * lets go, unless detach() or dropDatabase() takes it out earlier. Executing fills one reused
 * message buffer, which a row view decodes in place for a visitor before the next fetch overwrites
 * it. Library errors collect in a Status, whose check() throws FbError. A watchdog thread can
 * abort a blocking call, or an attach still in progress, at a deadline.
 */
#include "centerdb/fbclient.h"

#include <firebird/Interface.h>

#include <QDate>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

using namespace Firebird;

namespace tarnwick::centerdb {

namespace {

// Looked up once on first use; C++ makes the initialisation of a local static thread-safe, so the
// watchdog's thread may call this too.
IMaster* master() {
    static IMaster* const m = fb_get_master_interface();
    return m;
}

// For interfaces given up with release(). Where a successful close(), free() or similar call has
// already freed the interface, the Owned must let go of its pointer first, through unique_ptr's
// own release(), or it would be freed twice.
template <typename T> struct Releaser {
    void operator()(T* p) const noexcept {
        if (p)
            p->release();
    }
};
template <typename T> using Owned = std::unique_ptr<T, Releaser<T>>;

// Parameter builders are disposed, not reference counted, so Owned does not fit them.
struct XpbDisposer {
    void operator()(IXpbBuilder* p) const noexcept {
        if (p)
            p->dispose();
    }
};
using OwnedXpb = std::unique_ptr<IXpbBuilder, XpbDisposer>;

// The error codes of a status vector, skipping the arguments that follow each code.
QList<qint64> errorCodes(const intptr_t* vector) {
    QList<qint64> codes;
    if (!vector)
        return codes;
    // A C string argument takes two slots, length and pointer, and other arguments take one. So
    // {gds, A, cstring, length, pointer, gds, B, end} yields A and B. A wrong step would read an
    // argument as a type.
    for (const intptr_t* p = vector; *p != isc_arg_end;) {
        const intptr_t type = *p++;
        if (type == isc_arg_gds)
            codes.append(qint64(*p));
        p += type == isc_arg_cstring ? 2 : 1;
    }
    return codes;
}

// One status vector per call site, disposed with it.
class Status {
public:
    // The wrapper is built over m_status, so m_status has to stay declared before m_wrapper:
    // members are initialised in declaration order.
    Status() : m_status(master()->getStatus()), m_wrapper(m_status) {}
    ~Status() { m_status->dispose(); }
    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;

    // Lets call sites write &status where the library wants its wrapper. The price is that & no
    // longer gives the address of the Status itself.
    CheckStatusWrapper* operator&() { return &m_wrapper; }
    // Tests the error bit alone, so a call that only raised warnings counts as successful.
    bool failed() const { return (m_wrapper.getState() & IStatus::STATE_ERRORS) != 0; }

    // Throws FbError with Firebird's own text when the last call failed.
    void check(const QByteArray& what) {
        if (!failed())
            return;
        char buffer[2048];
        // The length is clipped to the buffer on the next line, so a long message is cut rather
        // than read past its end.
        const unsigned length = master()->getUtilInterface()->formatStatus(buffer, sizeof buffer - 1, &m_wrapper);
        QByteArray text(buffer, qsizetype(qMin<unsigned>(length, sizeof buffer - 1)));
        // "\n-" has to be replaced before the bare line break, or its dash would stay in the text:
        // "a\n-b\nc" becomes "a; b; c".
        text = text.trimmed().replace("\n-", "; ").replace('\n', "; ");
        // Copied before init(), which clears the vector the codes are read from.
        QList<qint64> codes = errorCodes(m_wrapper.getErrors());
        m_wrapper.init();
        throw FbError((what + ": " + text).toStdString(), std::move(codes));
    }

private:
    IStatus* m_status;
    CheckStatusWrapper m_wrapper;
};

// The caller owns the returned builder and may add further entries before reading its buffer, as
// create() does.
OwnedXpb connectionParameters(const FbConnectParams& params, Status& status) {
    OwnedXpb dpb(master()->getUtilInterface()->getXpbBuilder(&status, IXpbBuilder::DPB, nullptr, 0));
    status.check("build connection parameters");
    dpb->insertString(&status, isc_dpb_user_name, params.user.toUtf8().constData());
    dpb->insertString(&status, isc_dpb_password, params.password.constData());
    // NONE: text arrives as the stored bytes, never transliterated.
    dpb->insertString(&status, isc_dpb_lc_ctype, "NONE");
    // Zero or less adds no entry, which leaves the timeout to the client library.
    if (params.connectTimeoutSeconds > 0)
        dpb->insertInt(&status, isc_dpb_connect_timeout, params.connectTimeoutSeconds);
    // Carries the clientConfig() text with this one connection, so other connections of the
    // process are unaffected.
    dpb->insertString(&status, isc_dpb_config, params.clientConfig().constData());
    status.check("build connection parameters");
    return dpb;
}

bool isText(unsigned type) {
    return type == SQL_TEXT || type == SQL_VARYING;
}

// A text BLOB longer than this is not a value the station can show: refused rather than buffered.
constexpr qsizetype kMaxBlobBytes = 16 * 1024 * 1024;

// ISC_DATE counts days from 1858-11-17, which is day -40587 of 1970-01-01.
const QDate kDateEpoch(1858, 11, 17);
constexpr qint64 kDateEpochFrom1970 = -40587;

// Room for "YYYY-MM-DD HH:NN:SS" and any odd year QDate may give.
constexpr std::size_t kStampRoom = 32;

// Fills from the right with leading zeros and writes no terminator. Digits beyond count are
// dropped: 7 in two places gives "07", 123 gives "23".
char* putDigits(char* out, unsigned value, int count) {
    for (int i = count - 1; i >= 0; --i) {
        out[i] = char('0' + value % 10);
        value /= 10;
    }
    return out + count;
}

// Writes "YYYY-MM-DD" (proleptic Gregorian, as QDate counts) and returns the end. Rows carry one
// date or timestamp each, so the digits are written directly rather than through QDate and printf.
char* putDate(char* out, ISC_DATE days) {
    // Days to civil date (H. Hinnant's algorithm).
    const qint64 z = qint64(days) + kDateEpochFrom1970 + 719468;
    // An era is 400 years, or 146097 days. C++ division rounds towards zero, so negative values
    // are shifted first to round down: z = -1 gives era -1 and day 146096 of it, keeping dayOfEra
    // within 0 to 146096.
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned dayOfEra = unsigned(z - era * 146097);
    // Years here begin on 1 March, which puts the leap day last. Day 40587 (1970-01-01) gives z =
    // 719468, era 4, dayOfEra 135080, yearOfEra 369 and dayOfYear 306.
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Five months from March hold 153 days, which gives this linear formula. Day 306 yields
    // shiftedMonth 10, day 1 and month 1.
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    const unsigned month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    // January and February close the shifted year but belong to the next civil one: 369 + 4 * 400
    // + 1 = 1970.
    const qint64 year = qint64(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
    // Four places cannot hold a sign or a fifth digit; putDigits() would write year 10000 as
    // "0000".
    if (year < 1 || year > 9999) {
        // Outside what the server stores; QDate has no year 0, so leave these to it.
        const QDate date = kDateEpoch.addDays(days);
        const int length = std::snprintf(out, kStampRoom, "%04d-%02d-%02d", date.year(), date.month(), date.day());
        // snprintf() returns the length it wanted, or a negative value on error. The bound keeps
        // the returned end inside the slot in both cases.
        return out + qBound(0, length, int(kStampRoom) - 1);
    }
    out = putDigits(out, unsigned(year), 4);
    *out++ = '-';
    out = putDigits(out, month, 2);
    *out++ = '-';
    return putDigits(out, day, 2);
}

// Writes "HH:NN:SS" and returns the end.
char* putTime(char* out, ISC_TIME fractions) {
    // ISC_TIME counts ten-thousandths of a second, and the fraction is cut off, not rounded:
    // 452969999 gives 45296 seconds, written "12:34:56".
    const unsigned seconds = fractions / ISC_TIME_SECONDS_PRECISION;
    out = putDigits(out, (seconds / 3600) % 24, 2);
    *out++ = ':';
    out = putDigits(out, (seconds / 60) % 60, 2);
    *out++ = ':';
    return putDigits(out, seconds % 60, 2);
}

// Room for any number, date or boolean written as text.
constexpr unsigned kNonTextWidth = 64;

// Character set NONE (id 0): bytes pass through untranslated.
constexpr unsigned kCharsetNone = 0;

} // namespace

// An IPv6 address is bracketed so that its colons cannot be taken for the one before the database
// path. Host ::1, port 0 and database /data/a.fdb give "[::1]/3050:/data/a.fdb".
QByteArray FbConnectParams::connectionString() const {
    QByteArray h = host.toUtf8();
    if (h.contains(':'))
        h = '[' + h + ']';
    return h + '/' + QByteArray::number(port > 0 ? port : 3050) + ':' + database.toUtf8();
}

QByteArray FbConnectParams::clientConfig() const {
    // Only the TCP provider, so a path is never opened locally in embedded mode; authentication and
    // wire crypt set here whatever the machine's own client configuration says.
    QByteArray config = "Providers = Remote\n";
    // Legacy_Auth goes to the end of the list, after the Srp methods, and is offered only when the
    // caller allows it.
    config += allowLegacyAuth ? "AuthClient = Srp256, Srp, Legacy_Auth\n" : "AuthClient = Srp256, Srp\n";
    // Required makes the attach fail if the wire cannot be encrypted, whereas Enabled lets it go
    // on in plain.
    config += allowPlainWire ? "WireCrypt = Enabled\n" : "WireCrypt = Required\n";
    return config;
}

// One listed code is enough, wherever it stands among the error's codes, so accompanying codes do
// not hide a lost connection.
bool FbError::isConnectionBroken() const {
    static const qint64 broken[] = {
        isc_network_error,       isc_net_read_err, isc_net_write_err, isc_conn_lost,    isc_lost_db_connection,
        isc_net_server_shutdown, isc_shutdown,     isc_shutinprog,    isc_att_shutdown, isc_bad_db_handle,
    };
    for (const qint64 code : broken)
        if (hasCode(code))
            return true;
    return false;
}

// Each column gets its own slot of kStampRoom characters for a formatted date or time. The slots
// are allocated once and reused for each row: with three columns they start at 0, 32 and 64.
FbRowView::FbRowView(const QList<FbColumnLayout>& layout, FbBlobReader readBlob)
    : m_layout(layout), m_readBlob(std::move(readBlob)), m_cells(std::size_t(layout.size())),
      m_text(std::size_t(layout.size()) * kStampRoom) {}

// Decodes one message without copying its text. Text cells point into the message, dates and times
// into m_text, BLOBs into m_blobs, so the cells hold good only until the message changes or load()
// runs again.
void FbRowView::load(const unsigned char* message, std::size_t messageLength) {
    auto fits = [&](unsigned offset, std::size_t size) {
        // Subtracting instead of adding offset and size keeps the test free of overflow, and the
        // first condition keeps the subtraction from wrapping. In a message of 100 bytes, offset
        // 96 with size 8 fails because only 4 bytes remain.
        return offset <= messageLength && size <= messageLength - offset;
    };
    auto fail = [](const FbColumnLayout& column, const QByteArray& problem) {
        return FbError(("fetch: column " + column.name + ": " + problem).toStdString());
    };
    // Frees the previous row's BLOBs. The cells that pointed at them are reset one by one in the
    // loop below.
    m_blobs.clear();
    for (qsizetype i = 0; i < m_layout.size(); ++i) {
        const FbColumnLayout& column = m_layout.at(i);
        Cell& cell = m_cells[std::size_t(i)];
        // Wipes what the previous row left. For a NULL column nothing more is set, so the default
        // cell has to stand for NULL.
        cell = Cell();
        if (!fits(column.nullOffset, sizeof(short)))
            throw fail(column, "null indicator outside the message");
        short isNull = 0;
        // Values are copied out with memcpy because a raw byte buffer gives no promise of
        // alignment for a typed read.
        std::memcpy(&isNull, message + column.nullOffset, sizeof isNull);
        if (isNull)
            continue;
        cell.null = false;
        const unsigned char* at = message + column.offset;
        char* const slot = m_text.data() + std::size_t(i) * kStampRoom;
        switch (column.kind) {
        case FbColumnLayout::Kind::Text: {
            // A VARCHAR is a two-byte length followed by its full declared room, so a column of
            // length 10 needs 12 bytes here even if the value is shorter.
            if (!fits(column.offset, sizeof(ISC_USHORT) + column.length))
                throw fail(column, "value outside the message");
            ISC_USHORT length = 0;
            std::memcpy(&length, at, sizeof length);
            // The length comes from the server: never read past the declared room.
            if (length > column.length)
                throw fail(column, "length " + QByteArray::number(length) + " exceeds the declared " +
                                       QByteArray::number(column.length));
            cell.data = reinterpret_cast<const char*>(at + sizeof length);
            cell.size = qsizetype(length);
            break;
        }
        case FbColumnLayout::Kind::Blob:
            if (!fits(column.offset, sizeof(ISC_QUAD)))
                throw fail(column, "BLOB id outside the message");
            if (!m_readBlob)
                throw fail(column, "no BLOB reader");
            // The index is kept beside the pointer so that toRow() can pass on the byte array
            // itself.
            cell.blob = m_blobs.size();
            m_blobs.append(m_readBlob(at));
            // Points at the byte array's own storage, which stays where it is when m_blobs grows
            // for a later BLOB column.
            cell.data = m_blobs.last().constData();
            cell.size = m_blobs.last().size();
            break;
        case FbColumnLayout::Kind::Timestamp: {
            if (!fits(column.offset, sizeof(ISC_TIMESTAMP)))
                throw fail(column, "value outside the message");
            ISC_TIMESTAMP stamp;
            std::memcpy(&stamp, at, sizeof stamp);
            // The time continues where the date ended. The usual result is 19 characters, well
            // inside the slot.
            char* end = putDate(slot, stamp.timestamp_date);
            *end++ = ' ';
            end = putTime(end, stamp.timestamp_time);
            cell.data = slot;
            cell.size = end - slot;
            break;
        }
        case FbColumnLayout::Kind::Date: {
            if (!fits(column.offset, sizeof(ISC_DATE)))
                throw fail(column, "value outside the message");
            ISC_DATE date;
            std::memcpy(&date, at, sizeof date);
            cell.data = slot;
            cell.size = putDate(slot, date) - slot;
            break;
        }
        case FbColumnLayout::Kind::Time: {
            if (!fits(column.offset, sizeof(ISC_TIME)))
                throw fail(column, "value outside the message");
            ISC_TIME time;
            std::memcpy(&time, at, sizeof time);
            cell.data = slot;
            cell.size = putTime(slot, time) - slot;
            break;
        }
        }
    }
}

// Makes a row that outlives both the view and the message. Text and dates are copied, while a
// BLOB's byte array is shared through Qt's implicit sharing.
FbRow FbRowView::toRow() const {
    FbRow row;
    row.values.reserve(size());
    row.nulls.reserve(size());
    for (const Cell& cell : m_cells) {
        row.nulls.append(cell.null);
        // The empty placeholder keeps values and nulls in step by index. NULL and an empty string
        // both give empty bytes, so only nulls tells them apart.
        if (cell.null)
            row.values.append(QByteArray());
        else if (cell.blob >= 0)
            row.values.append(m_blobs.at(cell.blob));
        else
            row.values.append(QByteArray(cell.data, cell.size));
    }
    return row;
}

FbRow decodeFbRow(const unsigned char* message, std::size_t messageLength, const QList<FbColumnLayout>& layout,
                  const FbBlobReader& readBlob) {
    // The view ends with this function, which is why a copied row is returned and not the view.
    FbRowView view(layout, readBlob);
    view.load(message, messageLength);
    return view.toRow();
}

// ---- FbAttachment

// The one owner of an attachment's handle; detaches when the last FbAttachment, transaction or
// statement sharing it is gone.
class FbAttachmentHandle {
public:
    explicit FbAttachmentHandle(IAttachment* handle) : m_handle(handle) {}
    ~FbAttachmentHandle() { close(); }
    FbAttachmentHandle(const FbAttachmentHandle&) = delete;
    FbAttachmentHandle& operator=(const FbAttachmentHandle&) = delete;

    IAttachment* get() const { return m_handle; }
    // Empties the shared handle for all its owners at once: from here on get() returns null to the
    // transactions and statements too, and close() has nothing to do.
    IAttachment* take() { return std::exchange(m_handle, nullptr); }

    // Runs from the destructor, so a failed detach cannot be reported. FbAttachment::detach() is
    // the way to see that error.
    void close() noexcept {
        IAttachment* handle = take();
        if (!handle)
            return;
        Status status;
        handle->detach(&status);
        // detach() frees the handle only when it succeeds.
        if (status.failed())
            handle->release();
    }

private:
    IAttachment* m_handle;
};

// Null both when nothing was attached and when another copy sharing the handle has detached it.
IAttachment* FbAttachment::handle() const {
    return m_shared ? m_shared->get() : nullptr;
}

FbAttachment FbAttachment::attach(const FbConnectParams& params) {
    Status status;
    const QByteArray target = params.connectionString();
    OwnedXpb dpb = connectionParameters(params, status);
    Owned<IProvider> provider(master()->getDispatcher());
    IAttachment* handle =
        provider->attachDatabase(&status, target.constData(), dpb->getBufferLength(&status), dpb->getBuffer(&status));
    // Has to come before check(), which throws: no owner holds the handle yet, so it would leak.
    if (status.failed() && handle) {
        handle->release();
        handle = nullptr;
    }
    status.check("attach " + target);
    return FbAttachment(std::make_shared<FbAttachmentHandle>(handle));
}

FbAttachment FbAttachment::create(const FbConnectParams& params, int pageSize) {
    Status status;
    const QByteArray target = params.connectionString();
    OwnedXpb dpb = connectionParameters(params, status);
    // Matches the NONE that connectionParameters() sets for the connection, so stored and
    // delivered bytes are the same.
    dpb->insertString(&status, isc_dpb_set_db_charset, "NONE");
    // Dialect 3 is what statements are prepared with, as SQL_DIALECT_V6. In it DATE holds only a
    // day, and TIME and TIMESTAMP are types of their own.
    dpb->insertInt(&status, isc_dpb_sql_dialect, 3);
    dpb->insertInt(&status, isc_dpb_page_size, pageSize);
    // Created databases are for set-up and tests: no synchronous write per page.
    dpb->insertInt(&status, isc_dpb_force_write, 0);
    status.check("build connection parameters");
    Owned<IProvider> provider(master()->getDispatcher());
    IAttachment* handle =
        provider->createDatabase(&status, target.constData(), dpb->getBufferLength(&status), dpb->getBuffer(&status));
    if (status.failed() && handle) {
        handle->release();
        handle = nullptr;
    }
    status.check("create database " + target);
    return FbAttachment(std::make_shared<FbAttachmentHandle>(handle));
}

void FbAttachment::detach() {
    if (!isAttached())
        return;
    Status status;
    // Taken out before the call, so no other owner can detach it a second time. The attachment is
    // gone even if check() throws below; the exception only reports the failure.
    IAttachment* handle = m_shared->take();
    m_shared.reset();
    handle->detach(&status);
    if (status.failed())
        handle->release();
    status.check("detach");
}

void FbAttachment::dropDatabase() {
    if (!isAttached())
        throw FbError("drop database: not attached");
    Status status;
    // The handle is taken out only after check() has passed, so a refused drop leaves this object
    // attached.
    m_shared->get()->dropDatabase(&status);
    status.check("drop database");
    m_shared->take(); // freed by the successful drop
    m_shared.reset();
}

// ---- FbWatchdog

namespace {

// unique_ptr skips its deleter for null, so a failed opendir() does not reach closedir().
struct DirCloser {
    void operator()(DIR* dir) const noexcept { closedir(dir); }
};

// The process's open sockets: descriptor and inode.
std::vector<std::pair<int, ino_t>> openSockets() {
    std::vector<std::pair<int, ino_t>> sockets;
    const std::unique_ptr<DIR, DirCloser> dir(opendir("/proc/self/fd"));
    if (!dir)
        return sockets;
    while (const dirent* entry = readdir(dir.get())) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", at which strtol() stops without reading a digit.
        if (end == entry->d_name || *end != '\0')
            continue;
        struct stat info;
        // The entries are symbolic links to the open files. Flags of 0 follow them, so the type
        // and inode are those of the socket and not of the link.
        if (fstatat(dirfd(dir.get()), entry->d_name, &info, 0) == 0 && S_ISSOCK(info.st_mode))
            sockets.emplace_back(int(fd), info.st_ino);
    }
    return sockets;
}

// Port of a connected TCP socket's peer; 0 for anything else.
int peerPort(int fd) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    // Fails for descriptors without a connected peer, and those count as port 0. So does a peer of
    // another family, such as a Unix-domain socket.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return 0;
    if (peer.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(&peer)->sin_port);
    if (peer.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_port);
    return 0;
}

} // namespace

// State shared between the watchdog's thread and its callers, guarded by mutex. It is idle while
// armed is false, watching while armed is true and expired false, and spent once both are true.
// Only one call is watched at a time.
struct FbWatchdog::Impl {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    bool armed = false;
    bool expired = false;
    std::chrono::steady_clock::time_point deadline;
    std::function<void()> abort; // run once at expiry, in the watchdog's thread, under the lock
    std::thread thread;

    void run() {
        std::unique_lock lock(mutex);
        while (!stopping) {
            // A spent deadline waits here too, so the abort cannot run twice for one arm(). The
            // loop tests the state again after each wake-up, which makes spurious ones harmless.
            if (!armed || expired) {
                wake.wait(lock);
                continue;
            }
            if (std::chrono::steady_clock::now() < deadline) {
                // Returns at the deadline or on a notification. A stop or a deadline moved by
                // expireNow() is then picked up by the next pass.
                wake.wait_until(lock, deadline);
                continue;
            }
            expired = true;
            // Under the lock: disarming waits for the abort, so what it acts on is still there.
            abort();
        }
    }

    void arm(std::chrono::milliseconds timeout, std::function<void()> action) {
        {
            const std::lock_guard lock(mutex);
            // There is one deadline and one action, so a second arm() would overwrite those of the
            // call already being watched.
            if (armed)
                throw FbError("deadline: another call is being watched");
            armed = true;
            expired = false;
            deadline = std::chrono::steady_clock::now() + timeout;
            abort = std::move(action);
        }
        // Sent after the lock is dropped, so the woken thread does not run straight into a held
        // mutex.
        wake.notify_one();
    }

    void expireNow() {
        {
            const std::lock_guard lock(mutex);
            if (!armed || expired)
                return;
            // Only moves the deadline. The abort itself still runs in the watchdog's thread, and
            // this call does not wait for it.
            deadline = std::chrono::steady_clock::now();
        }
        wake.notify_one();
    }
};

// The thread is given the address of Impl, not of the watchdog, and starts only once Impl is fully
// built. The destructor joins it before Impl goes.
FbWatchdog::FbWatchdog() : m_impl(new Impl) {
    m_impl->thread = std::thread([impl = m_impl.get()] { impl->run(); });
}

// A Deadline refers back to its watchdog and locks its mutex, so each one must be gone before this
// runs. Destroying a std::thread that is still joinable would end the process, hence the join.
FbWatchdog::~FbWatchdog() {
    {
        const std::lock_guard lock(m_impl->mutex);
        m_impl->stopping = true;
    }
    m_impl->wake.notify_one();
    m_impl->thread.join();
}

FbWatchdog::Deadline FbWatchdog::arm(const FbAttachment& attachment, std::chrono::milliseconds timeout) {
    if (!attachment.isAttached())
        throw FbError("deadline: not attached");
    // The action holds the handle, so it stays attached until the deadline has gone.
    m_impl->arm(timeout, [handle = attachment.m_shared] {
        // Null if the attachment was detached after arm(), and then there is nothing to cancel.
        if (IAttachment* a = handle->get()) {
            Status status;
            // fb_cancel_abort closes the client's side of the connection instead of asking the
            // server to stop, so it also works when the server no longer answers. The attachment
            // is of no further use after it.
            a->cancelOperation(&status, fb_cancel_abort);
        }
    });
    return Deadline(*this);
}

// Watches an attach, for which no handle exists yet to cancel, so the action works on the socket.
// Call it before attach(): sockets already open at this point are treated as not belonging to the
// attach.
FbWatchdog::Deadline FbWatchdog::armAttach(const FbConnectParams& params, std::chrono::milliseconds timeout) {
    // The same default as in connectionString(); if they differed, the port comparison at expiry
    // would miss the socket.
    const int port = params.port == 0 ? 3050 : params.port;
    // Inodes are remembered, not descriptors, because a descriptor number is reused as soon as it
    // is closed.
    std::vector<ino_t> before;
    for (const auto& socket : openSockets())
        before.push_back(socket.second);
    m_impl->arm(timeout, [port, before = std::move(before)] {
        for (const auto& [fd, inode] : openSockets()) {
            // With sockets A and B open before and A, B and C at expiry, only C is considered, and
            // only if its peer has the server's port. shutdown() wakes a blocked read but leaves
            // the descriptor open, since closing it is up to the client library.
            if (std::find(before.begin(), before.end(), inode) == before.end() && peerPort(fd) == port)
                ::shutdown(fd, SHUT_RDWR);
        }
    });
    return Deadline(*this);
}

void FbWatchdog::expireNow() {
    m_impl->expireNow();
}

FbWatchdog::Deadline::~Deadline() {
    // Declared outside the block so that it is destroyed after the lock is released.
    std::function<void()> released;
    {
        // Waits here while an abort is running, so once the destructor has returned no abort for
        // this deadline can follow.
        const std::lock_guard lock(m_watchdog.m_impl->mutex);
        m_watchdog.m_impl->armed = false;
        released = std::move(m_watchdog.m_impl->abort);
        // A moved-from std::function has an unspecified content, so it is emptied explicitly.
        m_watchdog.m_impl->abort = nullptr;
    }
    // It may hold the attachment's last owner: detached here, outside the lock.
}

// Tells a call cut off by the watchdog from one that failed by itself. Ask while the Deadline
// exists: the flag belongs to the watchdog and the next arm() resets it.
bool FbWatchdog::Deadline::expired() const {
    const std::lock_guard lock(m_watchdog.m_impl->mutex);
    return m_watchdog.m_impl->expired;
}

// ---- FbTransaction

FbTransaction::FbTransaction(const FbAttachment& attachment, Mode mode) : m_attachment(attachment.m_shared) {
    if (!attachment.handle())
        throw FbError("start transaction: not attached");
    Status status;
    OwnedXpb tpb(master()->getUtilInterface()->getXpbBuilder(&status, IXpbBuilder::TPB, nullptr, 0));
    status.check("build transaction parameters");
    // Both modes see the latest committed version of a row. They differ on a lock conflict: the
    // read-only mode fails at once, while the writing mode waits for the other transaction to end.
    if (mode == Mode::ReadOnly) {
        tpb->insertTag(&status, isc_tpb_read);
        tpb->insertTag(&status, isc_tpb_read_committed);
        tpb->insertTag(&status, isc_tpb_rec_version);
        tpb->insertTag(&status, isc_tpb_nowait);
    } else {
        tpb->insertTag(&status, isc_tpb_write);
        tpb->insertTag(&status, isc_tpb_read_committed);
        tpb->insertTag(&status, isc_tpb_rec_version);
        tpb->insertTag(&status, isc_tpb_wait);
    }
    status.check("build transaction parameters");
    ITransaction* handle =
        attachment.handle()->startTransaction(&status, tpb->getBufferLength(&status), tpb->getBuffer(&status));
    // A constructor that throws runs no destructor, so a handle returned along with an error has
    // to be released here.
    if (status.failed() && handle) {
        handle->release();
        handle = nullptr;
    }
    status.check("start transaction");
    m_handle = handle;
}

// The source is left without a handle, so its destructor rolls nothing back.
FbTransaction::FbTransaction(FbTransaction&& other) noexcept
    : m_attachment(std::move(other.m_attachment)), m_handle(std::exchange(other.m_handle, nullptr)) {}

FbTransaction& FbTransaction::operator=(FbTransaction&& other) noexcept {
    if (this != &other) {
        // Rolls back the transaction held so far; otherwise its handle would be overwritten and
        // lost.
        close();
        m_attachment = std::move(other.m_attachment);
        m_handle = std::exchange(other.m_handle, nullptr);
    }
    return *this;
}

FbTransaction::~FbTransaction() {
    close();
}

// Rolls back whatever was not committed and drops any error, as it runs from the destructor. A
// successful rollback frees the handle, a failed one does not. The attachment is let go last
// because the handle depends on it.
void FbTransaction::close() noexcept {
    if (m_handle) {
        Status status;
        m_handle->rollback(&status);
        if (status.failed())
            m_handle->release();
        m_handle = nullptr;
    }
    m_attachment.reset();
}

void FbTransaction::commit() {
    if (!m_handle)
        throw FbError("commit: the transaction has ended");
    Status status;
    m_handle->commit(&status);
    // A failed commit leaves the transaction open; the destructor rolls it back.
    status.check("commit");
    // Only forgotten, not released: the successful commit has freed it. Clearing it also keeps the
    // destructor from rolling back.
    m_handle = nullptr;
    m_attachment.reset();
}

// Harmless to repeat, as an ended transaction returns at once. The handle is given up before the
// call, so the transaction is over even when check() throws at the end.
void FbTransaction::rollback() {
    if (!m_handle)
        return;
    Status status;
    ITransaction* handle = std::exchange(m_handle, nullptr);
    handle->rollback(&status);
    if (status.failed())
        handle->release();
    m_attachment.reset();
    status.check("rollback");
}

// Prepares the statement for this one run. For repeated runs, keep an FbStatement and execute
// that, which saves preparing it again.
FbResult FbTransaction::execute(const QByteArray& sql, const FbParams& params) {
    FbStatement statement(*this, sql);
    return statement.execute(*this, params);
}

// The column names are returned only after the visitor has seen the last row. A visitor that needs
// them earlier has to prepare an FbStatement and ask columns().
QList<QByteArray> FbTransaction::execute(const QByteArray& sql, const FbParams& params, const FbRowVisitor& visit) {
    FbStatement statement(*this, sql);
    statement.execute(*this, params, visit);
    return statement.columns();
}

// ---- FbStatement

struct FbStatement::Impl {
    std::shared_ptr<FbAttachmentHandle> attachment; // outlives the statement handle
    Owned<IStatement> handle;
    // Stays null for a statement without output columns; execute() tests this to decide whether
    // there is a row to decode.
    Owned<IMessageMetadata> output; // text as VARCHAR, BLOBs and dates in their own form
    QList<QByteArray> columns;
    // Parallel to columns: the same index means the same column in both.
    QList<FbColumnLayout> layout;
    bool hasCursor = false;

    // On failure the handle stays in its Owned, whose deleter then releases it. On success the
    // Owned lets go, because the interface is already freed.
    ~Impl() {
        if (!handle)
            return;
        Status status;
        handle->free(&status);
        // free() releases the interface only on success.
        if (!status.failed())
            (void)handle.release();
    }
};

namespace {

// Reads one BLOB whole; its handle is closed or released whatever happens.
QByteArray readBlob(IAttachment* attachment, ITransaction* transaction, const unsigned char* blobId,
                    const QByteArray& what) {
    Status status;
    ISC_QUAD id;
    std::memcpy(&id, blobId, sizeof id);
    Owned<IBlob> blob(attachment->openBlob(&status, transaction, &id, 0, nullptr));
    status.check(what + ": open BLOB");
    QByteArray bytes;
    char buffer[16384];
    for (;;) {
        unsigned length = 0;
        // RESULT_SEGMENT means that the segment was larger than the buffer and its rest follows,
        // so its bytes count as well. A segment of 40000 bytes arrives as 16384, 16384 and 7232.
        // Other states end the loop.
        const int state = blob->getSegment(&status, sizeof buffer, buffer, &length);
        status.check(what + ": read BLOB");
        if (state != IStatus::RESULT_OK && state != IStatus::RESULT_SEGMENT)
            break;
        // Tested before appending, so the limit is not exceeded in memory. Exactly 16777216 bytes
        // are accepted, one more is refused.
        if (bytes.size() + qsizetype(length) > kMaxBlobBytes)
            throw FbError((what + ": BLOB longer than " + QByteArray::number(kMaxBlobBytes) + " bytes").toStdString());
        bytes.append(buffer, qsizetype(qMin<unsigned>(length, sizeof buffer)));
    }
    blob->close(&status);
    status.check(what + ": close BLOB");
    (void)blob.release(); // close() freed it
    return bytes;
}

} // namespace

FbStatement::FbStatement(FbTransaction& transaction, const QByteArray& sql) : m_sql(sql), m_impl(new Impl) {
    if (!transaction.handle() || !transaction.m_attachment || !transaction.m_attachment->get())
        throw FbError("prepare: the transaction has ended");
    m_impl->attachment = transaction.m_attachment;
    Status status;
    // Whitespace is folded and the statement cut to 200 characters, which keeps error messages
    // short and on one line.
    const QByteArray what = "prepare \"" + sql.simplified().left(200) + '"';
    m_impl->handle.reset(m_impl->attachment->get()->prepare(&status, transaction.handle(), 0, sql.constData(),
                                                            SQL_DIALECT_V6, IStatement::PREPARE_PREFETCH_METADATA));
    status.check(what);
    // Decides later between opening a cursor and a plain execute.
    m_impl->hasCursor = (m_impl->handle->getFlags(&status) & IStatement::FLAG_HAS_CURSOR) != 0;
    status.check(what);

    Owned<IMessageMetadata> described(m_impl->handle->getOutputMetadata(&status));
    status.check(what);
    const unsigned count = described->getCount(&status);
    status.check(what);
    if (count == 0)
        return;
    // The builder starts from the described columns, so BLOBs, dates and times that are not
    // changed below keep their own form.
    Owned<IMetadataBuilder> builder(described->getBuilder(&status));
    status.check(what);
    for (unsigned i = 0; i < count; ++i) {
        const char* alias = described->getAlias(&status, i);
        status.check(what);
        FbColumnLayout column;
        column.name = QByteArray(alias);
        m_impl->columns.append(column.name);
        const unsigned type = described->getType(&status, i);
        status.check(what);
        if (type == SQL_ARRAY)
            throw FbError((what + ": column " + column.name + " is an ARRAY, which is not read").toStdString());
        if (type == SQL_BLOB) {
            // Kept as it is described: the id is fetched and the bytes read after.
            column.kind = FbColumnLayout::Kind::Blob;
        } else if (type == SQL_TIMESTAMP || type == SQL_TYPE_DATE || type == SQL_TYPE_TIME) {
            column.kind = type == SQL_TIMESTAMP   ? FbColumnLayout::Kind::Timestamp
                          : type == SQL_TYPE_DATE ? FbColumnLayout::Kind::Date
                                                  : FbColumnLayout::Kind::Time;
        } else if (isText(type)) {
            // Same length and character set: only the CHAR/VARCHAR form changes, never the bytes.
            column.length = described->getLength(&status, i);
            status.check(what);
            builder->setType(&status, i, SQL_VARYING);
            builder->setLength(&status, i, column.length);
        } else {
            // The server converts numbers and the other remaining types to text, so a NUMERIC(9,2)
            // of 12.5 arrives as "12.50". Subtype and scale are cleared because they described the
            // original type.
            column.length = kNonTextWidth;
            builder->setType(&status, i, SQL_VARYING);
            builder->setSubType(&status, i, 0);
            builder->setScale(&status, i, 0);
            builder->setCharSet(&status, i, kCharsetNone);
            builder->setLength(&status, i, kNonTextWidth);
        }
        status.check(what);
        m_impl->layout.append(column);
    }
    m_impl->output.reset(builder->getMetadata(&status));
    status.check(what);
    for (unsigned i = 0; i < count; ++i) {
        // Offsets are read only now, from the finished metadata, because the type changes above
        // alter the sizes and so the positions of the columns.
        m_impl->layout[i].offset = m_impl->output->getOffset(&status, i);
        m_impl->layout[i].nullOffset = m_impl->output->getNullOffset(&status, i);
        status.check(what);
    }
}

// Moving takes m_impl along, and execute() recognises the emptied source by its null pointer.
FbStatement::FbStatement(FbStatement&& other) noexcept = default;
FbStatement& FbStatement::operator=(FbStatement&& other) noexcept = default;
FbStatement::~FbStatement() = default;

const QList<QByteArray>& FbStatement::columns() const {
    return m_impl->columns;
}

FbResult FbStatement::execute(FbTransaction& transaction, const FbParams& params) {
    FbResult result;
    // Each row is copied, because the view is loaded again for the next one.
    execute(transaction, params, [&](const FbRowView& row) { result.rows.append(row.toRow()); });
    result.columns = m_impl->columns;
    return result;
}

void FbStatement::execute(FbTransaction& transaction, const FbParams& params, const FbRowVisitor& visit) {
    if (!m_impl || !m_impl->handle)
        throw FbError("execute: the statement was moved away");
    if (!transaction.handle())
        throw FbError("execute: the transaction has ended");
    // Compares the shared handle, not the database: a second attachment to the same database is
    // refused as well.
    if (transaction.m_attachment != m_impl->attachment)
        throw FbError("execute: the transaction belongs to another attachment");
    if (!m_impl->attachment->get())
        throw FbError("execute: not attached");
    Status status;
    const QByteArray what = "execute \"" + m_sql.simplified().left(200) + '"';
    IStatement* statement = m_impl->handle.get();

    // Input message: our own types (VARCHAR bytes, BIGINT), the server converts to the column's.
    Owned<IMessageMetadata> described(statement->getInputMetadata(&status));
    status.check(what);
    const unsigned count = described->getCount(&status);
    status.check(what);
    if (count != unsigned(params.size()))
        throw FbError((what + ": " + QByteArray::number(count) + " parameters expected, " +
                       QByteArray::number(params.size()) + " given")
                          .toStdString());
    // Stays null without parameters, and the library is then passed no input message.
    Owned<IMessageMetadata> input;
    std::vector<unsigned char> inBuffer;
    if (count > 0) {
        Owned<IMetadataBuilder> builder(described->getBuilder(&status));
        status.check(what);
        for (unsigned i = 0; i < count; ++i) {
            const FbParam& p = params.at(i);
            if (const auto* text = std::get_if<QByteArray>(&p)) {
                builder->setType(&status, i, SQL_VARYING);
                builder->setSubType(&status, i, 0);
                builder->setScale(&status, i, 0);
                builder->setCharSet(&status, i, kCharsetNone);
                // An empty text still declares room for one byte; its actual length of 0 is
                // written into the message below.
                builder->setLength(&status, i, unsigned(qMax<qsizetype>(1, text->size())));
            } else if (std::holds_alternative<qint64>(p)) {
                builder->setType(&status, i, SQL_INT64);
                builder->setSubType(&status, i, 0);
                builder->setScale(&status, i, 0);
                builder->setLength(&status, i, sizeof(ISC_INT64));
            }
            // NULL keeps the described type; only its indicator is set.
            status.check(what);
        }
        input.reset(builder->getMetadata(&status));
        status.check(what);
        // Filled with zeros, so the value bytes of a NULL parameter have a defined content.
        inBuffer.assign(input->getMessageLength(&status), 0);
        status.check(what);
        for (unsigned i = 0; i < count; ++i) {
            const FbParam& p = params.at(i);
            const unsigned offset = input->getOffset(&status, i);
            const unsigned nullOffset = input->getNullOffset(&status, i);
            status.check(what);
            // A negative indicator marks NULL, and 0 marks a value.
            const short isNull = std::holds_alternative<std::nullptr_t>(p) ? -1 : 0;
            std::memcpy(inBuffer.data() + nullOffset, &isNull, sizeof isNull);
            if (const auto* text = std::get_if<QByteArray>(&p)) {
                // 32765 bytes is the most a VARCHAR holds. The test also keeps the cast to
                // ISC_USHORT from wrapping.
                if (text->size() > 32765)
                    throw FbError((what + ": parameter " + QByteArray::number(i + 1) + " is too long").toStdString());
                const ISC_USHORT length = ISC_USHORT(text->size());
                // The text goes in as a two-byte length and then the bytes: "abc" is the number 3
                // followed by three bytes.
                std::memcpy(inBuffer.data() + offset, &length, sizeof length);
                std::memcpy(inBuffer.data() + offset + sizeof length, text->constData(), size_t(text->size()));
            } else if (const auto* number = std::get_if<qint64>(&p)) {
                const ISC_INT64 value = *number;
                std::memcpy(inBuffer.data() + offset, &value, sizeof value);
            }
        }
    }

    IMessageMetadata* output = m_impl->output.get();
    std::vector<unsigned char> outBuffer;
    if (output) {
        // Sized once and reused for each fetch. Text cells of the row view point into it, so it
        // must not be resized while rows are being visited.
        outBuffer.assign(output->getMessageLength(&status), 0);
        status.check(what);
    }
    IAttachment* attachment = m_impl->attachment->get();
    // Runs inside row.load(), so BLOBs are read in the same transaction and while the cursor is
    // still open.
    const FbBlobReader blobReader = [&](const unsigned char* blobId) {
        return readBlob(attachment, transaction.handle(), blobId, what);
    };
    FbRowView row(m_impl->layout, blobReader);
    auto takeRow = [&] {
        row.load(outBuffer.data(), outBuffer.size());
        // The view passed here is valid only during the visit; a visitor that wants to keep the
        // row takes toRow().
        visit(row);
    };

    if (m_impl->hasCursor) {
        Owned<IResultSet> cursor(statement->openCursor(&status, transaction.handle(), input.get(),
                                                       input ? inBuffer.data() : nullptr, output, 0));
        status.check(what);
        for (;;) {
            // Overwrites the previous row. Errors are thrown by check(), so a state other than
            // RESULT_OK afterwards means that the rows have run out.
            const int state = cursor->fetchNext(&status, outBuffer.data());
            status.check(what);
            if (state != IStatus::RESULT_OK)
                break;
            takeRow();
        }
        cursor->close(&status);
        status.check(what);
        (void)cursor.release(); // close() freed it
    } else {
        // Without a cursor there is at most one row, as from EXECUTE PROCEDURE, and the call
        // itself puts it into outBuffer.
        statement->execute(&status, transaction.handle(), input.get(), input ? inBuffer.data() : nullptr, output,
                           output ? outBuffer.data() : nullptr);
        status.check(what);
        if (output)
            takeRow();
    }
}

} // namespace tarnwick::centerdb
