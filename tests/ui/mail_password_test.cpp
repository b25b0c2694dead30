// The login's password from the mail settings window to the server: kept in
// a real secret store (gnome-keyring in a private D-Bus session, see
// tests/support/with_keyring.sh) or, where none answers and the user agrees,
// in the user-only file; never in the settings file, a box or a mail.
#include "core/mail_password.h"
#include "core/password_file.h"
#include "core/settings_database.h"
#include "core/shared_state.h"
#include "mail/smtp_mail_sender.h"
#include "monitor/outbox.h"
#include "support/fake_platform.h"
#include "support/smtp_sink.h"
#include "support/temp_folder.h"
#include "support/when_modal_opens.h"
#include "ui/frm_mail_option.h"
#include "ui/frm_mail_set.h"
#include "ui/keychain_secret_store.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>

namespace {

const QString kUser = QStringLiteral("watcher@example.com");
const QString kPassword = QStringLiteral("Pw-of-the-test-7ヰ");
const QString kTlsServer = QStringLiteral(TESSALINE_SOURCE_DIR "/tests/support/tls_smtp_server.py");

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The password's bytes in any form a file could hold it in.
bool HoldsPassword(const QByteArray& bytes) {
    const QString utf16 = kPassword;
    return bytes.contains(kPassword.toUtf8()) ||
           bytes.contains(
               QByteArray(reinterpret_cast<const char*>(utf16.utf16()), utf16.size() * 2)) ||
           bytes.contains(kPassword.toUtf8().toBase64());
}

class PasswordTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(MakeTestCertificates(certificates.Path()));
        server = std::make_unique<SmtpSink>(
            kTlsServer, QStringList{"starttls", "cert=" + certificates.Path() + "/self.pem",
                                    "key=" + certificates.Path() + "/self.key", "user=" + kUser,
                                    "password=" + kPassword});
        ASSERT_TRUE(server->IsRunning()) << server->Error().toStdString();
        sender = std::make_unique<SmtpMailSender>(SendMailOptions{server->Port(), 5});
        ThePlatform().mailSender = sender.get();
        State().gCn = std::make_unique<SettingsDatabase>(path);
    }

    ~PasswordTest() override {
        delete frmMailSet::Current();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QString Fingerprint() const {
        return QString::fromLatin1(
            QByteArray::fromHex(ReadAll(certificates.Path() + "/self.sha256"))
                .toHex(':')
                .toUpper());
    }

    // Fills the window, sets the options in 「詳細設定…」 with the password,
    // and registers with a test mail.
    void RegisterWithLogin(const QString& typedPassword = kPassword) {
        frmMailSet* window = frmMailSet::Open(outbox);
        window->findChild<QLineEdit*>("smtp")->setText("127.0.0.1");
        window->findChild<QLineEdit*>("from")->setText("from@example.jp");
        window->findChild<QLineEdit*>("to")->setText("to@example.jp");
        window->findChild<QLineEdit*>("subject")->setText("件名");
        bool filled = false;
        WhenModalOpens<frmMailOption>([&](frmMailOption* dialog) {
            dialog->findChild<QComboBox*>("security")->setCurrentIndex(1);  // STARTTLS
            dialog->findChild<QLineEdit*>("user")->setText(kUser);
            dialog->findChild<QLineEdit*>("password")->setText(typedPassword);
            dialog->findChild<QLineEdit*>("fingerprint")->setText(Fingerprint());
            filled = true;
            dialog->accept();
        });
        window->findChild<QPushButton*>("Command3")->click();
        ASSERT_TRUE(filled);
        platform.boxes.QueueAnswer(MsgBoxResult::kYes);  // the test mail
        window->findChild<QPushButton*>("Command7")->click();
        // The test mail goes off the UI thread; its boxes come once it ended.
        const QDeadlineTimer deadline(60000);
        while (sender->InFlight() > 0 && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                            100);
        }
        ASSERT_EQ(sender->InFlight(), 0) << "the test mail did not end within a minute";
    }

    void ExpectNowhereInTheClear() {
        EXPECT_FALSE(HoldsPassword(ReadAll(path)));
        EXPECT_FALSE(HoldsPassword(ReadAll(path + "-journal")));
        for (const ShownBox& box : platform.boxes.shown) {
            EXPECT_FALSE(box.prompt.contains(kPassword)) << box.prompt.toStdString();
        }
        for (const ReceivedMail& mail : server->Messages()) {
            EXPECT_FALSE(HoldsPassword(mail.raw));
        }
    }

    TempFolder folder;
    TempFolder certificates;
    FakePlatform platform{folder.Path()};
    QString path = folder.CopyTemplate();
    std::unique_ptr<SmtpSink> server;
    std::unique_ptr<SmtpMailSender> sender;
    Outbox outbox;
};

TEST_F(PasswordTest, KeyringKeepsThePasswordAndTheTestMailLogsIn) {
    KeychainSecretStore store;
    ThePlatform().secretStore = &store;
    RegisterWithLogin();

    const std::vector<ReceivedMail> mails = server->Messages();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].parsed["session"].toObject()["login"].toString(), kUser);
    EXPECT_TRUE(mails[0].parsed["session"].toObject()["tls"].toBool());
    ASSERT_EQ(platform.boxes.shown.size(), 2u);  // the question and the notice, no failure
    const MailOptions stored = State().gCn->ReadMailOptions();
    EXPECT_EQ(stored.user, kUser);
    EXPECT_EQ(stored.security, "starttls");
    EXPECT_FALSE(stored.passwordFile);
    EXPECT_FALSE(QFileInfo::exists(PasswordFilePath(folder.Path())));
    // What the next start reads, through a store of its own.
    KeychainSecretStore later;
    EXPECT_EQ(later.Read(kSmtpPasswordKey).secret, kPassword);
    ThePlatform().secretStore = &later;
    EXPECT_EQ(ReadMailPassword(stored), kPassword);
    ExpectNowhereInTheClear();

    // No login any more: the store forgets it.
    MailOptions none;
    ForgetMailPassword(none);
    EXPECT_EQ(later.Read(kSmtpPasswordKey).outcome, SecretStore::Outcome::kNotFound);
}

// No secret store answers (no session bus): the user is asked; Yes keeps the
// password in the user-only file, No keeps it only in memory.
#ifndef _WIN32
// (Windows always has its store, the Credential Manager.)
TEST_F(PasswordTest, WithoutAStoreTheUserChoosesTheFileOrNothing) {
    KeychainSecretStore store(3000);
    ThePlatform().secretStore = &store;
    for (const int answer : {MsgBoxResult::kYes, MsgBoxResult::kNo}) {
        SCOPED_TRACE(answer);
        platform.boxes.shown.clear();
        platform.boxes.QueueAnswer(answer);  // the file, asked before the test mail
        RegisterWithLogin();
        ASSERT_EQ(platform.boxes.shown.size(), 3u);
        EXPECT_TRUE(platform.boxes.shown[0].prompt.contains(QStringLiteral("キーリング")));
        EXPECT_TRUE(platform.boxes.shown[0].prompt.contains(PasswordFilePath(folder.Path())));
        const QString file = PasswordFilePath(folder.Path());
        const bool yes = answer == MsgBoxResult::kYes;
        EXPECT_EQ(QFileInfo::exists(file), yes);
        if (yes) {
            struct stat info {};
            ASSERT_EQ(stat(QFile::encodeName(file).constData(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0600u);
            EXPECT_EQ(ReadAll(file), kPassword.toUtf8());
        }
        EXPECT_EQ(State().gCn->ReadMailOptions().passwordFile, yes);
        EXPECT_EQ(State().gPassword, kPassword);  // the test mail logged in either way
        EXPECT_EQ(server->Messages().back().parsed["session"].toObject()["login"].toString(),
                  kUser);
        EXPECT_FALSE(HoldsPassword(ReadAll(path)));
        ExpectNowhereInTheClear();
    }
    EXPECT_EQ(server->Messages().size(), 2u);
    // The next start finds no store to read the password from: nothing, so
    // that start-up says so, rather than an empty password.
    MailOptions inStore = State().gCn->ReadMailOptions();
    inStore.passwordFile = false;
    EXPECT_EQ(ReadMailPassword(inStore), std::nullopt);
}
#endif

// The test mail of 登録 logs in with the options just set: a wrong password
// is a Japanese box that says the login was refused and quotes the reply.
TEST_F(PasswordTest, ARefusedLoginIsToldInJapaneseWithTheServersReply) {
    KeychainSecretStore store(3000);
    ThePlatform().secretStore = &store;
#ifdef _WIN32
    // Windows' store is always there: no question of a file.
    const size_t failureBox = 1;
#else
    platform.boxes.QueueAnswer(MsgBoxResult::kNo);  // no store: keep it nowhere
    const size_t failureBox = 2;
#endif
    RegisterWithLogin(QStringLiteral("not-the-password"));
    // (The file?,) the test?, the failure; no notice of a mail sent after a failure.
    ASSERT_EQ(platform.boxes.shown.size(), failureBox + 1);
    const QString failure = platform.boxes.shown[failureBox].prompt;
    EXPECT_TRUE(failure.contains(QStringLiteral("がログインを拒否しました。")))
        << failure.toStdString();
    EXPECT_TRUE(failure.contains(QStringLiteral("サーバーの応答：535 5.7.8")))
        << failure.toStdString();
    EXPECT_FALSE(failure.contains(QStringLiteral("not-the-password")));
    EXPECT_TRUE(server->Messages().empty());
}

// The dialog itself: a usual port follows the security chosen, a typed one
// stays; a fingerprint is stored in one form; what cannot be used is refused
// with a box and the dialog stays open.
TEST(FrmMailOptionTest, PortFollowsTheSecurityAndBadOptionsAreRefused) {
    TempFolder folder;
    FakePlatform platform(folder.Path());
    frmMailOption dialog(MailOptions{}, false, nullptr);
    auto* security = dialog.findChild<QComboBox*>("security");
    auto* port = dialog.findChild<QSpinBox*>("port");
    ASSERT_NE(security, nullptr);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->value(), 25);
    const std::pair<int, int> moves[] = {{1, 587}, {2, 465}, {0, 25}};
    for (const auto& [index, expected] : moves) {
        security->setCurrentIndex(index);
        EXPECT_EQ(port->value(), expected) << index;
    }
    port->setValue(2525);
    security->setCurrentIndex(1);
    EXPECT_EQ(port->value(), 2525);

    dialog.findChild<QLineEdit*>("fingerprint")->setText(QString(64, u'a'));
    EXPECT_EQ(dialog.Options().fingerprint,
              QString(QStringList(32, QStringLiteral("AA")).join(u':')));
    EXPECT_EQ(dialog.Options().security, "starttls");
    EXPECT_FALSE(dialog.NewPassword());

    dialog.findChild<QLineEdit*>("fingerprint")->setText("12:34");
    dialog.show();
    dialog.accept();
    ASSERT_EQ(platform.boxes.shown.size(), 1u);
    EXPECT_TRUE(platform.boxes.shown[0].prompt.contains(QStringLiteral("フィンガープリント")));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_NE(dialog.result(), QDialog::Accepted);
}

}  // namespace

namespace {

TEST(FrmMailOptionTest, TheDigestIntervalIsShownAndTaken) {
    TempFolder folder;
    FakePlatform platform(folder.Path());
    MailOptions stored;
    stored.digestMinutes = 7;
    frmMailOption dialog(stored, false, nullptr);
    auto* digest = dialog.findChild<QSpinBox*>("digest");
    ASSERT_NE(digest, nullptr);
    auto* form = dialog.findChild<QFormLayout*>();
    ASSERT_NE(form, nullptr);
    auto* label = qobject_cast<QLabel*>(form->labelForField(digest));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "まとめて送る間隔");
    EXPECT_EQ(digest->value(), 7);
    digest->setValue(0);
    EXPECT_EQ(dialog.Options().digestMinutes, 0);
    digest->setValue(5);
    EXPECT_EQ(dialog.Options().digestMinutes, 5);
    EXPECT_EQ(digest->maximum(), kLongestDigestMinutes);
}

}  // namespace
