#include "link/linkcontrol.h"

#include "common/func.h"
#include "common/stationfields.h"
#include "link/ipportmap.h"

#include <utility>

namespace tarnwick {

QString ServerSaveAlert(ServerSave Outcome) {
    switch (Outcome) {
    case ServerSave::TooShort:
        return QStringLiteral("서버정보를 입력하세요.");
    case ServerSave::StoreFailed:
        return QStringLiteral("설정할 수 없습니다.");
    case ServerSave::Saved:
        break;
    }
    return QString();
}

LinkControl::LinkControl(LinkPort& port, TStationFields& fields, LinkPanel panel)
    : m_port(port), m_fields(fields), m_panel(std::move(panel)) {}

bool LinkControl::signedIn() const {
    return m_fields.FLogin == u"1";
}

void LinkControl::ConnectLink() {
    m_port.SetEOL(QByteArrayLiteral("\n"));
    m_port.SetConnected(false);
    m_port.SetRemoteHost(m_fields.FTcpIp);
    m_port.SetRemotePort(m_fields.FTcpPort);
    m_port.SetConnected(true);
    // The old connection is gone and the new one is not up yet.
    RefreshConnectionPanel();
}

void LinkControl::StartAfterSignIn() {
    if (m_fields.FTcpIp.size() > 4)
        ConnectLink();
    else
        RefreshConnectionPanel();
}

void LinkControl::Timer2Timer() {
    ConnectLink();
}

void LinkControl::RefreshConnectionPanel() {
    if (m_panel.DatabaseConnected() && m_port.Connected())
        m_panel.ShowConnected();
    else
        m_panel.ShowWaiting();
}

void LinkControl::IPPort_MapConnected(int StatusCode, const QString&) {
    RefreshConnectionPanel();
    if (StatusCode != 0) {
        m_panel.ArmTimer2();
        return;
    }
    if (std::exchange(m_lost, false) && m_reconnected)
        m_reconnected();
}

void LinkControl::IPPort_MapDisconnected(int, const QString&) {
    if (!signedIn())
        return;
    m_lost = true;
    m_panel.ShowWaiting();
    m_panel.ArmTimer2();
}

void LinkControl::IPPort_MapError(int, const QString&) {
    if (!signedIn())
        return;
    m_lost = true;
    m_panel.ShowWaiting();
    // Timer2 may fire only after the failed connection is given up; the close itself brings no
    // disconnected event that would run these steps twice.
    m_port.SetConnected(false);
    m_panel.ArmTimer2();
}

QString LinkControl::ServerEntryText() const {
    return m_fields.FTcpIp;
}

ServerSave LinkControl::SaveServer(const QString& Entry, const std::function<bool(const QString&, int)>& store) {
    const QString host = TrimText(Entry);
    if (host.size() < 4)
        return ServerSave::TooShort;
    m_fields.FTcpIp = host;
    m_fields.FTcpPort = kLinkServerPort;
    // The fields already hold the new address here, so after a failed store the next reconnect
    // tick uses it, although no attempt is started now.
    if (!store(host, kLinkServerPort))
        return ServerSave::StoreFailed;
    m_panel.HideSetupPanel();
    ConnectLink();
    return ServerSave::Saved;
}

void LinkControl::CloseLink() {
    m_lost = false;
    m_port.SetConnected(false);
    RefreshConnectionPanel();
}

} // namespace tarnwick
