#pragma once

// The demo center for window tests that read the center database: its web host (sign-in and map
// page), a line server that sends only what a test gives it, and a fresh demo database on the test
// run's Firebird server.

#include "settings/deployment.h"
#include "tests/support/demowebhost.h"
#include "tests/support/fbtestenv.h"
#include "tests/support/stationrun.h"
#include "tools/democenter/dbdemo.h"
#include "tools/democenter/demodata.h"
#include "tools/democenter/lineserver.h"
#include "tools/democenter/webhost.h"

#include <QJsonArray>
#include <QTemporaryDir>

#include <memory>

namespace tarnwick::testing {

struct DemoCenterRun {
    QTemporaryDir dbDir;
    std::unique_ptr<tarnwick::testing::DemoWebHost> host;
    std::unique_ptr<democenter::LineServer> lines;
    tarnwick::centerdb::FbConnectParams db;
    tarnwick::DeploymentSettings deployment; // the web host, its CA and the demo database

    // Starts the three; false with the reason when the test Firebird server is not there.
    bool start(QString* error) {
        host = std::make_unique<tarnwick::testing::DemoWebHost>();

        democenter::LineServerOptions lo;
        lo.port = 0;
        lo.controlPort = -1;
        lo.scenarioRate = 0;
        lines = std::make_unique<democenter::LineServer>(lo);
        lines->start();

        const auto server = tarnwick::testing::fbTestServer(error);
        if (!server)
            return false;
        db = *server;
        db.database = dbDir.filePath(QStringLiteral("center.fdb"));
        democenter::createDemoDatabase(db, democenter::DemoDbSize::Normal);

        deployment.webHost = host->webHostUrl().toString();
        deployment.caFile = host->caCertificatePath();
        deployment.dbPath = db.database;
        deployment.dbUser = db.user;
        deployment.dbPassword = QString::fromUtf8(db.password);
        return true;
    }

    // The deployment with the database on another server (a private one, or one behind a proxy).
    tarnwick::DeploymentSettings deploymentFor(const tarnwick::centerdb::FbConnectParams& other) const {
        tarnwick::DeploymentSettings d = deployment;
        d.dbPath = other.database;
        d.dbUser = other.user;
        d.dbPassword = QString::fromUtf8(other.password);
        return d;
    }
};

// The demo account of level 1, which sees every agency.
inline const QString kDemoPhone = QString::fromLatin1(democenter::kDemoAccounts[0].smartphone);

// The rider marker the page shows for a key, or an empty object.
inline QJsonObject pageSawon(tarnwick::MapBrowser& browser, const QString& key) {
    for (const QJsonValue& v : tarnwick::testing::pageState(browser).value(QStringLiteral("riders")).toArray())
        if (v.toObject().value(QStringLiteral("key")).toString() == key)
            return v.toObject();
    return {};
}

} // namespace tarnwick::testing
