#include "ui/frm_mail_set.h"

#include "core/mail_password.h"
#include "core/numbered_error.h"
#include "core/settings_database.h"
#include "core/shared_state.h"
#include "core/text.h"
#include "mail/header_encoding.h"
#include "mail/mail_options_check.h"
#include "mail/send_notification.h"
#include "monitor/outbox.h"
#include "platform/message_boxes.h"
#include "ui/fonts.h"
#include "ui/frm_mail_option.h"
#include "ui/main_window_transience.h"
#include "ui/screen_centring.h"
#include "ui/twips.h"

#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

#include <optional>

namespace {

const QString kCaption = QStringLiteral("メール設定");
const QString kTestMailText =
    QStringLiteral("メール送信テスト。こちらのメールが受信できていればOKです。");
const QColor kFrameColour(255, 224, 192);
constexpr int kClientHeight = 6120;

QPointer<frmMailSet> sCurrent;

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& caption, QRect twips) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(twips);
    // No fill of its own: the frame's colour shows through.
    label->setAutoFillBackground(false);
    return label;
}

QLineEdit* MakeLineEdit(QWidget* parent, const char* name, QRect twips) {
    auto* box = new QLineEdit(parent);
    box->setObjectName(QLatin1String(name));
    box->setGeometry(twips);
    return box;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption, QRect twips) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(twips);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

// number ":" description, as the program's other failure boxes.
void ShowDatabaseFailure(const NumberedError& error) {
    MsgBox(error.Text(), MsgBoxStyle::kCritical, kCaption);
}

QString SentNotice(const SendOutcome& outcome) {
    QStringList lines{QStringLiteral("メールを送信しましたので、確認してください。")};
    if (outcome.inClearText) {
        lines << kSentInClearText;
    }
    lines << QStringLiteral(
                 "もし、メールが受信できていなければ、設定が間違っている可能性があります。")
          << QStringLiteral("確認の上、再度、設定し直してください。")
          << QStringLiteral("念のために再度送信テストをすることをお勧めします。");
    return lines.join(QLatin1Char('\r'));
}

}  // namespace

frmMailSet* frmMailSet::Open(Outbox& outbox) {
    if (sCurrent) {
        // Out of the taskbar if minimised, keeping a maximised window maximised.
        sCurrent->setWindowState(sCurrent->windowState() & ~Qt::WindowMinimized);
        sCurrent->show();
        sCurrent->raise();
        sCurrent->activateWindow();
        return sCurrent;
    }
    auto* window = new frmMailSet(outbox);
    sCurrent = window;
    // A failing read leaves the boxes empty; the window opens all the same so
    // the user can store the settings anew.
    try {
        window->Load();
    } catch (const NumberedError& error) {
        ShowDatabaseFailure(error);
    }
    MakeTransientForMainWindow(*window);
    window->show();
    window->activateWindow();
    return window;
}

frmMailSet* frmMailSet::Current() {
    return sCurrent;
}

frmMailSet::frmMailSet(Outbox& outbox) : outbox_(outbox) {
    setObjectName(QStringLiteral("frmMailSet"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(kCaption);
    setFont(MsPGothicFont(TwipsFontPoints(9)));
    // One row more than the five boxes and two buttons need, for 「詳細設定…」.
    resize(TwipsToPixelsX(5985), TwipsToPixelsY(kClientHeight));
    CreateControls();
    SetTabOrder();
    new ScreenCentring(this);
    smtp->setFocus();

    connect(Command7, &QPushButton::clicked, this, &frmMailSet::Command7_Click);
    connect(Command2, &QPushButton::clicked, this, &frmMailSet::Command2_Click);
    connect(Command3, &QPushButton::clicked, this, &frmMailSet::Command3_Click);
}

frmMailSet::~frmMailSet() {
    if (sCurrent == this) {
        sCurrent = nullptr;
    }
}

void frmMailSet::closeEvent(QCloseEvent* event) {
    // Unloaded from here on: the next Open makes a new window and runs Load,
    // even before the deferred delete of this one has run.
    if (sCurrent == this) {
        sCurrent = nullptr;
    }
    event->accept();
}

void frmMailSet::CreateControls() {
    Frame2 = new QFrame(this);
    Frame2->setObjectName(QStringLiteral("Frame2"));
    Frame2->setGeometry(TwipsRect(105, 90, 5760, 4875));
    Frame2->setFrameShape(QFrame::NoFrame);
    QPalette palette = Frame2->palette();
    palette.setColor(QPalette::Window, kFrameColour);
    Frame2->setPalette(palette);
    Frame2->setAutoFillBackground(true);

    Label9 =
        MakeLabel(Frame2, "Label9", QStringLiteral("SMTPサーバ名"), TwipsRect(150, 150, 1215, 240));
    smtp = MakeLineEdit(Frame2, "smtp", TwipsRect(150, 375, 5475, 270));
    Label4 = MakeLabel(Frame2, "Label4", QStringLiteral("送信元アドレス"),
                       TwipsRect(150, 750, 1590, 240));
    from = MakeLineEdit(Frame2, "from", TwipsRect(150, 975, 5475, 270));
    Label2 = MakeLabel(Frame2, "Label2", QStringLiteral("送信先アドレス"),
                       TwipsRect(150, 1350, 1590, 240));
    to = MakeLineEdit(Frame2, "to", TwipsRect(150, 1575, 5475, 270));
    Label6 = MakeLabel(Frame2, "Label6", QStringLiteral("件名"), TwipsRect(150, 1950, 1590, 240));
    subject = MakeLineEdit(Frame2, "subject", TwipsRect(150, 2175, 5475, 270));
    Label8 = MakeLabel(Frame2, "Label8", QStringLiteral("本文"), TwipsRect(150, 2550, 1590, 240));

    message = new QPlainTextEdit(Frame2);
    message->setObjectName(QStringLiteral("message"));
    message->setGeometry(TwipsRect(150, 2775, 5475, 1935));
    // Lines stay as typed; the horizontal bar reaches the long ones.
    message->setLineWrapMode(QPlainTextEdit::NoWrap);
    message->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    message->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    message->setTabChangesFocus(true);
    // subject and message should switch the input method to hiragana when
    // they get the focus; Qt offers no portable way to set an input method's
    // mode, so the user's current mode is kept.

    Command7 =
        MakeButton(this, "Command7", QStringLiteral("登録"), TwipsRect(105, 5040, 2880, 465));
    Command2 =
        MakeButton(this, "Command2", QStringLiteral("閉じる"), TwipsRect(3015, 5040, 2880, 465));
    Command3 =
        MakeButton(this, "Command3", QStringLiteral("詳細設定…"), TwipsRect(105, 5580, 2880, 465));
}

void frmMailSet::SetTabOrder() {
    const QList<QWidget*> order{smtp, from, to, subject, message, Command7, Command2, Command3};
    for (qsizetype i = 1; i < order.size(); ++i) {
        setTabOrder(order[i - 1], order[i]);
    }
    // The frame takes no focus itself; it passes it to its first control.
    Frame2->setFocusProxy(smtp);
}

void frmMailSet::Load() {
    options_ = State().gCn->ReadMailOptions();
    const std::optional<MailSettings> row = State().gCn->ReadMailSettings();
    if (!row) {
        return;
    }
    smtp->setText(row->smtp);
    from->setText(row->from);
    to->setText(row->to);
    subject->setText(row->subject);
    message->setPlainText(row->message);
}

void frmMailSet::Command7_Click() {
    if (testMailInFlight_ || !CheckRequiredBoxes() || !CheckSingleLineBoxes() ||
        !CheckSendingOptions()) {
        return;
    }
    const MailSettings settings = TrimmedBoxes();
    SharedState& state = State();
    state.gSmtp = settings.smtp;
    state.gFrom = settings.from;
    state.gTo = settings.to;
    state.gSubject = settings.subject;
    state.gMessage = settings.message;
    // A failing store is reported and the window stays open with the edits,
    // so nothing typed is lost and "登録" can be pressed again.
    try {
        state.gCn->SaveMailSettings(settings);
        StoreSendingOptions();
    } catch (const NumberedError& error) {
        ShowDatabaseFailure(error);
        return;
    }
    state.gMailUnset = 0;
    if (!OfferTestMail()) {
        Registered();
    }
}

// After the store and the test mail, if any.
void frmMailSet::Registered() {
    outbox_.SendAllNow();  // a report refused for a wrong address goes now
    close();
}

void frmMailSet::Command2_Click() {
    close();
}

void frmMailSet::Command3_Click() {
    const bool passwordKept = newPassword_.has_value() || !State().gPassword.isEmpty();
    frmMailOption dialog(options_, passwordKept, this);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    options_ = dialog.Options();
    if (const std::optional<QString> typed = dialog.NewPassword()) {
        newPassword_ = typed;
    }
}

// A login needs its password: typed now, or kept from before.
bool frmMailSet::CheckSendingOptions() {
    std::optional<QString> problem = MailOptionsProblem(options_);
    if (!problem && !options_.user.isEmpty() && !newPassword_ && State().gPassword.isEmpty()) {
        problem = QStringLiteral("ログインのパスワードを「詳細設定…」で入力してください。");
    }
    if (problem) {
        MsgBox(*problem, MsgBoxStyle::kExclamation, kCaption);
        Command3->setFocus();
        return false;
    }
    return true;
}

// The options into t_mail_option and the shared state, the password into
// the secret store (or, where none answers and the user agrees, the
// user-only file). Throws NumberedError.
void frmMailSet::StoreSendingOptions() {
    // The secret store answers through the event loop: no second 登録 meanwhile.
    struct Disabled {
        QPushButton* button;
        explicit Disabled(QPushButton* b) : button(b) { button->setEnabled(false); }
        ~Disabled() { button->setEnabled(true); }
    } disabled(Command7);
    SharedState& state = State();
    MailOptions options = options_;
    QString password = state.gPassword;
    if (options.user.isEmpty()) {
        ForgetMailPassword(options);
        password.clear();
    } else if (newPassword_) {
        KeepMailPassword(options, *newPassword_);
        password = *newPassword_;
    }
    state.gCn->SaveMailOptions(options);
    state.gMailOptions = options;
    state.gPassword = password;
    options_ = options;
    newPassword_.reset();
}

bool frmMailSet::CheckRequiredBoxes() {
    if (TrimSpaces(smtp->text()).isEmpty()) {
        MsgBox(QStringLiteral("smtpサーバを登録して下さい！"), MsgBoxStyle::kExclamation);
        smtp->setFocus();
        return false;
    }
    if (TrimSpaces(to->text()).isEmpty()) {
        MsgBox(QStringLiteral("送信先アドレスを登録して下さい！"), MsgBoxStyle::kExclamation,
               kCaption);
        to->setFocus();
        return false;
    }
    return true;
}

// A line break or other control character (pasted text, mostly) would make
// every later send fail, since no header or address may hold one: refuse it
// here, where the user can still mend it.
bool frmMailSet::CheckSingleLineBoxes() {
    const struct {
        QLineEdit* box;
        const QLabel* label;
    } boxes[] = {{smtp, Label9}, {from, Label4}, {to, Label2}, {subject, Label6}};
    for (const auto& [box, label] : boxes) {
        if (HasControlCharacter(box->text())) {
            MsgBox(label->text() + QStringLiteral("に改行などの制御文字が含まれています。") +
                       QLatin1Char('\r') + QStringLiteral("入力し直して下さい。"),
                   MsgBoxStyle::kExclamation, kCaption);
            box->setFocus();
            return false;
        }
    }
    return true;
}

MailSettings frmMailSet::TrimmedBoxes() const {
    return MailSettings{TrimSpaces(smtp->text()), TrimSpaces(from->text()), TrimSpaces(to->text()),
                        TrimSpaces(subject->text()), TrimSpaces(message->toPlainText())};
}

// The test mail goes off the UI thread; its boxes come once it has ended.
// Meanwhile the window shows it is busy and 登録 starts no second one. True
// when the mail was started: the window closes after its boxes.
bool frmMailSet::OfferTestMail() {
    const int answer = MsgBox(QStringLiteral("メール情報がセットされました。") + QLatin1Char('\r') +
                                  QStringLiteral("メール送信テストを行いますか？"),
                              MsgBoxStyle::kYesNoQuestionDefaultNo, kCaption);
    if (answer == MsgBoxResult::kNo) {
        return false;
    }
    testMailInFlight_ = true;
    Command7->setEnabled(false);
    setCursor(Qt::BusyCursor);
    SendNotification(kTestMailText, [window = QPointer<frmMailSet>(this),
                                     outbox = &outbox_](const SendOutcome& outcome) {
        // Only a mail the server took was sent; a failure had its own box.
        if (outcome.Accepted()) {
            MsgBox(SentNotice(outcome), MsgBoxStyle::kInformation, kCaption);
        }
        if (window) {
            window->testMailInFlight_ = false;
            window->unsetCursor();
            window->Command7->setEnabled(true);
            window->Registered();
        } else {
            outbox->SendAllNow();
        }
    });
    return true;
}

bool frmMailSet::IsTestMailInFlight() const {
    return testMailInFlight_;
}
