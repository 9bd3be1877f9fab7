// The legend on the real window: "범례" and F1 open it without blocking the window, and it shows the
// rows, switches and lamp the window itself shows.
#include "app/legendwindow.h"
#include "app/messagebox.h"
#include "tests/support/stationrun.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace tarnwick;
using namespace tarnwick::testing;

namespace {

SawonCells riderRow(const QString& phone, const QString& state) {
    return {phone.right(3),
            QStringLiteral("김민수"),
            phone,
            state,
            QStringLiteral("310000"),
            QStringLiteral("550000"),
            QStringLiteral("2026-12-15 14:03:05"),
            QStringLiteral("01")};
}

// The colour the grid paints behind the name of its row with that phone.
QColor gridBackground(QTableView& grid, const QString& phone) {
    QAbstractItemModel* m = grid.model();
    for (int r = 0; r < m->rowCount(); ++r)
        if (m->index(r, SawonPhone).data().toString() == phone)
            return m->index(r, SawonName).data(Qt::BackgroundRole).value<QColor>();
    return {};
}

QColor pixel(QWidget* w, QPoint at) {
    return QColor(w->grab().toImage().pixel(at));
}

} // namespace

class TestGuiLegend : public QObject {
    Q_OBJECT

    DeploymentSettings m_deployment;

private slots:
    void initTestCase() {
        MessageBoxes::useTestAnswers();
        m_deployment.webHost = QStringLiteral("https://127.0.0.1:%1").arg(testing::freePort());
        m_deployment.signinPort = testing::freePort();
        m_deployment.staleMinutes = 7;
    }

    void opensFromButtonAndF1() {
        QTemporaryDir dir;
        Station s(m_deployment, dir.path());
        s.signInAs(QStringLiteral("127.0.0.1"));
        Tmainf& w = *s.mainf;
        w.show();
        QTRY_VERIFY(w.firstActivationDone());
        QVERIFY(w.btn_legend && w.btn_legend->isVisible());
        QCOMPARE(w.btn_legend->text(), QStringLiteral("범례"));
        QVERIFY(!w.legendWindow());

        QTest::mouseClick(w.btn_legend, Qt::LeftButton);
        QTRY_VERIFY(w.legendWindow() && w.legendWindow()->isVisible());
        LegendWindow* legend = w.legendWindow();
        QCOMPARE(legend->windowTitle(), QStringLiteral("범례"));
        QVERIFY(!legend->isModal());
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY2(legend->sections().front().entries[3].meaning.contains(QStringLiteral("7분")),
                 qPrintable(legend->sections().front().entries[3].meaning));

        legend->close();
        QTRY_VERIFY(!legend->isVisible());
        w.activateWindow();
        QTRY_VERIFY(w.isActiveWindow());
        QTest::keyClick(w.grid_sawon, Qt::Key_F1);
        QTRY_VERIFY(legend->isVisible());
        QCOMPARE(w.legendWindow(), legend); // the same window again
    }

    // The rows are painted in the colours the rider grid gives rows of those states; the switches
    // carry the window's captions; the lamp is the window's panel in its waiting look.
    void showsWhatTheWindowShows() {
        QTemporaryDir dir;
        Station s(m_deployment, dir.path());
        s.signInAs(QStringLiteral("127.0.0.1"));
        Tmainf& w = *s.mainf;
        w.show();
        QTRY_VERIFY(w.firstActivationDone());
        w.sawonList().model().replaceAll({riderRow(QStringLiteral("01000000002"), QStringLiteral("2")),
                                          riderRow(QStringLiteral("01000000001"), QStringLiteral("1")),
                                          riderRow(QStringLiteral("01000000000"), QStringLiteral("0"))});
        w.btn_legendClick();
        LegendWindow* legend = w.legendWindow();
        QVERIFY(legend);
        QTRY_VERIFY(legend->isVisible());

        for (int i = 0; i < 3; ++i) {
            auto* sample = qobject_cast<LegendSample*>(legend->sampleWidget(0, i));
            QVERIFY(sample);
            const QColor grid = gridBackground(*w.grid_sawon, QStringLiteral("0100000000%1").arg(2 - i));
            QVERIFY(grid.isValid());
            QCOMPARE(sample->entry().background, grid);
            QCOMPARE(pixel(sample, QPoint(sample->width() - 4, 4)), grid);
        }

        const LegendSection& switches = legend->sections()[2];
        QCOMPARE(switches.entries.size(), size_t(2));
        const QList<CheckLamp*> windowSwitches{w.chk_sawon_view, w.chk_company_view};
        for (int i = 0; i < 2; ++i) {
            auto* lamp = qobject_cast<CheckLamp*>(legend->sampleWidget(2, i));
            QVERIFY(lamp);
            QCOMPARE(lamp->text(), windowSwitches[i]->text());
            QCOMPARE(lamp->lampColor(), CheckLamp::onColor());
            // Only a picture: a click does not switch it.
            QTest::mouseClick(legend->windowHandle(), Qt::LeftButton, {}, lamp->mapTo(legend, lamp->rect().center()));
            QVERIFY(lamp->isChecked());
        }

        // The window starts waiting; the legend's waiting lamp is that panel.
        auto* waiting = qobject_cast<ColorPanel*>(legend->sampleWidget(3, 1));
        QVERIFY(waiting);
        QCOMPARE(waiting->background(), w.pnl_server_connect->background());
        QCOMPARE(waiting->caption(), w.pnl_server_connect->caption());
        QCOMPARE(waiting->caption(), QStringLiteral("연결대기"));
        auto* connected = qobject_cast<ColorPanel*>(legend->sampleWidget(3, 0));
        QVERIFY(connected);
        QCOMPARE(connected->caption(), QStringLiteral("연결성공"));
        QCOMPARE(connected->background(), QColor(Qt::yellow));
        QCOMPARE(pixel(connected, QPoint(3, 3)), QColor(Qt::yellow));

        // The rider marker sample is drawn in the page's rider blue.
        auto* marker = qobject_cast<LegendSample*>(legend->sampleWidget(1, 0));
        QVERIFY(marker);
        QCOMPARE(marker->entry().kind, LegendSampleKind::RiderMarker);
        QCOMPARE(pixel(marker, marker->markerCentre()), DemoPageLooks().rider.fill);

        // Run by hand with TARNWICK_SCREENSHOT=<png path> for a picture of the legend.
        const QString path = qEnvironmentVariable("TARNWICK_SCREENSHOT");
        if (!path.isEmpty())
            QVERIFY(legend->grab().save(path));
    }
};

QTEST_MAIN(TestGuiLegend)
#include "test_gui_legend.moc"
