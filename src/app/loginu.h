#pragma once

#include "common/stationfields.h"
#include "settings/deployment.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>

#include <functional>

namespace tarnwick {

class SignInClient;
class Tdmf;

// A label that reports clicks, for the close mark of the title band.
class TClickLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// Seams for tests; production leaves them empty.
struct TloginfSeams {
    std::function<QStringList()> localIps; // default: GetLocalIp
};

// The sign-in dialog. The main window creates it when its start-up tick fires, runs exec() and
// reads fields.FLogin afterwards: "1" signed in (the row fields are set and the account is
// remembered), "0" cancelled. A failed attempt leaves the dialog open.
class Tloginf : public QDialog {
    Q_OBJECT
public:
    enum class AttemptEnd { Failed, Refused, SignedIn };
    Q_ENUM(AttemptEnd)

    // fields, dm and deployment must outlive the dialog.
    Tloginf(QWidget* owner, TStationFields& fields, const Tdmf& dm, const DeploymentSettings& deployment,
            TloginfSeams seams = {});
    ~Tloginf() override;

    // True while a request is under way; the buttons are disabled meanwhile.
    bool busy() const;

    QWidget* Panel1;
    QLabel* Label2;
    TClickLabel* lbl_close;
    QLabel* Label1;
    QLabel* Label3;
    QLineEdit* edt_id;
    QLineEdit* edt_pass;
    QCheckBox* chk_save_pass;
    QPushButton* btn_cancel;
    QPushButton* btn_login;

public slots:
    void FormShow();
    // Sends the request; the outcome arrives later (attemptEnded). Does nothing while busy.
    void btn_loginClick();
    void btn_cancelClick();
    void reject() override;

signals:
    void attemptEnded(tarnwick::Tloginf::AttemptEnd end);

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void onAnswer(bool ok, const QByteArray& answer);
    AttemptEnd handleAnswer(bool ok, const QByteArray& answer);
    void setBusy(bool on);

    TStationFields& m_fields;
    const Tdmf& m_dm;
    const DeploymentSettings& m_deployment;
    TloginfSeams m_seams;
    SignInClient* m_client;
    QString m_pendingId;
    QString m_pendingPass;
    bool m_pendingSave = false;
};

} // namespace tarnwick
