#pragma once

#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

class QLabel;
class QPropertyAnimation;
class QPushButton;

namespace tarnwick {

// The station's alert window: small, frameless, above every other window and centred on the screen.
// It shows its newest message for a while, then fades out, hides and forgets its messages. A message
// added meanwhile shows at once and starts the time again. The main window's is the component named
// AdvAlert.
class AlertWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDisplayMs = 3000;
    static constexpr int kFadeMs = 500;

    explicit AlertWindow(QWidget* parent = nullptr);

    // Adds a message, an HTML fragment; showAlert() puts it on screen.
    void addMessage(const QString& html);
    // Shows the newest message, sized to it and centred on the screen, for the display time.
    void showAlert();

    // The messages not yet deleted, oldest first; the newest is the one on screen.
    QStringList messages() const { return m_messages; }
    QString lastMessageHtml() const { return m_messages.isEmpty() ? QString() : m_messages.last(); }
    QPushButton* closeButton() const { return m_close; }

    // Tests: shorter display and fade times than the operator's.
    void setTimes(int displayMs, int fadeMs);

private:
    void startFade();
    // Hides the window and deletes its messages.
    void finish();

    QLabel* m_label = nullptr;
    QPushButton* m_close = nullptr;
    QTimer m_displayTimer;
    QPropertyAnimation* m_fade = nullptr;
    QStringList m_messages;
};

// The message of an alert: `<P align="center"></P>[`, the title, `]<br/><br/>`, the text and `<br/>`.
// Title and text are written as plain text, so markup in them shows as it is written.
QString AlertHtml(const QString& title, const QString& text);

// Adds the alert's message to the window and shows it. Failures are swallowed.
void ShowAlert(AlertWindow& window, const QString& title, const QString& text);

} // namespace tarnwick
