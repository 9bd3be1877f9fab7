#include "settings/listwidths.h"

#include "settings/setupquery.h"

#include <QStringList>

#include <algorithm>

namespace tarnwick {

namespace {

const QString kKey1 = QStringLiteral("listwidths");
const QString kKey2 = QStringLiteral("1");

QString columnsText(const QList<int>& widths) {
    QStringList parts;
    for (const int w : widths)
        parts << QString::number(w);
    return parts.join(u',');
}

QList<int> columnsFrom(const QString& text) {
    QList<int> widths;
    if (text.isEmpty())
        return widths;
    for (const QString& part : text.split(u',')) {
        bool ok = false;
        const int w = part.trimmed().toInt(&ok, 10);
        if (!ok || w < 0)
            return {};
        widths << w;
    }
    return widths;
}

} // namespace

int ShownPanelWidth(int stored, int defaultWidth) {
    if (stored <= 0)
        return defaultWidth;
    return std::clamp(stored, defaultWidth, std::max(defaultWidth, kMaxListPanelWidth));
}

QList<int> ShownColumnWidths(const QList<int>& stored, const QList<int>& defaults) {
    if (stored.size() != defaults.size())
        return defaults;
    QList<int> shown = defaults;
    for (qsizetype c = 0; c < shown.size(); ++c) {
        if (defaults[c] != 0)
            shown[c] = std::clamp(stored[c], kMinListColumnWidth, kMaxListColumnWidth);
    }
    return shown;
}

std::optional<ListWidths> ReadListWidths(Tdmf& dmf) {
    TSetupQuery query(dmf);
    if (!OpenSetupQuery(query,
                        QStringLiteral(" SELECT VAL1, VAL2, INT1, INT2, INT3 FROM SETUP  WHERE (KEY1=?) AND (KEY2=?);"),
                        {kKey1, kKey2}, QStringLiteral("ReadListWidths:")))
        return std::nullopt;
    ListWidths w;
    w.sawonColumns = columnsFrom(query.value(0).toString());
    w.companyColumns = columnsFrom(query.value(1).toString());
    w.sawonPanel = int(query.value(2).toLongLong());
    w.companyPanel = int(query.value(3).toLongLong());
    w.nearPanel = int(query.value(4).toLongLong());
    return w;
}

bool StoreListWidths(Tdmf& dmf, const ListWidths& widths) {
    TSetupQuery query(dmf);
    return ExecSetupQuery(query,
                          QStringLiteral(" DELETE FROM SETUP WHERE (KEY1=?) AND (KEY2=?); "
                                         " INSERT INTO SETUP ( KEY1, KEY2, VAL1, VAL2, INT1, INT2, INT3 ) VALUES "
                                         "( ?, ?, ?, ?, ?, ?, ? ); "),
                          {kKey1, kKey2, kKey1, kKey2, columnsText(widths.sawonColumns),
                           columnsText(widths.companyColumns), widths.sawonPanel, widths.companyPanel,
                           widths.nearPanel},
                          QStringLiteral("StoreListWidths:"));
}

} // namespace tarnwick
