#pragma once

#include <QString>

namespace tarnwick {

// One rider as the rider list holds it: its eight list columns, each trimmed, the agency "01" when
// the database has none.
struct SawonRecord {
    QString code;        // OF_CODE
    QString name;        // OF_NAME
    QString phone;       // OF_PDANO, the rider's key on the map
    QString state;       // OF_CONNECT: "0" not connected, "1" and "2" connected
    QString mapX;        // OF_MAPX
    QString mapY;        // OF_MAPY
    QString connectDate; // OF_CONNECT_DATE as "YYYY-MM-DD HH:NN:SS"
    QString agent;       // OF_AGENT
};

// One shop as the shop list holds it, in the list's column order.
struct CompanyRecord {
    QString id;    // CO_ID, the shop's key on the map
    QString name;  // COMPANY
    QString tel;   // CO_TEL
    QString type;  // CO_TYPE
    QString mapX;  // CO_MAPX1
    QString mapY;  // CO_MAPY1
    QString htel;  // CO_HTEL
    QString agent; // CO_AGENT
};

// Which agencies' riders and shops are listed.
struct AgencyFilter {
    bool restricted = false; // false: every agency
    QString agentNo;         // with restricted: only this agency code
};

// Every agency when the level is 1, or when FOtherDeny is "1" and FAgentSingle is "0"; otherwise
// only the account's own agency.
inline AgencyFilter ChooseAgencyFilter(qint32 level, const QString& otherDeny, const QString& agentSingle,
                                       const QString& agentNo) {
    if (level == 1 || (otherDeny == QLatin1String("1") && agentSingle == QLatin1String("0")))
        return {};
    return {true, agentNo};
}

} // namespace tarnwick
