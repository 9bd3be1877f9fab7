/*
 * Checks that SetupListGrid gives a table view the settings the lists rely on, and that such a
 * view keeps up with what lies beneath it. One test runs for the rider and the shop model and
 * compares the view with that model's width table. The other puts a filter between model and view,
 * then changes query and data while one rider stays selected. Models and filter are declared
 * before the view, so the view is destroyed first.
 */
#include "companylist.h"
#include "listfilter.h"
#include "listgrid.h"
#include "sawonlistmodel.h"

#include <QHeaderView>
#include <QTableView>
#include <QtTest>

using namespace tarnwick;

namespace {

SawonCells rider(const QString& code, const QString& name, const QString& phone) {
    return {code, name, phone, "1", "301000", "541000", "2024-03-01 08:00:00", "01"};
}

} // namespace

class TestListGrid : public QObject {
    Q_OBJECT
private slots:
    void setup_data() {
        QTest::addColumn<QString>("list");
        QTest::newRow("riders") << "sawon";
        QTest::newRow("shops") << "company";
    }
    void setup() {
        QFETCH(QString, list);
        SawonListModel riders;
        CompanyListModel shops;
        // The cast makes both branches of the conditional the same base type, so the result is a
        // reference to the chosen model and not a copy.
        QAbstractItemModel& model = list == "sawon" ? static_cast<QAbstractItemModel&>(riders) : shops;
        const QList<int>& widths = list == "sawon" ? SawonListModel::columnWidths() : CompanyListModel::columnWidths();
        QTableView view;
        SetupListGrid(view, model, widths);
        view.resize(220, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        QCOMPARE(view.model(), &model);
        QCOMPARE(view.horizontalHeader()->height(), 22);
        QVERIFY(view.verticalHeader()->isHidden());
        for (int c = 0; c < widths.size(); ++c) {
            // A width of 0 in the table marks a hidden column, so only positive widths are
            // compared as widths.
            QCOMPARE(view.isColumnHidden(c), widths[c] == 0);
            if (widths[c] > 0)
                QCOMPARE(view.columnWidth(c), widths[c]);
        }
        QCOMPARE(view.selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(view.selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(view.editTriggers(), QAbstractItemView::NoEditTriggers);
        QVERIFY(!(model.flags(model.index(0, 1)) & Qt::ItemIsEditable));
        // The hidden columns keep their data in the model.
        QCOMPARE(model.columnCount(), 8);
    }

    // A real list view over the filter: its rows and its selection follow queries and link updates.
    void viewFollows() {
        SawonListModel source;
        source.replaceAll({rider("1", "김민수", "010-1111-0001"), rider("2", "김영희", "010-1111-0002"),
                           rider("3", "박철수", "010-1111-0003"), rider("4", "이기자", "010-1111-0004")});
        ListFilter filter(SawonName, {SawonPhone});
        filter.setListModel(source);
        QTableView view;
        SetupListGrid(view, filter, SawonListModel::columnWidths());
        view.resize(220, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Gives an empty string unless exactly one row is selected, so comparing with QString()
        // checks that nothing is selected.
        const auto selectedName = [&] {
            const QModelIndexList rows = view.selectionModel()->selectedRows(SawonName);
            return rows.size() == 1 ? rows.first().data().toString() : QString();
        };
        view.selectRow(1);
        QCOMPARE(selectedName(), QStringLiteral("김영희"));

        // The consonant matches in any syllable: 김민수, 김영희 and 이기자 stay, the last through its 기,
        // and 박철수 goes.
        filter.setQuery(QStringLiteral("ㄱ"));
        QCOMPARE(view.verticalHeader()->count(), 3);
        QCOMPARE(selectedName(), QStringLiteral("김영희"));

        // 이기자 starts a delivery and moves to the top, past the selected rider.
        const int row = source.firstRowWithCode("4");
        SawonCells c = source.row(row);
        c[SawonState] = "2";
        source.setRow(row, c);
        source.placeRow(row);
        QCOMPARE(view.model()->index(0, SawonName).data().toString(), QStringLiteral("이기자"));
        QCOMPARE(selectedName(), QStringLiteral("김영희"));

        // Only 박철수 matches, so the selected rider leaves the view and the selection goes too.
        filter.setQuery(QStringLiteral("ㅂ"));
        QCOMPARE(view.verticalHeader()->count(), 1);
        QCOMPARE(selectedName(), QString());
        filter.setQuery(QString());
        QCOMPARE(view.verticalHeader()->count(), 4);
    }
};

QTEST_MAIN(TestListGrid)
#include "test_listgrid.moc"
