#pragma once

class QCoreApplication;

namespace tarnwick {

// Puts Qt's own Korean texts (standard buttons, dialogs, the browser's menu) in place of its English
// ones, from the system's Qt translations. False when they are not installed; the station then runs
// with Qt's English texts.
bool InstallQtTranslations(QCoreApplication& app);

} // namespace tarnwick
