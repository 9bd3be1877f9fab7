#pragma once

#include <QList>
#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

namespace tarnwick {

struct MessageBoxRequest {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    // Application-modal and above every other window: for messages that must not hide behind the map.
    bool stayOnTop = false;
};

// The one way the station puts a message box in front of the operator. Tests queue the answers, so no
// test ever blocks on a modal box; production never queues, and nothing is recorded then.
class MessageBoxes {
public:
    using Button = QMessageBox::StandardButton;

    // Shows the box modally and returns the button pressed (the escape button's when it is closed).
    // Only for places where a nested event loop is safe: never from a socket, timer or page handler.
    static Button show(QWidget* parent, const MessageBoxRequest& request);
    // Shows the box and returns at once; done, if given, gets the button pressed later.
    static void open(QWidget* parent, const MessageBoxRequest& request, std::function<void(Button)> done = {});

    static Button question(QWidget* parent, const QString& title, const QString& text,
                           QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No);
    static Button information(QWidget* parent, const QString& title, const QString& text,
                              QMessageBox::StandardButtons buttons = QMessageBox::Ok);
    static Button warning(QWidget* parent, const QString& title, const QString& text,
                          QMessageBox::StandardButtons buttons = QMessageBox::Ok);

    // Tests only. From then on no box is shown any more: each request takes the oldest queued answer
    // (NoButton when the queue is empty) and is kept for takeAsked().
    static void useTestAnswers();
    // Tests only: queues the answer of a coming request (and turns on the test answers).
    static void setNextAnswer(Button answer);
    // The requests answered from the queue since the last call, oldest first.
    static QList<MessageBoxRequest> takeAsked();
    // Back to real boxes, with an empty queue and record.
    static void resetForTests();
};

} // namespace tarnwick
