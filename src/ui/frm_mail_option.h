#pragma once

#include "platform/mail_options.h"

#include <QDialog>

#include <optional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;

// The sending options of the mail settings window (its 「詳細設定…」): the
// port, the protection (なし / STARTTLS / SSL/TLS), a login, a certificate's
// SHA-256 fingerprint to trust, whether a login may go without TLS, and the
// minutes a digest gathers reports (まとめて送る間隔; 0 mails every pass).
// Modal; OK keeps the edits for the mail settings window, which stores
// them with its 登録. The password box shows no stored password: left empty,
// the kept one stays.
class frmMailOption : public QDialog {
    Q_OBJECT
  public:
    frmMailOption(const MailOptions& options, bool passwordKept, QWidget* parent);

    MailOptions Options() const;
    // The password typed; nothing when the box was left empty.
    std::optional<QString> NewPassword() const;

    // Refuses options MailOptionsProblem finds fault with (a box, the dialog
    // stays open).
    void accept() override;

  private:
    void SecurityChanged(int index);

    QSpinBox* port = nullptr;
    QComboBox* security = nullptr;
    QLineEdit* user = nullptr;
    QLineEdit* password = nullptr;
    QLineEdit* fingerprint = nullptr;
    QCheckBox* plainLogin = nullptr;
    QSpinBox* digestMinutes = nullptr;  // まとめて送る間隔, minutes
    MailOptions stored_;
};
