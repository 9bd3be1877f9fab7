#pragma once

#include "centerdb/centerdb.h"
#include "settings/setuprows.h"

#include <QString>

#include <functional>

namespace tarnwick {

class MapPage;
struct DeploymentSettings;
struct TStationFields;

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
