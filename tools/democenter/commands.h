#pragma once

#include <QString>
#include <QStringList>

// Sub-commands of tarnwick-democenter; each gets the arguments after its name.
int initDbMain(const QStringList& args);
int runMain(const QStringList& args);

// Beside tarnwick.conf: the token the line server's control endpoint asks for.
inline constexpr const char* kControlTokenFile = "democenter-control.token";

// Gives the station in dir the line server's address (127.0.0.1 and linePort) when its settings
// name none, through the station's own settings table and file. True when it was written. Throws
// std::runtime_error when the settings file cannot be read or the row cannot be stored.
bool seedStationLinkAddress(const QString& dir, quint16 linePort);
