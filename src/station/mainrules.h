#pragma once

#include "centerdb.h"

#include <QString>

#include <functional>

namespace tarnwick {

class MapPage;
class Tdmf;
struct DeploymentSettings;
struct TStationFields;

// Stores the map centre in the "mapcenter" settings row (VAL1, VAL2) under the given operation name
// for the log; the values are bound. True when the statement ran.
bool StoreMapCenter(Tdmf& dm, const QString& x, const QString& y, const QString& operationName);

// Stores a layer switch in the "mapcenter" row: column "INT1" (riders) or "INT2" (shops).
bool StoreViewSwitch(Tdmf& dm, const char* column, bool checked, const QString& operationName);

// Stores a centre under an operation name; true when the statement ran.
using CenterStore = std::function<bool(const QString& X, const QString& Y, const QString& OperationName)>;

// The "Yes" branch of the close confirmation: asks the page for its centre and, once it answers,
// puts it into FMapX/FMapY (also when blank) and stores it ("FormCloseQuery:") when both values are
// non-blank; then calls done, also when the page could not be read or the store failed.
void SaveCenterOnClose(MapPage& page, TStationFields& fields, CenterStore store, std::function<void()> done);

// The center database settings of the deployment.
centerdb::CenterDbSettings CenterDbSettingsFrom(const DeploymentSettings& deployment);

// Whether an update status lets the sign-in follow (arms Timer1), and whether it shows the progress bar.
bool UpdateStatusArmsSignIn(int statusCode);
bool UpdateStatusShowsProgress(int statusCode);

} // namespace tarnwick
