#include "centerdb/centerdb.h"

#include "common/func.h"

#include <QRegularExpression>

#include <exception>

namespace tarnwick::centerdb {

namespace {

// Bounds the memory of the decoder on a center with very many distinct names.
constexpr qsizetype kMaxCachedTexts = 65536;

// The order is fixed by SawonColumn: cells are taken by position, so a column added, dropped or
// moved here needs the same change in the enum.
const char* const kSawonColumns = " A.OF_CODE, A.OF_NAME, A.OF_PDANO, A.OF_TEL, A.OF_WORK_TYPE1, A.OF_SMARTRO_IC,"
                                  " A.OF_MAPX, A.OF_MAPY, A.OF_FORM, A.OF_TYPE, A.OF_CONNECT, A.OF_CONNECT_DATE,"
                                  " A.OF_AGENT, A.OF_PUBLIC, A.OF_AUTO_GROUP, A.OF_AUTO_SEND ";
// Zero-based positions in kSawonColumns. Just the columns FetchSawonRows stores are named;
// SawonColumnCount is the full length of the select list and is checked against the result.
enum SawonColumn {
    OfCode = 0,
    OfName = 1,
    OfPdaNo = 2,
    OfMapX = 6,
    OfMapY = 7,
    OfConnect = 10,
    OfConnectDate = 11,
    OfAgent = 12,
    SawonColumnCount = 16
};

// FetchCompanyRows reads these by the literal positions 0 to 7, so the order here and the indexes
// there must change together.
const char* const kCompanyColumns = " CO_ID, COMPANY, CO_TEL, CO_TYPE, CO_MAPX1, CO_MAPY1,  CO_HTEL, CO_AGENT ";
constexpr int kCompanyColumnCount = 8;

// ReadAccountValues reads these back as tokens 1 to 5 of the lookup answer, in this order.
const char* const kAccountColumns = " OF_PUBLIC, OF_AGENT, OF_VIEW_SETUP, OF_VIEW_DELIVERY_LIST, OF_VIEW_DEPOSIT ";

// Agency code used where an account, a rider or a shop has a blank one.
const QString kDefaultAgent = QStringLiteral("01");

// Calls the hook around one connect or read, also when it throws.
class BusyScope {
public:
    // If the hook throws on this first call, the object was never built, so its destructor does
    // not run and no matching false is sent.
    explicit BusyScope(const CenterDatabase::BusyHook& hook) : m_hook(hook) {
        if (m_hook)
            m_hook(true);
    }
    ~BusyScope() {
        if (!m_hook)
            return;
        // Destructors are noexcept by default, so an exception leaving the hook here would end the
        // program.
        try {
            m_hook(false);
        } catch (...) {
            // a cursor that failed to reset is no reason to lose the read's own outcome
        }
    }
    // A copy would send a second false for the same read.
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    // A reference, not a copy: the hook has to outlive the scope.
    const CenterDatabase::BusyHook& m_hook;
};

// A read the watchdog aborted; reported as a lost connection.
class TimedOut : public FbError {
public:
    using FbError::FbError;
};

// Fails a list read that has passed the row cap; the list keeps the rows it had.
[[noreturn]] void refuseLongList(const char* list, std::size_t cap) {
    // The error carries no Firebird code, so runRead passes it on as an ordinary failure and the
    // connection stays open.
    const std::string message = std::string(list) + ": more than " + std::to_string(cap) + " rows, the read is refused";
    qWarning("center database: %s", message.c_str());
    throw FbError(message);
}

// One value of a lookup result. Line breaks and NUL go as well as "&", "|" and "^": they too split
// fields when the result is read back, and would shift every later value.
QString lookupValue(const QString& text) {
    // Trimming comes first, then the breaks go, and CleanField deals with the separators and
    // supplies the blank that stands for an empty value.
    QString value = TrimText(text);
    value.remove(QLatin1Char('\r')).remove(QLatin1Char('\n')).remove(QChar(u'\0'));
    return CleanField(value, QStringLiteral(" "));
}

} // namespace

// ---- CenterTextDecoder

QString CenterTextDecoder::decode(const QByteArray& bytes) {
    // Scans for the first byte of 0x80 or above. Pure ASCII text takes the short way out and never
    // enters the cache.
    const char* data = bytes.constData();
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size && static_cast<unsigned char>(data[i]) < 0x80)
        ++i;
    if (i == size)
        return QString::fromLatin1(bytes);
    const auto found = m_cache.constFind(bytes);
    // The text is returned by value, so clearing the cache later does not touch what callers hold.
    if (found != m_cache.constEnd())
        return *found;
    QString text = m_codePage.decode(bytes);
    // The whole cache is dropped at the limit instead of evicting single entries; the cost is
    // decoding the texts again as they come back.
    if (m_cache.size() >= kMaxCachedTexts)
        m_cache.clear();
    m_cache.insert(bytes, text);
    return text;
}

// Trims on the raw bytes to find out whether the rest is ASCII. Otherwise the whole untrimmed
// value is the cache key and the trimmed text is the cached result.
QString CenterTextDecoder::decodeTrimmed(QByteArrayView bytes) {
    const char* data = bytes.data();
    // For the six bytes "  010 " begin ends at 2 and end at 5, giving "010". An empty or blank
    // value ends with begin equal to end and gives an empty text.
    qsizetype begin = 0;
    qsizetype end = bytes.size();
    // Bytes up to 32 are single characters in the code page, so they trim as they would decoded.
    while (begin < end && static_cast<unsigned char>(data[begin]) <= 32)
        ++begin;
    while (end > begin && static_cast<unsigned char>(data[end - 1]) <= 32)
        --end;
    qsizetype i = begin;
    while (i < end && static_cast<unsigned char>(data[i]) < 0x80)
        ++i;
    if (i == end)
        return QString::fromLatin1(data + begin, end - begin);
    // Looked up without a copy; only a new text keeps its bytes.
    const auto found = m_trimmedCache.constFind(QByteArray::fromRawData(data, bytes.size()));
    // The key used for the search borrowed the caller's bytes and must not be stored; the insert
    // below uses an owned copy.
    if (found != m_trimmedCache.constEnd())
        return *found;
    // The view points into a fetch buffer that the next row overwrites, so the key needs its own
    // bytes.
    const QByteArray owned(data, bytes.size());
    QString text = TrimText(m_codePage.decode(owned));
    if (m_trimmedCache.size() >= kMaxCachedTexts)
        m_trimmedCache.clear();
    m_trimmedCache.insert(owned, text);
    return text;
}

// ---- CenterDatabase

CenterDatabase::CenterDatabase(const QByteArray& codePage) : m_decoder(codePage) {}

// Releases the attachment while the watchdog and the other members still exist.
CenterDatabase::~CenterDatabase() {
    Close();
}

// Touches no connection, so it can check the values before anything is closed.
FbConnectParams CenterDatabase::ConnectParams(const QString& host, int port, const CenterDbSettings& settings) {
    // Zero is allowed and means the default; negative numbers and those above 65535 are refused.
    if (port < 0 || port > 65535)
        throw FbError("connect: bad port " + std::to_string(port));
    FbConnectParams params;
    params.host = host;
    params.port = port == 0 ? 3050 : port;
    params.database = settings.databasePath;
    params.user = settings.user;
    params.password = settings.password;
    params.connectTimeoutSeconds = settings.connectTimeoutSeconds;
    params.allowLegacyAuth = settings.allowLegacyAuth;
    params.allowPlainWire = settings.allowPlainWire;
    return params;
}

// On failure the object is left unconnected, except for a bad port, which is refused before the
// old connection is closed.
void CenterDatabase::ConnectCenterDatabase(const QString& host, int port, const CenterDbSettings& settings) {
    // Must stay ahead of Close(): it throws on a bad port, and the open connection then survives.
    const FbConnectParams params = ConnectParams(host, port, settings);
    Close();
    // At least one second, since a zero or negative limit would have reads expire as soon as they
    // start.
    m_readTimeout = std::chrono::seconds(qMax(1, settings.readTimeoutSeconds));
    BusyScope busy(m_busyHook);
    // A connect timeout of 0 falls back to the read timeout: with 0 and 10 the watchdog waits 10
    // seconds.
    const std::chrono::seconds connectTimeout(params.connectTimeoutSeconds > 0 ? params.connectTimeoutSeconds
                                                                               : settings.readTimeoutSeconds);
    // Armed before the attach, because it tells the new socket from the ones already open at this
    // moment. The deadline is lifted when the function returns or throws.
    const FbWatchdog::Deadline deadline = m_watchdog.armAttach(params, connectTimeout);
    try {
        m_attachment = FbAttachment::attach(params);
    } catch (const FbError& e) {
        // After an expiry the client library merely reports a cut socket, so the message names the
        // timeout and keeps the original text and codes.
        if (deadline.expired())
            throw FbError("attach: no answer within " + std::to_string(connectTimeout.count()) + " s: " + e.what(),
                          e.codes());
        throw;
    }
}

// Does nothing harmful when no connection is open, so it can be called at any time.
void CenterDatabase::Close() noexcept {
    // The handle's last owner detaches without throwing; a dead connection is simply released.
    m_attachment = FbAttachment();
}

// Closes first, so the handler already finds IsConnected() false.
void CenterDatabase::connectionLost(const FbError& error) {
    Close();
    if (m_lostHandler)
        m_lostHandler(QString::fromLocal8Bit(error.what()));
}

// Runs `read` inside one transaction under one deadline. The callback must not start another read
// on this object: the watchdog accepts one deadline at a time and throws on a second.
void CenterDatabase::runRead(const std::function<void(FbTransaction& transaction)>& read) {
    // A plain FbError: no connection was lost just now, so the lost handler is not called.
    if (!IsConnected())
        throw FbError("read: the center database is not connected");
    // Declared outside the try, so the closing false is sent after the lost handler has run.
    BusyScope busy(m_busyHook);
    try {
        // Lives inside the outer try, so it is gone, and a running abort has finished, before the
        // handlers below close the attachment.
        const FbWatchdog::Deadline deadline = m_watchdog.arm(m_attachment, m_readTimeout);
        // This inner try exists because expired() has to be asked while the deadline is still
        // there.
        try {
            FbTransaction transaction(m_attachment, FbTransaction::Mode::ReadOnly);
            read(transaction);
            transaction.commit();
            // On any failure the transaction's destructor has rolled it back before we get here.
        } catch (const FbError& e) {
            // Whatever the failure says, the watchdog has shut the connection.
            if (deadline.expired())
                throw TimedOut(e.what(), e.codes());
            // Not a timeout; the outer handler decides by the error codes whether the connection
            // is gone.
            throw;
        }
        // An abort just as the read ended leaves whole rows; the next read finds the connection gone.
    } catch (const TimedOut& e) {
        // This handler must come before the FbError one, which would also match. The limit is kept
        // in milliseconds, so 10000 is printed as 10 s.
        const ConnectionLost lost("the center database connection is lost: no answer within " +
                                      std::to_string(m_readTimeout.count() / 1000) + " s: " + e.what(),
                                  e.codes());
        connectionLost(lost);
        throw lost;
    } catch (const FbError& e) {
        // An SQL error or a refused list ends up here and leaves the connection open for the next
        // read.
        if (!e.isConnectionBroken())
            throw;
        const ConnectionLost lost(std::string("the center database connection is lost: ") + e.what(), e.codes());
        connectionLost(lost);
        throw lost;
    }
}

// Holds the whole result in memory; a failure at any point, the commit included, throws and
// returns no rows.
FbResult CenterDatabase::ReadQuery(const QByteArray& sql, const FbParams& params) {
    FbResult result;
    runRead([&](FbTransaction& transaction) { result = transaction.execute(sql, params); });
    return result;
}

// Rows reach `visit` before the commit, so a caller must discard what it collected if this throws.
QList<QByteArray> CenterDatabase::ReadQuery(const QByteArray& sql, const FbParams& params, const FbRowVisitor& visit) {
    QList<QByteArray> columns;
    runRead([&](FbTransaction& transaction) { columns = transaction.execute(sql, params, visit); });
    return columns;
}

// The names are pasted into the SQL text and cannot be bound as parameters, which is why each must
// match the identifier pattern of at most 63 characters. " SET_EXT3 " gives the one name SET_EXT3.
QStringList CenterDatabase::SplitColumns(const QString& Columns) {
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z][A-Za-z0-9_$]{0,62}$"));
    const QStringList names = Columns.split(separators, Qt::SkipEmptyParts);
    if (names.isEmpty())
        throw FbError("lookup: no column named");
    for (const QString& name : names)
        if (!identifier.match(name).hasMatch())
            throw FbError("lookup: \"" + name.left(64).toStdString() + "\" is not a column name");
    return names;
}

// Answers from the first row and ignores further ones. Value i becomes token i + 1, so one column
// holding 3 gives "ok|3".
QString CenterDatabase::lookup(const QByteArray& sql, const FbParams& params, const QStringList& columns, bool byName) {
    const FbResult result = ReadQuery(sql, params);
    if (result.rows.isEmpty())
        return QStringLiteral("no");
    const FbRow& row = result.rows.first();
    QString answer = QStringLiteral("ok");
    for (qsizetype i = 0; i < columns.size(); ++i) {
        // By name, the request is upper-cased to match unquoted Firebird names. By position, it
        // relies on the SQL having been built from the same list in the same order.
        const qsizetype index = byName ? result.columnIndex(columns.at(i).toUpper().toLatin1()) : i;
        if (index < 0 || index >= row.size())
            throw FbError("lookup: column " + columns.at(i).toStdString() + " not in the result");
        // The separators are cleaned out of the value first, otherwise a "|" in the data would
        // shift the tokens after it.
        answer += QLatin1Char('|') + lookupValue(text(row.value(index)));
    }
    return answer;
}

// Does not throw for a failed read; the caller tells the cases apart by the first token.
QString CenterDatabase::GetOfficeMan(const QString& Phone, const QString& Columns) {
    try {
        if (Phone.isEmpty())
            throw FbError("GetOfficeMan: no phone");
        const QStringList columns = SplitColumns(Columns);
        // The phone is bound as code-page bytes, because the attachment uses character set NONE
        // and the server translates nothing.
        const QByteArray sql =
            " SELECT " + columns.join(QStringLiteral(", ")).toLatin1() + " FROM OFFICE_MAN  WHERE (OF_PDANO=?) ";
        return lookup(sql, {m_decoder.encode(Phone)}, columns, true);
    } catch (const std::exception&) {
        // For a lost connection the handler has already been called inside runRead, so the event
        // is not swallowed with the exception.
        return QStringLiteral("error");
    }
}

QString CenterDatabase::GetSetupValues(const QString& AgentNo, const QString& Columns) {
    try {
        if (AgentNo.isEmpty())
            throw FbError("GetSetupValues: no agency code");
        // Checked before the SQL is put together, so a bad name gives "error" without a read.
        const QStringList columns = SplitColumns(Columns);
        const QByteArray sql = " SELECT " + columns.join(QStringLiteral(", ")).toLatin1() +
                               " FROM SETUP  WHERE (SET_PART='AGENT') AND (SET_VALUE=?) ";
        return lookup(sql, {m_decoder.encode(AgentNo)}, columns, false);
    } catch (const std::exception&) {
        return QStringLiteral("error");
    }
}

// Reads the row whose SET_PART is `part` and whose SET_VALUE is "1". A failure also gives "0", so
// a caller cannot tell it from a setting that is off.
QString CenterDatabase::otherFlag(const char* part) {
    QString flag = QStringLiteral("0");
    try {
        const FbResult result =
            ReadQuery(" SELECT SET_BIGO FROM SETUP  WHERE (SET_PART=?) AND (SET_VALUE=?) ", {QByteArray(part), "1"});
        if (!result.rows.isEmpty())
            flag = CleanField(text(result.rows.first().value(0)), QStringLiteral("0"));
    } catch (const std::exception&) {
        // the flag stays "0"
    }
    return flag;
}

QString CenterDatabase::GetOtherDelay() {
    return otherFlag("atnomydely");
}

QString CenterDatabase::GetOtherDeny() {
    return otherFlag("atnomydeny");
}

// An answer of "ok|5|02|1|1|0" sets level 5, agency 02 and the three view flags to 1, 1 and 0.
void CenterDatabase::ReadAccountValues(TStationFields& fields) {
    const QString r = GetOfficeMan(fields.FSmartPhone, QString::fromLatin1(kAccountColumns));
    const QChar bar(u'|');
    if (GetToken(r, 0, bar) != QLatin1String("ok"))
        return;
    // Everything is worked out before any field changes, so a value that cannot be read leaves all five.
    const qint32 level = qint32(quint32(quint64(ToInt64(GetToken(r, 1, bar))) & 0xFFFFFFFFu));
    QString agent = TrimText(GetToken(r, 2, bar));
    if (agent.isEmpty())
        agent = kDefaultAgent;
    // The level was cut to its low 32 bits above, so 4294967297 would be stored as 1.
    fields.FLevel = level;
    fields.FAgentNo = agent;
    fields.FViewSetup = GetToken(r, 3, bar);
    fields.FViewList = GetToken(r, 4, bar);
    fields.FViewDeposit = GetToken(r, 5, bar);
}

// Needs FAgentNo to be set. The lookups run as separate reads, so one failing does not stop the
// next.
void CenterDatabase::ReadAgencyValues(TStationFields& fields) {
    fields.FAgentSingle = GetToken(GetSetupValues(fields.FAgentNo, QStringLiteral(" SET_EXT3 ")), 1, QChar(u'|'));
    fields.FOtherDelay = GetOtherDelay();
    fields.FOtherDeny = GetOtherDeny();
}

// Builds one of two statements: a single row by code, or the sorted list. Parameters must be
// appended in the order in which their question marks appear.
std::vector<SawonRecord> CenterDatabase::FetchSawonRows(const AgencyFilter& filter, qint64 code) {
    QByteArray sql = " SELECT " + QByteArray(kSawonColumns) + " FROM OFFICE_MAN A ";
    FbParams params;
    if (code > 0) {
        sql += " WHERE (A.OF_CODE=?) ";
        params.append(code);
        if (filter.restricted) {
            sql += " AND (A.OF_AGENT=?) ";
            params.append(m_decoder.encode(filter.agentNo));
        }
    } else {
        // A phone of 10 characters is listed, one of 9 is not.
        sql += " WHERE (STRLEN(A.OF_PDANO)>9) ";
        if (filter.restricted) {
            sql += " AND (A.OF_AGENT=?) ";
            params.append(m_decoder.encode(filter.agentNo));
        }
        sql += " ORDER BY A.OF_NAME ";
    }
    std::vector<SawonRecord> records;
    // The hint describes full lists, so a read of one code neither uses it nor changes it.
    if (code <= 0)
        records.reserve(m_sawonRowsHint);
    // Cells are fetched by position, so a result of another width would put values into the wrong
    // fields.
    auto checkColumns = [](qsizetype count) {
        if (count != SawonColumnCount)
            throw FbError("rider list: " + std::to_string(count) + " columns returned");
    };
    const QList<QByteArray> columns = ReadQuery(sql, params, [&](const FbRowView& row) {
        checkColumns(row.size());
        // Tested before the row is added: with a cap of 2 the third row throws.
        if (records.size() >= m_listRowCap)
            refuseLongList("rider list", m_listRowCap);
        auto cell = [&](int column) { return m_decoder.decodeTrimmed(row.value(column)); };
        SawonRecord& r = records.emplace_back();
        r.code = cell(OfCode);
        r.name = cell(OfName);
        r.phone = cell(OfPdaNo);
        r.state = cell(OfConnect);
        r.mapX = cell(OfMapX);
        r.mapY = cell(OfMapY);
        r.connectDate = cell(OfConnectDate);
        r.agent = cell(OfAgent);
        if (r.agent.isEmpty())
            r.agent = kDefaultAgent;
    });
    // An empty result never enters the visitor, so the width is checked once more here.
    checkColumns(columns.size());
    // Stored after a complete read, so a failed one leaves the earlier hint in place.
    if (code <= 0)
        m_sawonRowsHint = records.size();
    return records;
}

// Works like FetchSawonRows, but it has no single-row form, so the size hint is used and updated
// on each successful read.
std::vector<CompanyRecord> CenterDatabase::FetchCompanyRows(const AgencyFilter& filter) {
    QByteArray sql = " SELECT " + QByteArray(kCompanyColumns) + " FROM COMPANY ";
    FbParams params;
    if (filter.restricted) {
        sql += " WHERE (CO_AGENT=?) ";
        params.append(m_decoder.encode(filter.agentNo));
    } else {
        // Leaves out shops whose CO_NO is negative or NULL.
        sql += " WHERE (CO_NO>-1) ";
    }
    sql += " ORDER BY COMPANY ";
    std::vector<CompanyRecord> records;
    records.reserve(m_companyRowsHint);
    auto checkColumns = [](qsizetype count) {
        if (count != kCompanyColumnCount)
            throw FbError("shop list: " + std::to_string(count) + " columns returned");
    };
    const QList<QByteArray> columns = ReadQuery(sql, params, [&](const FbRowView& row) {
        checkColumns(row.size());
        if (records.size() >= m_listRowCap)
            refuseLongList("shop list", m_listRowCap);
        auto cell = [&](int column) { return m_decoder.decodeTrimmed(row.value(column)); };
        CompanyRecord& r = records.emplace_back();
        // The indexes follow the order of kCompanyColumns.
        r.id = cell(0);
        r.name = cell(1);
        r.tel = cell(2);
        r.type = cell(3);
        r.mapX = cell(4);
        r.mapY = cell(5);
        r.htel = cell(6);
        r.agent = cell(7);
        if (r.agent.isEmpty())
            r.agent = kDefaultAgent;
    });
    checkColumns(columns.size());
    m_companyRowsHint = records.size();
    return records;
}

} // namespace tarnwick::centerdb
