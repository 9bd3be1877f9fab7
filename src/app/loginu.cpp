#include "app/loginu.h"

#include "app/glasswidgets.h"
#include "app/taskmessage.h"
#include "common/clock.h"
#include "common/func.h"
#include "settings/dmu.h"
#include "settings/localip.h"
#include "station/signinaccount.h"
#include "station/signinanswer.h"
#include "station/signinclient.h"
#include "station/signinform.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include <exception>

namespace tarnwick {

namespace {

// The rules select widgets by object name, so each name here must match a setObjectName() in the
// constructor. Password character 42 is the asterisk. The text is read as Latin-1, so other
// characters do not belong in it.
const char kDialogStyle[] = R"(
#loginf { background: #8AABDD; }
#Panel1 { background: #1D4898; }
#Label2 { color: white; font-size: 13px; }
#lbl_close { color: white; font-size: 27px; font-weight: bold; }
#Label1, #Label3 { color: white; background: #1D4898; }
#chk_save_pass { color: white; background: #1D4898; font-size: 16px; }
#chk_save_pass::indicator { width: 20px; height: 20px; margin: 2px; border: 1px solid #808080;
                            border-radius: 10px; background: qradialgradient(cx:0.4, cy:0.35, radius:0.7,
                            fx:0.35, fy:0.3, stop:0 white, stop:1 silver); }
#chk_save_pass::indicator:checked { background: qradialgradient(cx:0.4, cy:0.35, radius:0.7, fx:0.35,
                                    fy:0.3, stop:0 #FFC0C0, stop:1 red); }
#edt_id, #edt_pass { font-size: 13px; }
#edt_pass { lineedit-password-character: 42; }
#btn_login, #btn_cancel { color: white; font-size: 16px; border-radius: 0px; border: 1px solid black;
              background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 white, stop:0.45 #FFFF80,
                                          stop:1 #FFFF80); }
#btn_login:hover, #btn_cancel:hover { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 white, stop:0.45 #FFFF80,
                                                stop:1 #8DBDFF); }
#btn_login:pressed, #btn_cancel:pressed { background: #8DBDFF; }
#btn_login:disabled, #btn_cancel:disabled { color: #E0E0E0; background: #E8E8B0; }
)";

// The buttons' face below the gloss of the style sheet; their captions take an edge that suits it.
const QColor kButtonFace(0xFF, 0xFF, 0x80);

QLabel* makeLabel(QWidget* parent, const char* name, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

} // namespace

// Acts like a button: the click counts on release, and dragging off the label before letting go
// cancels it.
void TClickLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

Tloginf::Tloginf(QWidget* owner, TStationFields& fields, const Tdmf& dm, const DeploymentSettings& deployment,
                 TloginfSeams seams)
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint), m_fields(fields), m_dm(dm), m_deployment(deployment),
      m_seams(std::move(seams)), m_client(new SignInClient(deployment.caFile, this)) {
    setObjectName(QStringLiteral("loginf"));
    setModal(true);
    setFixedSize(400, 260);
    QFont font(QStringLiteral("나눔고딕"));
    font.setPixelSize(13);
    setFont(font);
    setAttribute(Qt::WA_StyledBackground);

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setAttribute(Qt::WA_StyledBackground);
    Panel1->setGeometry(0, 0, 400, 40);
    Label2 = makeLabel(Panel1, "Label2", QStringLiteral("배달대행 사용자 인증"));
    Label2->setGeometry(20, 0, 340, 40);
    Label2->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lbl_close = new TClickLabel(QStringLiteral("X"), Panel1);
    lbl_close->setObjectName(QStringLiteral("lbl_close"));
    lbl_close->setGeometry(360, 0, 40, 40);
    lbl_close->setAlignment(Qt::AlignCenter);

    Label1 = makeLabel(this, "Label1", QStringLiteral(" 아이디"));
    Label1->setGeometry(64, 64, 80, 28);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Label3 = makeLabel(this, "Label3", QStringLiteral(" 비밀번호"));
    Label3->setGeometry(64, 120, 80, 28);
    Label3->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    edt_id = new QLineEdit(this);
    edt_id->setObjectName(QStringLiteral("edt_id"));
    edt_id->setGeometry(150, 64, 203, 28);
    edt_pass = new QLineEdit(this);
    edt_pass->setObjectName(QStringLiteral("edt_pass"));
    edt_pass->setGeometry(150, 120, 203, 28);
    edt_pass->setEchoMode(QLineEdit::Password); // also keeps the typed text out of undo

    chk_save_pass = new QCheckBox(QStringLiteral("비밀번호저장"), this);
    chk_save_pass->setObjectName(QStringLiteral("chk_save_pass"));
    chk_save_pass->setGeometry(150, 161, 203, 25);

    btn_cancel = new GlassPushButton(QStringLiteral("취 소"), kButtonFace, this);
    btn_cancel->setObjectName(QStringLiteral("btn_cancel"));
    btn_cancel->setGeometry(64, 192, 100, 40);
    btn_login = new GlassPushButton(QStringLiteral("로그인"), kButtonFace, this);
    btn_login->setObjectName(QStringLiteral("btn_login"));
    btn_login->setGeometry(253, 192, 100, 40);
    // Enter belongs to the edits, never to a default button.
    for (QPushButton* button : {btn_cancel, btn_login}) {
        button->setAutoDefault(false);
        button->setDefault(false);
        button->setCursor(Qt::PointingHandCursor);
    }
    setTabOrder(edt_id, edt_pass);
    setTabOrder(edt_pass, chk_save_pass);
    setTabOrder(chk_save_pass, btn_cancel);
    setTabOrder(btn_cancel, btn_login);

    // Applied once the children exist and carry the object names that the rules select on.
    setStyleSheet(QString::fromLatin1(kDialogStyle));

    // Enter in the id edit moves on by the tab order set above, which leads to the password edit;
    // Enter there starts the sign-in.
    connect(edt_id, &QLineEdit::returnPressed, this, [this] { focusNextChild(); });
    connect(edt_pass, &QLineEdit::returnPressed, this, &Tloginf::btn_loginClick);
    connect(btn_login, &QPushButton::clicked, this, &Tloginf::btn_loginClick);
    connect(btn_cancel, &QPushButton::clicked, this, &Tloginf::btn_cancelClick);
    connect(lbl_close, &TClickLabel::clicked, this, &Tloginf::btn_cancelClick);
    connect(m_client, &SignInClient::finished, this, &Tloginf::onAnswer);
}

Tloginf::~Tloginf() = default;

bool Tloginf::busy() const {
    return m_client->busy();
}

void Tloginf::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Runs at each show, so a dialog opened again is filled again from the remembered account.
    FormShow();
}

void Tloginf::keyPressEvent(QKeyEvent* event) {
    // Only the two cancel controls close the dialog; Escape does nothing here.
    if (event->key() == Qt::Key_Escape) {
        // Accepting the event also keeps Escape from travelling on to the parent widget.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void Tloginf::FormShow() {
    try {
        // If reading throws, the edits and the check box stay as they were and the user types the
        // account in.
        const RememberedAccount account =
            ReadRememberedAccount(m_dm.LoginId, m_dm.LoginPass, m_deployment.accountPassPhrase, m_deployment.codePage);
        edt_id->setText(account.id);
        edt_pass->setText(account.password);
        // The cursor goes where typing is needed next: to the id when none is remembered,
        // otherwise to the password.
        if (edt_id->text().isEmpty())
            edt_id->setFocus();
        else
            edt_pass->setFocus();
        // Ticked when both parts were remembered, so that signing in again keeps them. It is never
        // unticked here.
        if (!account.id.isEmpty() && !account.password.isEmpty())
            chk_save_pass->setChecked(true);
    } catch (const std::exception&) {
    }
}

void Tloginf::btn_loginClick() {
    // The edits stay enabled during an attempt, so Enter in the password edit can still get here.
    // This check prevents a second request.
    if (busy())
        return;
    try {
        QString localIp;
        // The local address is optional: if the lookup throws or finds nothing, the sign-in goes
        // on with an empty one. With several addresses the first is used.
        try {
            QStringList ips;
            if (m_seams.localIps)
                ips = m_seams.localIps();
            else
                GetLocalIp(ips);
            if (!ips.isEmpty())
                localIp = ips.first();
        } catch (const std::exception&) {
        }
        // Kept for handleAnswer(), because the user can change the edits while the request is
        // under way. The account applied and remembered must be the one that was sent.
        m_pendingId = TrimText(edt_id->text());
        m_pendingPass = TrimText(edt_pass->text());
        const QByteArray body =
            BuildSignInBody(m_pendingId, m_pendingPass, localIp, DayCode(Clock::now(), m_deployment.dayCodeAddend));
        // Set before the request goes out, so the controls are already disabled whenever the
        // answer comes.
        setBusy(true);
        // When post() returns false the attempt ends here, and the controls must be enabled again
        // or the dialog could not be left.
        if (!m_client->post(SignInUrl(m_deployment.webHost, m_deployment.signinPort), body)) {
            setBusy(false);
            emit attemptEnded(AttemptEnd::Failed);
        }
    } catch (const std::exception&) {
        // An exception may come before or after setBusy(true); enabling controls that are already
        // enabled changes nothing.
        setBusy(false);
        emit attemptEnded(AttemptEnd::Failed);
    }
}

void Tloginf::onAnswer(bool ok, const QByteArray& answer) {
    setBusy(false);
    const AttemptEnd end = handleAnswer(ok, answer);
    // Emitted before accept(), so directly connected listeners learn the result while the dialog
    // is still open.
    emit attemptEnded(end);
    if (end == AttemptEnd::SignedIn)
        accept();
}

// Turns the answer into one of three ends. No usable reply, or an exception while applying it, is
// Failed and opens no message here; a refusal is Refused and opens one; anything else counts as
// signed in.
Tloginf::AttemptEnd Tloginf::handleAnswer(bool ok, const QByteArray& answer) {
    if (!ok)
        return AttemptEnd::Failed;
    try {
        if (ApplySignInAnswer(answer, m_pendingId, m_fields) == SignInOutcome::Refused) {
            // Shown without waiting: this runs in the network reply's handler.
            OpenTaskMessage(QStringLiteral("인증실패"), 1, QStringLiteral("아이디/비밀번호를 확인하세요."));
            return AttemptEnd::Refused;
        }
    } catch (const std::exception&) {
        return AttemptEnd::Failed;
    }
    // Reached when the answer was applied without refusal or exception. Cancelling writes "0" to
    // the same field.
    m_fields.FLogin = QStringLiteral("1");
    try {
        RememberAccount(m_dm.iniFilePath(), m_pendingId, m_pendingPass, chk_save_pass->isChecked(),
                        m_deployment.accountPassPhrase, m_deployment.codePage);
    } catch (const std::exception&) {
        // The sign-in stands even when the account cannot be remembered.
    }
    return AttemptEnd::SignedIn;
}

// Covers the controls that send or cancel. The enabled state of lbl_close doubles as the flag that
// btn_cancelClick() checks, so it must change together with the buttons.
void Tloginf::setBusy(bool on) {
    btn_login->setEnabled(!on);
    btn_cancel->setEnabled(!on);
    lbl_close->setEnabled(!on);
}

void Tloginf::btn_cancelClick() {
    // Disabled controls send no clicks, but reject() also leads here, for instance when the window
    // system asks the dialog to close. During an attempt such a request is ignored.
    if (!lbl_close->isEnabled())
        return;
    m_fields.FLogin = QStringLiteral("0");
    // The qualified call is needed: a plain reject() would reach the override below, which calls
    // this method again without end.
    QDialog::reject();
}

// Sends every rejection through the cancel click, so the busy check applies and FLogin is set to
// "0" however the dialog is dismissed.
void Tloginf::reject() {
    btn_cancelClick();
}

} // namespace tarnwick
