#include "app/loginu.h"
#include "app/mainu.h"
#include "app/messagebox.h"
#include "common/codepage.h"
#include "settings/deployment.h"
#include "settings/dmu.h"
#include "settings/setupquery.h"
#include "settings/setuprows.h"
#include "station/fileversion.h"
#include "tests/support/demowebhost.h"
#include "tests/support/stationrun.h"
#include "tools/democenter/webhost.h"

#include <QAbstractProxyModel>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QSignalSpy>
#include <QSplitter>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace tarnwick;
using namespace tarnwick::testing;

class TestMainWindow : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<democenter::WebHost> m_host;
    DeploymentSettings m_deployment;

private slots:
    void initTestCase() {
        MessageBoxes::useTestAnswers();
        m_host = std::make_unique<tarnwick::testing::DemoWebHost>();
        m_deployment.webHost = m_host->webHostUrl().toString();
        m_deployment.caFile = m_host->caCertificatePath();
        m_deployment.updatePublicKey = m_host->updatePublicKeyBase64();
        // Not the default, so that the browser is seen to take it.
        m_deployment.pageHangSeconds = 7;
    }

    void windowLayout() {
        QTemporaryDir dir;
        Station s(m_deployment, dir.path());
        Tmainf& w = *s.mainf;
        w.show();
        QTRY_VERIFY(w.firstActivationDone());
        QCOMPARE(w.centralWidget()->size(), QSize(1008, 729));
        QCOMPARE(w.AdvPanel3->height(), 49);
        QCOMPARE(w.btn_sawon->geometry(), QRect(16, 8, 80, 32));
        QCOMPARE(w.btn_company->geometry(), QRect(118, 8, 80, 32));
        QCOMPARE(w.chk_sawon_view->geometry(), QRect(218, 12, 80, 24));
        QCOMPARE(w.chk_company_view->geometry(), QRect(330, 12, 80, 24));
        QCOMPARE(w.btn_removepolygon->geometry(), QRect(430, 8, 80, 32));
        QCOMPARE(w.map_browser1->hangTimeoutMs(), 7000);
        QCOMPARE(w.pnl_server_connect->geometry(), QRect(1008 - 88, 0, 88, 49));
        QCOMPARE(w.Panel1->geometry(), QRect(1008 - 88 - 90, 0, 90, 49));
        QCOMPARE(w.pnl_server_connect->caption(), QStringLiteral("연결대기"));
        QCOMPARE(w.StatusBar1->height(), 31);
        QVERIFY(!w.pnl_sawon->isVisible());
        QVERIFY(!w.pnl_company->isVisible());
        QVERIFY(!w.pnl_server_setup->isVisible());
        QVERIFY(!w.ProgressBar1->isVisible());
        QCOMPARE(w.map_browser1->geometry(), w.pnl_map->rect());
        QCOMPARE(w.font().family(), QStringLiteral("나눔고딕"));
        // The panel buttons show and hide the lists: shops, then riders, then the map.
        QTest::mouseClick(w.btn_company, Qt::LeftButton);
        QTest::mouseClick(w.btn_sawon, Qt::LeftButton);
        QVERIFY(w.pnl_company->isVisible() && w.pnl_sawon->isVisible());
        // The splitter lays them out from the event loop.
        QTRY_VERIFY(w.pnl_company->x() < w.pnl_sawon->x());
        QTRY_VERIFY(w.pnl_sawon->x() < w.pnl_map->x());
        QCOMPARE(w.pnl_company->width(), 220);
        QCOMPARE(w.pnl_sawon->width(), 220);
        QTest::mouseClick(w.btn_sawon, Qt::LeftButton);
        QVERIFY(!w.pnl_sawon->isVisible());
    }

    // The operator widens the rider panel at the splitter and the shop list's name column at its
    // header's edge; after a close, the next start shows both as they were left, the rest at their
    // defaults.
    void listWidthsComeBackAtTheNextStart() {
        QTemporaryDir dir;
        // One move: a splitter's handle moves along, and a position after it would count from there.
        const auto drag = [](QWidget* widget, QPoint from, int dx) {
            QTest::mousePress(widget, Qt::LeftButton, {}, from);
            QTest::mouseMove(widget, from + QPoint(dx, 0));
            QTest::mouseRelease(widget, Qt::LeftButton, {}, from + QPoint(dx, 0));
        };
        const auto showLists = [](Tmainf& w) {
            w.show();
            QTest::mouseClick(w.btn_company, Qt::LeftButton);
            QTest::mouseClick(w.btn_sawon, Qt::LeftButton);
            return QTest::qWaitFor(
                [&] { return w.pnl_sawon->x() > w.pnl_company->x() && w.pnl_map->x() > w.pnl_sawon->x(); });
        };
        {
            Station s(m_deployment, dir.path());
            Tmainf& w = *s.mainf;
            QVERIFY(showLists(w));
            QCOMPARE(w.pnl_sawon->width(), 220);
            // The handle between the rider panel and the map, 120 pixels to the right.
            QSplitterHandle* handle = w.splitter_lists->handle(w.splitter_lists->indexOf(w.pnl_map));
            QVERIFY(handle->isVisible());
            drag(handle, handle->rect().center(), 120);
            QTRY_COMPARE(w.pnl_sawon->width(), 340);
            // The right edge of the shop names, 70 pixels to the right.
            QHeaderView* header = w.grid_company->horizontalHeader();
            const int edge = header->sectionViewportPosition(CompanyName) + header->sectionSize(CompanyName) - 1;
            drag(header->viewport(), QPoint(edge, header->height() / 2), 70);
            QCOMPARE(w.grid_company->columnWidth(CompanyName), 150);
        }
        Station s(m_deployment, dir.path());
        Tmainf& w = *s.mainf;
        QVERIFY(showLists(w));
        QCOMPARE(w.pnl_sawon->width(), 340);
        QCOMPARE(w.pnl_company->width(), 220);
        const QList<int> shopWidths{0, 150, 110, 0, 0, 0, 110, 0};
        const QList<int> riderWidths{0, 80, 110, 0, 0, 0, 130, 0};
        for (int c = 0; c < shopWidths.size(); ++c) {
            QCOMPARE(w.grid_company->isColumnHidden(c), shopWidths[c] == 0);
            QCOMPARE(w.grid_sawon->isColumnHidden(c), riderWidths[c] == 0);
            if (shopWidths[c] != 0)
                QCOMPARE(w.grid_company->columnWidth(c), shopWidths[c]);
            if (riderWidths[c] != 0)
                QCOMPARE(w.grid_sawon->columnWidth(c), riderWidths[c]);
        }
    }

    // Each grid shows its list from the start, one blank row under the header, with the list's
    // column widths; the columns only the rules read stay hidden.
    void listModelColumns_data() {
        QTest::addColumn<QString>("grid");
        QTest::addColumn<QList<int>>("widths");
        QTest::newRow("riders") << "grid_sawon" << QList<int>{0, 80, 110, 0, 0, 0, 130, 0};
        QTest::newRow("shops") << "grid_company" << QList<int>{0, 80, 110, 0, 0, 0, 110, 0};
    }
    void listModelColumns() {
        QFETCH(QString, grid);
        QFETCH(QList<int>, widths);
        QTemporaryDir dir;
        Station s(m_deployment, dir.path());
        auto* view = s.mainf->findChild<QTableView*>(grid);
        QVERIFY(view);
        const QAbstractItemModel* model = grid == QLatin1String("grid_sawon")
                                              ? static_cast<QAbstractItemModel*>(&s.mainf->sawonList().model())
                                              : &s.mainf->companyList().model();
        // The view shows the list through its search (and the riders' looks): the chain ends at it.
        const QAbstractItemModel* shown = view->model();
        while (const auto* proxy = qobject_cast<const QAbstractProxyModel*>(shown))
            shown = proxy->sourceModel();
        QCOMPARE(shown, model);
        QCOMPARE(view->model()->rowCount(), 1);
        QCOMPARE(model->rowCount(), 1);
        for (int c = 0; c < widths.size(); ++c) {
            QCOMPARE(view->isColumnHidden(c), widths[c] == 0);
            if (widths[c] != 0)
                QCOMPARE(view->columnWidth(c), widths[c]);
        }
    }

    // The bar starts in the other state than the one expected, so only the handler can put it there.
    void updateStatusArmsTheSignIn_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("progressBefore");
        QTest::addColumn<bool>("timerArmed");
        QTest::addColumn<bool>("progressShown");
        QTest::newRow("1 no connection hides the bar") << 1 << true << true << false;
        QTest::newRow("2 not available hides the bar") << 2 << true << true << false;
        QTest::newRow("4 nothing newer hides the bar") << 4 << true << true << false;
        QTest::newRow("5 newer found shows the bar") << 5 << false << false << true;
        QTest::newRow("other code leaves a hidden bar") << 6 << false << false << false;
        QTest::newRow("other code leaves a shown bar") << 3 << true << false << true;
    }
    void updateStatusArmsTheSignIn() {
        QFETCH(int, code);
        QFETCH(bool, progressBefore);
        QFETCH(bool, timerArmed);
        QFETCH(bool, progressShown);
        QTemporaryDir dir;
        Station s(m_deployment, dir.path());
        s.mainf->show();
        QTRY_VERIFY(s.mainf->firstActivationDone());
        s.mainf->Timer1.stop();
        s.mainf->ProgressBar1->setVisible(progressBefore);
        s.mainf->WebUpdate1Status(QString(), code, 0);
        QCOMPARE(s.mainf->Timer1.isActive(), timerArmed);
        QCOMPARE(s.mainf->ProgressBar1->isVisible(), progressShown);
        if (timerArmed)
            QCOMPARE(s.mainf->Timer1.interval(), 1000);
    }

    // The first activation checks for an update once; a refused update lets the sign-in follow.
    void refusedUpdateThenSignIn() {
        QTemporaryDir dir;
        QTemporaryDir build;
        const QString newer = build.filePath("tarnwick-9.0.0.0");
        QFile f(newer);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n");
        f.close();
        m_host->publishUpdate(newer, QStringLiteral("9.0.0.0"), democenter::UpdateFault::WrongKey);
        DeploymentSettings d = m_deployment;
        d.updateUrl = m_host->updateUrl().toString();
        Station s(d, dir.path());
        QSignalSpy statuses(&s.mainf->WebUpdate1, &WebUpdate::Status);
        int signIns = 0;
        s.mainf->runSignIn = [&](const std::function<void()>& finished) {
            ++signIns;
            finished();
        };
        s.mainf->show();
        QTRY_VERIFY(s.mainf->firstActivationDone());
        QTRY_COMPARE(signIns, 1);
        QCOMPARE(statuses.last().at(1).toInt(), 2);
        // Cancelled sign-in: the window closes.
        QTRY_VERIFY(!s.mainf->isVisible());
        const qsizetype checks = statuses.size();
        s.mainf->FormActivate();
        QCOMPARE(statuses.size(), checks);
        m_host->withdrawUpdate();
    }

    void cancelEndsAndSettingsAreWritten() {
        QTemporaryDir dir;
        {
            Station s(m_deployment, dir.path());
            s.mainf->runSignIn = [&](const std::function<void()>& finished) {
                s.mainf->FLogin = QStringLiteral("0");
                finished();
            };
            s.mainf->show();
            QTRY_VERIFY(s.mainf->firstActivationDone());
            MessageBoxes::takeAsked();
            s.mainf->Timer1Timer();
            QVERIFY(!s.mainf->isVisible());
            // Nobody signed in: the window closes without a question.
            QVERIFY(MessageBoxes::takeAsked().isEmpty());
            QVERIFY(!s.mainf->map_browser1->url().isValid() || s.mainf->map_browser1->url().isEmpty());
        }
        QVERIFY(QFile::exists(dir.filePath("MemMap/SQLMTSetup.bin")));
    }

    // The sign-in dialog opens from the tick and the tick returns at once; cancelling it closes the
    // window from the event loop.
    void signInDialogLeavesTheTick() {
        QTemporaryDir dir;
        Station s(m_deployment, dir.path());
        s.mainf->show();
        QTRY_VERIFY(s.mainf->firstActivationDone());
        s.mainf->Timer1.stop();
        s.mainf->Timer1Timer();
        auto* dialog = s.mainf->findChild<Tloginf*>();
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QVERIFY(s.mainf->isVisible());
        dialog->reject();
        QTRY_VERIFY(!s.mainf->isVisible());
        QTRY_VERIFY(!s.mainf->findChild<Tloginf*>());
    }

    void shortDatabaseHostLoadsNothing() {
        QTemporaryDir dir;
        Station s(m_deployment, dir.path());
        s.signInAs(QStringLiteral("1.2."));
        s.mainf->show();
        QTRY_COMPARE(s.signIns, 1);
        QVERIFY(s.mainf->isVisible());
        QVERIFY(s.mainf->map_browser1->url().isEmpty());
        QVERIFY(!s.mainf->session().FGeoKatecToWgs);
        // Closing still asks, and with no page nothing is stored.
        MessageBoxes::takeAsked();
        MessageBoxes::setNextAnswer(QMessageBox::Yes);
        s.mainf->close();
        QTRY_VERIFY(!s.mainf->isVisible());
        const QList<MessageBoxRequest> asked = MessageBoxes::takeAsked();
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked[0].title, QStringLiteral("지점관제"));
        QCOMPARE(asked[0].text, QStringLiteral("정말로 종료합니까?"));
        QCOMPARE(asked[0].icon, QMessageBox::NoIcon);
        QCOMPARE(asked[0].buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(ReadMapCenterRow(*s.dmf, QStringLiteral("test:")).value_or(MapCenterRow{}).x, QString());
    }

    // Two runs of the station: the centre read back from the real page at close and the two layer
    // switches survive a restart; "No" keeps the window and changes nothing.
    void restartKeepsCentreAndSwitches() {
        QTemporaryDir dir;
        QString firstCentreX;
        QString firstCentreY;
        {
            Station s(m_deployment, dir.path());
            QCOMPARE(s.mainf->FSawonView, QString());
            s.signInAs(QStringLiteral("127.0.0.1"));
            QSignalSpy loaded(s.mainf->map_browser1, &MapBrowser::pageLoaded);
            s.mainf->show();
            QTRY_COMPARE(s.signIns, 1);
            QVERIFY(s.mainf->session().FGeoKatecToWgs && s.mainf->session().FGeoWgsToKatec);
            QCOMPARE(s.mainf->FOtherDeny, QStringLiteral("0"));
            QVERIFY(!loaded.isEmpty() || loaded.wait(30000));
            QCOMPARE(loaded.last().at(0).toBool(), true);
            // Switch both layers off and on again as an operator would.
            QTest::mouseClick(s.mainf->chk_sawon_view, Qt::LeftButton);
            QCOMPARE(s.mainf->FSawonView, QStringLiteral("1"));
            QTest::mouseClick(s.mainf->chk_company_view, Qt::LeftButton);
            QTest::mouseClick(s.mainf->chk_company_view, Qt::LeftButton);
            QCOMPARE(s.mainf->FCompanyView, QStringLiteral("0"));

            MessageBoxes::takeAsked();
            MessageBoxes::setNextAnswer(QMessageBox::No);
            QVERIFY(!s.mainf->close());
            QVERIFY(!s.mainf->closing());
            const std::optional<PageCenter> centre = readCentre(*s.mainf->map_browser1);
            // Time enough for a close after a centre read: "No" started none.
            QVERIFY(s.mainf->isVisible());
            QCOMPARE(ReadMapCenterRow(*s.dmf, QStringLiteral("test:")).value_or(MapCenterRow{}).x, QString());
            QVERIFY(centre && !centre->x.trimmed().isEmpty());
            firstCentreX = centre->x;
            firstCentreY = centre->y;
            MessageBoxes::setNextAnswer(QMessageBox::Yes);
            // Yes closes once the page has told its centre; a second close meanwhile asks nothing.
            QVERIFY(!s.mainf->close());
            QVERIFY(!s.mainf->close());
            QCOMPARE(MessageBoxes::takeAsked().size(), 2);
            QTRY_VERIFY(!s.mainf->isVisible());
            QCOMPARE(s.mainf->FLogin, QStringLiteral("0"));
            QVERIFY(!s.mainf->session().FGeoKatecToWgs);
            QCOMPARE(ReadMapCenterRow(*s.dmf, QStringLiteral("test:")).value_or(MapCenterRow{}).x, firstCentreX);
        }
        {
            Station s(m_deployment, dir.path());
            QCOMPARE(s.mainf->FMapX, firstCentreX);
            QCOMPARE(s.mainf->FMapY, firstCentreY);
            QCOMPARE(s.mainf->FSawonView, QStringLiteral("1"));
            QCOMPARE(s.mainf->FCompanyView, QStringLiteral("0"));
            s.signInAs(QStringLiteral("127.0.0.1"));
            QSignalSpy loaded(s.mainf->map_browser1, &MapBrowser::pageLoaded);
            s.mainf->show();
            QTRY_COMPARE(s.signIns, 1);
            QVERIFY(s.mainf->chk_sawon_view->isChecked());
            QVERIFY(!s.mainf->chk_company_view->isChecked());
            QVERIFY(!loaded.isEmpty() || loaded.wait(30000));
            QCOMPARE(s.mainf->map_browser1->url().query(QUrl::FullyDecoded),
                     QStringLiteral("rX=%1&rY=%2").arg(firstCentreX, firstCentreY));
            // The page opens where the station left it.
            QCOMPARE(readCentre(*s.mainf->map_browser1), (PageCenter{firstCentreX, firstCentreY}));
            MessageBoxes::setNextAnswer(QMessageBox::Yes);
            s.mainf->close();
            QTRY_VERIFY(!s.mainf->isVisible());
        }
    }

    // A damaged settings file is reported with its reason, kept as ".bad", and the station still
    // starts with the defaults.
    void damagedSettingsFile() {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("MemMap"));
        const QByteArray damaged("not a settings file at all");
        QFile f(dir.filePath("MemMap/SQLMTSetup.bin"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(damaged);
        f.close();
        {
            Station s(m_deployment, dir.path());
            MessageBoxes::takeAsked();
            MessageBoxes::setNextAnswer(QMessageBox::Ok);
            s.mainf->ReportSettingsLoadError();
            const QList<MessageBoxRequest> asked = MessageBoxes::takeAsked();
            QCOMPARE(asked.size(), 1);
            QCOMPARE(asked[0].icon, QMessageBox::Warning);
            QVERIFY(asked[0].text.contains(s.dmf->loadError()));
            QVERIFY(!s.dmf->loadError().isEmpty());
            int signIns = 0;
            s.mainf->runSignIn = [&](const std::function<void()>&) { ++signIns; };
            s.mainf->show();
            QTRY_COMPARE(signIns, 1);
            // The start read stopped at the damaged file: the fields keep their start values.
            QCOMPARE(s.mainf->FMapX, QString());
            QCOMPARE(s.mainf->FSawonView, QString());
        }
        QFile bad(dir.filePath("MemMap/SQLMTSetup.bin.bad"));
        QVERIFY(bad.open(QIODevice::ReadOnly));
        QCOMPARE(bad.readAll(), damaged);
        // The next start loads the file written at exit and reports nothing.
        Station again(m_deployment, dir.path());
        QCOMPARE(again.dmf->loadError(), QString());
        QVERIFY(ReadMapCenterRow(*again.dmf, QStringLiteral("test:")));
        again.mainf->ReportSettingsLoadError();
        QVERIFY(MessageBoxes::takeAsked().isEmpty());
    }

    // Names, phones, ids and the account come from outside: every label of the window shows them as
    // written (only the alert's own markup is rich text), a status panel one short line of them, and
    // the shop id's tooltip literally.
    void outsideTextShownAsWritten_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        const QString tables = QStringLiteral("<table><tr><td>").repeated(20) + u'x';
        QTest::newRow("markup") << "<b>굵게</b><img src=x>"
                                << "<b>굵게</b><img src=x>";
        QTest::newRow("an entity") << "&lt;i&gt; &amp;"
                                   << "&lt;i&gt; &amp;";
        QTest::newRow("twenty nested tables") << tables << tables.left(199) + u'…';
    }
    void outsideTextShownAsWritten() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QTemporaryDir dir;
        Station s(m_deployment, dir.path());
        Tmainf& w = *s.mainf;
        for (QLabel* label : w.findChildren<QLabel*>())
            if (!w.AdvAlert->isAncestorOf(label))
                QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->text()));

        w.stationStatus().setAccount(text, QString());
        w.StatusTimerTimer();
        QCOMPARE(w.statusPanels[StationStatus::AccountPanel]->text(), shown);
        w.StatusBar1->grab(); // lays the panels out and draws them

        w.companyList().model().replaceAll({{text, text, text, "1", "", "", text, "01"}});
        w.grid_companyClickCell(0);
        QCOMPARE(w.edt_company_name->text(), text);
        QCOMPARE(shownToolTip(w.edt_company_name->toolTip()), shown);
    }

    void caption_data() {
        QTest::addColumn<bool>("withVersionFile");
        QTest::addColumn<QString>("caption");
        QTest::newRow("version file beside the executable")
            << true << QStringLiteral("Tarnwick (Ver:%1)").arg(embeddedFileVersionText());
        QTest::newRow("no version file") << false << QStringLiteral("Tarnwick (Ver:)");
    }
    void caption() {
        QFETCH(bool, withVersionFile);
        QFETCH(QString, caption);
        QTemporaryDir dir;
        // The caption reads the file named "tarnwick" in the folder, not the running executable.
        if (withVersionFile)
            QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), versionFilePath(dir.path())));
        Station s(m_deployment, dir.path());
        QCOMPARE(s.mainf->windowTitle(), caption);
    }
};

QTEST_MAIN(TestMainWindow)
#include "test_net_mainwindow.moc"
