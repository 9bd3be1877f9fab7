#pragma once

// One run of the station for window tests, and the text a tooltip shows.

#include "app/mainu.h"
#include "common/codepage.h"
#include "settings/deployment.h"
#include "settings/dmu.h"
#include "tests/support/pageprobe.h"
#include "tests/support/ports.h"

#include <QTest>
#include <QTextDocument>

#include <functional>
#include <memory>
#include <optional>

namespace tarnwick::testing {

// The window, then the data module that fills it, as at start.
struct Station {
    tarnwick::CodePage codePage{"CP949"};
    std::unique_ptr<tarnwick::Tmainf> mainf;
    std::unique_ptr<tarnwick::Tdmf> dmf;
    int signIns = 0; // sign-ins run by signInAs's seam, counted once their work start has run

    Station(const tarnwick::DeploymentSettings& deployment, const QString& folder) {
        mainf = std::make_unique<tarnwick::Tmainf>(deployment, folder);
        tarnwick::TdmfSeams seams;
        seams.localIps = [] { return QStringList{"10.0.0.1"}; };
        dmf = std::make_unique<tarnwick::Tdmf>(folder, *mainf, codePage, std::move(seams));
        mainf->setDataModule(dmf.get());
    }
    // Ends the run as the program does: the data module goes first and saves the table while the
    // window's fields it refers to still exist; the window no longer points at it.
    ~Station() {
        mainf->setDataModule(nullptr);
        dmf.reset();
        mainf.reset();
    }
    // A sign-in that succeeds: the answer names the database at dbIp:dbPort (by default a port
    // nobody listens on) for the account phone. It runs when the window, once shown, has checked
    // for an update (its tick follows a second later); the work start has run when signIns is 1.
    void signInAs(const QString& dbIp, int dbPort = tarnwick::testing::freePort(), const QString& phone = QString()) {
        mainf->runSignIn = [this, dbIp, dbPort, phone](const std::function<void()>& finished) {
            mainf->FLogin = QStringLiteral("1");
            mainf->FDbIp = dbIp;
            mainf->FDbPort = dbPort;
            mainf->FSmartPhone = phone;
            finished();
            // The work start's reads run on the database thread: it has run once they are applied.
            mainf->centerDatabase().then([this] { ++signIns; });
        };
    }
};

// The text a tooltip shows: one that looks like HTML is taken as HTML.
inline QString shownToolTip(const QString& tip) {
    if (!Qt::mightBeRichText(tip))
        return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

} // namespace tarnwick::testing
