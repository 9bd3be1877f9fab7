/*
 * Renders the main window's status bar and the glass buttons, then checks by geometry and by
 * pixels that their texts can be read. initTestCase prepares the settings module, the deployment
 * and the clock that the tests share; from these each test makes its own dialog or Station. The
 * status test feeds texts and counts to the station's status object, lets the timer handler carry
 * them to the panels and measures what these show. The caption tests work in two stages: one
 * compares the colours the buttons report, the other searches a grabbed image for the outline
 * itself.
 */
#include "app/glasswidgets.h"
#include "app/loginu.h"
#include "common/codepage.h"
#include "settings/dmu.h"
#include "tests/support/contrast.h"
#include "tests/support/scopedclock.h"
#include "tests/support/stationrun.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <optional>

using namespace tarnwick;
using namespace tarnwick::testing;

namespace {

// Pixels of the caption's edge: dark enough to read against the face.
bool isEdge(QRgb pixel, const QColor& face) {
    // White falls short of this limit on the sign-in faces, as captionOutlineContrast checks, so
    // on them a white caption pixel does not pass for its own outline.
    return contrastRatio(QColor(pixel), face) >= kReadableContrast;
}

} // namespace

// What the operator reads on the window and the sign-in dialog: every status panel whole at the
// default size, button captions that stand out from their faces.
class TestGuiReadable : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    CodePage m_codePage{"CP949"};
    TStationFields m_fields;
    std::unique_ptr<Tdmf> m_dm;
    DeploymentSettings m_deployment;
    std::optional<testing::ScopedClock> m_clock;

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_dm = std::make_unique<Tdmf>(m_dir.path(), m_fields, m_codePage);
        // Nothing listens at either address: the page and the sign-in fail at once.
        m_deployment.webHost = QStringLiteral("https://127.0.0.1:%1").arg(testing::freePort());
        m_deployment.signinPort = testing::freePort();
        m_clock.emplace(QDateTime(QDate(2026, 12, 15), QTime(14, 3, 5)));
    }
    void cleanupTestCase() { m_clock.reset(); }

    void statusPanelsFitTheDefaultWindow_data() {
        QTest::addColumn<bool>("longTexts");
        QTest::addColumn<int>("wholePanels"); // the first panels that must show their whole text
        // PanelCount holds every panel to its whole text; EventPanel excuses that panel and those
        // after it. The casts matter because QtTest requires the value's type to match the int
        // column.
        QTest::newRow("typical texts") << false << int(StationStatus::PanelCount);
        QTest::newRow("long names and events, largest counts") << true << int(StationStatus::EventPanel);
    }
    void statusPanelsFitTheDefaultWindow() {
        QFETCH(bool, longTexts);
        QFETCH(int, wholePanels);
        // Declared before the station, so the folder is still there while the station is
        // destroyed. A new one for each row keeps stored settings from passing between rows.
        QTemporaryDir dir;
        Station s(m_deployment, dir.path());
        s.signInAs(QStringLiteral("127.0.0.1"));
        Tmainf& w = *s.mainf;
        w.show();
        QTRY_VERIFY(w.firstActivationDone());
        QCOMPARE(w.centralWidget()->size(), QSize(1008, 729));

        StationStatus& status = w.stationStatus();
        const QDateTime start = m_clock->now();
        if (longTexts) {
            status.linkDown();
            // 86340 seconds on: from 14:03:05 to 14:02:05 the next day, a minute short of a full
            // day since linkDown.
            m_clock->set(start.addSecs(23 * 3600 + 59 * 60));
            for (int i = 0; i < 99999; ++i)
                status.noteLine(ReadLinkLine(QStringLiteral("ZM5506|")));
            status.noteEvent(QString(150, QChar(u'가')));
            status.setAccount(QString(40, u'w'), QString(20, u'9'));
        } else {
            status.linkUp();
            m_clock->set(start.addSecs(12 * 60));
            for (int i = 0; i < 120; ++i)
                status.noteLine(ReadLinkLine(QStringLiteral("ZM5506|")));
            status.noteEvent(QStringLiteral("김민수 배달중"));
            status.setAccount(QStringLiteral("demo"), QStringLiteral("C001"));
        }
        w.StatusTimerTimer(); // counts the (empty) lists once
        // Set after the tick that counts the empty lists and before the one that brings these
        // figures to the panels.
        status.setSawons(longTexts ? SawonTally{99999, 99999, true} : SawonTally{302, 120, true});
        status.setCompanies(longTexts ? CompanyTally{999999, 999999, true} : CompanyTally{1000, 1000, true});
        w.StatusTimerTimer();
        // Back to the row's start, so that the next row counts its offsets from the same time.
        m_clock->set(start);
        w.StatusBar1->grab(); // lays the panels out and draws them

        QCOMPARE(w.statusPanels.size(), int(StationStatus::PanelCount));
        for (int i = 0; i < StationStatus::PanelCount; ++i) {
            auto* panel = qobject_cast<StatusPanel*>(w.statusPanels[i]);
            QVERIFY(panel);
            const QString what = QStringLiteral("panel %1: %2").arg(i + 1).arg(panel->text());
            QVERIFY2(panel->isVisible(), qPrintable(what));
            // isVisible() stays true for a widget pushed outside its window, so the panel's
            // rectangle is also mapped to window coordinates and tested there.
            const QRect inWindow(panel->mapTo(&w, QPoint(0, 0)), panel->size());
            QVERIFY2(w.rect().contains(inWindow), qPrintable(what));
            QVERIFY2(panel->textRect().width() > 0 && panel->rect().contains(panel->textRect()), qPrintable(what));

            const QString shown = panel->shownText();
            QVERIFY2(panel->fontMetrics().horizontalAdvance(shown) <= panel->textRect().width(), qPrintable(what));
            if (i < wholePanels) {
                QCOMPARE(shown, panel->text());
            } else {
                // Cut at its end, what it shows is the text's beginning.
                QVERIFY2(shown == panel->text() || (shown.endsWith(u'…') && panel->text().startsWith(shown.chopped(1))),
                         qPrintable(what));
            }
        }
    }

    void captionOutlineContrast() {
        auto dialog = std::make_unique<Tloginf>(nullptr, m_fields, *m_dm, m_deployment);
        for (QPushButton* button : {dialog->btn_login, dialog->btn_cancel}) {
            auto* glass = qobject_cast<GlassPushButton*>(button);
            QVERIFY2(glass, qPrintable(button->text()));
            // Without its edge the white caption is not legible on the face.
            QVERIFY(contrastRatio(Qt::white, glass->faceColor()) < kReadableContrast);
            QVERIFY2(contrastRatio(glass->outlineColor(), glass->faceColor()) >= kReadableContrast,
                     qPrintable(button->text()));
        }

        QTemporaryDir dir;
        Station s(m_deployment, dir.path());
        const QList<GlassButton*> buttons = s.mainf->findChildren<GlassButton*>();
        // Without a minimum count, a search that found no buttons would skip the loop and pass.
        QVERIFY(buttons.size() >= 4);
        for (GlassButton* button : buttons)
            QVERIFY2(contrastRatio(button->outlineColor(), button->faceColor()) >= kReadableContrast,
                     qPrintable(button->text()));
    }

    void captionOutlineDrawn_data() {
        QTest::addColumn<QString>("button");
        QTest::newRow("sign-in 로그인") << "btn_login";
        QTest::newRow("sign-in 취 소") << "btn_cancel";
        QTest::newRow("glass button on a light face") << "";
    }
    void captionOutlineDrawn() {
        QFETCH(QString, button);
        auto dialog = std::make_unique<Tloginf>(nullptr, m_fields, *m_dm, m_deployment);
        QAbstractButton* shown = nullptr;
        QColor face;
        std::unique_ptr<GlassButton> light;
        if (button.isEmpty()) {
            // The row without a button name tests GlassButton instead, on the sign-in button's
            // face colour, where a white caption needs its outline too.
            const auto* signIn = qobject_cast<GlassPushButton*>(dialog->btn_login);
            QVERIFY(signIn);
            light = std::make_unique<GlassButton>(QStringLiteral("직원목록"), signIn->faceColor());
            light->resize(80, 32);
            shown = light.get();
            face = light->faceColor();
        } else {
            dialog->show();
            auto* glass = dialog->findChild<GlassPushButton*>(button);
            QVERIFY(glass);
            shown = glass;
            face = glass->faceColor();
        }
        const QImage image = shown->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The caption's box, away from the button's border.
        const QFontMetrics fm(shown->font());
        QRect box(QPoint(0, 0), QSize(fm.horizontalAdvance(shown->text()), fm.height()) + QSize(8, 2));
        box.moveCenter(QRect(QPoint(0, 0), image.size() / image.devicePixelRatio()).center());
        // Keeps the border out of the counts, and keeps the searches below inside the image, as
        // they read up to 2 pixels away. For the 80 by 32 button, at one image pixel per unit, x
        // is at most 76, so reads end at 78 while the last column is 79.
        box &= image.rect().adjusted(3, 3, -3, -3);

        // Every white pixel of the caption at its glyphs' edge has a dark edge pixel next to it.
        int captionEdges = 0, outlined = 0, edgePixels = 0;
        for (int y = box.top(); y <= box.bottom(); ++y) {
            for (int x = box.left(); x <= box.right(); ++x) {
                if (isEdge(image.pixel(x, y), face))
                    ++edgePixels;
                const QColor c(image.pixel(x, y));
                if (c.red() < 200 || c.green() < 200 || c.blue() < 200)
                    continue;
                const auto white = [&](int dx, int dy) {
                    const QColor n(image.pixel(x + dx, y + dy));
                    return n.red() >= 200 && n.green() >= 200 && n.blue() >= 200;
                };
                // White on all four sides means the inside of a stroke, where no outline is
                // expected.
                if (white(-1, 0) && white(1, 0) && white(0, -1) && white(0, 1))
                    continue;
                ++captionEdges;
                bool near = false;
                for (int dy = -2; dy <= 2 && !near; ++dy)
                    for (int dx = -2; dx <= 2 && !near; ++dx)
                        near = isEdge(image.pixel(x + dx, y + dy), face);
                outlined += near ? 1 : 0;
            }
        }
        // If no caption were drawn, the last check would compare 0 with 0 and pass, so a minimum
        // is asked for first.
        QVERIFY2(captionEdges > 20, qPrintable(QString::number(captionEdges)));
        // One dark pixel can lie near as many as 24 white ones, so the amount of outline is
        // checked as well.
        QVERIFY2(edgePixels > captionEdges / 2, qPrintable(QString::number(edgePixels)));
        // Integer division rounds the limit down: of 45 caption edge pixels, 405 / 10 gives 40
        // that must have an outline pixel near them.
        QVERIFY2(outlined >= captionEdges * 9 / 10,
                 qPrintable(QStringLiteral("%1 of %2").arg(outlined).arg(captionEdges)));
    }
};

QTEST_MAIN(TestGuiReadable)
#include "test_gui_readable.moc"
