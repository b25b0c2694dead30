/*
 * Runs the mail sender against a scripted SMTP server on this machine and judges both ends: the
 * result the sender hands back and the log the server kept. The words passed to SmtpSink choose
 * its behaviour, such as accepting, refusing an address or staying silent at QUIT. The order in a
 * test matters: the server must be up before its port can go into the sender's options, and the
 * log is read once SendAndWait has returned. ResultText turns the outcome into the text the checks
 * compare, where "OK" means the mail was taken.
 */
#include "mail/mail_error.h"
#include "mail/send_outcome.h"
#include "mail/smtp_mail_sender.h"
#include "mail_fixture.h"

#include <QElapsedTimer>

#include <optional>

#include <gtest/gtest.h>

namespace {

// The recipient text is handed on unsplit, so a test can pass several addresses parted by commas
// or semicolons and leave the splitting to the sender.
OutgoingMail MailTo(const QString& server, const QString& to) {
    OutgoingMail mail;
    mail.server = server;
    mail.from = "from@example.com";
    mail.to = to;
    mail.subject = "subject";
    mail.body = "body\n";
    return mail;
}

// What follows "EHLO " in the server's log; empty when no EHLO came.
QString EhloName(const QStringList& log) {
    // Takes the first EHLO line; mid(5) drops the five characters of "EHLO ", so "EHLO
    // pc.example.jp" gives "pc.example.jp".
    for (const QString& line : log) {
        if (line.startsWith("EHLO ")) {
            return line.mid(5);
        }
    }
    return {};
}

// The client address the server saw, from its "CONNECT <address>" line.
QString Peer(const QStringList& log) {
    // Relies on the CONNECT line being the first in the log. Everything after the first space is
    // kept, and an empty log gives an empty address instead of calling first() on an empty list.
    return log.isEmpty() ? QString() : log.first().section(u' ', 1);
}

TEST(SmtpDialogue, EhloNamesTheFullHostNameElseTheAddressThatReachesTheServer) {
    struct Case {
        const char* setup;
        QString hostName;  // what the host's name lookup gives
        QString server;    // the server's address, where it listens
        QString fullName;  // the EHLO name; empty: the literal of the client address it saw
    };
    // An empty fullName marks the cases where the host name has no domain part, so an address
    // literal must be sent instead. The root's trailing dot must be dropped from the name.
    const Case cases[] = {
        {"full name", "pc.example.jp", "127.0.0.1", "pc.example.jp"},
        {"full name with the root's dot", "pc.example.jp.", "127.0.0.1", "pc.example.jp"},
        {"short name only", "pc", "127.0.0.1", ""},
        {"short name, the server on another IPv4 address", "pc", "127.0.0.9", ""},
        {"short name, IPv6 loopback", "pc", "::1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setup);
        SmtpSink server(TESSALINE_FAULT_SERVER, {"accept"}, 0, c.server);
        ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
        SmtpMailSender sender(SendMailOptions{server.Port(), 5, c.hostName});
        ASSERT_EQ(ResultText(SendAndWait(sender, MailTo(c.server, "to@example.com"))), "OK");
        const QStringList log = LogLines(server);
        const QString literal =
            c.server.contains(u':') ? "[IPv6:" + Peer(log) + "]" : "[" + Peer(log) + "]";
        EXPECT_EQ(EhloName(log), c.fullName.isEmpty() ? literal : c.fullName)
            << log.join(" | ").toStdString();
    }
}

// With the system's own name lookup: whatever this machine is called, the
// server never sees a bare host name (libcurl's own choice).
TEST(SmtpDialogue, EhloOnThisMachineIsAFullNameOrAnAddressLiteral) {
    SmtpSink server(TESSALINE_FAULT_SERVER, {"accept"});
    ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
    SmtpMailSender sender(SendMailOptions{server.Port(), 5});
    ASSERT_EQ(ResultText(SendAndWait(sender, MailTo(kLoopback, "to@example.com"))), "OK");
    const QStringList log = LogLines(server);
    const QString ehlo = EhloName(log);
    // Either form passes, so the name is written to the test report to show which one this machine
    // produced.
    RecordProperty("ehlo", ehlo.toStdString());
    if (ehlo.startsWith(u'[')) {
        EXPECT_EQ(ehlo, "[" + Peer(log) + "]");
    } else {
        // A dot inside and none at the end: "pc" and "pc." both fail, "pc.example.jp" passes.
        EXPECT_TRUE(ehlo.contains(u'.') && !ehlo.endsWith(u'.')) << ehlo.toStdString();
    }
}

TEST(SmtpDialogue, RefusedRecipientsAreNamedWithTheServersReply) {
    struct Case {
        const char* name;
        QString to;
        QStringList refused;
        bool delivered;
    };
    // The first case mixes a comma and a semicolon, so both separators are exercised in one
    // recipient text.
    const Case cases[] = {
        {"some refused",
         "ok@example.com, nosuch@example.com; gone@example.com",
         {"nosuch@example.com", "gone@example.com"},
         true},
        {"every one refused",
         "nosuch@example.com; gone@example.com",
         {"nosuch@example.com", "gone@example.com"},
         false},
        {"none refused", "ok@example.com; other@example.com", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server refuses the same two addresses in all three cases, so only the recipient text
        // decides the outcome.
        SmtpSink server(TESSALINE_FAULT_SERVER,
                        {"accept", "refuse=nosuch@example.com", "refuse=gone@example.com"});
        ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
        SmtpMailSender sender(SendMailOptions{server.Port(), 5});
        const SendOutcome outcome = SendAndWait(sender, MailTo(kLoopback, c.to));
        const QString result = ResultText(outcome);
        const QStringList log = LogLines(server);
        // An address holds one '@', so counting them gives the number of recipients: 3 in the
        // first case. A refusal must not keep the later addresses from being offered.
        EXPECT_EQ(CountStarting(log, "RCPT TO"), c.to.count('@'));
        EXPECT_EQ(CountStarting(log, "MESSAGE"), c.delivered ? 1 : 0);

        // A delivered mail is "OK" whatever was refused, so it is never sent again.
        EXPECT_EQ(result == "OK", c.delivered) << result.toStdString();
        // The refusal text comes from two places. When part of the mail was delivered the result
        // is just "OK", so the text is taken from the outcome and given the "NG" prefix, which
        // lets ResultNumber and ErrorDescription read it like a failed result. When nothing was
        // delivered the result itself is the text.
        const QString failure = c.delivered && outcome.kind == SendOutcome::Kind::kPartlyDelivered
                                    ? "NG" + FailureText(outcome)
                                : c.delivered ? QString()
                                              : result;
        EXPECT_EQ(failure.isEmpty(), c.refused.isEmpty());
        if (c.refused.isEmpty()) {
            continue;
        }
        EXPECT_EQ(ResultNumber(failure), MailError::kRecipientsRefused) << failure.toStdString();
        const QString where =
            QStringLiteral("SMTP サーバー 127.0.0.1（ポート %1）").arg(server.Port());
        EXPECT_TRUE(ErrorDescription(failure).startsWith(
            where + (c.delivered ? QStringLiteral("が一部の宛先を拒否しました。")
                                 : QStringLiteral("が宛先を拒否しました。"))))
            << failure.toStdString();
        for (const QString& address : c.refused) {
            // arg() fills both places of %1, so the address must stand at the start of its line
            // and again inside the server's quoted reply.
            EXPECT_TRUE(failure.contains(
                QStringLiteral("%1　サーバーの応答：550 5.1.1 <%1>: Recipient address rejected")
                    .arg(address)))
                << failure.toStdString();
        }
        EXPECT_FALSE(failure.contains("ok@example.com"));
        ExpectJapaneseOnly(ErrorDescription(failure));
    }
}

// One sender, one after the other server on the same port: each send keeps
// what that connection announced.
TEST(SmtpDialogue, TheSizeAnnouncedOnTheLastConnectionIsKept) {
    // The order of the cases matters, as one sender goes through them all: 0 after 4096 shows that
    // a connection without a limit replaces the old value rather than leaving it.
    const struct {
        const char* name;
        QStringList arguments;
        qint64 size;
    } cases[] = {
        {"a small limit", {"accept", "size=2048"}, 2048},
        {"a refused mail, its server's limit still known", {"sender550", "size=4096"}, 4096},
        {"no limit announced", {"accept"}, 0},
        {"a limit again", {"accept", "size=1000"}, 1000},
        {"SIZE without a number", {"accept", "size="}, 0},
    };
    // Created inside the loop, because its options need the port, which is known only once the
    // first server runs.
    std::optional<SmtpMailSender> sender;
    quint16 port = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Port 0 on the first round lets a free port be chosen; later rounds ask for that same
        // port, which the previous server gave up at the end of its round.
        SmtpSink server(TESSALINE_FAULT_SERVER, c.arguments, port);
        ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
        if (!sender) {
            port = server.Port();
            sender.emplace(SendMailOptions{port, 5});
            EXPECT_EQ(sender->AnnouncedSizeLimit(kLoopback), 0) << "never reached";
        }
        // The outcome is left unchecked, since one of the servers refuses the mail and only the
        // limit counts here.
        SendAndWait(*sender, MailTo(kLoopback, "to@example.com"));
        EXPECT_EQ(sender->AnnouncedSizeLimit(kLoopback), c.size);
        // The limit is kept by server name, so a name that was not contacted still gives 0.
        EXPECT_EQ(sender->AnnouncedSizeLimit("other.example.com"), 0);
    }
}

// Once the server has taken the mail, a QUIT it never answers costs a few
// seconds, not the reply time-out (30 s here).
TEST(SmtpDialogue, ASilentQuitAfterAcceptanceCostsAFewSecondsAndTheMailIsSent) {
    SmtpSink server(TESSALINE_FAULT_SERVER, {"silent_quit"});
    ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
    // With a reply time-out of 30 seconds, finishing below 6000 ms is possible only if the wait
    // after QUIT has a shorter bound of its own.
    SmtpMailSender sender(SendMailOptions{server.Port(), 30});
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(ResultText(SendAndWait(sender, MailTo(kLoopback, "to@example.com"))), "OK");
    EXPECT_LT(elapsed.elapsed(), 6000);
    const QStringList log = LogLines(server);
    EXPECT_EQ(CountStarting(log, "MESSAGE"), 1);
    EXPECT_EQ(CountStarting(log, "QUIT"), 1) << "QUIT is still said, once";
}

}  // namespace
