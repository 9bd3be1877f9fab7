/*
 * Looks for the switch in the environment's flags and the command line, and on a match presets
 * Qt's drawing variables through the process environment.
 */
#include "mapview/compositing.h"

#include <QByteArray>

namespace tarnwick {

namespace {

// The "=" keeps longer switches out: "--disable-gpu=1" matches, "--disable-gpu-compositing" does
// not.
bool isDisableGpu(const QString& item) {
    return item == QLatin1String("--disable-gpu") || item.startsWith(QLatin1String("--disable-gpu="));
}

} // namespace

bool BrowserDrawsWithoutGpu(const QString& environmentFlags, const QStringList& arguments) {
    for (const QString& flag : environmentFlags.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        if (isDisableGpu(flag))
            return true;
    for (const QString& argument : arguments)
        if (isDisableGpu(argument))
            return true;
    return false;
}

void ComposeInSoftwareWhenBrowserDoes(int argc, char** argv) {
    QStringList arguments;
    // Starts at 1 because argv[0] is the program's name.
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (!BrowserDrawsWithoutGpu(qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS"), arguments))
        return;
    // A variable set to an empty value counts as set, so it is kept too.
    if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
}

} // namespace tarnwick
