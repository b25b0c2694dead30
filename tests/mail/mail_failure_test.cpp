/*
 * Sends one small mail at a time to a server that fails in a chosen way and checks the result text
 * that comes back. Except where nothing listens at all, a fresh fault server runs for each table
 * row, and its port goes through Send to SendText. The result is then split into its number and
 * its description, which must open with the text Where builds for that port. Some tests also read
 * the server's log, to show how far the dialogue went and that it was not repeated.
 */
#include "mail/mail_error.h"
#include "mail_fixture.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A loopback port that nothing listens on (bound once, then let go).
quint16 UnusedPort() {
    // The zeroed address leaves sin_port at 0, which asks the kernel to pick a free port;
    // getsockname then reads back which one it chose. As listen is never called, a connection to
    // that port finds nobody to accept it.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// Only the port and the time-out vary between calls, so a difference in the result comes from the
// server's behaviour and not from the mail. The one recipient is the address that the recipient550
// row expects to find in the description.
QString Send(quint16 port, int timeoutSeconds = 2) {
    return SendText(kLoopback, "from@example.com", "to@example.com", "", "", "subject", "body\n",
                    {}, SendMailOptions{port, timeoutSeconds});
}

QString Where(quint16 port) {
    return QStringLiteral("SMTP サーバー 127.0.0.1（ポート %1）").arg(port);
}

TEST(MailFailure, NothingListening) {
    const quint16 port = UnusedPort();
    const QString result = Send(port);
    EXPECT_EQ(ResultNumber(result), MailError::kConnectFailed) << result.toStdString();
    // The number is written straight after "NG", so its minus sign is part of what a caller sees.
    EXPECT_TRUE(result.startsWith("NG-")) << result.toStdString();
    // Compared whole, not just by its start: no server spoke, so no quoted reply may follow the
    // sentence.
    EXPECT_EQ(ErrorDescription(result), Where(port) + QStringLiteral("に接続できません。"));
}

TEST(MailFailure, EachMisbehaviourGivesItsOwnNumberAndSaysWhatHappened) {
    struct Case {
        const char* scenario;
        int number;
        const char* lead;   // what the description says after naming the server
        const char* reply;  // the server's reply quoted in it, if any
        int messages;       // messages the server took, never more than one
    };
    // The number and the message count are independent. In silent_at_end the server has taken the
    // message but never confirms it, so the sender reports a time-out while the count is 1; in
    // data451 the refusal leaves it at 0.
    const Case cases[] = {
        {"greeting554", MailError::kConnectFailed, "が接続を拒否しました。",
         "サーバーの応答：554 5.3.2 No service for you", 0},
        {"sender550", MailError::kSenderRefused, "がポリシーにより送信を拒否しました。",
         "サーバーの応答：550 5.7.1 Sender not allowed here", 0},
        {"recipient550", MailError::kRecipientsRefused, "が宛先を拒否しました。",
         "to@example.com　サーバーの応答：550 5.1.1 No such user here", 0},
        {"data451", MailError::kSendFailed, "がメールの受け取りを一時的に拒否しました。",
         "サーバーの応答：451 4.3.0 Mailbox busy, try again later", 0},
        {"silent", MailError::kTimedOut, "の応答が時間内にありませんでした。", "", 0},
        {"drop_in_data", MailError::kSendFailed, "との接続がメールの送信中に切れました。", "", 0},
        {"silent_at_end", MailError::kTimedOut, "の応答が時間内にありませんでした。", "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        SmtpSink server(TESSALINE_FAULT_SERVER, {c.scenario});
        // ASSERT leaves the whole test, not just this row: without a server there is no port worth
        // sending to.
        ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
        const QString result = Send(server.Port());
        const QString description = ErrorDescription(result);
        EXPECT_EQ(ResultNumber(result), c.number) << result.toStdString();
        // Pins the sign of the constants themselves, as the comparison above would also hold if
        // one of them became positive.
        EXPECT_LT(ResultNumber(result), 0);
        EXPECT_TRUE(description.startsWith(Where(server.Port()) + QString::fromUtf8(c.lead)))
            << result.toStdString();
        EXPECT_TRUE(description.contains(QString::fromUtf8(c.reply))) << result.toStdString();
        ExpectJapaneseOnly(description);

        const QStringList log = LogLines(server);
        // One connection per mail: a failure must not lead to a second attempt.
        EXPECT_EQ(CountStarting(log, "CONNECT"), 1) << log.join(" | ").toStdString();
        // At most one, not exactly one, because a dialogue that ends at the greeting never gets as
        // far as MAIL FROM.
        EXPECT_LE(CountStarting(log, "MAIL FROM"), 1);
        EXPECT_EQ(CountStarting(log, "MESSAGE"), c.messages);
    }
}

// Postfix answers HELO and sender restrictions at RCPT and a size limit at
// MAIL: the enhanced status code, not the command, says what was refused.
TEST(MailFailure, TheEnhancedStatusCodeChoosesTheLead) {
    struct Case {
        const char* verb;   // the command the server refuses
        const char* reply;  // with this reply
        int number;         // says where the dialogue stopped
        const char* lead;
    };
    // Two rows with the same 553 reply text differ only in 5.1.7 and 5.7.1, and the lead moves
    // from the sender to policy while the number stays. Relay access denied is also a 5.7.1 at
    // RCPT yet counts against the recipients, so verb and enhanced code together do not settle the
    // number. Without an enhanced code the verb decides: 550 at RCPT blames the recipient, 421 at
    // MAIL the sender, 554 at DATA the message. Replies starting with 4 are worded as temporary.
    const Case cases[] = {
        {"RCPT", "504 5.5.2 <vm>: Helo command rejected: need fully-qualified hostname",
         MailError::kRecipientsRefused, "がコマンドを書式の誤りとして拒否しました。"},
        {"RCPT", "450 4.1.8 <from@example.com>: Sender address rejected: Domain not found",
         MailError::kSenderRefused, "が差出人を一時的に拒否しました。"},
        {"RCPT", "553 5.1.7 <from@example.com>: Sender address rejected: not owned by user",
         MailError::kSenderRefused, "が差出人を拒否しました。"},
        {"RCPT", "553 5.7.1 <from@example.com>: Sender address rejected: not owned by user",
         MailError::kSenderRefused, "がポリシーにより送信を拒否しました。"},
        {"MAIL", "530 5.7.0 Must issue a STARTTLS command first", MailError::kTlsUnavailable,
         "がポリシーにより送信を拒否しました。"},
        {"RCPT", "554 5.7.1 <to@example.com>: Relay access denied", MailError::kRecipientsRefused,
         "がポリシーにより送信を拒否しました。"},
        {"RCPT", "550 5.1.1 <to@example.com>: Recipient address rejected: User unknown",
         MailError::kRecipientsRefused, "が宛先を拒否しました。"},
        {"RCPT", "451 4.3.0 <to@example.com>: Temporary lookup failure",
         MailError::kRecipientsRefused, "が宛先を一時的に拒否しました。"},
        {"RCPT", "550 Mailbox unavailable", MailError::kRecipientsRefused,
         "が宛先を拒否しました。"},
        {"MAIL", "552 5.3.4 Message size exceeds fixed limit", MailError::kSenderRefused,
         "がメールの大きさを理由に受け取りを拒否しました。"},
        {"MAIL", "550 5.1.0 Address rejected", MailError::kSenderRefused,
         "が差出人を拒否しました。"},
        {"MAIL", "421 Service not available, closing channel", MailError::kSenderRefused,
         "が差出人を一時的に拒否しました。"},
        {"DATA", "554 5.7.1 Message rejected as spam", MailError::kSendFailed,
         "がポリシーにより送信を拒否しました。"},
        {"DATA", "552 5.2.3 Message length exceeds administrative limit", MailError::kSendFailed,
         "がメールの大きさを理由に受け取りを拒否しました。"},
        {"DATA", "554 Transaction failed", MailError::kSendFailed,
         "がメールの受け取りを拒否しました。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        // For one row the second argument becomes "reply=RCPT=550 Mailbox unavailable". It is a
        // single list element, so the spaces in the reply do not split it.
        SmtpSink server(TESSALINE_FAULT_SERVER,
                        {"accept", QStringLiteral("reply=%1=%2").arg(c.verb, c.reply)});
        ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
        const QString result = Send(server.Port());
        EXPECT_EQ(ResultNumber(result), c.number) << result.toStdString();
        const QString description = ErrorDescription(result);
        EXPECT_TRUE(description.startsWith(Where(server.Port()) + QString::fromUtf8(c.lead)))
            << result.toStdString();
        // The reply must appear complete, code included, so that the user can pass on what the
        // server really said.
        EXPECT_TRUE(description.contains(QStringLiteral("サーバーの応答：") + c.reply))
            << result.toStdString();
        ExpectJapaneseOnly(description);
    }
}

// Not a benchmark: the bounds only prove that nothing waits a second time.
TEST(MailFailure, ASilentServerFailsWithinOneAndAHalfTimesItsTimeOut) {
    constexpr int kTimeoutSeconds = 2;
    const struct {
        const char* scenario;
        const char* name;
    } cases[] = {
        {"silent", "no greeting"},
        // libcurl would send QUIT on cleanup and wait for it again, but for
        // the socket shut down after the time-out.
        {"silent_at_end", "no reply to the message, then none to QUIT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SmtpSink server(TESSALINE_FAULT_SERVER, {c.scenario});
        ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
        QElapsedTimer elapsed;
        // Started only once the server is up, so its start-up time does not count against the
        // limit.
        elapsed.start();
        const QString result = Send(server.Port(), kTimeoutSeconds);
        EXPECT_EQ(ResultNumber(result), MailError::kTimedOut) << result.toStdString();
        // elapsed() is in milliseconds, so the limit is 2 * 1500 = 3000. One wait of 2 seconds
        // fits under it; a second full wait would bring the total to about 4000 and fail.
        EXPECT_LT(elapsed.elapsed(), kTimeoutSeconds * 1500);
    }
}

}  // namespace
