#pragma once

#include <QString>
#include <QStringList>

namespace tarnwick {

// Whether the embedded browser is told to draw without the GPU: "--disable-gpu" among the Chromium
// flags of the environment (QTWEBENGINE_CHROMIUM_FLAGS) or among the program's arguments, which the
// browser reads too.
bool BrowserDrawsWithoutGpu(const QString& environmentFlags, const QStringList& arguments);

// Called first in main, before the application object. A browser that draws without the GPU hands
// its frames over as pixels in memory; the window then composes them in software as well
// (QT_QUICK_BACKEND=software, QT_XCB_GL_INTEGRATION=none) instead of copying them through OpenGL,
// which would load a GL driver for nothing (on a machine without a GPU, a software one that holds
// about 85 MB of the station's memory). A value the environment gives for either stays.
void ComposeInSoftwareWhenBrowserDoes(int argc, char** argv);

} // namespace tarnwick
