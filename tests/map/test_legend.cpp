// The legend's content against what the lists and the markers really show: the row colours, an old
// row, the followed row, the count on a marker, and the texts that follow the deployment.
#include "common/stationfields.h"
#include "map/follow.h"
#include "map/followlook.h"
#include "map/legend.h"
#include "map/recordingmappage.h"
#include "map/sawonlist.h"
#include "map/sawonlistmodel.h"
#include "map/stale.h"
#include "map/stalelook.h"

#include <QFont>
#include <QRegularExpression>
#include <QtTest>

using namespace tarnwick;

namespace {

// Finds the section by exact title and returns a reference into the caller's vector, so the legend
// must sit in a named variable that outlives the use; a temporary would leave the reference
// dangling. An unknown title throws, because there is no section to refer to and a renamed one
// should stop the test with its name.
const LegendSection& section(const std::vector<LegendSection>& legend, const QString& title) {
    for (const LegendSection& s : legend)
        if (s.title == title)
            return s;
    throw std::runtime_error("no section " + title.toStdString());
}

// Fills the eight cells in list order. The code is "1" in each row made here, so rows built this
// way can't be told apart by code; the tests look them up by phone.
SawonCells riderRow(const QString& name, const QString& phone, const QString& state) {
    return {QStringLiteral("1"),
            name,
            phone,
            state,
            QStringLiteral("310000"),
            QStringLiteral("550000"),
            QStringLiteral("2026-12-15 14:03:05"),
            QStringLiteral("01")};
}

} // namespace

// Each slot builds its own legend and, where it can, takes the expected look from live models or a
// recorded statement instead of repeating colours here. A changed list colour that the legend
// doesn't follow therefore fails without an edit to the test.
class TestLegend : public QObject {
    Q_OBJECT

private slots:
    // Each row of the legend is a row as the rider list shows it: its colour by state, an old
    // position's grey italics and "N분 전", the followed rider's bold "▶".
    void listRowsAreTheLists() {
        const std::vector<LegendSection> legend = MapLegend(5);
        // A reference into legend, which has to stay in scope for the rest of the slot. The size
        // is checked first because the loop below indexes entries 0 to 4 directly.
        const std::vector<LegendEntry>& rows = section(legend, QStringLiteral("직원목록")).entries;
        QCOMPARE(rows.size(), size_t(5));

        // One row per legend entry, in the legend's order: states 2, 1 and 0, then the old row and
        // the followed one. The last digit of the phone is the entry's index plus one. The shared
        // name means the model's sorting can't be relied on to tell the rows apart.
        SawonListModel model;
        model.replaceAll({riderRow(QStringLiteral("김민수"), QStringLiteral("01000000001"), QStringLiteral("2")),
                          riderRow(QStringLiteral("김민수"), QStringLiteral("01000000002"), QStringLiteral("1")),
                          riderRow(QStringLiteral("김민수"), QStringLiteral("01000000003"), QStringLiteral("0")),
                          riderRow(QStringLiteral("김민수"), QStringLiteral("01000000004"), QStringLiteral("1")),
                          riderRow(QStringLiteral("김민수"), QStringLiteral("01000000005"), QStringLiteral("1"))});
        StaleTracker tracker(300);
        const qint64 heardMs = 1'000'000'000'000;
        tracker.touch(QStringLiteral("01000000004"), heardMs, true);
        // The sweep comes seven minutes (420,000 ms) after the fourth phone was heard, beyond the
        // five minutes the legend was built with. The number also has to agree with the legend's
        // own sample, since the "N분 전" text is compared literally at the end.
        tracker.sweep(heardMs + 7 * 60'000);
        // The looks are stacked as proxies: the model feeds staleLook, which feeds look. Reading
        // from the outermost one gives what a view would get, with both decorations applied.
        StaleLook staleLook(tracker, SawonPhone, SawonDate);
        staleLook.setSourceModel(&model);
        RecordingMapPage page;
        FollowMode follow(model, page);
        follow.pageLoaded(PageExtras{true, true, true});
        follow.toggleRow(model.firstRowWithPhone(QStringLiteral("01000000005")));
        FollowLook look(follow, SawonPhone, SawonName);
        look.setSourceModel(&staleLook);

        for (int i = 0; i < 5; ++i) {
            // Entry i belongs to phone i + 1, so i = 3 finds "01000000004", wherever sorting has
            // put it. The model's row number is then used on look, which holds as long as neither
            // proxy reorders rows.
            const int row = model.firstRowWithPhone(QStringLiteral("0100000000%1").arg(i + 1));
            const LegendEntry& e = rows[size_t(i)];
            QCOMPARE(e.kind, LegendSampleKind::ListRow);
            const QModelIndex name = look.index(row, SawonName);
            QCOMPARE(e.background, name.data(Qt::BackgroundRole).value<QColor>());
            // No foreground in the list means the view's default text colour. The legend has to
            // express that as an invalid QColor, not as black, or the comparison fails.
            const QVariant fg = name.data(Qt::ForegroundRole);
            QCOMPARE(e.foreground, fg.isValid() ? fg.value<QColor>() : QColor());
            // A row without a font of its own counts as neither italic nor bold, so a plain legend
            // entry must have both flags off.
            const QVariant font = name.data(Qt::FontRole);
            QCOMPARE(e.italic, font.isValid() && font.value<QFont>().italic());
            QCOMPARE(e.bold, font.isValid() && font.value<QFont>().bold());
            QVERIFY(!e.meaning.isEmpty());
        }
        // The names and the old row's time read as the list writes them.
        for (const int i : {0, 1, 2, 4})
            QCOMPARE(rows[size_t(i)].text,
                     look.index(model.firstRowWithPhone(QStringLiteral("0100000000%1").arg(i + 1)), SawonName)
                         .data()
                         .toString());
        // Entry 3 is left out of the loop above because it is compared with the date column, not
        // the name. The legend keeps it in two pieces, text and suffix, which together must equal
        // the cell.
        QCOMPARE(rows[3].text + rows[3].suffix,
                 look.index(model.firstRowWithPhone(QStringLiteral("01000000004")), SawonDate).data().toString());
    }

    // The red count of the legend is the one a position line puts behind the name on the marker.
    void countIsTheMarkers() {
        TStationFields fields;
        fields.FLevel = 1;
        fields.FSawonView = QStringLiteral("1");
        RecordingMapPage page;
        // The loader ignores the filter and the time and returns the same single rider, whose
        // phone is the one the position line below reports.
        SawonList list(fields, page, [](const AgencyFilter&, qint64) {
            return std::vector<SawonRecord>{{QStringLiteral("1"), QStringLiteral("김민수"),
                                             QStringLiteral("01000000001"), QStringLiteral("1"),
                                             QStringLiteral("310000"), QStringLiteral("550000"),
                                             QStringLiteral("2026-12-15 14:03:05"), QStringLiteral("01")}};
        });
        list.LoadSawonList(QString());
        // Loading may already have sent statements to the page. Dropping them makes statements[0]
        // the one caused by the position line, and the size check of 1 meaningful.
        page.statements.clear();
        // The "3" must produce the same count text as the legend's sample, because the suffix is
        // compared whole and not by its form.
        list.Process_ZM5501(QStringLiteral("01000000001"), QStringLiteral("1"), QString(), QString(),
                            QStringLiteral("3"));
        QCOMPARE(page.statements.size(), 1);
        // Group 1 is the colour and group 2 the text up to the next "<". From <font
        // color="red">(3)<\/font> it takes "red" and "(3)". The pattern stops at "<" because the
        // closing tag's slash is escaped inside a script literal.
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("<font color=\"([^\"]+)\">([^<]+)<")).match(page.statements[0]);
        QVERIFY2(m.hasMatch(), qPrintable(page.statements[0]));

        const std::vector<LegendSection> legend = MapLegend(5);
        // Points into legend, so it is valid only while that vector lives. The count is recognised
        // by its non-empty suffix; if several map entries had one, the last would be taken.
        const LegendEntry* count = nullptr;
        for (const LegendEntry& e : section(legend, QStringLiteral("지도")).entries)
            if (!e.suffix.isEmpty())
                count = &e;
        QVERIFY(count);
        QCOMPARE(count->suffix, m.captured(2));
        QCOMPARE(count->suffixColour, QColor(m.captured(1)));
        // An unreadable colour name gives an invalid QColor, and two invalid colours compare
        // equal. Pinning the value to red rules that out.
        QCOMPARE(count->suffixColour, QColor(Qt::red));
    }

    // The texts that name the threshold follow stale_minutes; 0 says the look is off.
    void staleTextsFollowTheDeployment_data() {
        // Each row gives a threshold and a piece of text the meanings must contain. With 0 there
        // is no number of minutes to name, so the setting itself is expected, not "0분".
        QTest::addColumn<int>("minutes");
        QTest::addColumn<QString>("said");
        QTest::newRow("5 minutes") << 5 << "5분";
        QTest::newRow("12 minutes") << 12 << "12분";
        QTest::newRow("never") << 0 << "stale_minutes 0";
    }
    void staleTextsFollowTheDeployment() {
        QFETCH(int, minutes);
        QFETCH(QString, said);
        const std::vector<LegendSection> legend = MapLegend(minutes);
        // Index 3 is the old row, the same position that listRowsAreTheLists checks against the
        // list; reordering the legend's rows means changing both.
        const LegendEntry& row = section(legend, QStringLiteral("직원목록")).entries[3];
        QVERIFY2(row.meaning.contains(said), qPrintable(row.meaning));
        QVERIFY(row.suffix.endsWith(QStringLiteral("분 전")));
        // Counts the matches so that the loop can't pass by finding none. The dimmed marker is
        // recognised by its fill, which works while that fill differs from the normal rider's.
        int dimmed = 0;
        for (const LegendEntry& e : section(legend, QStringLiteral("지도")).entries)
            if (e.kind == LegendSampleKind::RiderMarker && e.marker.fill == DemoPageLooks().staleRider.fill) {
                ++dimmed;
                QVERIFY2(e.meaning.contains(said), qPrintable(e.meaning));
                QCOMPARE(e.opacity, DemoPageLooks().staleLabelOpacity);
            }
        QCOMPARE(dimmed, 1);
    }

    // Every look the page draws and the lamp's two looks are in the legend.
    void everyLookExplained() {
        const std::vector<LegendSection> legend = MapLegend(5);
        // The looks the legend has to cover. They are collected from the legend in one pass first,
        // then compared, so the section an entry stands in doesn't matter here.
        const PageLooks& p = DemoPageLooks();
        QStringList rings;
        QList<QColor> markers;
        QStringList lamps;
        QStringList switches;
        for (const LegendSection& s : legend)
            for (const LegendEntry& e : s.entries) {
                QVERIFY2(!e.meaning.isEmpty(), qPrintable(e.text));
                // A ring is flattened to "colour/radius/width", so one with the right colour but
                // another radius or width doesn't count as explained.
                for (const PageRingLook& r : e.rings)
                    rings << QStringLiteral("%1/%2/%3").arg(r.colour.name()).arg(r.radius).arg(r.width);
                if (e.kind == LegendSampleKind::RiderMarker || e.kind == LegendSampleKind::ShopMarker)
                    markers << e.marker.fill;
                if (e.kind == LegendSampleKind::Lamp)
                    lamps << e.text + u'@' + e.background.name();
                if (e.kind == LegendSampleKind::ViewSwitch)
                    switches << e.text;
            }
        // This is a membership check: the legend may show further rings or repeat one, but none of
        // these five may be absent.
        for (const PageRingLook& r : {p.selected, p.followedInner, p.followedOuter, p.nearest, p.nearestFirst})
            QVERIFY2(rings.contains(QStringLiteral("%1/%2/%3").arg(r.colour.name()).arg(r.radius).arg(r.width)),
                     qPrintable(r.colour.name()));
        QVERIFY(markers.contains(p.rider.fill) && markers.contains(p.staleRider.fill) && markers.contains(p.shop.fill));
        // Unlike the rings, lamps and switches are compared as whole lists, so a missing, extra,
        // repeated or reordered entry fails. A lamp's text is joined to its background, which ties
        // each wording to its colour.
        QCOMPARE(lamps, (QStringList{"연결성공@#ffff00", "연결대기@#ff0000"}));
        // The leading space belongs to the expected text.
        QCOMPARE(switches, (QStringList{" 직원보기", " 업소보기"}));
    }
};

// Starts a QCoreApplication without a GUI. The slots above use colours and fonts just as values
// and paint nothing.
QTEST_GUILESS_MAIN(TestLegend)
#include "test_legend.moc"
