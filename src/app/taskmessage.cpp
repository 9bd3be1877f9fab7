#include "taskmessage.h"

#include <QApplication>
#include <QPushButton>

#include <optional>

namespace tarnwick {

namespace {

std::optional<int> g_nextAnswer;
QList<TaskMessageCall> g_calls;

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
    g_calls.append({title, kind, instruction});
    if (g_nextAnswer) {
        const int answer = *g_nextAnswer;
        g_nextAnswer.reset();
        return answer;
    }
    const TaskMessageLooks looks = TaskMessageLooksFor(kind);
    QMessageBox box(looks.icon, title, instruction, looks.buttons, QApplication::activeWindow());
    // Modality first: setting it afterwards would drop the stay-on-top flag.
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
    switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Cancel:
        return kTaskCancel;
    case QMessageBox::No:
        return kTaskNo;
    default:
        return kTaskOk;
    }
}

namespace TaskMessageSeam {

void setNextAnswer(int answer) {
    g_nextAnswer = answer;
}

QList<TaskMessageCall> takeCalls() {
    QList<TaskMessageCall> calls;
    calls.swap(g_calls);
    return calls;
}

} // namespace TaskMessageSeam

} // namespace tarnwick
