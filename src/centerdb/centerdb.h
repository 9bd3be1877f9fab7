#pragma once

#include "centerdb/fbclient.h"
#include "common/centerrows.h"
#include "common/codepage.h"
#include "common/stationfields.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

namespace tarnwick::centerdb {

// The read failed because the connection itself is gone (server restarted, network cut). The
// connection has been closed; only a new connect brings it back.
class ConnectionLost : public FbError {
public:
    using FbError::FbError;
};

// What the deployment supplies for the center database; the server comes from the sign-in answer.
struct CenterDbSettings {
    QString databasePath = QStringLiteral("C:\\velmora\\deliver_center.fdb");
    QString user = QStringLiteral("sysdba");
    QByteArray password;
    bool allowLegacyAuth = false;
    bool allowPlainWire = false;
    int connectTimeoutSeconds = 10; // a silent server holds the window this long at most
    // The longest one read may take, every row of a list included; a server that goes silent
    // during a read is given up after it, as a lost connection.
    int readTimeoutSeconds = 10;
};

// Rows one list read accepts at most: far above any branch, it only stops a server that sends
// without end from filling the station's memory.
inline constexpr std::size_t kMaxListRows = 1000000;

// Decodes the center's code-page text. Most values (numbers, phones, coordinates) are ASCII and
// skip the converter; names repeat a lot, so decoded non-ASCII values are remembered.
class CenterTextDecoder {
public:
    explicit CenterTextDecoder(const QByteArray& codePage = "CP949") : m_codePage(codePage) {}

    QString decode(const QByteArray& bytes);
    // decode() then TrimText, straight from a fetched value; ASCII values are trimmed as bytes.
    QString decodeTrimmed(QByteArrayView bytes);
    QByteArray encode(const QString& text) const { return m_codePage.encode(text); }
    QByteArray codePageName() const { return m_codePage.name(); }

private:
    CodePage m_codePage;
    QHash<QByteArray, QString> m_cache;
    QHash<QByteArray, QString> m_trimmedCache; // by the untrimmed bytes
};

// The connection FDDelivery of the data module, with the account and agency lookups and the reads
// of the rider and shop lists. Every read runs in its own read-committed, read-only transaction that
// is committed on success and rolled back on failure.
class CenterDatabase {
public:
    using BusyHook = std::function<void(bool busy)>;
    using ConnectionLostHandler = std::function<void(const QString& reason)>;

    explicit CenterDatabase(const QByteArray& codePage = "CP949");
    ~CenterDatabase();
    CenterDatabase(const CenterDatabase&) = delete;
    CenterDatabase& operator=(const CenterDatabase&) = delete;

    // The parameters a connect to host:port uses (port 0 is 3050).
    static FbConnectParams ConnectParams(const QString& host, int port, const CenterDbSettings& settings);

    // Opens the existing database, replacing any open connection. Throws FbError on failure.
    void ConnectCenterDatabase(const QString& host, int port, const CenterDbSettings& settings);
    void Close() noexcept;
    // From any thread: a connect or read under way gives up now, as at its deadline.
    void AbortPending() { m_watchdog.expireNow(); }
    bool IsConnected() const { return m_attachment.isAttached(); }

    // Called with true before and false after each connect and read (the window's wait cursor).
    void setBusyHook(BusyHook hook) { m_busyHook = std::move(hook); }
    // Called once when a read finds the connection gone, after it has been closed.
    void setConnectionLostHandler(ConnectionLostHandler handler) { m_lostHandler = std::move(handler); }
    // Rows a list read accepts before it fails (kMaxListRows; tests lower it).
    void setListRowCap(std::size_t rows) { m_listRowCap = rows; }

    // Runs one statement in a read transaction and returns all its rows. Throws FbError, or
    // ConnectionLost when the connection itself failed.
    FbResult ReadQuery(const QByteArray& sql, const FbParams& params = {});
    // The same, handing each row to `visit` as it arrives; returns the column names.
    QList<QByteArray> ReadQuery(const QByteArray& sql, const FbParams& params, const FbRowVisitor& visit);

    // Lookup result strings: "ok|v1|v2..." (each value trimmed, cleaned, " " when empty), "no" or "error".
    QString GetOfficeMan(const QString& Phone, const QString& Columns);
    QString GetSetupValues(const QString& AgentNo, const QString& Columns);
    // SET_BIGO of the center settings "atnomydely" / "atnomydeny"; "0" when missing, empty or unreadable.
    QString GetOtherDelay();
    QString GetOtherDeny();

    // FLevel, FAgentNo, FViewSetup, FViewList, FViewDeposit from the account's row; kept on "no" or "error".
    void ReadAccountValues(TStationFields& fields);
    // FAgentSingle, FOtherDelay, FOtherDeny.
    void ReadAgencyValues(TStationFields& fields);

    // Riders for the list: with code > 0 the row of that code (any phone length, no order), else
    // every rider with a phone longer than 9 characters, by name. Throws on failure.
    std::vector<SawonRecord> FetchSawonRows(const AgencyFilter& filter, qint64 code);
    // Shops for the list, by name. Throws on failure.
    std::vector<CompanyRecord> FetchCompanyRows(const AgencyFilter& filter);

    // Column names of a Columns text (separated by commas and blanks); throws FbError on a name that
    // is not a plain identifier, or on none at all.
    static QStringList SplitColumns(const QString& Columns);

private:
    QString lookup(const QByteArray& sql, const FbParams& params, const QStringList& columns, bool byName);
    QString otherFlag(const char* part);
    QString text(const QByteArray& bytes) { return m_decoder.decode(bytes); }
    void connectionLost(const FbError& error);
    void runRead(const std::function<void(FbTransaction& transaction)>& read);

    CenterTextDecoder m_decoder;
    FbWatchdog m_watchdog;
    FbAttachment m_attachment;
    std::chrono::milliseconds m_readTimeout{10000};
    std::size_t m_listRowCap = kMaxListRows;
    BusyHook m_busyHook;
    ConnectionLostHandler m_lostHandler;
    // Rows of the last full read of each list: a reload is usually about as long, and growing a
    // vector of tens of thousands of records step by step costs more than the decoding.
    std::size_t m_sawonRowsHint = 0;
    std::size_t m_companyRowsHint = 0;
};

} // namespace tarnwick::centerdb
