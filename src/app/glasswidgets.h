#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFrame>
#include <QLabel>

// The top bar's glass buttons: a rounded face with a light gloss on its upper half.
class GlassButton : public QAbstractButton {
    Q_OBJECT
public:
    GlassButton(const QString& caption, const QColor& face, QWidget* parent = nullptr);
    QColor faceColor() const { return m_face; }
    QSize sizeHint() const override { return {80, 32}; }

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
