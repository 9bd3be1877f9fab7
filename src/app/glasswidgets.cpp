#include "glasswidgets.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

GlassButton::GlassButton(const QString& caption, const QColor& face, QWidget* parent)
    : QAbstractButton(parent), m_face(face) {
    setText(caption);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

void GlassButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor face = m_face;
    if (isDown())
        face = face.darker(120);
    else if (underMouse())
        face = face.lighter(115);
    QPainterPath body;
    body.addRoundedRect(r, 4, 4);
    p.fillPath(body, face);
    // The gloss on the upper half gives the glass look.
    QLinearGradient gloss(r.topLeft(), QPointF(r.left(), r.center().y()));
    gloss.setColorAt(0, QColor(255, 255, 255, 110));
    gloss.setColorAt(1, QColor(255, 255, 255, 25));
    QPainterPath upper;
    upper.addRoundedRect(QRectF(r.left() + 1, r.top() + 1, r.width() - 2, r.height() / 2), 3, 3);
    p.fillPath(upper, gloss);
    p.setPen(face.darker(140));
    p.drawPath(body);
    p.setPen(Qt::white);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
}

CheckLamp::CheckLamp(const QString& caption, QWidget* parent) : QAbstractButton(parent) {
    setText(caption);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

void CheckLamp::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int lampHeight = 20;
    const QRectF lamp(1, (height() - lampHeight) / 2.0, 14, lampHeight);
    QLinearGradient shade(lamp.topLeft(), lamp.topRight());
    shade.setColorAt(0, lampColor().lighter(140));
    shade.setColorAt(1, lampColor().darker(115));
    p.setPen(QColor(0x70, 0x70, 0x70));
    p.setBrush(shade);
    p.drawRoundedRect(lamp, 3, 3);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(QRect(int(lamp.right()) + 2, 0, width() - int(lamp.right()) - 2, height()),
               Qt::AlignVCenter | Qt::AlignLeft, text());
}

ColorPanel::ColorPanel(const QColor& background, QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(true);
    setBackground(background);
}

void ColorPanel::setBackground(const QColor& background) {
    m_background = background;
    QPalette pal = palette();
    pal.setColor(QPalette::Window, background);
    setPalette(pal);
}

void ColorPanel::setCaption(const QString& caption) {
    if (!m_caption) {
        m_caption = new QLabel(this);
        m_caption->setTextFormat(Qt::PlainText);
        m_caption->setAlignment(Qt::AlignCenter);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_caption);
    }
    m_caption->setText(caption);
}

QString ColorPanel::caption() const {
    return m_caption ? m_caption->text() : QString();
}
