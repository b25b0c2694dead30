#include "mail/mail_error.h"
#include "mail_fixture.h"

#include <QFile>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A loopback port that nothing listens on (bound once, then let go).
quint16 UnusedPort() {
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

QStringList LogLines(const SmtpSink& server) {
    QFile log(server.Folder() + "/log.txt");
    if (!log.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromLatin1(log.readAll()).split('\n', Qt::SkipEmptyParts);
}

qsizetype CountStarting(const QStringList& lines, const QString& prefix) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const QString& line) { return line.startsWith(prefix); });
}

QString Send(quint16 port) {
    return SendMail(kLoopback, "from@example.com", "to@example.com", "", "", "subject", "body\n",
                    {}, {}, SendMailOptions{port, 2, {}});
}

TEST(MailFailure, NothingListening) {
    const QString result = Send(UnusedPort());
    EXPECT_EQ(ErrorNumber(result), MailError::kConnectFailed) << result.toStdString();
    EXPECT_TRUE(result.startsWith("NG-")) << result.toStdString();
    EXPECT_TRUE(ErrorDescription(result).startsWith("SMTP サーバーに接続できません。"))
        << result.toStdString();
}

TEST(MailFailure, EachMisbehaviourGivesItsOwnNumberAndSaysWhatHappened) {
    struct Case {
        const char* scenario;
        int number;
        const char* lead;   // the description starts so
        const char* reply;  // the server's reply quoted in it, if any
        int messages;       // messages the server took, never more than one
    };
    const Case cases[] = {
        {"greeting554", MailError::kConnectFailed, "SMTP サーバーが接続を拒否しました。",
         "554 5.3.2 No service for you", 0},
        {"sender550", MailError::kSenderRefused, "サーバーが差出人を拒否しました。",
         "550 5.7.1 Sender not allowed here", 0},
        {"recipient550", MailError::kRecipientsRefused, "サーバーが宛先を拒否しました。",
         "550 5.1.1 No such user here", 0},
        {"data451", MailError::kSendFailed, "サーバーがメールの受け取りを一時的に拒否しました。",
         "451 4.3.0 Mailbox busy, try again later", 0},
        {"silent", MailError::kTimedOut, "SMTP サーバーの応答が時間内にありませんでした。", "", 0},
        {"drop_in_data", MailError::kSendFailed,
         "メールの送信中に SMTP サーバーとの接続が切れました。", "", 0},
        {"silent_at_end", MailError::kTimedOut, "SMTP サーバーの応答が時間内にありませんでした。",
         "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        SmtpSink server(TESSALINE_FAULT_SERVER, {c.scenario});
        ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
        const QString result = Send(server.Port());
        EXPECT_EQ(ErrorNumber(result), c.number) << result.toStdString();
        EXPECT_LT(ErrorNumber(result), 0);
        EXPECT_TRUE(ErrorDescription(result).startsWith(QString::fromUtf8(c.lead)))
            << result.toStdString();
        EXPECT_TRUE(ErrorDescription(result).contains(QString::fromUtf8(c.reply)))
            << result.toStdString();

        const QStringList log = LogLines(server);
        EXPECT_EQ(CountStarting(log, "CONNECT"), 1) << log.join(" | ").toStdString();
        EXPECT_LE(CountStarting(log, "MAIL FROM"), 1);
        EXPECT_EQ(CountStarting(log, "MESSAGE"), c.messages);
    }
}

}  // namespace
