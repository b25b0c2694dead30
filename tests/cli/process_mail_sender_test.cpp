/*
 * Sends mail through ProcessMailSender, which runs a helper process for it, and checks the outcome
 * handed back. The first tests use the real helper against a local SMTP sink; the later ones put
 * shell scripts in its place to play out failures, a time limit and a stop. Outcomes arrive
 * through the Qt event loop, so a test has to keep turning it after Start. SendThrough does so and
 * also checks that the callback ran exactly once.
 */
#include "cli/process_mail_sender.h"

#include "mail/mail_composition.h"
#include "mail/mail_error.h"
#include "mail/message_source.h"
#include "support/qt_printers.h"
#include "support/smtp_sink.h"
#include "support/temp_folder.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include <signal.h>

namespace {

// The macro must expand to a string literal, as it is joined to the file name at compile time.
const QString kHelper = QStringLiteral(TESSALINE_APP_DIR "/tessaline-mailer");

OutgoingMail MailTo(quint16 port) {
    OutgoingMail mail;
    mail.server = QStringLiteral("127.0.0.1");
    mail.from = QStringLiteral("watch@example.jp");
    mail.to = QStringLiteral("admin@example.jp");
    mail.subject = QStringLiteral("監視レポート");
    mail.body = QStringLiteral("監視フォルダに変更がありました。\n\n追加：/srv/a.txt");
    mail.messageId = QStringLiteral("pipe.test.1");
    // The sink's port, or 1 in the tests whose script never connects.
    mail.options.port = port;
    return mail;
}

// A stand-in helper: a shell script of `body`.
QString Script(const TempFolder& folder, const QByteArray& body) {
    const QString path = folder.WriteFile(QStringLiteral("helper"), "#!/bin/sh\n" + body + "\n");
    // Without the execute bit the script could not be started, and its case would look like a
    // missing helper.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Starts one mail and turns the event loop until its outcome came back.
std::optional<SendOutcome> SendThrough(ProcessMailSender& sender, const OutgoingMail& mail) {
    std::optional<SendOutcome> outcome;
    int calls = 0;
    sender.Start(mail, [&](const SendOutcome& ended) {
        outcome = ended;
        ++calls;
    });
    // Callers may rely on Start returning before their callback runs.
    EXPECT_FALSE(outcome) << "the outcome came back inside Start";
    // Bounds a hang: after 30 seconds the loop gives up, the outcome is still empty and the count
    // of calls below fails.
    const QDeadlineTimer deadline(30000);
    while (!outcome && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    // Anything more that was queued would run now.
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(sender.InFlight(), 0);
    return outcome;
}

TEST(ProcessMailSender, DeliversThroughTheHelperAndKeepsTheAnnouncedSize) {
    SmtpSink sink;
    ASSERT_TRUE(sink.IsRunning()) << sink.Error();
    ProcessMailSender sender(kHelper);
    const std::optional<SendOutcome> outcome = SendThrough(sender, MailTo(sink.Port()));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, SendOutcome::Kind::kDelivered) << outcome->description;
    ASSERT_EQ(sink.Messages().size(), 1u);
    EXPECT_TRUE(sink.Messages()[0].raw.contains("<pipe.test.1@example.jp>"));
    // When the outcome carries no announced size, the sender must answer -1 for that server.
    EXPECT_EQ(sender.AnnouncedSizeLimit(QStringLiteral("127.0.0.1")),
              outcome->announcedSize.value_or(-1));
}

// A mail composed into a file goes to the helper through its input as the
// helper takes it, after the request: megabytes arrive whole.
TEST(ProcessMailSender, AComposedMailGoesThroughTheHelperAsAStream) {
    SmtpSink sink;
    ASSERT_TRUE(sink.IsRunning()) << sink.Error();
    ProcessMailSender sender(kHelper);
    OutgoingMail mail = MailTo(sink.Port());
    const QString line = QStringLiteral("追加：/srv/監視/ファイル%1.txt\n");
    // Each line takes 38 bytes of UTF-8 besides its number, so 400000 lines come to at least 15.2
    // million bytes, over the bound asserted below.
    const int lines = 400000;
    mail.message = ComposeSpooled(mail, [&](const std::function<void(QStringView)>& take) {
        QString piece;
        for (int i = 0; i < lines; ++i) {
            piece += line.arg(i);
            // Hands the text over in pieces of about 30000 characters; the second condition
            // flushes the last, shorter piece, which would otherwise be lost.
            if (piece.size() > 30000 || i + 1 == lines) {
                take(piece);
                piece.clear();
            }
        }
    });
    ASSERT_GT(mail.message->Size(), 15 * 1000 * 1000);
    const std::optional<SendOutcome> outcome = SendThrough(sender, mail);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, SendOutcome::Kind::kDelivered) << outcome->description;
    ASSERT_EQ(sink.Messages().size(), 1u);
    QByteArray sent(mail.message->Size(), '\0');
    mail.message->ReadAt(0, sent.data(), sent.size());
    // Compares from the first blank line on, that is the whole body, and leaves the headers out.
    EXPECT_TRUE(sink.Messages()[0].raw.endsWith(sent.mid(sent.indexOf("\r\n\r\n"))));

    // A message that cannot be read whole ends its helper: the mail fails, to
    // go again.
    struct Short : MessageSource {
        qint64 Size() const override { return 1000000; }
        // Promises 1000000 bytes but holds 500000. A read of 4096 at offset 499000 gives 1000
        // bytes, and the next one, at 500000, gives -1.
        qint64 ReadAt(qint64 offset, char* into, qint64 size) override {
            if (offset >= 500000) {
                return -1;
            }
            std::memset(into, 'a', static_cast<size_t>(std::min<qint64>(size, 500000 - offset)));
            return std::min<qint64>(size, 500000 - offset);
        }
    };
    mail.message = std::make_shared<Short>();
    const std::optional<SendOutcome> cut = SendThrough(sender, mail);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->kind, SendOutcome::Kind::kTemporaryFailure) << cut->description;
    // Still the one message from before: the sink must not have taken the cut one as a mail.
    EXPECT_EQ(sink.Messages().size(), 1u);
}

// An exit code of 0 is not enough for success: without a whole outcome on its output the helper
// has failed. The scripts with cat read their input to the end first, while "exits at once" leaves
// it unread, and both must end in a described temporary failure.
TEST(ProcessMailSender, AHelperWithoutAnOutcomeIsATemporaryFailure) {
    const struct {
        const char* name;
        QByteArray script;  // empty: no helper at that path
        QString said;
    } cases[] = {
        // A fault of the installation: said in Japanese, the server not blamed.
        {"missing", {}, QStringLiteral("起動できませんでした（ファイルがありません）")},
        {"exits at once", "exit 0", QStringLiteral("終了コード 0")},
        {"fails", "cat >/dev/null; exit 1", QStringLiteral("終了コード 1")},
        {"killed", "cat >/dev/null; kill -KILL $$", QStringLiteral("強制終了")},
        {"writes a part", "cat >/dev/null; printf 'TLMO'", QStringLiteral("終了コード 0")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        ProcessMailSender sender(c.script.isEmpty() ? folder.Sub(QStringLiteral("none"))
                                                    : Script(folder, c.script));
        const std::optional<SendOutcome> outcome = SendThrough(sender, MailTo(1));
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->kind, SendOutcome::Kind::kTemporaryFailure);
        EXPECT_EQ(outcome->number, MailError::kSendFailed);
        EXPECT_TRUE(outcome->description.contains(c.said)) << outcome->description;
        // The server's address belongs in the description only if a helper was started; for the
        // missing one it must be absent.
        EXPECT_EQ(outcome->description.contains(QStringLiteral("127.0.0.1")), !c.script.isEmpty())
            << outcome->description;
        EXPECT_FALSE(outcome->description.contains(QStringLiteral("execvp")))
            << outcome->description;
    }
}

TEST(ProcessMailSender, AHelperPastItsLimitIsKilledAndTheMailFails) {
    TempFolder folder;
    // The script sleeps for 60 seconds, longer than SendThrough waits, so an outcome can come in
    // time only if the limit, 1 here, ends it. With exec the sleep replaces the shell, so the kill
    // hits it directly and leaves no child behind.
    ProcessMailSender sender(Script(folder, "exec sleep 60"), 1);
    const std::optional<SendOutcome> outcome = SendThrough(sender, MailTo(1));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, SendOutcome::Kind::kTemporaryFailure);
    EXPECT_TRUE(outcome->description.contains(QStringLiteral("強制終了"))) << outcome->description;
}

TEST(ProcessMailSender, StopAllLeavesNoHelperAndDropsTheOutcome) {
    TempFolder folder;
    const QString pidFile = folder.Sub(QStringLiteral("pid"));
    // The shell writes its own pid, and exec keeps that pid for the sleep, so the file names the
    // very process StopAll has to end.
    ProcessMailSender sender(Script(folder, "echo $$ > '" + pidFile.toUtf8() + "'; exec sleep 60"));
    bool called = false;
    sender.Start(MailTo(1), [&](const SendOutcome&) { called = true; });
    const QDeadlineTimer deadline(10000);
    // Waits for content, not just for the file: the redirection creates it empty before echo
    // writes. A file not there yet has size 0 too.
    while (QFile(pidFile).size() == 0 && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const pid_t helper = file.readAll().trimmed().toInt();
    // A pid of 0 or below would make the kill at the end address a process group instead of the
    // helper.
    ASSERT_GT(helper, 0);
    sender.StopAll();
    // Gives an outcome queued by the kill its chance to run, so that the check below would catch
    // it.
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
    EXPECT_EQ(sender.InFlight(), 0);
    // Killed and reaped: the pid names no process of ours any more.
    EXPECT_NE(kill(helper, 0), 0);
}

}  // namespace
