// The lists' texts stay legible in every row colour and every look: plain, an old position, the
// followed rider, selected (focused or not). The colours are those the view would paint with: the
// models' and looks' roles through the window's proxy chain, and the palette of a grid set up as
// the window sets its grids up.
#include "map/companylist.h"
#include "map/follow.h"
#include "map/followlook.h"
#include "map/listfilter.h"
#include "map/recordingmappage.h"
#include "map/sawonlistmodel.h"
#include "map/stale.h"
#include "map/stalelook.h"
#include "mapview/listgrid.h"
#include "tests/support/contrast.h"

#include <QStyledItemDelegate>
#include <QTableView>
#include <QtTest>

using namespace tarnwick;
using namespace tarnwick::testing;

namespace {

// initViewItemOption is protected in QTableView. Making it public lets shownAt start from the
// option the view itself would hand its delegate, with the font and palette that SetupListGrid
// left on the grid.
class Grid : public QTableView {
public:
    using QTableView::initViewItemOption;
};

// Opened up for the same reason: initStyleOption lays the index's font, foreground and background
// roles over the option the grid began.
class Delegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::initStyleOption;
};

struct Shown {
    QColor text;
    QColor background;
    QFont font;
};

// What the grid's delegate paints a cell with, as the style reads its option.
Shown shownAt(Grid& grid, const QModelIndex& index, bool selected, bool focused, bool alternate) {
    // The order matters. initViewItemOption resets the state from the widget, and this grid is
    // never shown or focused, so the state flags have to be set after it. The model's roles come
    // last, over the grid's defaults.
    QStyleOptionViewItem option;
    grid.initViewItemOption(&option);
    option.state |= QStyle::State_Enabled;
    option.state.setFlag(QStyle::State_Active, focused);
    option.state.setFlag(QStyle::State_Selected, selected);
    if (alternate)
        option.features |= QStyleOptionViewItem::Alternate;
    Delegate().initStyleOption(&option, index);
    // A selection can have different colours in a grid without focus, so the palette group follows
    // the focus flag.
    const QPalette::ColorGroup group = focused ? QPalette::Active : QPalette::Inactive;
    // A selected cell is judged by the highlight pair alone; the row's own background plays no
    // part in it.
    if (selected)
        return {option.palette.color(group, QPalette::HighlightedText),
                option.palette.color(group, QPalette::Highlight), option.font};
    // The brush stays at NoBrush when the index has no background role. Such a row shows the
    // grid's base colour, or the alternate one on striped rows.
    const QColor background = option.backgroundBrush.style() != Qt::NoBrush
                                  ? option.backgroundBrush.color()
                                  : option.palette.color(group, alternate ? QPalette::AlternateBase : QPalette::Base);
    // A foreground role needs no case of its own, because initStyleOption has already written it
    // into the palette's Text colour.
    return {option.palette.color(group, QPalette::Text), background, option.font};
}

// The state also ends the name and the number, so state "2" gives 기사2 and 01020000002.
SawonCells rider(const QString& state) {
    return {state,
            QStringLiteral("기사") + state,
            QStringLiteral("0102000000") + state,
            state,
            "301000",
            "541000",
            "2026-12-15 11:00:00",
            "01"};
}

// Passed through the data table as an int. sawonRowsReadable splits it into an old and a followed
// flag, and OldFollowed sets both.
enum class Look { Plain, Old, Followed, OldFollowed };

} // namespace

class TestListLooks : public QObject {
    Q_OBJECT
private slots:
    // Four colours by four looks by three selection cases make 48 rows. Loss of focus is tried
    // just for selected rows.
    void sawonRowsReadable_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("look");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<bool>("focused");
        const std::pair<const char*, const char*> colours[] = {
            {"0", "silver"}, {"1", "white"}, {"2", "orange"}, {"3", "grid's own"}};
        const std::pair<Look, const char*> looks[] = {{Look::Plain, "plain"},
                                                      {Look::Old, "old"},
                                                      {Look::Followed, "followed"},
                                                      {Look::OldFollowed, "old followed"}};
        for (const auto& [state, colour] : colours)
            for (const auto& [look, lookName] : looks) {
                QTest::addRow("%s, %s", colour, lookName) << state << int(look) << false << true;
                QTest::addRow("%s, %s, selected", colour, lookName) << state << int(look) << true << true;
                QTest::addRow("%s, %s, selected, grid not focused", colour, lookName)
                    << state << int(look) << true << false;
            }
    }
    // Builds the chain from model through filter, stale look and follow look to grid, then
    // measures the cells at its outer end. Every link is declared after its source, so it is
    // destroyed before it.
    void sawonRowsReadable() {
        QFETCH(QString, state);
        QFETCH(int, look);
        QFETCH(bool, selected);
        QFETCH(bool, focused);
        const bool old = look == int(Look::Old) || look == int(Look::OldFollowed);
        const bool followed = look == int(Look::Followed) || look == int(Look::OldFollowed);

        SawonListModel model;
        model.replaceAll({rider(state)});
        const QString phone = model.cell(0, SawonPhone);
        ListFilter filter(SawonName, {SawonPhone});
        filter.setSourceModel(&model);
        // The tracker is told the rider is old, whatever its state, so that every colour meets the look.
        StaleTracker tracker(300);
        // The start time is arbitrary; the distance to the sweep decides. Ten minutes later
        // (600'000 ms) the rider counts as old, one second later not.
        const qint64 heardMs = 1'000'000'000'000;
        tracker.touch(phone, heardMs, true);
        tracker.sweep(old ? heardMs + 600'000 : heardMs + 1000);
        StaleLook staleLook(tracker, SawonPhone, SawonDate);
        staleLook.setSourceModel(&filter);
        RecordingMapPage page;
        FollowMode follow(model, page);
        follow.pageLoaded(PageExtras{true, true, true});
        if (followed)
            follow.toggleRow(0);
        // Makes sure the toggle took effect before any colour is measured.
        QCOMPARE(follow.follows(phone), followed);
        FollowLook followLook(follow, SawonPhone, SawonName);
        followLook.setSourceModel(&staleLook);
        Grid grid;
        SetupListGrid(grid, followLook, SawonListModel::columnWidths());

        for (const int column : {int(SawonName), int(SawonPhone), int(SawonDate)}) {
            // The index must come from followLook, the outermost proxy. One taken from the model
            // would lack the italics and bold of the looks.
            const Shown shown = shownAt(grid, followLook.index(0, column), selected, focused, false);
            const double ratio = contrastRatio(shown.text, shown.background);
            QVERIFY2(ratio >= kReadableContrast, qPrintable(QStringLiteral("column %1: %2 on %3, %4:1")
                                                                .arg(column)
                                                                .arg(shown.text.name(), shown.background.name())
                                                                .arg(ratio, 0, 'f', 2)));
            // The look is really on the row: old in italics, followed in bold.
            QCOMPARE(shown.font.italic(), old);
            QCOMPARE(shown.font.bold(), followed);
        }
        // Unselected rows are all listed as focused, so shownAt read the Active group too.
        if (state == QLatin1String("3") && !selected) // no row colour of its own: the grid's
            QCOMPARE(shownAt(grid, followLook.index(0, SawonName), false, focused, false).background,
                     grid.palette().color(QPalette::Active, QPalette::Base));
        // Compared with the flag, so the "minutes ago" ending must be there on an old row and
        // absent on any other.
        QCOMPARE(followLook.index(0, SawonDate).data().toString().endsWith(QStringLiteral("분 전")), old);
    }

    // Striping is tried without selection, since shownAt ignores it for selected cells.
    void companyRowsReadable_data() {
        QTest::addColumn<bool>("alternate");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<bool>("focused");
        QTest::newRow("grid's own") << false << false << true;
        QTest::newRow("grid's alternate") << true << false << true;
        QTest::newRow("selected") << false << true << true;
        QTest::newRow("selected, grid not focused") << false << true << false;
    }
    // Companies have no looks over them, so the filter feeds the grid directly.
    void companyRowsReadable() {
        QFETCH(bool, alternate);
        QFETCH(bool, selected);
        QFETCH(bool, focused);
        CompanyListModel model;
        model.replaceAll({{"1", "가나식당", "051-000-0001", "1", "301000", "541000", "010-0000-0001", "01"}});
        ListFilter filter(CompanyName, {CompanyTel, CompanyHtel});
        filter.setSourceModel(&model);
        Grid grid;
        SetupListGrid(grid, filter, CompanyListModel::columnWidths());
        // Columns hidden by the grid's setup are never painted, so their colours don't count.
        for (int column = 0; column < filter.columnCount(); ++column) {
            if (grid.isColumnHidden(column))
                continue;
            const Shown shown = shownAt(grid, filter.index(0, column), selected, focused, alternate);
            const double ratio = contrastRatio(shown.text, shown.background);
            QVERIFY2(ratio >= kReadableContrast, qPrintable(QStringLiteral("column %1: %2 on %3, %4:1")
                                                                .arg(column)
                                                                .arg(shown.text.name(), shown.background.name())
                                                                .arg(ratio, 0, 'f', 2)));
        }
    }
};

// QTEST_MAIN supplies the QApplication that the grids and their palettes need. The moc include
// below it is required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestListLooks)
#include "test_listlooks.moc"
