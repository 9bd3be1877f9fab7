#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

namespace tarnwick {

// Results of ShowTaskMessage, the modal results of the button pressed.
inline constexpr int kTaskOk = 1;
inline constexpr int kTaskCancel = 2;
inline constexpr int kTaskNo = 7;

struct TaskMessageLooks {
    QMessageBox::StandardButtons buttons;
    QMessageBox::Icon icon;
};

// kind 1-3: OK with information, warning, error; 4: OK/Cancel, information; 5: OK/Cancel,
// question; 6: OK/No, no icon; any other: OK, no icon.
TaskMessageLooks TaskMessageLooksFor(int kind);

// Shows a modal message box over the active window, kept on top, and returns the result of the
// button pressed (kTaskOk, kTaskCancel or kTaskNo). Not for socket, timer or page handlers: they use
// OpenTaskMessage.
int ShowTaskMessage(const QString& title, int kind, const QString& instruction);
// The same box, shown without waiting; done, if given, gets the result once the operator answers.
void OpenTaskMessage(const QString& title, int kind, const QString& instruction, std::function<void(int)> done = {});

} // namespace tarnwick
