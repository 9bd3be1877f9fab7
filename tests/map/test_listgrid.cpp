/*
 * Runs SetupListGrid on a real table view over each of two list models and checks what the view
 * then reports. Each data row picks one model with its own column widths, and the same checks
 * follow for both.
 */
#include "companylist.h"
#include "listgrid.h"
#include "sawonlistmodel.h"

#include <QHeaderView>
#include <QTableView>
#include <QtTest>

using namespace tarnwick;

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
        // The cast gives both branches one common base type, so the reference binds to the chosen
        // local model and nothing is copied.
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
            // A width of 0 in the list stands for a hidden column, so only the other columns have
            // a width to compare.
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
};

QTEST_MAIN(TestListGrid)
#include "test_listgrid.moc"
