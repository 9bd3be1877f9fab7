#pragma once

#include <QString>
#include <QtGlobal>

namespace tarnwick {

// The one shared record of the signed-in station. The main window owns it and hands references
// to the parts that read or write it. Flags are the texts "1" and "0". Texts start empty and
// integers at 0.
struct TStationFields {
    QString FLogin;      // "1" while an operator is signed in, "0" otherwise
    QString FUserId;     // ID the operator signed in with
    QString FSmartPhone; // account phone from the sign-in answer; key of the account lookup
    qint32 FLoginLevel = 0;
    QString FCenterId;
    QString FDbIp;       // host of the center database server
    qint32 FDbPort = 0;  // 3050 when the sign-in answer gives 0
    QString FTcpIp;      // host of the center's line server
    qint32 FTcpPort = 0; // port of the line server
    qint32 FLevel = 0;   // account level; 1 lists every agency
    QString FAgentNo;    // account's agency code; "01" when the account has none
    QString FViewSetup;
    QString FViewList;
    QString FViewDeposit;
    QString FAgentSingle; // agency flag of the center's agency row
    QString FOtherDelay;
    QString FOtherDeny; // with FAgentSingle "0", "1" lists every agency
    QString FMapX;      // map centre as the map page reports it
    QString FMapY;
    QString FSawonView;   // rider markers: "1" shown, "0" hidden, empty until first set
    QString FCompanyView; // shop markers: as FSawonView
};

} // namespace tarnwick
