#pragma once

#include <QList>
#include <QMessageBox>
#include <QString>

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
// button pressed (kTaskOk, kTaskCancel or kTaskNo).
int ShowTaskMessage(const QString& title, int kind, const QString& instruction);

// Seam for tests, which must never block on a modal box.
struct TaskMessageCall {
    QString title;
    int kind = 0;
    QString instruction;
};
namespace TaskMessageSeam {
// The next ShowTaskMessage returns answer at once and shows nothing.
void setNextAnswer(int answer);
// Every call so far (shown or answered by the seam), oldest first; the record is emptied.
QList<TaskMessageCall> takeCalls();
} // namespace TaskMessageSeam

} // namespace tarnwick
