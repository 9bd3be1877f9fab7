#pragma once

#include <QString>

#include <functional>

namespace tarnwick {

class LinkPort;
struct TStationFields;

inline constexpr int kLinkServerPort = 7077;  // what the server setup panel stores
inline constexpr int kLinkReconnectMs = 5000; // Timer2

// What the window shows for the link; every member is set by the window.
struct LinkPanel {
    std::function<void()> ArmTimer2;         // starts Timer2
    std::function<void()> ShowWaiting;       // pnl_server_connect: red, "연결대기"
    std::function<void()> ShowConnected;     // pnl_server_connect: yellow, "연결성공"
    std::function<bool()> DatabaseConnected; // FDDelivery is connected
    std::function<void()> HideSetupPanel;    // pnl_server_setup->hide()
};

enum class ServerSave { Saved, TooShort, StoreFailed };

// The alert text for a refused save ("서버정보를 입력하세요.", "설정할 수 없습니다."); empty for Saved.
QString ServerSaveAlert(ServerSave Outcome);

// The center link's connection rules, apart from the widgets: when to connect, when Timer2 is
// armed, when the status panel changes, and the server setup panel's save. Connect attempts do not
// block; their outcome comes back through IPPort_MapConnected. Each handler that calls in guards
// itself; docs/architecture.md follows a retry tick through it.
class LinkControl {
public:
    LinkControl(LinkPort& port, TStationFields& fields, LinkPanel panel);

    // The link start after sign-in: connects only when FTcpIp is longer than 4 characters. The
    // panel is refreshed now and again on the attempt's outcome.
    void StartAfterSignIn();
    // The reconnect tick; the window has already stopped Timer2.
    void Timer2Timer();
    // Sets the terminator, drops the current connection quietly and starts an attempt to
    // FTcpIp:FTcpPort; the panel shows waiting until it is up. A failed attempt arms Timer2
    // (IPPort_MapConnected).
    void ConnectLink();
    // The connected look while both the database and the link are up, the waiting look otherwise.
    // Run after every change of either, so the panel never shows a link that is not there.
    void RefreshConnectionPanel();

    void IPPort_MapConnected(int StatusCode, const QString& Description);
    void IPPort_MapDisconnected(int StatusCode, const QString& Description);
    void IPPort_MapError(int ErrorCode, const QString& Description);

    QString ServerEntryText() const; // what edt_server shows when the panel opens
    // Trims the entry (blanks and control characters); under 4 characters it is refused and
    // nothing changes. Otherwise FTcpIp and FTcpPort (7077) take it, store(host, port) keeps it;
    // when that succeeds the setup panel hides and the link reconnects to it. A failed store keeps
    // the new address in memory only.
    ServerSave SaveServer(const QString& Entry, const std::function<bool(const QString&, int)>& store);

    // The close of the main window: drops the link without a lost-link event; the panel shows waiting.
    void CloseLink();

    // Called on a connect that succeeds after the link went down under a signed-in station (not on
    // the first connect): lines sent meanwhile never arrived.
    void setReconnected(std::function<void()> reconnected) { m_reconnected = std::move(reconnected); }

private:
    bool signedIn() const;

    LinkPort& m_port;
    TStationFields& m_fields;
    LinkPanel m_panel;
    std::function<void()> m_reconnected;
    bool m_lost = false; // the link went down under a signed-in station and is not up again yet
};

} // namespace tarnwick
