#pragma once

#include <QColor>
#include <QString>

#include <vector>

namespace tarnwick {

// The looks the demo map page draws its marks with (its LOOKS table, handed out by __looks()).
// The legend draws from these; a page test holds them against the page's own.
struct PageMarkerLook {
    QColor fill;
    QColor stroke;
    qreal size = 0; // a rider's radius, a shop's side, in pixels
};
struct PageRingLook {
    QColor colour;
    qreal radius = 0;
    qreal width = 0;
};
struct PageLooks {
    PageMarkerLook rider;
    PageMarkerLook staleRider; // size as the rider's
    qreal staleLabelOpacity = 1;
    PageMarkerLook shop;
    PageRingLook selected;
    PageRingLook followedInner;
    PageRingLook followedOuter;
    QString followedText;
    PageRingLook nearest;      // a nearest rider's ring
    PageRingLook nearestFirst; // the nearest one's, thicker
    PageRingLook nearestShop;  // the shop's
    QColor trail;
    QColor label;
};
const PageLooks& DemoPageLooks();

// The lamp of the connection panel in its two looks.
struct LampLook {
    QColor colour;
    QString caption;
};
LampLook ConnectedLampLook();
LampLook WaitingLampLook();

// What a legend entry's sample is, and so how the window draws it.
enum class LegendSampleKind {
    ListRow,     // a row of the rider list: text on a background, in a font
    RiderMarker, // a rider's marker with its label
    ShopMarker,  // a shop's marker with its label
    Ring,        // a ring around a rider's marker (rings: one or two)
    Trail,       // a fading line
    ViewSwitch,  // a view switch of the top bar, switched on
    Lamp,        // the connection panel
};

// One entry of the legend: a sample drawn in the look the station uses, and what it means.
struct LegendEntry {
    LegendSampleKind kind = LegendSampleKind::ListRow;
    QString text;        // the sample's text: a name, a caption
    QString suffix;      // drawn after the text in suffixColour ("(3)", "7분 전"); may be empty
    QColor suffixColour; // invalid: the text's colour
    QColor background;   // a row's or the lamp's colour; invalid: the list's own
    QColor foreground;   // the text's colour; invalid: the list's own
    bool bold = false;
    bool italic = false;
    qreal opacity = 1;               // of a marker and its label
    PageMarkerLook marker;           // RiderMarker, ShopMarker, Ring (the marker ringed)
    std::vector<PageRingLook> rings; // Ring
    QString ringText;                // Ring: written under the marker ("따라가기")
    QColor lineColour;               // Trail
    QString meaning;
};

struct LegendSection {
    QString title;
    std::vector<LegendEntry> entries;
};

// The legend's content: the list rows by state, an old position, the followed row, the markers, the
// count, the rings, the trail, the view switches and the lamp, each drawn with the definitions the
// lists, the page and the window use. staleMinutes is the deployment's stale_minutes (0: never).
std::vector<LegendSection> MapLegend(int staleMinutes);

} // namespace tarnwick
