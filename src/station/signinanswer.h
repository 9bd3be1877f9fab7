#pragma once

#include "common/stationfields.h"

#include <QByteArray>
#include <QString>

namespace tarnwick {

enum class SignInOutcome {
    SignedIn, // the row fields are set; the caller marks the station signed in
    Refused,  // "results" or "records" not above 0: the operator is told to check the account
};

// Reads the service's JSON answer (UTF-8; bytes that are not UTF-8 are replaced, not refused) into the station's
// sign-in fields. "results", "records" and "returnmsg" are all read before either count is tested. Each row sets
// FUserId (to id), then FSmartPhone, FLoginLevel, FCenterId, FDbIp and FDbPort in that order, so the last row stands.
// A malformed answer throws std::runtime_error; fields set before the bad key keep their values.
SignInOutcome ApplySignInAnswer(const QByteArray& body, const QString& id, TStationFields& fields);

} // namespace tarnwick
