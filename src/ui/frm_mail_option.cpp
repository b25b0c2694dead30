/*
 * Edits a copy of the mail sending options and hands it back without storing anything. The
 * constructor fills the widgets from the given options, Options() builds a new set from the
 * widgets, and accept() lets the dialog close only when that set passes MailOptionsProblem. A
 * newly typed password travels apart from the options, through NewPassword(). One table of
 * protection choices drives the combo box, the stored value and the port that goes with it.
 */
#include "ui/frm_mail_option.h"

#include "core/text.h"
#include "mail/mail_options_check.h"
#include "platform/message_boxes.h"
#include "ui/fonts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

const QString kCaption = QStringLiteral("詳細設定");

// The stored value is held by reference, so the string it names must outlive the table.
struct SecurityChoice {
    const QString& stored;
    int port;  // the usual port of the choice
};

// The order is also the order of the combo box rows: row i stands for kChoices[i], both when
// filling the box and when reading it back.
const SecurityChoice kChoices[] = {
    {kSecurityNone, 25},
    {kSecurityStartTls, 587},
    {kSecurityTls, 465},
};

// A stored value that is not in the table selects the first row.
int ChoiceOf(const QString& stored) {
    for (int i = 0; i < static_cast<int>(std::size(kChoices)); ++i) {
        if (kChoices[i].stored == stored) {
            return i;
        }
    }
    return 0;
}

bool IsUsualPort(int port) {
    for (const SecurityChoice& choice : kChoices) {
        if (choice.port == port) {
            return true;
        }
    }
    return false;
}

}  // namespace

frmMailOption::frmMailOption(const MailOptions& options, bool passwordKept, QWidget* parent)
    : QDialog(parent), stored_(options) {
    setObjectName(QStringLiteral("frmMailOption"));
    setWindowTitle(kCaption);
    setFont(MsPGothicFont(9));

    port = new QSpinBox(this);
    port->setObjectName(QStringLiteral("port"));
    // The range must come before the value: a spin box starts with 0 to 99 and would cut 587 down
    // to 99.
    port->setRange(1, 65535);
    port->setValue(options.port);
    security = new QComboBox(this);
    security->setObjectName(QStringLiteral("security"));
    for (const SecurityChoice& choice : kChoices) {
        security->addItem(SecurityName(choice.stored));
    }
    security->setCurrentIndex(ChoiceOf(options.security));
    user = new QLineEdit(options.user, this);
    user->setObjectName(QStringLiteral("user"));
    password = new QLineEdit(this);
    password->setObjectName(QStringLiteral("password"));
    password->setEchoMode(QLineEdit::Password);
    // The box itself stays empty; only this hint tells the user that a password is already kept.
    if (passwordKept) {
        password->setPlaceholderText(QStringLiteral("（保存済み：変えるときだけ入力）"));
    }
    fingerprint = new QLineEdit(options.fingerprint, this);
    fingerprint->setObjectName(QStringLiteral("fingerprint"));
    fingerprint->setPlaceholderText(QStringLiteral("AB:CD:…（空欄：システムの認証局で確認）"));
    plainLogin = new QCheckBox(QStringLiteral("暗号化なしのログインを許可する"), this);
    plainLogin->setObjectName(QStringLiteral("plainLogin"));
    plainLogin->setChecked(options.plainLogin);
    digestMinutes = new QSpinBox(this);
    digestMinutes->setObjectName(QStringLiteral("digest"));
    digestMinutes->setRange(0, kLongestDigestMinutes);
    digestMinutes->setSuffix(QStringLiteral(" 分"));
    // Shown in place of the number at the minimum of the range, which is 0 here.
    digestMinutes->setSpecialValueText(QStringLiteral("0 分（変更のたびに送る）"));
    digestMinutes->setValue(options.digestMinutes);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("暗号化"), security);
    form->addRow(QStringLiteral("ポート番号"), port);
    form->addRow(QStringLiteral("ユーザー名"), user);
    form->addRow(QStringLiteral("パスワード"), password);
    form->addRow(QStringLiteral("信頼する証明書の SHA-256"), fingerprint);
    form->addRow(QString(), plainLogin);
    form->addRow(QStringLiteral("まとめて送る間隔"), digestMinutes);
    auto* note = new QLabel(
        QStringLiteral("ユーザー名が空欄のときはログインしません。なしでポート 25 のときは、"
                       "サーバーが対応していれば STARTTLS で暗号化します（証明書は確認しません）。"
                       "フィンガープリントは自社の証明書を信頼するときに指定します"
                       "（openssl x509 -fingerprint -sha256 の値）。"),
        this);
    note->setWordWrap(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(note);
    layout->addWidget(buttons);
    resize(sizeHint().expandedTo(QSize(460, 0)));

    connect(buttons, &QDialogButtonBox::accepted, this, &frmMailOption::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &frmMailOption::reject);
    // Connected after the stored values are in place; otherwise selecting a stored third row would
    // turn a stored port 587 into 465.
    connect(security, &QComboBox::currentIndexChanged, this, &frmMailOption::SecurityChanged);
}

// With 587 in the box, choosing the third row gives 465, while 2525 stays. A usual port counts as
// such even if the user typed it or it belongs to another choice.
void frmMailOption::SecurityChanged(int index) {
    // A port the user typed stays; a usual one follows the choice.
    if (index >= 0 && IsUsualPort(port->value())) {
        port->setValue(kChoices[index].port);
    }
}

// Starts from the options given to the constructor, so any field without a widget here keeps its
// value.
MailOptions frmMailOption::Options() const {
    MailOptions options = stored_;
    options.port = port->value();
    // A combo box without a selection reports -1, which is read as the first row.
    options.security = kChoices[std::max(0, security->currentIndex())].stored;
    options.user = TrimSpaces(user->text());
    const QString typed = TrimSpaces(fingerprint->text());
    const std::optional<QByteArray> digest = ParseFingerprint(typed);
    // A fingerprint that parses is rewritten in one uniform form; text that does not parse is
    // passed on as typed, so the check in accept() sees what the user entered.
    options.fingerprint = digest ? FingerprintText(*digest) : typed;
    options.plainLogin = plainLogin->isChecked();
    options.digestMinutes = digestMinutes->value();
    return options;
}

// The password is not trimmed, unlike the user name, since spaces may belong to it.
std::optional<QString> frmMailOption::NewPassword() const {
    if (password->text().isEmpty()) {
        return std::nullopt;
    }
    return password->text();
}

void frmMailOption::accept() {
    // Checks the same values the caller will read afterwards. A login without a password is not
    // caught here but in frmMailSet::CheckSendingOptions, which knows whether one is kept.
    if (const std::optional<QString> problem = MailOptionsProblem(Options())) {
        MsgBox(*problem, MsgBoxStyle::kExclamation, kCaption);
        return;
    }
    QDialog::accept();
}
