/*
 * Puts a short notice before the operator and takes it away by itself. ShowAlert builds the HTML,
 * appends it to the window's list and calls showAlert, which displays the newest entry and starts
 * the display timer. The timeout starts the fade, and both the end of the fade and the close
 * button lead to finish, which empties the list and resets the window for the next alert.
 */
#include "app/advalert.h"

#include "common/guard.h"

#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QPalette>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace tarnwick {

AlertWindow::AlertWindow(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    // An alert must not take the keyboard from what the operator is typing in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(255, 255, 240));
    pal.setColor(QPalette::WindowText, Qt::black);
    setPalette(pal);

    QFont font(QStringLiteral("굴림체"));
    font.setPixelSize(15);
    setFont(font);

    m_label = new QLabel(this);
    m_label->setTextFormat(Qt::RichText);
    m_label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_label->setTextInteractionFlags(Qt::NoTextInteraction);
    m_label->setOpenExternalLinks(false);

    m_close = new QPushButton(QStringLiteral("닫 기"), this);
    m_close->setToolTip(QStringLiteral("닫 기"));
    m_close->setFocusPolicy(Qt::NoFocus);
    connect(m_close, &QPushButton::clicked, this, &AlertWindow::finish);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 10);
    layout->addWidget(m_label);
    layout->addWidget(m_close, 0, Qt::AlignHCenter);
    // Ties the window to the layout's size hint, so its size follows the message.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    m_displayTimer.setSingleShot(true);
    m_displayTimer.setInterval(kDisplayMs);
    connect(&m_displayTimer, &QTimer::timeout, this, &AlertWindow::startFade);

    m_fade = new QPropertyAnimation(this, "windowOpacity", this);
    m_fade->setDuration(kFadeMs);
    m_fade->setStartValue(1.0);
    m_fade->setEndValue(0.0);
    connect(m_fade, &QPropertyAnimation::finished, this, &AlertWindow::finish);
}

void AlertWindow::addMessage(const QString& html) {
    m_messages.append(html);
}

void AlertWindow::showAlert() {
    // A fade left running would go on lowering the opacity and end in finish, which would delete
    // the message just added. Stopping it midway emits no finished signal.
    m_fade->stop();
    setWindowOpacity(1.0);
    m_label->setText(lastMessageHtml());
    // The size must be settled before the move, which centres by width and height: on a 1920 by
    // 1080 screen with its centre at (959, 539), a 300 by 100 window goes to (809, 489).
    adjustSize();
    QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    if (screen)
        move(screen->geometry().center() - QPoint(width() / 2, height() / 2));
    show();
    raise();
    m_displayTimer.start();
}

void AlertWindow::setTimes(int displayMs, int fadeMs) {
    m_displayTimer.setInterval(displayMs);
    m_fade->setDuration(fadeMs);
}

void AlertWindow::startFade() {
    m_fade->stop();
    m_fade->start();
}

void AlertWindow::finish() {
    m_displayTimer.stop();
    m_fade->stop();
    hide();
    setWindowOpacity(1.0);
    m_messages.clear();
    m_label->clear();
}

// The label renders rich text, so a title such as A<B has to be escaped or its end could be read
// as a tag.
QString AlertHtml(const QString& title, const QString& text) {
    return QStringLiteral("<P align=\"center\"></P>[") + title.toHtmlEscaped() + QStringLiteral("]<br/><br/>") +
           text.toHtmlEscaped() + QStringLiteral("<br/>");
}

void ShowAlert(AlertWindow& window, const QString& title, const QString& text) {
    try {
        window.addMessage(AlertHtml(title, text));
        window.showAlert();
    } catch (...) {
        NoteFailure("ShowAlert");
    }
}

} // namespace tarnwick
