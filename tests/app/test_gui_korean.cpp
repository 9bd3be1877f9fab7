// The window in Korean throughout: Qt's own buttons in the close question, the count of matching
// rows in each search field, and the signed-in account named in the status bar.
#include "app/mainu.h"
#include "app/messagebox.h"
#include "app/translations.h"
#include "tests/support/stationrun.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarnwick;
using namespace tarnwick::testing;

namespace {

tarnwick::CompanyCells shop(const QString& id, const QString& name) {
    return {id,        name,      QStringLiteral("02-555-0000"), QStringLiteral("1"), QString(),
            QString(), QString(), QStringLiteral("01")};
}

} // namespace

class TestKorean : public QObject {
    Q_OBJECT
    DeploymentSettings m_deployment;

    // Signed in with an empty ID, as the answer names the account by its smartphone; no database.
    bool signIn(Station& s) {
        s.signInAs(QStringLiteral("127.0.0.1"), testing::freePort(), QStringLiteral("01055550123"));
        s.mainf->show();
        return QTest::qWaitFor([&] { return s.signIns == 1; }, 10000);
    }

private slots:
    void initTestCase() {
        QVERIFY(InstallQtTranslations(*QCoreApplication::instance()));
        // No map page here: the page's host refuses at once.
        m_deployment.webHost = QStringLiteral("https://127.0.0.1:%1").arg(testing::freePort());
    }

    // The close question, a real box: its buttons say 예 and 아니요; 아니요 keeps the window.
    void closeQuestionInKorean() {
        MessageBoxes::resetForTests();
        QTemporaryDir dir;
        Station s(m_deployment, dir.path());
        Tmainf& w = *s.mainf;
        QVERIFY(signIn(s));
        QStringList buttons;
        QString text;
        QTimer::singleShot(0, [&] {
            QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            text = box->text();
            buttons = {box->button(QMessageBox::Yes)->text(), box->button(QMessageBox::No)->text()};
            box->button(QMessageBox::No)->click();
        });
        w.close();
        QCOMPARE(text, QStringLiteral("정말로 종료합니까?"));
        QCOMPARE(buttons, (QStringList{QStringLiteral("예(&Y)"), QStringLiteral("아니요(&N)")}));
        QVERIFY(w.isVisible());
        MessageBoxes::useTestAnswers();
        MessageBoxes::setNextAnswer(QMessageBox::Yes);
        w.close();
    }

    // A query shows how many rows match out of the list's; an empty one shows nothing. The count
    // follows the list as it changes under the query.
    void searchFieldsCountMatches() {
        MessageBoxes::useTestAnswers();
        QTemporaryDir dir;
        Station s(m_deployment, dir.path());
        Tmainf& w = *s.mainf;
        QVERIFY(signIn(s));
        QLabel* count = w.companySearchCount->label();
        QVERIFY(count->isHidden());
        w.companyList().model().replaceAll({shop("1", QStringLiteral("김밥천국")),
                                            shop("2", QStringLiteral("김치찌개")),
                                            shop("3", QStringLiteral("떡볶이"))});
        w.edt_company_search->setText(QStringLiteral("김"));
        QCOMPARE(count->text(), QStringLiteral("2 / 3"));
        QVERIFY(!count->isHidden());
        QVERIFY(w.edt_company_search->textMargins().right() > 0);
        w.companyList().model().replaceAll({shop("1", QStringLiteral("김밥천국")), shop("3", QStringLiteral("떡볶이")),
                                            shop("4", QStringLiteral("순대")), shop("5", QStringLiteral("라면"))});
        QCOMPARE(count->text(), QStringLiteral("1 / 4"));
        w.edt_company_search->clear();
        QVERIFY(count->isHidden());
        QCOMPARE(w.edt_company_search->textMargins().right(), 0);

        // The rider list counts riders, not the blank row of an empty list.
        w.edt_sawon_search->setText(QStringLiteral("ㄱ"));
        QCOMPARE(w.sawonSearchCount->label()->text(), QStringLiteral("0 / 0"));
        MessageBoxes::setNextAnswer(QMessageBox::Yes);
        w.close();
    }

    // Signed in with an empty ID: the account panel names the smartphone of the answer.
    void accountPanelNamesTheAccount() {
        MessageBoxes::useTestAnswers();
        QTemporaryDir dir;
        Station s(m_deployment, dir.path());
        Tmainf& w = *s.mainf;
        w.StatusTimerTimer();
        QCOMPARE(w.statusPanels[StationStatus::AccountPanel]->text(), QStringLiteral("로그인 전"));
        QVERIFY(signIn(s));
        QCOMPARE(w.FUserId, QString());
        w.StatusTimerTimer();
        QCOMPARE(w.statusPanels[StationStatus::AccountPanel]->text(), QStringLiteral("01055550123"));
        MessageBoxes::setNextAnswer(QMessageBox::Yes);
        w.close();
    }
};

QTEST_MAIN(TestKorean)
#include "test_gui_korean.moc"
