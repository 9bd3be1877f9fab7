#include "station/mainrules.h"

#include "common/guard.h"

#include "common/func.h"
#include "common/stationfields.h"
#include "map/mappage.h"
#include "settings/deployment.h"
#include "station/webupdate.h"

namespace tarnwick {

void SaveCenterOnClose(MapPage& page, TStationFields& fields, CenterStore store, std::function<void()> done) {
    // Runs when the page answers, possibly after this function has returned; fields is held by
    // reference and must outlive that answer, while store and done are owned here.
    auto keep = [&fields, store = std::move(store), done = std::move(done)](std::optional<PageCenter> center) {
        try {
            // A page that has not loaded or lacks its centre keeps the stored centre as it was.
            if (center) {
                fields.FMapX = center->x;
                fields.FMapY = center->y;
                if (!TrimText(center->x).isEmpty() && !TrimText(center->y).isEmpty())
                    store(fields.FMapX, fields.FMapY, QStringLiteral("FormCloseQuery:"));
            }
        } catch (...) {
            NoteFailure("SaveCenterOnClose");
        }
        // Outside the try block, so closing goes on after a missing centre, a blank one or a store
        // that threw.
        done();
    };
    try {
        page.ReadPageCenterAsync(keep);
    } catch (...) {
        NoteFailure("SaveCenterOnClose");
        // A read that could not start counts as a page without a centre; keep was passed on
        // without being moved, so it still holds done.
        keep(std::nullopt);
    }
}

centerdb::CenterDbSettings CenterDbSettingsFrom(const DeploymentSettings& deployment) {
    centerdb::CenterDbSettings s;
    s.databasePath = deployment.dbPath;
    s.user = deployment.dbUser;
    s.password = deployment.dbPassword.toUtf8();
    s.allowLegacyAuth = deployment.dbAllowLegacyAuth;
    s.allowPlainWire = deployment.dbAllowPlainWire;
    s.readTimeoutSeconds = deployment.dbReadTimeoutSeconds;
    return s;
}

bool UpdateStatusArmsSignIn(int statusCode) {
    return statusCode == WebUpdate::StatusNoConnection || statusCode == WebUpdate::StatusNotAvailable ||
           statusCode == WebUpdate::StatusNoNewVersion;
}

bool UpdateStatusShowsProgress(int statusCode) {
    return statusCode == WebUpdate::StatusNewVersion;
}

} // namespace tarnwick
