#pragma once

#include "dmu.h"
#include "setupquery.h"

#include <QVariantList>

// VAL1, VAL2, INT1 and INT2 of the settings row "mapcenter", or nothing when it is missing.
inline QVariantList mapCenterRow(tarnwick::Tdmf& dm) {
    using namespace tarnwick;
    TSetupQuery q(dm);
    if (!OpenSetupQuery(q, QStringLiteral("SELECT VAL1, VAL2, INT1, INT2 FROM SETUP WHERE KEY1=? AND KEY2=?"),
                        {QStringLiteral("mapcenter"), QStringLiteral("1")}, QStringLiteral("test:")) ||
        q.isEmpty())
        return {};
    return {q.value(0), q.value(1), q.value(2), q.value(3)};
}
