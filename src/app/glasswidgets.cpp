/*
 * Paints small custom controls: buttons with edged captions, a lamp check box, a coloured panel
 * and a status text that is cut to fit. Both button classes derive the edge colour from their face
 * through captionOutlineColor and draw through the shared drawCaption, so their captions look
 * alike. The painted controls compute their look from current state at each paint, while
 * ColorPanel leaves painting to its palette and a child label.
 */
#include "app/glasswidgets.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tarnwick {

namespace {

// Relative luminance of an sRGB colour, as the usual contrast ratio measures it.
double luminance(const QColor& c) {
    // Undoes the sRGB gamma before weighting, since luminance adds up only in linear light: a
    // channel of 0xC0 is 0.753 as stored but about 0.527 linear.
    const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

} // namespace

// At luminance 0.18 the contrast with white (1.05 / 0.23) and with black (0.23 / 0.05) is about
// equal, near 4.6. Pure blue measures 0.0722 and gets a white edge; pure red measures 0.2126 and
// gets a dark red one, about (61, 15, 15).
QColor GlassButton::captionOutlineColor(const QColor& face) {
    // Above this luminance a dark edge contrasts more with the face than white does.
    if (luminance(face) <= 0.18)
        return QColor(Qt::white);
    // A grey has no hue and hslHueF reports -1, which is raised to 0. Its saturation is 0, so the
    // edge comes out as a neutral dark grey.
    const float hue = std::max(face.hslHueF(), 0.0f);
    return QColor::fromHslF(hue, std::min(face.hslSaturationF(), 0.6f), 0.15f);
}

void GlassButton::drawCaption(QPainter& p, const QRect& rect, const QString& text, const QFont& font,
                              const QColor& caption, const QColor& outline) {
    p.save();
    p.setFont(font);
    // The edge: the caption drawn once around each of its pixels, then the caption over it, which
    // keeps the glyphs as crisp as plain text.
    if (outline != caption) {
        // Eight offset copies make the edge, and they must come before the caption or they would
        // cover it. With equal colours they would only thicken the glyphs, so they are skipped.
        p.setPen(outline);
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (dx != 0 || dy != 0)
                    p.drawText(rect.translated(dx, dy), Qt::AlignCenter, text);
    }
    p.setPen(caption);
    p.drawText(rect, Qt::AlignCenter, text);
    p.restore();
}

GlassButton::GlassButton(const QString& caption, const QColor& face, QWidget* parent)
    : QAbstractButton(parent), m_face(face) {
    setText(caption);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

void GlassButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side puts the one-pixel border on pixel centres, where antialiasing
    // keeps it sharp: an 80 by 32 button is outlined from (0.5, 0.5) to (79.5, 31.5).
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
    drawCaption(p, rect(), text(), font(), Qt::white, outlineColor());
}

GlassPushButton::GlassPushButton(const QString& caption, const QColor& face, QWidget* parent)
    : QPushButton(caption, parent), m_face(face) {}

void GlassPushButton::paintEvent(QPaintEvent*) {
    QStylePainter p(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // Only the bevel is left to the style. Drawing the whole button would also draw its label, and
    // the caption would appear twice.
    p.drawControl(QStyle::CE_PushButtonBevel, option);
    const QColor caption = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
    GlassButton::drawCaption(p, rect(), text(), font(), caption, outlineColor());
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
    // Centred vertically: in a widget 24 high the lamp starts at y = 2. It ends at x = 15, so the
    // caption starts at 17.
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
    // The label and its layout are made on the first call only, because a widget can hold just one
    // layout; later calls replace the text.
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

StatusPanel::StatusPanel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
}

QRect StatusPanel::textRect() const {
    return contentsRect().adjusted(3, 0, -3, 0);
}

QString StatusPanel::shownText() const {
    return fontMetrics().elidedText(text(), Qt::ElideRight, textRect().width());
}

void StatusPanel::paintEvent(QPaintEvent* event) {
    // Calls the frame's painting and skips QLabel's, which would draw the uncut text beneath the
    // shortened one.
    QFrame::paintEvent(event);
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(textRect(), int(alignment() | Qt::TextSingleLine), shownText());
}

} // namespace tarnwick
