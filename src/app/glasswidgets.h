#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

class QPainter;

namespace tarnwick {

// The top bar's glass buttons: a rounded face with a light gloss on its upper half and a white
// caption with an edge that keeps it legible on any face.
class GlassButton : public QAbstractButton {
    Q_OBJECT
public:
    GlassButton(const QString& caption, const QColor& face, QWidget* parent = nullptr);
    QColor faceColor() const { return m_face; }
    QColor outlineColor() const { return captionOutlineColor(m_face); }
    QSize sizeHint() const override { return {80, 32}; }

    // The edge around a white caption on a face: a deep shade of the face's hue on a light face,
    // where white alone fades; on a dark face white reads by itself and the edge is white too.
    static QColor captionOutlineColor(const QColor& face);
    // A caption centred in rect with a one-pixel edge of the outline colour around its glyphs.
    static void drawCaption(QPainter& p, const QRect& rect, const QString& text, const QFont& font,
                            const QColor& caption, const QColor& outline);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor m_face;
};

// A push button whose face comes from the style sheet and whose caption is drawn as a glass
// button draws it, with an edge fitted to the face colour it is given.
class GlassPushButton : public QPushButton {
    Q_OBJECT
public:
    GlassPushButton(const QString& caption, const QColor& face, QWidget* parent = nullptr);
    QColor faceColor() const { return m_face; }
    QColor outlineColor() const { return GlassButton::captionOutlineColor(m_face); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor m_face;
};

// The lamp-style check box of the view switches: a lamp that is silver when off and red when on,
// followed by its caption. Setting the state from code emits no clicked(), so code that ticks a
// switch never runs its click handler.
class CheckLamp : public QAbstractButton {
    Q_OBJECT
public:
    explicit CheckLamp(const QString& caption, QWidget* parent = nullptr);
    static QColor offColor() { return QColor(0xC0, 0xC0, 0xC0); }
    static QColor onColor() { return QColor(0xFF, 0x00, 0x00); }
    QColor lampColor() const { return isChecked() ? onColor() : offColor(); }

protected:
    void paintEvent(QPaintEvent*) override;
};

// A plain panel with a solid background and an optional caption centred in it, shown as plain text.
class ColorPanel : public QFrame {
    Q_OBJECT
public:
    explicit ColorPanel(const QColor& background, QWidget* parent = nullptr);
    void setBackground(const QColor& background);
    QColor background() const { return m_background; }
    void setCaption(const QString& caption);
    QString caption() const;

private:
    QColor m_background;
    QLabel* m_caption = nullptr;
};

// A panel of the status bar: one line of plain text, cut with "…" when wider than the panel, so a
// long name or event never widens the bar. text() keeps the whole text.
class StatusPanel : public QLabel {
    Q_OBJECT
public:
    explicit StatusPanel(QWidget* parent = nullptr);
    // The text as drawn: whole when it fits, else cut to the panel's width.
    QString shownText() const;
    // Where the text is drawn, inside the frame.
    QRect textRect() const;

protected:
    void paintEvent(QPaintEvent*) override;
};

} // namespace tarnwick
