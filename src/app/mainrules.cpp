/*
 * Turns window events into settings updates and yes-or-no answers. Both store functions run an
 * UPDATE on the SETUP row keyed mapcenter and 1, which must exist already, since nothing is
 * inserted here. SaveCenterOnClose reads the page first, so a failed read leaves the fields
 * untouched, and then stores through StoreMapCenter. The two status predicates keep no state.
 */
#include "mainrules.h"

#include "dmu.h"
#include "func.h"
#include "mappage.h"
#include "setupquery.h"
#include "stationfields.h"

namespace tarnwick {

bool StoreMapCenter(Tdmf& dm, const QString& x, const QString& y, const QString& operationName) {
    TSetupQuery q(dm);
    return ExecSetupQuery(q, QStringLiteral(" UPDATE SETUP SET  VAL1=?, VAL2=?  WHERE (KEY1=?) AND (KEY2=?); "),
                          {x, y, QStringLiteral("mapcenter"), QStringLiteral("1")}, operationName);
}

bool StoreViewSwitch(Tdmf& dm, const char* column, bool checked, const QString& operationName) {
    TSetupQuery q(dm);
    // A column name cannot be a bound parameter, so it goes into the text; pass only names fixed
    // in the program.
    const QString statement =
        QStringLiteral(" UPDATE SETUP SET  %1=?  WHERE (KEY1=?) AND (KEY2=?); ").arg(QLatin1String(column));
    return ExecSetupQuery(q, statement, {qint64(checked ? 1 : 0), QStringLiteral("mapcenter"), QStringLiteral("1")},
                          operationName);
}

void SaveCenterOnClose(MapPage& page, TStationFields& fields, Tdmf& dm) {
    try {
        const PageCenter center = page.ReadPageCenter();
        fields.FMapX = center.x;
        fields.FMapY = center.y;
        if (!TrimText(center.x).isEmpty() && !TrimText(center.y).isEmpty())
            StoreMapCenter(dm, fields.FMapX, fields.FMapY, QStringLiteral("FormCloseQuery:"));
    } catch (...) {
        // A page that has not loaded or lacks its centre keeps the stored centre as it was.
    }
}

bool UpdateStatusArmsSignIn(int statusCode) {
    return statusCode == 1 || statusCode == 2 || statusCode == 4;
}

bool UpdateStatusShowsProgress(int statusCode) {
    return statusCode == 5;
}

} // namespace tarnwick
