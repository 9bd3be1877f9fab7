#pragma once

#include <QString>

namespace tarnwick {

class MapPage;
class Tdmf;
struct TStationFields;

// Stores the map centre in the "mapcenter" settings row (VAL1, VAL2) under the given operation name
// for the log; the values are bound. True when the statement ran.
bool StoreMapCenter(Tdmf& dm, const QString& x, const QString& y, const QString& operationName);

// Stores a layer switch in the "mapcenter" row: column "INT1" (riders) or "INT2" (shops).
bool StoreViewSwitch(Tdmf& dm, const char* column, bool checked, const QString& operationName);

// The "Yes" branch of the close confirmation: reads the page's centre into FMapX/FMapY (also when
// blank) and stores it when both values are non-blank. Any failure is swallowed: the close goes on.
void SaveCenterOnClose(MapPage& page, TStationFields& fields, Tdmf& dm);

// Whether an update status lets the sign-in follow (arms Timer1), and whether it shows the progress bar.
bool UpdateStatusArmsSignIn(int statusCode);
bool UpdateStatusShowsProgress(int statusCode);

} // namespace tarnwick
