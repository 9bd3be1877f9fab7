/*
 * Checks list widths in two stages: how they are kept in the SETUP table through a Tdmf, and how
 * stored values become the widths to show. The storage tests work in a fresh temporary folder,
 * write rows and compare what ReadListWidths gives back. The display tests need no storage: they
 * pass a stored value and its default to ShownPanelWidth or ShownColumnWidths and compare the
 * result.
 */
#include "common/codepage.h"
#include "common/stationfields.h"
#include "settings/dmu.h"
#include "settings/listwidths.h"
#include "settings/setupquery.h"

#include <QtTest>

using namespace tarnwick;

class TestListWidths : public QObject {
    Q_OBJECT

    CodePage m_cp{"CP949"};

    // A fixed local address keeps the tests independent of the network of the machine they run on.
    static TdmfSeams seams() {
        TdmfSeams s;
        s.localIps = [] { return QStringList{"10.1.2.3"}; };
        return s;
    }

private slots:
    // The row is saved with the file at once and read back by the next run; the station's other
    // rows keep theirs.
    void storedWidthsComeBack() {
        QTemporaryDir dir;
        const ListWidths given{340, 260, 0, {0, 80, 140, 0, 0, 0, 130, 0}, {}};
        {
            // This Tdmf ends with the block, and the one below starts with new TStationFields, so
            // what it finds can only have come from the file.
            TStationFields f;
            Tdmf dmf(dir.path(), f, m_cp, seams());
            QVERIFY(!ReadListWidths(dmf));
            TSetupQuery q(dmf);
            QVERIFY(ExecSetupQuery(q, " UPDATE SETUP SET  VAL1=?, VAL2=?  WHERE (KEY1=?) AND (KEY2=?); ",
                                   {"309947", "552096", "mapcenter", "1"}, "FormCloseQuery:"));
            QVERIFY(StoreListWidths(dmf, {1, 2, 3, {4}, {5}}));
            // The second store replaces the first one whole. The zeros and the empty column list
            // in given must come back as they are.
            QVERIFY(StoreListWidths(dmf, given));
            QCOMPARE(ReadListWidths(dmf), given);
        }
        TStationFields f;
        Tdmf dmf(dir.path(), f, m_cp, seams());
        QCOMPARE(ReadListWidths(dmf), given);
        QCOMPARE(f.FMapX, QString("309947"));
        QCOMPARE(f.FSawonView, QString("1"));
    }

    // Column widths that are not whole numbers read as none stored.
    void damagedColumnTextReadsAsNone() {
        QTemporaryDir dir;
        TStationFields f;
        Tdmf dmf(dir.path(), f, m_cp, seams());
        TSetupQuery q(dmf);
        // Inserted directly to get damaged text into the row: "0,80,x" has an item that is no
        // number, "0,-5,110" a negative one.
        QVERIFY(ExecSetupQuery(q, " INSERT INTO SETUP ( KEY1, KEY2, VAL1, VAL2, INT1 ) VALUES ( ?, ?, ?, ?, ? ); ",
                               {"listwidths", "1", "0,80,x", "0,-5,110", 300}, "test:"));
        // One bad item drops its whole list, good items included, but not the row: the panel width
        // 300 is still read.
        const std::optional<ListWidths> read = ReadListWidths(dmf);
        QVERIFY(read);
        QCOMPARE(read->sawonColumns, QList<int>());
        QCOMPARE(read->companyColumns, QList<int>());
        QCOMPARE(read->sawonPanel, 300);
    }

    // The default is also the lower limit, so 219 is raised to 220, and a stored 0 ends there too.
    void shownPanelWidth_data() {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("shown");
        QTest::newRow("none stored: the default") << 0 << 220;
        QTest::newRow("narrower than the default: the default") << 219 << 220;
        QTest::newRow("the default") << 220 << 220;
        QTest::newRow("wider") << 340 << 340;
        QTest::newRow("the widest") << kMaxListPanelWidth << kMaxListPanelWidth;
        QTest::newRow("wider than the widest") << kMaxListPanelWidth + 1 << kMaxListPanelWidth;
    }
    void shownPanelWidth() {
        QFETCH(int, stored);
        QFETCH(int, shown);
        QCOMPARE(ShownPanelWidth(stored, 220), shown);
    }

    void shownColumnWidths_data() {
        QTest::addColumn<QList<int>>("stored");
        QTest::addColumn<QList<int>>("shown");
        QTest::newRow("none stored: the defaults") << QList<int>{} << QList<int>{0, 80, 110};
        // Stored widths are used only when there are as many as defaults; with four against three,
        // none of the four is kept.
        QTest::newRow("a column more: the defaults") << QList<int>{0, 90, 120, 50} << QList<int>{0, 80, 110};
        QTest::newRow("widths within the bounds") << QList<int>{0, 90, 120} << QList<int>{0, 90, 120};
        // A default of 0 marks a hidden column: the stored 70 is ignored, while 90 and 120 are
        // used.
        QTest::newRow("a hidden column stays hidden") << QList<int>{70, 90, 120} << QList<int>{0, 90, 120};
        QTest::newRow("too narrow and too wide") << QList<int>{0, kMinListColumnWidth - 1, kMaxListColumnWidth + 1}
                                                 << QList<int>{0, kMinListColumnWidth, kMaxListColumnWidth};
        QTest::newRow("at the bounds") << QList<int>{0, kMinListColumnWidth, kMaxListColumnWidth}
                                       << QList<int>{0, kMinListColumnWidth, kMaxListColumnWidth};
    }
    void shownColumnWidths() {
        QFETCH(QList<int>, stored);
        QFETCH(QList<int>, shown);
        QCOMPARE(ShownColumnWidths(stored, {0, 80, 110}), shown);
    }
};

QTEST_GUILESS_MAIN(TestListWidths)
#include "test_listwidths.moc"
