/*
 * Turns a request into a QMessageBox and hands back the button pressed, either as the result of
 * show() or through the callback of open(). Both ask answerForTests() first: once the test answers
 * are on, the request is recorded, a queued answer is returned and no box is built. That test
 * state is one object for the whole process, without a lock, so calls belong on the GUI thread, as
 * the boxes themselves do.
 */
#include "app/messagebox.h"

#include <QQueue>

#include <memory>
#include <optional>

namespace tarnwick {

namespace {

struct TestAnswers {
    bool active = false;
    QQueue<MessageBoxes::Button> answers;
    QList<MessageBoxRequest> asked;
};

TestAnswers& testAnswers() {
    static TestAnswers answers;
    return answers;
}

// The answer a test queued, or nothing when real boxes are shown.
std::optional<MessageBoxes::Button> answerForTests(const MessageBoxRequest& request) {
    TestAnswers& t = testAnswers();
    if (!t.active)
        return std::nullopt;
    t.asked.append(request);
    // An empty queue still yields a value, NoButton, and not nullopt, so the callers skip the real
    // box here too.
    return t.answers.isEmpty() ? QMessageBox::NoButton : t.answers.dequeue();
}

// The caller settles the box's lifetime, since parent may be null: show() holds it in a
// unique_ptr, open() lets it delete itself on close.
QMessageBox* makeBox(QWidget* parent, const MessageBoxRequest& request) {
    auto* box = new QMessageBox(request.icon, request.title, request.text, request.buttons, parent);
    // Messages may quote a server's or a file's text; none of ours is markup.
    box->setTextFormat(Qt::PlainText);
    if (request.stayOnTop) {
        // Modality first: setting it afterwards would drop the stay-on-top flag.
        box->setWindowModality(Qt::ApplicationModal);
        box->setWindowFlag(Qt::WindowStaysOnTopHint);
    }
    return box;
}

MessageBoxes::Button pressed(const QMessageBox& box) {
    return box.standardButton(box.clickedButton());
}

} // namespace

MessageBoxes::Button MessageBoxes::show(QWidget* parent, const MessageBoxRequest& request) {
    if (const auto answer = answerForTests(request))
        return *answer;
    const std::unique_ptr<QMessageBox> box(makeBox(parent, request));
    box->exec();
    return pressed(*box);
}

void MessageBoxes::open(QWidget* parent, const MessageBoxRequest& request, std::function<void(Button)> done) {
    if (const auto answer = answerForTests(request)) {
        // With test answers done runs before open() returns, with a real box only after it, so
        // callers must be ready for either order.
        if (done)
            done(*answer);
        return;
    }
    QMessageBox* box = makeBox(parent, request);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // finished arrives after the clicked button is recorded, and delete-on-close is deferred to
    // the event loop, so box can still be read here.
    QObject::connect(box, &QMessageBox::finished, box, [box, done = std::move(done)] {
        if (done)
            done(pressed(*box));
    });
    box->show();
}

MessageBoxes::Button MessageBoxes::question(QWidget* parent, const QString& title, const QString& text,
                                            QMessageBox::StandardButtons buttons) {
    return show(parent, {QMessageBox::Question, title, text, buttons});
}

MessageBoxes::Button MessageBoxes::information(QWidget* parent, const QString& title, const QString& text,
                                               QMessageBox::StandardButtons buttons) {
    return show(parent, {QMessageBox::Information, title, text, buttons});
}

MessageBoxes::Button MessageBoxes::warning(QWidget* parent, const QString& title, const QString& text,
                                           QMessageBox::StandardButtons buttons) {
    return show(parent, {QMessageBox::Warning, title, text, buttons});
}

void MessageBoxes::useTestAnswers() {
    testAnswers().active = true;
}

void MessageBoxes::setNextAnswer(Button answer) {
    TestAnswers& t = testAnswers();
    t.active = true;
    t.answers.enqueue(answer);
}

QList<MessageBoxRequest> MessageBoxes::takeAsked() {
    QList<MessageBoxRequest> asked;
    // The swap empties the record and leaves the queued answers and the active flag as they are.
    asked.swap(testAnswers().asked);
    return asked;
}

void MessageBoxes::resetForTests() {
    testAnswers() = TestAnswers{};
}

} // namespace tarnwick
