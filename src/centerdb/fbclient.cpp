#include "fbclient.h"

#include <firebird/Interface.h>

#include <cstring>
#include <vector>

using namespace Firebird;

namespace tarnwick::centerdb {

namespace {

IMaster* master() {
    static IMaster* const m = fb_get_master_interface();
    return m;
}

template <typename T> struct Releaser {
    void operator()(T* p) const noexcept {
        if (p)
            p->release();
    }
};
template <typename T> using Owned = std::unique_ptr<T, Releaser<T>>;

struct XpbDisposer {
    void operator()(IXpbBuilder* p) const noexcept {
        if (p)
            p->dispose();
    }
};
using OwnedXpb = std::unique_ptr<IXpbBuilder, XpbDisposer>;

// One status vector per call site, disposed with it.
class Status {
public:
    Status() : m_status(master()->getStatus()), m_wrapper(m_status) {}
    ~Status() { m_status->dispose(); }
    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;

    CheckStatusWrapper* operator&() { return &m_wrapper; }
    bool failed() const { return (m_wrapper.getState() & IStatus::STATE_ERRORS) != 0; }

    // Throws FbError with Firebird's own text when the last call failed.
    void check(const QByteArray& what) {
        if (!failed())
            return;
        char buffer[2048];
        const unsigned length = master()->getUtilInterface()->formatStatus(buffer, sizeof buffer - 1, &m_wrapper);
        QByteArray text(buffer, qsizetype(qMin<unsigned>(length, sizeof buffer - 1)));
        text = text.trimmed().replace("\n-", "; ").replace('\n', "; ");
        m_wrapper.init();
        throw FbError((what + ": " + text).toStdString());
    }

private:
    IStatus* m_status;
    CheckStatusWrapper m_wrapper;
};

OwnedXpb connectionParameters(const FbConnectParams& params, Status& status) {
    OwnedXpb dpb(master()->getUtilInterface()->getXpbBuilder(&status, IXpbBuilder::DPB, nullptr, 0));
    status.check("build connection parameters");
    dpb->insertString(&status, isc_dpb_user_name, params.user.toUtf8().constData());
    dpb->insertString(&status, isc_dpb_password, params.password.constData());
    // NONE: text arrives as the stored bytes, never transliterated.
    dpb->insertString(&status, isc_dpb_lc_ctype, "NONE");
    if (params.connectTimeoutSeconds > 0)
        dpb->insertInt(&status, isc_dpb_connect_timeout, params.connectTimeoutSeconds);
    // Only the TCP provider, so a path is never opened locally in embedded mode, and the usual
    // authentication methods whatever the machine's own client configuration says.
    dpb->insertString(&status, isc_dpb_config, "Providers = Remote\nAuthClient = Srp256, Srp, Legacy_Auth\n");
    status.check("build connection parameters");
    return dpb;
}

bool isText(unsigned type) {
    return type == SQL_TEXT || type == SQL_VARYING;
}

// Room for any number, date or boolean written as text.
constexpr unsigned kNonTextWidth = 64;

// Character set NONE (id 0): bytes pass through untranslated.
constexpr unsigned kCharsetNone = 0;

} // namespace

QByteArray FbConnectParams::connectionString() const {
    QByteArray h = host.toUtf8();
    if (h.contains(':'))
        h = '[' + h + ']';
    return h + '/' + QByteArray::number(port > 0 ? port : 3050) + ':' + database.toUtf8();
}

// ---- FbAttachment

FbAttachment FbAttachment::attach(const FbConnectParams& params) {
    Status status;
    const QByteArray target = params.connectionString();
    OwnedXpb dpb = connectionParameters(params, status);
    Owned<IProvider> provider(master()->getDispatcher());
    IAttachment* handle =
        provider->attachDatabase(&status, target.constData(), dpb->getBufferLength(&status), dpb->getBuffer(&status));
    if (status.failed() && handle) {
        handle->release();
        handle = nullptr;
    }
    status.check("attach " + target);
    return FbAttachment(handle);
}

FbAttachment FbAttachment::create(const FbConnectParams& params, int pageSize) {
    Status status;
    const QByteArray target = params.connectionString();
    OwnedXpb dpb = connectionParameters(params, status);
    dpb->insertString(&status, isc_dpb_set_db_charset, "NONE");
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
    return FbAttachment(handle);
}

FbAttachment::FbAttachment(FbAttachment&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}

FbAttachment& FbAttachment::operator=(FbAttachment&& other) noexcept {
    if (this != &other) {
        close();
        m_handle = std::exchange(other.m_handle, nullptr);
    }
    return *this;
}

FbAttachment::~FbAttachment() {
    close();
}

void FbAttachment::close() noexcept {
    if (!m_handle)
        return;
    Status status;
    m_handle->detach(&status);
    // detach() frees the handle only when it succeeds.
    if (status.failed())
        m_handle->release();
    m_handle = nullptr;
}

void FbAttachment::detach() {
    if (!m_handle)
        return;
    Status status;
    IAttachment* handle = std::exchange(m_handle, nullptr);
    handle->detach(&status);
    if (status.failed())
        handle->release();
    status.check("detach");
}

void FbAttachment::dropDatabase() {
    if (!m_handle)
        throw FbError("drop database: not attached");
    Status status;
    m_handle->dropDatabase(&status);
    status.check("drop database");
    m_handle = nullptr; // freed by the successful drop
}

// ---- FbTransaction

FbTransaction::FbTransaction(FbAttachment& attachment, Mode mode) : m_attachment(&attachment) {
    if (!attachment.handle())
        throw FbError("start transaction: not attached");
    Status status;
    OwnedXpb tpb(master()->getUtilInterface()->getXpbBuilder(&status, IXpbBuilder::TPB, nullptr, 0));
    status.check("build transaction parameters");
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
    if (status.failed() && handle) {
        handle->release();
        handle = nullptr;
    }
    status.check("start transaction");
    m_handle = handle;
}

FbTransaction::FbTransaction(FbTransaction&& other) noexcept
    : m_attachment(other.m_attachment), m_handle(std::exchange(other.m_handle, nullptr)) {}

FbTransaction& FbTransaction::operator=(FbTransaction&& other) noexcept {
    if (this != &other) {
        close();
        m_attachment = other.m_attachment;
        m_handle = std::exchange(other.m_handle, nullptr);
    }
    return *this;
}

FbTransaction::~FbTransaction() {
    close();
}

void FbTransaction::close() noexcept {
    if (!m_handle)
        return;
    Status status;
    m_handle->rollback(&status);
    if (status.failed())
        m_handle->release();
    m_handle = nullptr;
}

void FbTransaction::commit() {
    if (!m_handle)
        throw FbError("commit: the transaction has ended");
    Status status;
    m_handle->commit(&status);
    // A failed commit leaves the transaction open; the destructor rolls it back.
    status.check("commit");
    m_handle = nullptr;
}

void FbTransaction::rollback() {
    if (!m_handle)
        return;
    Status status;
    ITransaction* handle = std::exchange(m_handle, nullptr);
    handle->rollback(&status);
    if (status.failed())
        handle->release();
    status.check("rollback");
}

FbResult FbTransaction::execute(const QByteArray& sql, const FbParams& params) {
    FbStatement statement(*this, sql);
    return statement.execute(*this, params);
}

// ---- FbStatement

struct FbStatement::Impl {
    Owned<IStatement> handle;
    Owned<IMessageMetadata> output; // every column as VARCHAR
    QList<QByteArray> columns;
    bool hasCursor = false;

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

FbStatement::FbStatement(FbTransaction& transaction, const QByteArray& sql) : m_sql(sql), m_impl(new Impl) {
    if (!transaction.handle())
        throw FbError("prepare: the transaction has ended");
    Status status;
    const QByteArray what = "prepare \"" + sql.simplified().left(200) + '"';
    m_impl->handle.reset(transaction.attachment().handle()->prepare(
        &status, transaction.handle(), 0, sql.constData(), SQL_DIALECT_V6, IStatement::PREPARE_PREFETCH_METADATA));
    status.check(what);
    m_impl->hasCursor = (m_impl->handle->getFlags(&status) & IStatement::FLAG_HAS_CURSOR) != 0;
    status.check(what);

    Owned<IMessageMetadata> described(m_impl->handle->getOutputMetadata(&status));
    status.check(what);
    const unsigned count = described->getCount(&status);
    status.check(what);
    if (count == 0)
        return;
    Owned<IMetadataBuilder> builder(described->getBuilder(&status));
    status.check(what);
    for (unsigned i = 0; i < count; ++i) {
        const char* alias = described->getAlias(&status, i);
        status.check(what);
        m_impl->columns.append(QByteArray(alias));
        const unsigned type = described->getType(&status, i);
        status.check(what);
        if (type == SQL_BLOB || type == SQL_ARRAY)
            throw FbError((what + ": column " + alias + " is a BLOB or ARRAY, which is not read").toStdString());
        if (isText(type)) {
            // Same length and character set: only the CHAR/VARCHAR form changes, never the bytes.
            const unsigned length = described->getLength(&status, i);
            status.check(what);
            builder->setType(&status, i, SQL_VARYING);
            builder->setLength(&status, i, length);
        } else {
            builder->setType(&status, i, SQL_VARYING);
            builder->setSubType(&status, i, 0);
            builder->setScale(&status, i, 0);
            builder->setCharSet(&status, i, kCharsetNone);
            builder->setLength(&status, i, kNonTextWidth);
        }
        status.check(what);
    }
    m_impl->output.reset(builder->getMetadata(&status));
    status.check(what);
}

FbStatement::FbStatement(FbStatement&& other) noexcept = default;
FbStatement& FbStatement::operator=(FbStatement&& other) noexcept = default;
FbStatement::~FbStatement() = default;

const QList<QByteArray>& FbStatement::columns() const {
    return m_impl->columns;
}

FbResult FbStatement::execute(FbTransaction& transaction, const FbParams& params) {
    if (!m_impl || !m_impl->handle)
        throw FbError("execute: the statement was moved away");
    if (!transaction.handle())
        throw FbError("execute: the transaction has ended");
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
        inBuffer.assign(input->getMessageLength(&status), 0);
        status.check(what);
        for (unsigned i = 0; i < count; ++i) {
            const FbParam& p = params.at(i);
            const unsigned offset = input->getOffset(&status, i);
            const unsigned nullOffset = input->getNullOffset(&status, i);
            status.check(what);
            const short isNull = std::holds_alternative<std::nullptr_t>(p) ? -1 : 0;
            std::memcpy(inBuffer.data() + nullOffset, &isNull, sizeof isNull);
            if (const auto* text = std::get_if<QByteArray>(&p)) {
                if (text->size() > 32765)
                    throw FbError((what + ": parameter " + QByteArray::number(i + 1) + " is too long").toStdString());
                const ISC_USHORT length = ISC_USHORT(text->size());
                std::memcpy(inBuffer.data() + offset, &length, sizeof length);
                std::memcpy(inBuffer.data() + offset + sizeof length, text->constData(), size_t(text->size()));
            } else if (const auto* number = std::get_if<qint64>(&p)) {
                const ISC_INT64 value = *number;
                std::memcpy(inBuffer.data() + offset, &value, sizeof value);
            }
        }
    }

    FbResult result;
    result.columns = m_impl->columns;
    IMessageMetadata* output = m_impl->output.get();
    std::vector<unsigned char> outBuffer;
    std::vector<std::pair<unsigned, unsigned>> offsets; // value, null indicator
    if (output) {
        outBuffer.assign(output->getMessageLength(&status), 0);
        status.check(what);
        for (unsigned i = 0; i < unsigned(m_impl->columns.size()); ++i) {
            offsets.emplace_back(output->getOffset(&status, i), output->getNullOffset(&status, i));
            status.check(what);
        }
    }
    auto takeRow = [&] {
        FbRow row;
        row.values.reserve(qsizetype(offsets.size()));
        row.nulls.reserve(qsizetype(offsets.size()));
        for (const auto& [offset, nullOffset] : offsets) {
            short isNull = 0;
            std::memcpy(&isNull, outBuffer.data() + nullOffset, sizeof isNull);
            ISC_USHORT length = 0;
            std::memcpy(&length, outBuffer.data() + offset, sizeof length);
            if (isNull)
                row.values.append(QByteArray());
            else
                row.values.append(QByteArray(reinterpret_cast<const char*>(outBuffer.data() + offset + sizeof length),
                                             qsizetype(length)));
            row.nulls.append(isNull != 0);
        }
        result.rows.append(std::move(row));
    };

    if (m_impl->hasCursor) {
        Owned<IResultSet> cursor(statement->openCursor(&status, transaction.handle(), input.get(),
                                                       input ? inBuffer.data() : nullptr, output, 0));
        status.check(what);
        for (;;) {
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
        statement->execute(&status, transaction.handle(), input.get(), input ? inBuffer.data() : nullptr, output,
                           output ? outBuffer.data() : nullptr);
        status.check(what);
        if (output)
            takeRow();
    }
    return result;
}

} // namespace tarnwick::centerdb
