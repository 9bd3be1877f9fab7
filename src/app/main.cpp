#include "app/mainu.h"
#include "app/translations.h"
#include "common/codepage.h"
#include "common/platform.h"
#include "mapview/compositing.h"
#include "settings/deployment.h"
#include "settings/dmu.h"
#include "settings/stationfolder.h"

#include <QApplication>
#include <QTimer>

using namespace tarnwick;

namespace {

// A close after a signal ends well before this; past it the run ends anyway.
constexpr unsigned kQuitLastResortSeconds = 15;

} // namespace

int main(int argc, char** argv) {
    platform::keepLargeBlocksReturnable();
    ComposeInSoftwareWhenBrowserDoes(argc, argv);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);

    // Before any of the station's files is opened: a start that waits on one (a file on a stalled
    // mount) still ends in order on a signal. Outlives the window: a signal while the run winds
    // down ends nothing abruptly.
    QuitSignals quitSignals;
    bool quitBeforeWindow = false;
    try {
        quitSignals.install(kQuitLastResortSeconds);
    } catch (const std::exception& e) {
        qWarning("%s", e.what());
    }
    const QMetaObject::Connection early = QObject::connect(&quitSignals, &QuitSignals::received, [&quitBeforeWindow] {
        quitBeforeWindow = true;
        // A message at start (a refused setting) must not hold the run; the close follows below.
        if (QWidget* box = QApplication::activeModalWidget())
            box->close();
    });

    InstallQtTranslations(app);
    const QString appDir = QCoreApplication::applicationDirPath();
    // Beside the executable, or the user's own folder for an installed station.
    const QString stationDir = StationFolder(appDir);
    const DeploymentSettings deployment = LoadDeploymentSettings(DeploymentFilePath(stationDir, appDir));
    const CodePage codePage(deployment.codePage);

    Tmainf mainf(deployment, appDir);
    // Created after the window, because it fills the window's fields; so it is destroyed before the
    // window, and saves the table while those fields still exist.
    Tdmf dmf(stationDir, mainf, codePage);
    mainf.setDataModule(&dmf);
    mainf.ReportSettingsLoadError();

    // A signal that came during the start closes the window as soon as its event loop runs.
    QObject::disconnect(early);
    QObject::connect(&quitSignals, &QuitSignals::received, &mainf, &Tmainf::closeWithoutAsking);
    if (quitBeforeWindow)
        QTimer::singleShot(0, &mainf, &Tmainf::closeWithoutAsking);

    mainf.show();
    const int exitCode = app.exec();
    // The window outlives the data module by a moment: it must not point at it then.
    mainf.setDataModule(nullptr);
    return exitCode;
}
