#include "codepage.h"
#include "deployment.h"
#include "dmu.h"
#include "mainu.h"
#include "platform.h"
#include "stationfolder.h"

#include <QApplication>

using namespace tarnwick;

namespace {

// A close after a signal ends well before this; past it the run ends anyway.
constexpr unsigned kQuitLastResortSeconds = 15;

} // namespace

int main(int argc, char** argv) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const QString appDir = QCoreApplication::applicationDirPath();
    // Beside the executable, or the user's own folder for an installed station.
    const QString stationDir = StationFolder(appDir);
    const DeploymentSettings deployment = LoadDeploymentSettings(DeploymentFilePath(stationDir, appDir));
    const CodePage codePage(deployment.codePage);

    // Outlives the window: a signal while the run winds down ends nothing abruptly.
    QuitSignals quitSignals;
    Tmainf mainf(deployment, appDir);
    // Created after the window, because it fills the window's fields; so it is destroyed before the
    // window, and saves the table while those fields still exist.
    Tdmf dmf(stationDir, mainf, codePage);
    mainf.setDataModule(&dmf);
    mainf.ReportSettingsLoadError();

    // After the window and its browser exist: the browser's start sets handlers of its own.
    try {
        quitSignals.install(kQuitLastResortSeconds);
        QObject::connect(&quitSignals, &QuitSignals::received, &mainf, &Tmainf::closeWithoutAsking);
    } catch (const std::exception& e) {
        qWarning("%s", e.what());
    }

    mainf.show();
    const int exitCode = app.exec();
    // The window outlives the data module by a moment: it must not point at it then.
    mainf.setDataModule(nullptr);
    return exitCode;
}
