#include "codepage.h"
#include "deployment.h"
#include "dmu.h"
#include "mainu.h"

#include <QApplication>
#include <QDir>

using namespace tarnwick;

int main(int argc, char** argv) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const QString appDir = QCoreApplication::applicationDirPath();
    const DeploymentSettings deployment = LoadDeploymentSettings(QDir(appDir).filePath(kDeploymentFileName));
    const CodePage codePage(deployment.codePage);

    Tmainf mainf(deployment, appDir);
    // Created after the window: it fills the window's fields; destroyed after it: it saves the table.
    Tdmf dmf(appDir, mainf, codePage);
    mainf.setDataModule(&dmf);
    mainf.ReportSettingsLoadError();

    mainf.show();
    return app.exec();
}
