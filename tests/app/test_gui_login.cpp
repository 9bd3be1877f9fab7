#include "app/loginu.h"
#include "app/messagebox.h"
#include "app/taskmessage.h"
#include "common/codepage.h"
#include "settings/dmu.h"
#include "station/accountcipher.h"
#include "tests/support/ports.h"

#include <QFontInfo>
#include <QtTest>

#include <functional>
#include <memory>
#include <optional>

using namespace tarnwick;

namespace {

// Used both by the deployment settings and by the ciphers the tests build, so the dialog can
// decipher what a test has enciphered.
const QString kPhrase = QStringLiteral("Tarnwick16Phrase");

// Answers the first modal message box that shows up by pressing button, then stops.
void answerNextBox(QMessageBox::StandardButton button, std::function<void(QMessageBox&)> inspect = {}) {
    // On the heap because the timer must outlive this function: the box appears only after the
    // caller has gone on to open it, and the ticks are then delivered by the box's own event loop.
    // Call this before the blocking call, not after it.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, button, inspect] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        // Stopped before the click so that no later tick answers a second box. Deletion is
        // deferred because the timer's own signal is still being handled here.
        timer->stop();
        timer->deleteLater();
        if (inspect)
            inspect(*box);
        // The box must offer this button, since QMessageBox::button() returns null for one it does
        // not have.
        box->button(button)->click();
    });
    timer->start();
}

} // namespace

// The dialog's looks, filling and keys, without the sign-in service.
class TestGuiLogin : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    CodePage m_codePage{"CP949"};
    TStationFields m_fields;
    // Built from the directory, code page and fields above, so it is declared after them and
    // destroyed before them.
    std::unique_ptr<Tdmf> m_dm;
    DeploymentSettings m_deployment;

    // Hands the dialog this fixture's own fields, data module and settings, which is how cancel()
    // can see what the dialog writes to FLogin.
    std::unique_ptr<Tloginf> makeDialog() { return std::make_unique<Tloginf>(nullptr, m_fields, *m_dm, m_deployment); }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_dm = std::make_unique<Tdmf>(m_dir.path(), m_fields, m_codePage);
        // Nothing listens here, so a sign-in attempt fails at once.
        m_deployment.webHost = QStringLiteral("https://127.0.0.1");
        m_deployment.signinPort = testing::freePort();
        m_deployment.accountPassPhrase = kPhrase;
    }

    // Qt Test runs this before each data row too, so a row that changes the pass phrase or the
    // stored account does not affect the next one.
    void init() {
        m_fields = TStationFields{};
        m_fields.FLogin = QStringLiteral("0");
        m_dm->LoginId.clear();
        m_dm->LoginPass.clear();
        m_deployment.accountPassPhrase = kPhrase;
    }

    // Geometry is relative to each control's parent. In the title band the caption spans x 20 to
    // 360 and the close mark takes the remaining 40 pixels up to 400. The text column is compared
    // only for labels and buttons.
    void controls_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        QTest::newRow("Panel1") << "Panel1" << QRect(0, 0, 400, 40) << QString();
        QTest::newRow("lbl_close") << "lbl_close" << QRect(360, 0, 40, 40) << "X";
        QTest::newRow("Label2") << "Label2" << QRect(20, 0, 340, 40) << QStringLiteral("배달대행 사용자 인증");
        QTest::newRow("Label1") << "Label1" << QRect(64, 64, 80, 28) << QStringLiteral(" 아이디");
        QTest::newRow("Label3") << "Label3" << QRect(64, 120, 80, 28) << QStringLiteral(" 비밀번호");
        QTest::newRow("edt_id") << "edt_id" << QRect(150, 64, 203, 28) << QString();
        QTest::newRow("edt_pass") << "edt_pass" << QRect(150, 120, 203, 28) << QString();
        QTest::newRow("chk_save_pass") << "chk_save_pass" << QRect(150, 161, 203, 25) << QStringLiteral("비밀번호저장");
        QTest::newRow("btn_cancel") << "btn_cancel" << QRect(64, 192, 100, 40) << QStringLiteral("취 소");
        QTest::newRow("btn_login") << "btn_login" << QRect(253, 192, 100, 40) << QStringLiteral("로그인");
    }
    void controls() {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        auto dialog = makeDialog();
        dialog->show();
        // The lookup goes by object name, so renaming a control breaks its row here.
        QWidget* w = dialog->findChild<QWidget*>(name);
        QVERIFY(w);
        QCOMPARE(w->geometry(), geometry);
        if (auto* label = qobject_cast<QLabel*>(w))
            QCOMPARE(label->text(), text);
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            QCOMPARE(button->text(), text);
    }

    void window() {
        auto dialog = makeDialog();
        dialog->show();
        QCOMPARE(dialog->size(), QSize(400, 260));
        QVERIFY(dialog->windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(dialog->isModal());
        QCOMPARE(dialog->font().pixelSize(), 13);
        // The Korean texts must come out in the Nanum font, not a fallback.
        QVERIFY2(QFontInfo(dialog->Label1->font()).family().contains(QStringLiteral("Nanum")) ||
                     QFontInfo(dialog->Label1->font()).family() == QStringLiteral("나눔고딕"),
                 qPrintable(QFontInfo(dialog->Label1->font()).family()));
        QCOMPARE(dialog->edt_pass->echoMode(), QLineEdit::Password);
        // Pins the mask character to an asterisk; left alone, Qt takes it from the widget style.
        dialog->edt_pass->setText(QStringLiteral("ab"));
        QCOMPARE(dialog->edt_pass->displayText(), QStringLiteral("**"));
        // Push buttons in a QDialog are autoDefault unless told otherwise, and Enter in a field
        // could then press one. enterMovesOnThenSignsIn needs Enter in the ID field to move the
        // focus instead.
        QVERIFY(!dialog->btn_login->autoDefault() && !dialog->btn_cancel->autoDefault());
    }

    // The points sit near the edges of their controls to miss the text. The ID label, for example,
    // covers x 64 to 143 and y 64 to 91, so (66, 89) is in its lower left corner. A change of
    // geometry in controls_data means moving these points as well.
    void colours_data() {
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("dialog background") << QPoint(10, 100) << QColor(0x8A, 0xAB, 0xDD);
        QTest::newRow("title band") << QPoint(5, 5) << QColor(0x1D, 0x48, 0x98);
        QTest::newRow("ID label") << QPoint(66, 89) << QColor(0x1D, 0x48, 0x98);
        QTest::newRow("password label") << QPoint(66, 145) << QColor(0x1D, 0x48, 0x98);
        QTest::newRow("remember option") << QPoint(350, 184) << QColor(0x1D, 0x48, 0x98);
        QTest::newRow("cancel face") << QPoint(70, 228) << QColor(0xFF, 0xFF, 0x80);
        QTest::newRow("login face") << QPoint(259, 228) << QColor(0xFF, 0xFF, 0x80);
    }
    void colours() {
        QFETCH(QPoint, at);
        QFETCH(QColor, colour);
        auto dialog = makeDialog();
        dialog->show();
        const QImage image = dialog->grab().toImage();
        // name() reduces both colours to #rrggbb, which also makes a failure easy to read.
        QCOMPARE(image.pixelColor(at).name(), colour.name());
    }

    void lampShowsTheOption() {
        auto dialog = makeDialog();
        dialog->show();
        // Twelve pixels in from the option's top left corner at (150, 161), which gives (162,
        // 173).
        const QPoint lamp(150 + 12, 161 + 12);
        const QColor off = dialog->grab().toImage().pixelColor(lamp);
        dialog->chk_save_pass->setChecked(true);
        const QColor on = dialog->grab().toImage().pixelColor(lamp);
        // Lit must be clearly red and unlit a light grey. Ranges are used instead of exact
        // colours, so the lamp's drawing may vary a little.
        QVERIFY2(on.red() > 200 && on.red() - on.green() > 80 && on.red() - on.blue() > 80, qPrintable(on.name()));
        QVERIFY2(qAbs(off.red() - off.green()) < 20 && off.red() > 150, qPrintable(off.name()));
    }

    void formShow_data() {
        QTest::addColumn<QString>("storedId");
        QTest::addColumn<QString>("storedPass");
        QTest::addColumn<QString>("phrase");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("pass");
        QTest::addColumn<bool>("option");
        QTest::addColumn<QString>("focus");
        const AccountCipher cipher(kPhrase);
        const QString demo = cipher.encipher(QStringLiteral("demo"));
        const QString secret = cipher.encipher(QStringLiteral("비밀1234"));
        // The option is ticked in this row alone, as it takes both a readable ID and a readable
        // password. The focus depends on the ID only: with one filled in it goes to the password
        // field, otherwise to the ID field.
        QTest::newRow("both remembered") << demo << secret << kPhrase << "demo" << QStringLiteral("비밀1234") << true
                                         << "edt_pass";
        QTest::newRow("only the ID") << demo << QString() << kPhrase << "demo" << QString() << false << "edt_pass";
        QTest::newRow("nothing remembered")
            << QString() << QString() << kPhrase << QString() << QString() << false << "edt_id";
        // The stored password is valid here, yet it is not shown beside an ID that could not be
        // read.
        QTest::newRow("ID unreadable: both stay empty")
            << "not base64!" << secret << kPhrase << QString() << QString() << false << "edt_id";
        QTest::newRow("password unreadable") << demo << "AAAA" << kPhrase << "demo" << QString() << false << "edt_pass";
        QTest::newRow("empty pass phrase deciphers nothing")
            << demo << secret << QString() << QString() << QString() << false << "edt_id";
        // An absent ID is not treated like an unreadable one: the password is still filled in,
        // though the option stays off.
        QTest::newRow("only a password") << QString() << secret << kPhrase << QString() << QStringLiteral("비밀1234")
                                         << false << "edt_id";
    }
    void formShow() {
        QFETCH(QString, storedId);
        QFETCH(QString, storedPass);
        QFETCH(QString, phrase);
        QFETCH(QString, id);
        QFETCH(QString, pass);
        QFETCH(bool, option);
        QFETCH(QString, focus);
        m_dm->LoginId = storedId;
        m_dm->LoginPass = storedPass;
        m_deployment.accountPassPhrase = phrase;
        auto dialog = makeDialog();
        // Showing the dialog must replace these texts even when nothing is stored, so the expected
        // empty fields prove that they were cleared and not merely never filled.
        dialog->edt_id->setText(QStringLiteral("typed before"));
        dialog->edt_pass->setText(QStringLiteral("typed before"));
        dialog->show();
        QCOMPARE(dialog->edt_id->text(), id);
        QCOMPARE(dialog->edt_pass->text(), pass);
        QCOMPARE(dialog->chk_save_pass->isChecked(), option);
        // focusWidget() names the child that holds the focus within the dialog, so this works even
        // if the window is not the active one.
        QVERIFY(dialog->focusWidget());
        QCOMPARE(dialog->focusWidget()->objectName(), focus);
    }

    void enterMovesOnThenSignsIn() {
        auto dialog = makeDialog();
        dialog->show();
        // Focus and key handling depend on the window being active, so wait for that before
        // typing.
        QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
        // Attached before the first key, so an attempt started too early by Enter in the ID field
        // would be counted.
        QSignalSpy ended(dialog.get(), &Tloginf::attemptEnded);
        dialog->edt_id->setFocus();
        QTest::keyClicks(dialog->edt_id, QStringLiteral("demo"));
        QTest::keyClick(dialog->edt_id, Qt::Key_Return);
        QCOMPARE(dialog->focusWidget(), dialog->edt_pass);
        QVERIFY(dialog->isVisible());
        QCOMPARE(ended.size(), 0);
        QTest::keyClick(dialog->edt_pass, Qt::Key_Return);
        // The attempt ends asynchronously, so the spy runs the event loop until the signal
        // arrives; the 15 seconds are only an upper limit.
        QVERIFY(ended.wait(15000));
        QCOMPARE(ended.first().first().value<Tloginf::AttemptEnd>(), Tloginf::AttemptEnd::Failed);
        // A failed attempt leaves the dialog open for another try.
        QVERIFY(dialog->isVisible());
        // Escape is not a way out; only the two cancel controls are.
        QTest::keyClick(dialog.get(), Qt::Key_Escape);
        QVERIFY(dialog->isVisible());
    }

    void cancel_data() {
        QTest::addColumn<QString>("control");
        QTest::newRow("cancel button") << "btn_cancel";
        QTest::newRow("close mark") << "lbl_close";
    }
    void cancel() {
        QFETCH(QString, control);
        // A value other than the "0" from init(), since otherwise the last check would pass even
        // if cancelling wrote nothing.
        m_fields.FLogin = QStringLiteral("?");
        auto dialog = makeDialog();
        dialog->show();
        QTest::mouseClick(dialog->findChild<QWidget*>(control), Qt::LeftButton);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        QCOMPARE(m_fields.FLogin, QStringLiteral("0"));
    }

    void screenshot() {
        // Run by hand with TARNWICK_SCREENSHOT=<png path> to refresh docs/screenshots/sign-in.png.
        m_dm->LoginId = AccountCipher(kPhrase).encipher(QStringLiteral("demo"));
        auto dialog = makeDialog();
        dialog->show();
        const QPixmap shot = dialog->grab();
        // The pixmap's size is in device pixels, so this expects a device pixel ratio of 1.
        QCOMPARE(shot.size(), QSize(400, 260));
        // Without the variable the path is empty and no file is written, so an ordinary run checks
        // the size only.
        const QString path = qEnvironmentVariable("TARNWICK_SCREENSHOT");
        if (!path.isEmpty())
            QVERIFY(shot.save(path));
    }

    // Kinds 1 to 6 each have a look of their own. The neighbours just outside, 0 and 7, fall back
    // to a lone OK button without an icon.
    void taskMessageLooks_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("icon");
        QTest::newRow("1") << 1 << int(QMessageBox::Ok) << int(QMessageBox::Information);
        QTest::newRow("2") << 2 << int(QMessageBox::Ok) << int(QMessageBox::Warning);
        QTest::newRow("3") << 3 << int(QMessageBox::Ok) << int(QMessageBox::Critical);
        QTest::newRow("4") << 4 << int(QMessageBox::Ok | QMessageBox::Cancel) << int(QMessageBox::Information);
        QTest::newRow("5") << 5 << int(QMessageBox::Ok | QMessageBox::Cancel) << int(QMessageBox::Question);
        QTest::newRow("6") << 6 << int(QMessageBox::Ok | QMessageBox::No) << int(QMessageBox::NoIcon);
        QTest::newRow("0") << 0 << int(QMessageBox::Ok) << int(QMessageBox::NoIcon);
        QTest::newRow("7") << 7 << int(QMessageBox::Ok) << int(QMessageBox::NoIcon);
    }
    void taskMessageLooks() {
        QFETCH(int, kind);
        QFETCH(int, buttons);
        QFETCH(int, icon);
        const TaskMessageLooks looks = TaskMessageLooksFor(kind);
        QCOMPARE(int(looks.buttons), buttons);
        QCOMPARE(int(looks.icon), icon);
    }

    // Each kind is picked because it offers the button to press: 5 has Cancel, and 6 is the one
    // with No.
    void taskMessageResults_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("press");
        QTest::addColumn<int>("result");
        QTest::newRow("OK") << 1 << int(QMessageBox::Ok) << kTaskOk;
        QTest::newRow("Cancel") << 5 << int(QMessageBox::Cancel) << kTaskCancel;
        QTest::newRow("No") << 6 << int(QMessageBox::No) << kTaskNo;
    }
    // The real box: its looks, the result of the button pressed, and nothing recorded when no test
    // answers are in use.
    void taskMessageResults() {
        QFETCH(int, kind);
        QFETCH(int, press);
        QFETCH(int, result);
        QString title;
        QString text;
        bool onTop = false;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // The locals are captured by reference. ShowTaskMessage below returns only once the box is
        // closed, and by then the inspection has filled them.
        answerNextBox(QMessageBox::StandardButton(press), [&](QMessageBox& box) {
            title = box.windowTitle();
            text = box.text();
            icon = box.icon();
            onTop = box.windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        });
        QCOMPARE(ShowTaskMessage(QStringLiteral("인증실패"), kind, QStringLiteral("아이디/비밀번호를 확인하세요.")),
                 result);
        QCOMPARE(title, QStringLiteral("인증실패"));
        QCOMPARE(text, QStringLiteral("아이디/비밀번호를 확인하세요."));
        QCOMPARE(icon, TaskMessageLooksFor(kind).icon);
        QVERIFY(onTop);
        QVERIFY(MessageBoxes::takeAsked().isEmpty());
    }

    // The box shown from a network answer's handler returns at once and reports the button later.
    void openedTaskMessageDoesNotWait() {
        // An optional tells "not answered yet" apart from every possible result value.
        std::optional<int> result;
        OpenTaskMessage(QStringLiteral("인증실패"), 6, QStringLiteral("아이디/비밀번호를 확인하세요."),
                        [&](int r) { result = r; });
        QVERIFY(!result);
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        QVERIFY(box->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        // Messages may quote a server's text: markup in them shows as written.
        QCOMPARE(box->textFormat(), Qt::PlainText);
        // Becomes null when the box is destroyed, which lets the last check see that the box does
        // not linger.
        QPointer<QMessageBox> alive(box);
        box->button(QMessageBox::No)->click();
        // The callback has run by the time click() returns, whereas the box itself goes later,
        // hence the polling on the next line.
        QCOMPARE(result, std::optional<int>(kTaskNo));
        QTRY_VERIFY(!alive);
    }

    // Queued answers are taken oldest first; a request with none left gets no button; reset gives the
    // real boxes back.
    void testAnswersInOrder() {
        // The two answers serve the next two requests: No goes to the kind 6 message, Cancel to
        // the kind 5 one. The question after them finds the queue empty.
        MessageBoxes::setNextAnswer(QMessageBox::No);
        MessageBoxes::setNextAnswer(QMessageBox::Cancel);
        QCOMPARE(ShowTaskMessage(QStringLiteral("t"), 6, QStringLiteral("i")), kTaskNo);
        std::optional<int> opened;
        OpenTaskMessage(QStringLiteral("t2"), 5, QStringLiteral("i2"), [&](int r) { opened = r; });
        // With a queued answer the callback runs before OpenTaskMessage returns, unlike with the
        // real box in openedTaskMessageDoesNotWait.
        QCOMPARE(opened, std::optional<int>(kTaskCancel));
        QCOMPARE(MessageBoxes::question(nullptr, QStringLiteral("t3"), QStringLiteral("i3")), QMessageBox::NoButton);
        // All three requests are recorded in the order asked, including the one that got no
        // answer.
        const QList<MessageBoxRequest> asked = MessageBoxes::takeAsked();
        QCOMPARE(asked.size(), 3);
        QCOMPARE(asked[0].title, QStringLiteral("t"));
        QCOMPARE(asked[1].buttons, QMessageBox::Ok | QMessageBox::Cancel);
        QCOMPARE(asked[2].icon, QMessageBox::Question);
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        MessageBoxes::resetForTests();
        // After the reset a real box opens and blocks, so something has to press its button.
        answerNextBox(QMessageBox::Ok);
        QCOMPARE(MessageBoxes::information(nullptr, QStringLiteral("t"), QStringLiteral("i")), QMessageBox::Ok);
        QVERIFY(MessageBoxes::takeAsked().isEmpty());
    }
};

QTEST_MAIN(TestGuiLogin)
#include "test_gui_login.moc"
