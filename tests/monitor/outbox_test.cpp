#include "monitor/outbox.h"

#include "core/settings_database.h"
#include "core/shared_state.h"
#include "mail/mail_composition.h"
#include "mail/mail_error.h"
#include "mail/smtp_mail_sender.h"
#include "monitor_fixture.h"
#include "support/smtp_sink.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>

namespace {

const QString kFaultServer = TESSALINE_SOURCE_DIR "/tests/mail/smtp_fault_server.py";

const SendOutcome kConnectFailed =
    FailedMail(SendOutcome::Kind::kTemporaryFailure, MailError::kConnectFailed, "接続できません。");
const SendOutcome kTimedOut =
    FailedMail(SendOutcome::Kind::kTemporaryFailure, MailError::kTimedOut, "応答がありません。");
const SendOutcome kRefused =
    FailedMail(SendOutcome::Kind::kPermanentRefusal, MailError::kRecipientsRefused,
               "サーバーの応答：550 5.1.1 No such user here");

class OutboxTest : public MonitorTest {
  protected:
    OutboxTest() {
        platform.pump.outbox = &outbox;
        State().gSmtp = "127.0.0.71";
        State().gFrom = "tessaline@example.jp";
        State().gTo = "to@example.jp";
    }

    // A report stored as a pass stores it, then the mail after the pass.
    void Pass(const QString& report) {
        if (!report.isEmpty()) {
            Transaction transaction(Db());
            outbox.Add(report);
            transaction.Commit();
        }
        outbox.SendAfterPass(!report.isEmpty());
        Finish();
    }

    // Hands back the outcomes of what was started until no mail is in flight
    // (a real server: a minute at most).
    void Finish() { Finish(outbox); }
    void Finish(const Outbox& sending) {
        const QDeadlineTimer deadline(60000);
        while (sending.InFlight() && !deadline.hasExpired()) {
            platform.mail.FinishMails();
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                            50);
        }
        ASSERT_FALSE(sending.InFlight()) << "a mail still in flight after a minute";
    }

    double Now() const { return platform.clock.Monotonic(); }

    Outbox outbox;
};

// The retries back off from the next pass, doubling, to at most 5 minutes;
// before the due time nothing is tried.
TEST_F(OutboxTest, TheBackOffDoublesToItsFiveMinuteCapAfterSixFailuresInARow) {
    for (int i = 0; i < 8; ++i) {
        platform.mail.QueueOutcome(kConnectFailed);
    }
    Pass("追加：/w/a\n");
    const double expected[] = {10, 20, 40, 80, 160, 300, 300};
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i + 1);
        const std::optional<double> retryAt = outbox.NextRetryAt();
        ASSERT_TRUE(retryAt);
        EXPECT_DOUBLE_EQ(*retryAt - Now(), expected[i]);
        const size_t attempts = platform.mail.sent.size();
        platform.clock.Advance(expected[i] - 1);
        Pass("");
        EXPECT_EQ(platform.mail.sent.size(), attempts) << "tried before it was due";
        platform.clock.Advance(1);
        Pass("");
        EXPECT_EQ(platform.mail.sent.size(), attempts + 1);
    }
    EXPECT_EQ(outbox.PendingReports(), 1);
}

// One outage is told once, however many reports and attempts it holds up; a
// mail that goes through ends it, and the next outage is told again.
TEST_F(OutboxTest, AnOutageIsToldOnceUntilAMailGoesThroughAgain) {
    for (int i = 0; i < 4; ++i) {
        platform.mail.QueueOutcome(kConnectFailed);
    }
    for (int pass = 0; pass < 4; ++pass) {
        Pass(QStringLiteral("追加：/w/f%1\n").arg(pass));
        platform.clock.Advance(10);
    }
    ASSERT_EQ(platform.boxes.shown.size(), 1u);
    EXPECT_FALSE(platform.boxes.shown[0].waited);
    EXPECT_EQ(platform.boxes.shown[0].prompt,
              QString::number(MailError::kConnectFailed) + " 接続できません。");
    platform.boxes.CloseBoxWithoutWaiting();
    platform.clock.Advance(600);
    Pass("");  // delivered: the outage is over
    EXPECT_EQ(outbox.PendingReports(), 0);
    EXPECT_EQ(platform.boxes.shown.size(), 1u);

    platform.mail.QueueOutcome(kConnectFailed);
    platform.mail.QueueOutcome(kTimedOut);
    Pass("追加：/w/g\n");
    EXPECT_EQ(platform.boxes.shown.size(), 2u) << "a new outage";
    platform.clock.Advance(10);
    Pass("");  // another kind of failure while the box is open: the box tells the newest
    EXPECT_EQ(platform.boxes.shown.size(), 2u);
    ASSERT_EQ(platform.boxes.updated.size(), 1u);
    EXPECT_TRUE(platform.boxes.updated[0].prompt.contains("応答がありません。"));
    // Mail goes through again: the open box says so instead of the old failure.
    platform.clock.Advance(300);
    Pass("");
    EXPECT_EQ(outbox.PendingReports(), 0);
    ASSERT_EQ(platform.boxes.updated.size(), 2u);
    EXPECT_EQ(platform.boxes.updated[1].prompt,
              "メールを再び送信できるようになりました。送信待ちだった報告を送信しています。");
    EXPECT_EQ(outbox.LastFailure(), "");
}

// A mail refused for good is held, and tried again by itself after 5 minutes
// (not before), under its own Message-ID; its box is shown once.
TEST_F(OutboxTest, AHeldMailIsTriedAgainAfterFiveMinutesAndToldOnce) {
    platform.mail.QueueOutcome(kRefused);
    platform.mail.QueueOutcome(kRefused);
    Pass("追加：/w/a\n");
    ASSERT_EQ(platform.mail.sent.size(), 1u);
    ASSERT_TRUE(outbox.NextRetryAt());
    EXPECT_DOUBLE_EQ(*outbox.NextRetryAt() - Now(), 300);
    platform.clock.Advance(299);
    Pass("");
    EXPECT_EQ(platform.mail.sent.size(), 1u);
    platform.clock.Advance(1);
    Pass("");
    ASSERT_EQ(platform.mail.sent.size(), 2u);
    platform.clock.Advance(300);
    Pass("");
    ASSERT_EQ(platform.mail.sent.size(), 3u);
    EXPECT_EQ(platform.mail.sent[1].messageId, platform.mail.sent[0].messageId);
    EXPECT_EQ(platform.mail.sent[2].messageId, platform.mail.sent[0].messageId);
    EXPECT_EQ(platform.boxes.shown.size(), 1u);
    EXPECT_EQ(outbox.PendingReports(), 0);
    EXPECT_FALSE(outbox.NextRetryAt());
}

SendOutcome SizeRefusal() {
    SendOutcome outcome = FailedMail(SendOutcome::Kind::kPermanentRefusal, MailError::kSendFailed,
                                     "サーバーの応答：552 5.3.4 Error: message file too big");
    outcome.replyCode = 552;
    outcome.sizeRefused = true;
    return outcome;
}

QString Lines(int count, const QString& stem = "/w/a-file-with-a-longer-name-") {
    QString report;
    for (int i = 0; i < count; ++i) {
        report += QString("追加：%1%2.txt\n").arg(stem).arg(i, 4, 10, QChar('0'));
    }
    return report;
}

// The report lines the mails carry, counted; only what the server took.
std::map<QString, int> LinesTaken(const std::vector<OutgoingMail>& mails,
                                  const std::set<size_t>& refused) {
    std::map<QString, int> lines;
    for (size_t i = 0; i < mails.size(); ++i) {
        if (refused.count(i) != 0) {
            continue;
        }
        for (const QString& line : mails[i].body.split('\n')) {
            if (line.startsWith("追加：")) {
                ++lines[line];
            }
        }
    }
    return lines;
}

// Parts are planned with room for what a server adds (2 %, at least 1 KiB);
// a part refused for its size after all is split smaller and sent again at
// once, never unchanged; every line goes exactly once.
TEST_F(OutboxTest, AMailRefusedForItsSizeGoesAgainAtOnceInSmallerParts) {
    platform.mail.sizeLimit = 50000;
    platform.mail.QueueOutcome(SizeRefusal());
    Pass(Lines(2000));
    ASSERT_GE(platform.mail.sent.size(), 3u);
    EXPECT_EQ(outbox.PendingReports(), 0);
    EXPECT_LE(EncodedMailBytes(platform.mail.sent[0]), 50000 - 1024);
    EXPECT_GT(EncodedMailBytes(platform.mail.sent[0]), 50000 - 1024 - 200);
    for (size_t i = 1; i < platform.mail.sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_LT(EncodedMailBytes(platform.mail.sent[i]),
                  EncodedMailBytes(platform.mail.sent[0]) - 1024);
    }
    const std::map<QString, int> lines = LinesTaken(platform.mail.sent, {0});
    EXPECT_EQ(lines.size(), 2000u);
    for (const auto& [line, count] : lines) {
        EXPECT_EQ(count, 1) << line.toStdString();
    }
    EXPECT_TRUE(platform.boxes.shown.empty());
}

// A report of megabytes is stored in chunks and goes in parts composed into
// files from them: each part is the mail its whole text would make (its size
// as measured), fills the limit without passing it, and every line goes
// once, in order, part boundaries falling inside chunks. Refused for its size,
// a part goes again smaller, from the same stored lines.
TEST_F(OutboxTest, AReportOfMegabytesGoesInPartsComposedFromItsChunks) {
    const qint64 limit = 2 * 1000 * 1000;
    platform.mail.sizeLimit = limit;
    platform.mail.QueueOutcome(FailedMail(SendOutcome::Kind::kTemporaryFailure,
                                          MailError::kConnectFailed, "接続できません。"));
    platform.mail.QueueOutcome(SizeRefusal());
    const int count = 150000;
    Pass(Lines(count, "/w/フォルダ/file-"));
    platform.clock.Advance(20);
    outbox.SendAfterPass(false);
    Finish();
    const std::vector<OutgoingMail>& sent = platform.mail.sent;
    ASSERT_GE(sent.size(), 5u);
    EXPECT_EQ(outbox.PendingReports(), 0);
    EXPECT_EQ(sent[1].messageId, sent[0].messageId) << "an attempted part changed";
    EXPECT_EQ(sent[1].body, sent[0].body);
    QStringList order;
    for (size_t i = 2; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        if (i + 1 == sent.size()) {
            EXPECT_FALSE(sent[i].message) << "the small last part";
        } else {
            ASSERT_TRUE(sent[i].message) << "a part of megabytes held as a text";
            EXPECT_EQ(sent[i].message->Size(), EncodedMailBytes(sent[i]));
        }
        EXPECT_LE(EncodedMailBytes(sent[i]), limit - limit / 50);
        EXPECT_TRUE(sent[i].subject.endsWith(QString("/%1)").arg(sent.size() - 2)))
            << sent[i].subject.toStdString();
        for (const QString& line : sent[i].body.split('\n')) {
            if (line.startsWith("追加：")) {
                order << line;
            }
        }
    }
    EXPECT_GT(sent[2].message->Size(), limit - limit / 50 - limit / 3);
    EXPECT_EQ(order.join('\n') + '\n', Lines(count, "/w/フォルダ/file-"));
}

// A refusal that is not about the size is not tried again at once, even
// when the server's SIZE (here Postfix's 10 240 000) is below the 10 MiB a
// first mail is planned for: one failed login per attempt.
TEST_F(OutboxTest, ARefusalNotAboutTheSizeWaitsForItsRetry) {
    platform.mail.sizeLimit = 10240000;
    SendOutcome login = FailedMail(SendOutcome::Kind::kPermanentRefusal, MailError::kLoginRefused,
                                   "サーバーの応答：535 5.7.8 Error: authentication failed");
    login.replyCode = 535;
    platform.mail.QueueOutcome(login);
    platform.mail.QueueOutcome(login);
    Pass("追加：/w/a\n");
    EXPECT_EQ(platform.mail.sent.size(), 1u);
    platform.clock.Advance(10);
    Pass("");
    EXPECT_EQ(platform.mail.sent.size(), 1u) << "a second login before the retry is due";
    // A change found meanwhile would meet the same refusal: it waits too.
    platform.clock.Advance(10);
    Pass("追加：/w/b\n");
    EXPECT_EQ(platform.mail.sent.size(), 1u) << "a second login for a new report";
    platform.clock.Advance(280);
    Pass("");
    EXPECT_EQ(platform.mail.sent.size(), 2u);
    EXPECT_EQ(platform.boxes.shown.size(), 1u);
}

// One line bigger than any mail the server takes: told once, kept, and not
// sent again unchanged until a run starts or the settings are saved.
TEST_F(OutboxTest, ALineTooBigForAnyMailIsToldOnceAndKept) {
    platform.mail.QueueOutcome(SizeRefusal());
    platform.mail.QueueOutcome(SizeRefusal());
    Pass("追加：/w/" + QString(3000, u'長') + "\n");
    ASSERT_EQ(platform.mail.sent.size(), 1u);
    ASSERT_EQ(platform.boxes.shown.size(), 1u);
    EXPECT_TRUE(platform.boxes.shown[0].prompt.contains("報告の 1 行だけで"));
    EXPECT_TRUE(platform.boxes.shown[0].prompt.contains("552 5.3.4"));
    platform.clock.Advance(3600);
    Pass("");
    EXPECT_EQ(platform.mail.sent.size(), 1u);
    EXPECT_EQ(outbox.PendingReports(), 1);
    EXPECT_FALSE(outbox.NextRetryAt()) << "no retry of its own";
    outbox.SendAllNow();
    Finish();
    EXPECT_EQ(platform.mail.sent.size(), 2u);
    EXPECT_EQ(platform.boxes.shown.size(), 1u) << "told once";
    EXPECT_EQ(outbox.PendingReports(), 1);
}

// A mail the server took while its deletion could not be written (a
// read-only or immutable file) is not sent again by this run: it is
// forgotten once the file takes writes again.
TEST_F(OutboxTest, AMailTakenWhileTheFileRefusedWritesIsNotSentAgain) {
    RunOnSecondConnection(
        "CREATE TRIGGER refuse BEFORE DELETE ON t_outbox BEGIN SELECT RAISE(ABORT, 'no'); END");
    Pass("追加：/w/a\n");
    ASSERT_EQ(platform.mail.sent.size(), 1u);
    EXPECT_EQ(outbox.PendingReports(), 1);
    RunOnSecondConnection("DROP TRIGGER refuse");
    for (int pass = 0; pass < 3; ++pass) {
        platform.clock.Advance(10);
        Pass(pass == 1 ? "追加：/w/b\n" : "");
    }
    EXPECT_EQ(outbox.PendingReports(), 0);
    ASSERT_EQ(platform.mail.sent.size(), 2u) << "sent again";
    EXPECT_TRUE(platform.mail.sent[1].body.contains("/w/b"));
    EXPECT_FALSE(platform.mail.sent[1].body.contains("/w/a"));
}

// A new outbox (the next start of the program) sends the attempted mail as it
// was stored: the same text and Message-ID, the newer report in a mail of its own.
TEST_F(OutboxTest, AnAttemptedMailOutlivesTheProgramAsItWas) {
    platform.mail.QueueOutcome(kTimedOut);
    Pass("追加：/w/a\n");
    Transaction transaction(Db());
    outbox.Add("追加：/w/b\n");
    transaction.Commit();
    Outbox next;
    next.SendAllNow();
    Finish(next);
    const std::vector<OutgoingMail>& sent = platform.mail.sent;
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].body, sent[0].body);
    EXPECT_EQ(sent[1].messageId, sent[0].messageId);
    EXPECT_TRUE(sent[2].body.endsWith("追加：/w/b\n"));
    EXPECT_FALSE(sent[2].body.contains("/w/a"));
    EXPECT_NE(sent[2].messageId, sent[0].messageId);
    EXPECT_EQ(next.PendingReports(), 0);
}

// The fault server's stored messages: Message-ID and the report's lines.
std::map<QString, std::set<QString>> LinesById(const SmtpSink& server) {
    std::map<QString, std::set<QString>> lines;
    const QDir folder(server.Folder() + "/messages");
    for (const QString& name : folder.entryList({"*.eml"}, QDir::Files)) {
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QString text = QString::fromLatin1(file.readAll());
        const QString id = QRegularExpression("Message-ID: (<[^>]*>)").match(text).captured(1);
        const QString body = text.mid(text.indexOf("\r\n\r\n") + 4);
        for (const QString& line : body.split("\r\n", Qt::SkipEmptyParts)) {
            lines[id].insert(line);
        }
    }
    return lines;
}

int Count(const QStringList& log, const QString& line) {
    return static_cast<int>(log.count(line));
}

QStringList Log(const SmtpSink& server) {
    QFile log(server.Folder() + "/log.txt");
    return log.open(QIODevice::ReadOnly)
               ? QString::fromLatin1(log.readAll()).split('\n', Qt::SkipEmptyParts)
               : QStringList();
}

// A real server defers one of three recipients twice: the others get the
// report once, that one gets the same mail alone, once, at the back-off; the
// box names it as one that will be tried again.
TEST_F(OutboxTest, ARecipientDeferredBesideAcceptedOnesGetsTheSameMailAloneLater) {
    SmtpSink server(kFaultServer, {"accept", "defer=late@example.jp:2"}, 2525, "127.0.0.72");
    ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
    SmtpMailSender sender(SendMailOptions{2525, 5});
    ThePlatform().mailSender = &sender;
    State().gSmtp = "127.0.0.72";
    State().gTo = "a@example.jp, late@example.jp; c@example.jp";
    Pass("追加：/w/a\n");
    ASSERT_EQ(platform.boxes.shown.size(), 1u);
    const QString box = platform.boxes.shown[0].prompt;
    EXPECT_TRUE(box.contains(QRegularExpression("一時的[^\n]*\nlate@example.jp　")))
        << box.toStdString();
    EXPECT_FALSE(box.contains("a@example.jp　")) << box.toStdString();
    for (const double wait : {10.0, 20.0}) {
        platform.clock.Advance(wait);
        Pass("");
    }
    const QStringList log = Log(server);
    // The second try ends at its only RCPT, deferred again.
    EXPECT_EQ(Count(log, "MESSAGE"), 2) << log.join(" | ").toStdString();
    EXPECT_EQ(Count(log, "RCPT TO:<a@example.jp>"), 1);
    EXPECT_EQ(Count(log, "RCPT TO:<c@example.jp>"), 1);
    EXPECT_EQ(Count(log, "RCPT TO:<late@example.jp>"), 3) << "deferred twice, then taken";
    EXPECT_EQ(LinesById(server).size(), 1u) << "one Message-ID for both";
    EXPECT_EQ(platform.boxes.shown.size(), 1u);
    EXPECT_EQ(outbox.PendingReports(), 0);
}

// A server that stores the mail but answers after the time-out, a newer
// report before the retry: no report line reaches it under two Message-IDs.
// (ASCII reports, so the bodies go as 7bit and read as they are.)
TEST_F(OutboxTest, AMailStoredButAnsweredTooLateIsSentAgainUnderItsOwnId) {
    SmtpSink server(kFaultServer, {"accept", "late=3"}, 2525, "127.0.0.73");
    ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
    SmtpMailSender sender(SendMailOptions{2525, 1});
    ThePlatform().mailSender = &sender;
    State().gSmtp = "127.0.0.73";
    Pass("added /w/a\n");
    ASSERT_EQ(outbox.PendingReports(), 1) << "the time-out counts as not sent";
    platform.clock.Advance(10);
    Pass("added /w/b\n");

    const std::map<QString, std::set<QString>> lines = LinesById(server);
    std::map<QString, int> idsOfLine;
    for (const auto& [id, idLines] : lines) {
        for (const QString& line : idLines) {
            ++idsOfLine[line];
        }
    }
    EXPECT_EQ(Count(Log(server), "MESSAGE"), 3) << "a, a again, then b";
    EXPECT_EQ(lines.size(), 2u);
    EXPECT_EQ(idsOfLine["added /w/a"], 1);
    EXPECT_EQ(idsOfLine["added /w/b"], 1);
    EXPECT_EQ(outbox.PendingReports(), 0);
}

}  // namespace
