/*
 * Builds the dialog that explains the map's and lists' markings, one row for each entry of
 * MapLegend. The constructor walks the sections and lays out a two-column grid of samples and
 * meanings inside a scroll area. View switches and lamps are shown with the real widgets, and
 * other kinds become a LegendSample, which paints itself according to the entry's kind. The sample
 * pointers are kept in the same section and entry order, so sampleWidget can find them by index.
 */
#include "app/legendwindow.h"

#include "app/glasswidgets.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace tarnwick {

namespace {

QFont sampleFont(const QFont& base, const LegendEntry& e, int pixelSize) {
    QFont f = base;
    f.setPixelSize(pixelSize);
    f.setBold(e.bold);
    f.setItalic(e.italic);
    return f;
}

// Text with the page's white halo, as the page writes its labels.
void haloText(QPainter& p, const QPointF& at, const QString& text, const QColor& colour) {
    QPainterPath path;
    path.addText(at, p.font(), text);
    // The pen straddles the glyph outline, 1.5 pixels to each side. Its inner half covers part of
    // the letters, so the text has to be drawn after it.
    p.setPen(QPen(QColor(255, 255, 255, 230), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    p.setPen(colour);
    p.drawText(at, text);
}

} // namespace

LegendSample::LegendSample(const LegendEntry& entry, QWidget* parent) : QWidget(parent), m_entry(entry) {
    setMinimumSize(sizeHint());
}

void LegendSample::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const LegendEntry& e = m_entry;
    // An invalid colour in an entry means none was given, and the palette's or the main text's
    // colour stands in.
    const QColor text = e.foreground.isValid() ? e.foreground : palette().color(QPalette::Text);

    if (e.kind == LegendSampleKind::ListRow) {
        p.fillRect(rect(), e.background.isValid() ? e.background : palette().color(QPalette::Base));
        p.setPen(QColor(0xC0, 0xC0, 0xC0));
        p.drawRect(rect().adjusted(0, 0, -1, -1));
        p.setFont(sampleFont(font(), e, 13));
        const QRect r = rect().adjusted(6, 0, -4, 0);
        p.setPen(text);
        p.drawText(r, Qt::AlignVCenter | Qt::AlignLeft, e.text);
        if (!e.suffix.isEmpty()) {
            p.setPen(e.suffixColour.isValid() ? e.suffixColour : text);
            // The suffix begins where the main text ends, measured with the sample font set on the
            // painter above.
            p.drawText(r.adjusted(p.fontMetrics().horizontalAdvance(e.text), 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                       e.suffix);
        }
        return;
    }

    // The map's samples stand on the page's land colour.
    p.fillRect(rect(), QColor(0xf4, 0xf1, 0xe6));
    const QPointF c = markerCentre();
    if (e.kind == LegendSampleKind::Trail) {
        for (int i = 0; i < 4; ++i) {
            QColor line = e.lineColour;
            // The strokes grow more solid from left to right, with alpha 0.25, 0.5, 0.75 and 1.
            // This replaces any alpha the line colour had.
            line.setAlphaF(float(1.0 - 0.25 * (3 - i)));
            p.setPen(QPen(line, 3, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(8 + 35 * i, height() - 8), QPointF(8 + 35 * (i + 1), 8 + (i % 2) * 10));
        }
        return;
    }
    p.setOpacity(e.opacity);
    p.setPen(QPen(e.marker.stroke, e.kind == LegendSampleKind::ShopMarker ? 1 : 2));
    p.setBrush(e.marker.fill);
    // The marker size is the full side of a shop's square but the radius of a circle: size 10
    // gives a square 10 wide and a circle 20 wide, before the pen.
    if (e.kind == LegendSampleKind::ShopMarker) {
        const qreal s = e.marker.size;
        p.drawRect(QRectF(c.x() - s / 2, c.y() - s / 2, s, s));
    } else {
        p.drawEllipse(c, e.marker.size, e.marker.size);
    }
    p.setFont(sampleFont(font(), e, e.kind == LegendSampleKind::ShopMarker ? 11 : 12));
    // Where the page writes a marker's label, 8 pixels right of its centre; clear of a ring here, so
    // that the sample reads.
    qreal labelX = 8;
    // The widest ring decides: radius 12 with width 2 moves the label from 8 to 14 pixels, one
    // beyond the ring's outer edge at 13.
    for (const PageRingLook& r : e.rings)
        labelX = std::max(labelX, r.radius + r.width);
    // drawText takes a baseline, so this centres the text's height on the marker: ascent 12 and
    // descent 4 put the baseline 4 below the centre.
    const QPointF at(c.x() + labelX, c.y() + (p.fontMetrics().ascent() - p.fontMetrics().descent()) / 2.0);
    haloText(p, at, e.text, text);
    if (!e.suffix.isEmpty())
        haloText(p, at + QPointF(p.fontMetrics().horizontalAdvance(e.text), 0), e.suffix,
                 e.suffixColour.isValid() ? e.suffixColour : text);
    // The entry's opacity fades the marker and its label, but the rings are drawn at full
    // strength.
    p.setOpacity(1);
    for (const PageRingLook& r : e.rings) {
        p.setPen(QPen(r.colour, r.width));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(c, r.radius, r.radius);
    }
}

LegendWindow::LegendWindow(int staleMinutes, QWidget* parent) : QDialog(parent), m_sections(MapLegend(staleMinutes)) {
    setObjectName("legend");
    setWindowTitle(QStringLiteral("범례"));
    setModal(false);
    // A dialog is a window and does not take over its parent's font by itself. This must precede
    // the titles, which derive their bold font from it.
    if (parent)
        setFont(parent->font());

    auto* body = new QWidget;
    auto* grid = new QGridLayout(body);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(4);
    // Grid row shared by all sections. One with three entries takes five rows: title 0, entries 1
    // to 3, spacer 4, and the next title goes to 5.
    int line = 0;
    for (const LegendSection& section : m_sections) {
        auto* title = new QLabel(section.title, body);
        title->setTextFormat(Qt::PlainText);
        QFont bold = font();
        bold.setBold(true);
        title->setFont(bold);
        grid->addWidget(title, line++, 0, 1, 2);
        // The reference stays valid through this section, since m_samples grows again only at the
        // next one.
        std::vector<QWidget*>& samples = m_samples.emplace_back();
        for (const LegendEntry& e : section.entries) {
            QWidget* sample = nullptr;
            if (e.kind == LegendSampleKind::ViewSwitch) {
                // The switch itself, switched on, that a click does not change.
                auto* lamp = new CheckLamp(e.text, body);
                lamp->setChecked(true);
                lamp->setAttribute(Qt::WA_TransparentForMouseEvents);
                lamp->setFixedSize(90, 24);
                sample = lamp;
            } else if (e.kind == LegendSampleKind::Lamp) {
                auto* panel = new ColorPanel(e.background, body);
                panel->setCaption(e.text);
                panel->setFixedSize(88, 36);
                sample = panel;
            } else {
                sample = new LegendSample(e, body);
            }
            samples.push_back(sample);
            auto* meaning = new QLabel(e.meaning, body);
            meaning->setTextFormat(Qt::PlainText);
            meaning->setWordWrap(true);
            grid->addWidget(sample, line, 0, Qt::AlignLeft | Qt::AlignVCenter);
            grid->addWidget(meaning, line, 1);
            ++line;
        }
        grid->setRowMinimumHeight(line++, 8);
    }
    grid->setColumnStretch(1, 1);

    auto* scroll = new QScrollArea(this);
    // The scroll area takes ownership of the body, which was created without a parent. It is
    // handed over once its layout is filled.
    scroll->setWidget(body);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    outer->addWidget(scroll);
    resize(720, 820);
}

// Returns null for a negative or too large index. Titles and meanings are not counted, so (0, 0)
// is the first section's first sample. The widget still belongs to the dialog.
QWidget* LegendWindow::sampleWidget(int section, int entry) const {
    if (section < 0 || size_t(section) >= m_samples.size())
        return nullptr;
    const std::vector<QWidget*>& s = m_samples[size_t(section)];
    return entry >= 0 && size_t(entry) < s.size() ? s[size_t(entry)] : nullptr;
}

} // namespace tarnwick
