#pragma once

#include <array>

// The demo center's accounts: the sign-in service accepts them and the demo database holds each
// account's own OFFICE_MAN row under its smartphone number.
namespace democenter {

struct DemoAccount {
    const char* id;
    const char* password;
    const char* smartphone; // OF_PDANO of the account's own row
    const char* joinlevel;
    const char* centerId;
    int ofCode;        // OF_CODE of the account's own row
    const char* agent; // OF_AGENT of the account's own row
    int ofPublic;      // OF_PUBLIC: 1 lifts the agency filter
    const char* name;  // OF_NAME, UTF-8 (stored as code-page bytes)
};

inline constexpr std::array<DemoAccount, 2> kDemoAccounts{{
    {"demo", "demo1234", "01099990001", "1", "velmora", 9001, "01", 1, "본부관리자"},
    {"agent02", "agent1234", "01099990002", "2", "velmora", 9002, "02", 0, "이지점장"},
}};

inline constexpr const char* kSignInPath = "/app.delivery/app.delivery.manager.load.php";
inline constexpr const char* kMapPagePath = "/api/naver/map-manager.php";
inline constexpr int kDefaultSignInPort = 45626;
inline constexpr int kDefaultLinePort = 7077;

} // namespace democenter
