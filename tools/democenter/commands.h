#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace democenter {
class WebHost;
}
namespace tarnwick::centerdb {
struct FbConnectParams;
}

// Sub-commands of tarnwick-democenter; each gets the arguments after its name.
int initDbMain(const QStringList& args);
int runMain(const QStringList& args);

// Files the run command keeps in the demo's folder; all but the settings file are secrets, written
// readable by this user alone from the start.
inline constexpr const char* kStationConfFile = "tarnwick.conf";
inline constexpr const char* kPassPhraseFile = "pass-phrase";
// Beside tarnwick.conf: the token the line server's control endpoint asks for.
inline constexpr const char* kControlTokenFile = "democenter-control.token";

// The pass phrase for the demo's remembered accounts, made once and kept in dir.
QString demoPassPhrase(const QString& dir);
// tarnwick.conf for a station in dir, naming the web host, the database and the pass phrase.
void writeStationConf(const QString& dir, const democenter::WebHost& web, const tarnwick::centerdb::FbConnectParams& db,
                      const QString& passPhrase);
// The control endpoint's token; the demo's tools send it back.
void writeControlToken(const QString& dir, const QByteArray& token);

// Gives the station in dir the line server's address (127.0.0.1 and linePort) when its settings
// name none, through the station's own settings table and file. True when it was written. Throws
// std::runtime_error when the settings file cannot be read or the row cannot be stored.
bool seedStationLinkAddress(const QString& dir, quint16 linePort);
