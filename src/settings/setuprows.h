#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace tarnwick {

class Tdmf;

// The rows of the settings table, each read and written here alone (the list widths' row in
// listwidths.h). Every statement binds its values, logs a failure under the operation name it is
// given, and, when it changes rows, has the settings file saved at once.
//
//   KEY1 "tcp",       KEY2 "1": VAL1 the line server's address, INT1 its port
//   KEY1 "mapcenter", KEY2 "1": VAL1, VAL2 the map centre; INT1 the rider layer's switch, INT2 the shop layer's

struct ServerRow {
    QString host;
    qint64 port = 0;
};

struct MapCenterRow {
    QString x;
    QString y;
    qint64 sawonView = 0;
    qint64 companyView = 0;

    bool operator==(const MapCenterRow&) const = default;
};

enum class ViewSwitch { Sawon, Company };

// Stores a centre under an operation name; true when the statement ran.
using CenterStore = std::function<bool(const QString& X, const QString& Y, const QString& OperationName)>;

// The "tcp" row; nullopt when there is none or it cannot be read.
std::optional<ServerRow> ReadServerRow(Tdmf& dmf, const QString& operationName);
// Stores the "tcp" row in place of the one there (delete and insert in one execution).
bool StoreServerRow(Tdmf& dmf, const QString& host, int port, const QString& operationName);

// The "mapcenter" row; nullopt when there is none or it cannot be read.
std::optional<MapCenterRow> ReadMapCenterRow(Tdmf& dmf, const QString& operationName);
// Adds the "mapcenter" row of a first start: the given centre, both layers on.
bool InsertMapCenterRow(Tdmf& dmf, const QString& x, const QString& y, const QString& operationName);
// Stores the centre (VAL1, VAL2) in the "mapcenter" row.
bool StoreMapCenter(Tdmf& dmf, const QString& x, const QString& y, const QString& operationName);
// Stores a layer switch in the "mapcenter" row.
bool StoreViewSwitch(Tdmf& dmf, ViewSwitch which, bool checked, const QString& operationName);

} // namespace tarnwick
