#pragma once

#include "centerdb/fbclient.h"
#include "tools/democenter/scenario.h"

// The demo center's database: the tables the station reads, the STRLEN function and a fixed
// (seeded) data set of riders and shops around central Seoul.
namespace democenter {

struct DemoDbCounts {
    int riders = 0; // OFFICE_MAN rows, the demo accounts' own rows included
    int shops = 0;  // COMPANY rows
    int setupRows = 0;
};

// Normal: about 300 riders and 1,000 shops; Large: 10,000 riders and 30,000 shops (benchmarks).
enum class DemoDbSize { Normal, Large };

// Creates OFFICE_MAN, COMPANY, SETUP and STRLEN in an empty database (each DDL statement committed).
void createDemoSchema(tarnwick::centerdb::FbAttachment& attachment);

// Inserts the data set in one transaction. Throws FbError.
DemoDbCounts fillDemoData(tarnwick::centerdb::FbAttachment& attachment, DemoDbSize size,
                          const QByteArray& codePage = "CP949");

// Creates the database file named by params.database and fills it. Throws FbError; a half-made
// database is dropped again.
DemoDbCounts createDemoDatabase(const tarnwick::centerdb::FbConnectParams& params, DemoDbSize size,
                                const QByteArray& codePage = "CP949");

// For a server on this machine: creates the database when its file does not exist yet. Returns true
// when it created it.
bool ensureDemoDatabase(const tarnwick::centerdb::FbConnectParams& params, DemoDbSize size = DemoDbSize::Normal,
                        const QByteArray& codePage = "CP949");

// The riders the line server moves about: the listed riders of the demo database (a phone longer
// than 9 characters), by code.
QList<ScenarioSawon> readScenarioSawons(const tarnwick::centerdb::FbConnectParams& params);

} // namespace democenter
