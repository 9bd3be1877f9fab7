#include "codepage.h"
#include "deployment.h"
#include "dmu.h"
#include "mainu.h"
#include "stationfolder.h"

#include <QApplication>

using namespace tarnwick;

int main(int argc, char** argv) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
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

    mainf.show();
    const int exitCode = app.exec();
    // The window outlives the data module by a moment: it must not point at it then.
    mainf.setDataModule(nullptr);
    return exitCode;
}
