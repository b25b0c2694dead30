#pragma once

#include "platform/mail_options.h"

#include <QWidget>

#include <optional>

class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
struct MailSettings;
class Outbox;

// The mail settings window (one at most, not modal). It shows the stored
// settings of t_mail, stores edited ones in t_mail and the shared state, and
// offers a test mail. Closing it unloads it (the object is deleted).
class frmMailSet : public QWidget {
    Q_OBJECT
  public:
    // Shows the one window: makes it and runs its Load when it is not open,
    // otherwise brings the open one forward. A save sends the reports of
    // `outbox` at once, those held for a refusal included.
    static frmMailSet* Open(Outbox& outbox);
    // The open window, or nullptr.
    static frmMailSet* Current();

    ~frmMailSet() override;

    // The test mail of 登録 is on its way; its boxes have not been shown yet.
    bool IsTestMailInFlight() const;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    explicit frmMailSet(Outbox& outbox);

    void CreateControls();
    void SetTabOrder();

    void Load();
    void Command7_Click();
    void Command2_Click();
    void Command3_Click();

    bool CheckRequiredBoxes();
    bool CheckSingleLineBoxes();
    MailSettings TrimmedBoxes() const;
    bool OfferTestMail();
    void Registered();
    bool CheckSendingOptions();
    void StoreSendingOptions();

    Outbox& outbox_;
    QFrame* Frame2 = nullptr;
    QLabel* Label9 = nullptr;
    QLineEdit* smtp = nullptr;
    QLabel* Label4 = nullptr;
    QLineEdit* from = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* to = nullptr;
    QLabel* Label6 = nullptr;
    QLineEdit* subject = nullptr;
    QLabel* Label8 = nullptr;
    QPlainTextEdit* message = nullptr;
    QPushButton* Command7 = nullptr;
    QPushButton* Command2 = nullptr;
    bool testMailInFlight_ = false;
    QPushButton* Command3 = nullptr;  // 「詳細設定…」: the sending options

    // The sending options as edited, stored with 登録; the password typed
    // in their dialog, nothing while it was not.
    MailOptions options_;
    std::optional<QString> newPassword_;
};
