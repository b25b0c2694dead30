/*
 * Runs SendNotification from the stored settings to a mail on a local server, and checks the mail
 * or the message box that results. The fixture fills the shared state and installs an SMTP sender
 * in the fake platform. SendNotification does not wait for the delivery, so tests go through
 * Notify, which does, before they read the sink or the boxes.
 */
#include "mail/send_notification.h"

#include "core/shared_state.h"
#include "mail/mail_error.h"
#include "mail/smtp_mail_sender.h"
#include "mail_fixture.h"
#include "support/fake_platform.h"

#include <gtest/gtest.h>

namespace {

class SendNotificationTest : public MailTest {
  protected:
    void SetUp() override {
        // The base has to be set up first; the settings below then make a mail that succeeds, and
        // a test changes the one it is about.
        MailTest::SetUp();
        SharedState& state = State();
        state.gSmtp = kLoopback;
        state.gFrom = "watch@example.com";
        state.gTo = "admin@example.com";
        state.gSubject = QStringLiteral("フォルダ監視");
        state.gMessage = QStringLiteral("変更がありました。");
        ThePlatform().mailSender = &sender;
    }

    // Starts the notification and waits for its outcome and box.
    void Notify(const QString& text) {
        SendNotification(text);
        // Waits on the sender installed at the moment, so a test may install another, but the cast
        // requires that it is an SmtpMailSender.
        WaitForMails(*static_cast<SmtpMailSender*>(ThePlatform().mailSender));
    }

    // Declared before the sender, so the sender is destroyed first, while the platform still
    // exists.
    FakePlatform platform{files.Path()};
    SmtpMailSender sender{Options()};
};

TEST_F(SendNotificationTest, PutsTheTextUnderTheStoredBodyAndShowsNothingOnSuccess) {
    struct Case {
        const char* name;
        QString message;
        QString text;
        QString body;
    };
    // The body is gMessage, an empty line and the text. The separator stays when either part is
    // empty, so an empty gMessage leaves two line ends at the top. The LF of the text arrives as
    // CR LF.
    const Case cases[] = {
        {"both", QStringLiteral("本文"), QStringLiteral("追加：/a/b.txt\n"),
         QStringLiteral("本文\r\n\r\n追加：/a/b.txt\r\n")},
        {"empty gMessage", "", QStringLiteral("削除：/a/c.txt\n"),
         QStringLiteral("\r\n\r\n削除：/a/c.txt\r\n")},
        {"empty text", QStringLiteral("本文"), "", QStringLiteral("本文\r\n\r\n")},
    };
    size_t delivered = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        State().gMessage = c.message;
        Notify(c.text);
        const std::vector<ReceivedMail> mails = sink.Messages();
        ASSERT_EQ(mails.size(), ++delivered);
        const ReceivedMail& mail = mails.back();
        EXPECT_EQ(TextPart(mail).value("body").toString(), c.body);
        EXPECT_EQ(TextPart(mail).value("charset").toString(), "shift-jis");
        EXPECT_EQ(Header(mail, "Subject"), QStringLiteral("フォルダ監視"));
        EXPECT_EQ(mail.mailFrom, "watch@example.com");
        EXPECT_EQ(mail.rcptTos, QStringList{"admin@example.com"});
        EXPECT_TRUE(Header(mail, "Cc").isNull());
    }
    EXPECT_TRUE(platform.boxes.shown.empty());
}

TEST_F(SendNotificationTest, ReadsTheSettingsAtEachCall) {
    Notify("first");
    State().gTo = "other@example.com";
    Notify("second");
    const std::vector<ReceivedMail> mails = sink.Messages();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[1].rcptTos, QStringList{"other@example.com"});
}

TEST_F(SendNotificationTest, AFailureShowsNumberAndDescriptionWithoutNg) {
    State().gFrom = "";  // refused by the message component
    Notify(QStringLiteral("追加：/a/b.txt\n"));
    ASSERT_EQ(platform.boxes.shown.size(), 1u);
    const ShownBox& box = platform.boxes.shown[0];
    // The prompt is the number, a space and the description; the check for a minus sign below
    // makes sure that nothing stands before the number.
    EXPECT_EQ(box.prompt, QString::number(MailError::kMessageRefused) +
                              QStringLiteral(" 差出人が指定されていません。"));
    EXPECT_TRUE(box.prompt.startsWith(u'-'));
    EXPECT_EQ(box.style, 0);
    EXPECT_EQ(box.title, "Tessaline");
    EXPECT_TRUE(sink.Messages().empty());
}

TEST_F(SendNotificationTest, AServerRefusalIsShownWithTheServersReply) {
    SmtpSink refusing(TESSALINE_FAULT_SERVER, {"recipient550"});
    ASSERT_TRUE(refusing.IsRunning()) << refusing.Error().toStdString();
    SmtpMailSender toRefusing(SendMailOptions{refusing.Port(), 5});
    // Notify reads this pointer for both sending and waiting, so the refusal comes from the server
    // on this sender's port and the fixture's sink is not involved.
    ThePlatform().mailSender = &toRefusing;
    Notify("text");
    ASSERT_EQ(platform.boxes.shown.size(), 1u);
    EXPECT_TRUE(platform.boxes.shown[0].prompt.startsWith(
        QString::number(MailError::kRecipientsRefused) + " "));
    EXPECT_TRUE(platform.boxes.shown[0].prompt.contains("550 5.1.1 No such user here"));
}

}  // namespace
