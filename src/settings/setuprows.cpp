/*
 * Maps two rows of the SETUP table, the server's and the map centre's, to structs and back. Each
 * function builds a short-lived TSetupQuery on the Tdmf, so a change of rows is reported to it,
 * and passes fixed SQL with the values in marker order. Reads go through OpenSetupQuery and give
 * nullopt without a row; writes go through ExecSetupQuery and return whether the statements ran.
 */
#include "settings/setuprows.h"

#include "settings/setupquery.h"

namespace tarnwick {

namespace {

const QString kServerKey = QStringLiteral("tcp");
const QString kCenterKey = QStringLiteral("mapcenter");
const QString kKey2 = QStringLiteral("1");

} // namespace

std::optional<ServerRow> ReadServerRow(Tdmf& dmf, const QString& operationName) {
    TSetupQuery query(dmf);
    if (!OpenSetupQuery(query, QStringLiteral(" SELECT VAL1, INT1 FROM SETUP  WHERE (KEY1=?) AND (KEY2=?);"),
                        {kServerKey, kKey2}, operationName))
        return std::nullopt;
    // Positions follow the SELECT list, and only the first row is used. A NULL reads as an empty
    // host or port 0.
    return ServerRow{query.value(0).toString(), query.value(1).toLongLong()};
}

// The six values serve both statements in turn: the first two pick the row to delete, the other
// four fill the new one. If the INSERT fails, run() restores the deleted row.
bool StoreServerRow(Tdmf& dmf, const QString& host, int port, const QString& operationName) {
    TSetupQuery query(dmf);
    return ExecSetupQuery(query,
                          QStringLiteral(" DELETE FROM SETUP WHERE (KEY1=?) AND (KEY2=?); "
                                         " INSERT INTO SETUP ( KEY1, KEY2, VAL1, INT1 ) VALUES ( ?, ?, ?, ? ); "),
                          {kServerKey, kKey2, kServerKey, kKey2, host, qint64(port)}, operationName);
}

std::optional<MapCenterRow> ReadMapCenterRow(Tdmf& dmf, const QString& operationName) {
    TSetupQuery query(dmf);
    if (!OpenSetupQuery(query,
                        QStringLiteral(" SELECT VAL1, VAL2, INT1, INT2 FROM SETUP  WHERE (KEY1=?) AND (KEY2=?);"),
                        {kCenterKey, kKey2}, operationName))
        return std::nullopt;
    // The SELECT order must match the member order of MapCenterRow: VAL1, VAL2, INT1, INT2 become
    // x, y, sawonView, companyView.
    return MapCenterRow{query.value(0).toString(), query.value(1).toString(), query.value(2).toLongLong(),
                        query.value(3).toLongLong()};
}

// Does not remove or look for an existing row, unlike StoreServerRow.
bool InsertMapCenterRow(Tdmf& dmf, const QString& x, const QString& y, const QString& operationName) {
    TSetupQuery query(dmf);
    return ExecSetupQuery(query,
                          QStringLiteral(" INSERT INTO SETUP (  KEY1, KEY2, VAL1, VAL2, INT1, INT2  ) VALUES ( "
                                         " ?, ?, ?, ?, ?, ?  ); "),
                          {kCenterKey, kKey2, x, y, 1, 1}, operationName);
}

// The SET values come before the keys, as the markers do. Without a matching row the UPDATE
// changes nothing and the result is still true.
bool StoreMapCenter(Tdmf& dmf, const QString& x, const QString& y, const QString& operationName) {
    TSetupQuery query(dmf);
    return ExecSetupQuery(query, QStringLiteral(" UPDATE SETUP SET  VAL1=?, VAL2=?  WHERE (KEY1=?) AND (KEY2=?); "),
                          {x, y, kCenterKey, kKey2}, operationName);
}

bool StoreViewSwitch(Tdmf& dmf, ViewSwitch which, bool checked, const QString& operationName) {
    TSetupQuery query(dmf);
    // A column name cannot be bound to a marker, so the switch selects between two whole
    // statements.
    const QString statement = which == ViewSwitch::Sawon
                                  ? QStringLiteral(" UPDATE SETUP SET  INT1=?  WHERE (KEY1=?) AND (KEY2=?); ")
                                  : QStringLiteral(" UPDATE SETUP SET  INT2=?  WHERE (KEY1=?) AND (KEY2=?); ");
    return ExecSetupQuery(query, statement, {qint64(checked ? 1 : 0), kCenterKey, kKey2}, operationName);
}

} // namespace tarnwick
