/*
 * Translates a numeric kind into a box's buttons and icon, has MessageBoxes show it, and turns the
 * button pressed into one of the kTask results. The waiting and the non-waiting call share both
 * translations, so a kind looks and answers the same in each.
 */
#include "app/taskmessage.h"

#include "app/messagebox.h"

#include <QApplication>

namespace tarnwick {

namespace {

MessageBoxRequest requestFor(const QString& title, int kind, const QString& instruction) {
    const TaskMessageLooks looks = TaskMessageLooksFor(kind);
    // Filled by position, so it depends on the field order of MessageBoxRequest; the last value is
    // stayOnTop.
    return {looks.icon, title, instruction, looks.buttons, true};
}

// Whatever is neither Cancel nor No counts as OK, NoButton included: a test request with no queued
// answer gives 1. Closing a kind 4 box counts as its Cancel button and gives 2.
int resultFor(QMessageBox::StandardButton button) {
    switch (button) {
    case QMessageBox::Cancel:
        return kTaskCancel;
    case QMessageBox::No:
        return kTaskNo;
    default:
        return kTaskOk;
    }
}

} // namespace

TaskMessageLooks TaskMessageLooksFor(int kind) {
    switch (kind) {
    case 1:
        return {QMessageBox::Ok, QMessageBox::Information};
    case 2:
        return {QMessageBox::Ok, QMessageBox::Warning};
    case 3:
        return {QMessageBox::Ok, QMessageBox::Critical};
    case 4:
        return {QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Information};
    case 5:
        return {QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Question};
    case 6:
        return {QMessageBox::Ok | QMessageBox::No, QMessageBox::NoIcon};
    default:
        return {QMessageBox::Ok, QMessageBox::NoIcon};
    }
}

int ShowTaskMessage(const QString& title, int kind, const QString& instruction) {
    return resultFor(MessageBoxes::show(QApplication::activeWindow(), requestFor(title, kind, instruction)));
}

void OpenTaskMessage(const QString& title, int kind, const QString& instruction, std::function<void(int)> done) {
    MessageBoxes::open(QApplication::activeWindow(), requestFor(title, kind, instruction),
                       [done = std::move(done)](QMessageBox::StandardButton button) {
                           if (done)
                               done(resultFor(button));
                       });
}

} // namespace tarnwick
