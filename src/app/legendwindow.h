#pragma once

#include "map/legend.h"

#include <QDialog>
#include <QWidget>

namespace tarnwick {

// One sample of the legend, drawn in the look its entry gives (a list row, a marker, a ring, a line).
// The view switches and the lamp are shown by the window's own widgets instead.
class LegendSample : public QWidget {
    Q_OBJECT
public:
    LegendSample(const LegendEntry& entry, QWidget* parent = nullptr);
    const LegendEntry& entry() const { return m_entry; }
    QSize sizeHint() const override { return {220, 30}; }
    // Where the marker's centre is drawn.
    QPoint markerCentre() const { return {22, height() / 2}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    LegendEntry m_entry;
};

// "범례": what the colours and marks of the lists, the map and the top bar mean, drawn from
// MapLegend. It does not block the main window.
class LegendWindow : public QDialog {
    Q_OBJECT
public:
    LegendWindow(int staleMinutes, QWidget* parent = nullptr);
    const std::vector<LegendSection>& sections() const { return m_sections; }
    // The widget that shows the entry (a LegendSample, a CheckLamp or a ColorPanel), by section and
    // entry number; null when there is none.
    QWidget* sampleWidget(int section, int entry) const;

private:
    std::vector<LegendSection> m_sections;
    std::vector<std::vector<QWidget*>> m_samples;
};

} // namespace tarnwick
