#include "map/companylist.h"
#include "map/listfilter.h"
#include "map/sawonlistmodel.h"
#include "mapview/listgrid.h"

#include <QHeaderView>
#include <QStandardItemModel>
#include <QTableView>
#include <QTextDocument>
#include <QToolTip>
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

    // A cell whose text is cut shows it whole in its tooltip, markup as written; one that fits, also
    // in a column the view sized to its text, shows none.
    void cutCellShowsItsTextInATooltip_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("shortBy"); // pixels less than the text needs; -1: a wide column
        QTest::addColumn<bool>("tip");
        QTest::newRow("a short name in a wide column") << "김밥천국" << -1 << false;
        QTest::newRow("a column sized to its text") << "국밥한그릇 강남역본점" << 0 << false;
        QTest::newRow("a column one pixel short") << "국밥한그릇 강남역본점" << 1 << true;
        QTest::newRow("a cut name holding markup") << "<b>굵게</b> & 국밥한그릇 강남역본점" << 1 << true;
    }
    void cutCellShowsItsTextInATooltip() {
        QFETCH(QString, name);
        QFETCH(int, shortBy);
        QFETCH(bool, tip);
        QStandardItemModel model(1, 2);
        model.setItem(0, 0, new QStandardItem(name));
        model.setItem(0, 1, new QStandardItem("010-1234-5678"));
        QTableView view;
        SetupListGrid(view, model, {400, 110});
        view.resize(700, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        if (shortBy >= 0) {
            view.resizeColumnToContents(0);
            view.setColumnWidth(0, view.columnWidth(0) - shortBy);
        }
        QToolTip::hideText();
        QTRY_VERIFY(!QToolTip::isVisible());

        const QPoint at = view.visualRect(model.index(0, 0)).center();
        QHelpEvent help(QEvent::ToolTip, at, view.viewport()->mapToGlobal(at));
        QApplication::sendEvent(view.viewport(), &help);
        QCOMPARE(QToolTip::isVisible(), tip);
        if (!tip)
            return;
        QTextDocument shown;
        shown.setHtml(QToolTip::text());
        QCOMPARE(shown.toPlainText(), name);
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
