/*
 * Takes one mail from its settings to a SendOutcome. PrepareMessage fills a MailMessage, which
 * gives the endpoint, sender and recipients and, where the mail is not composed yet, its bytes;
 * DeliverOverSmtp then runs the dialogue and fills an SmtpReport. A failure arrives as an
 * exception and is turned into an outcome here, together with what the report had gathered by
 * then.
 */
#include "mail/send_mail.h"

#include "core/numbered_error.h"
#include "mail/mail_error.h"
#include "mail/mail_message.h"
#include "mail/send_outcome.h"
#include "mail/smtp_transport.h"

namespace {

// Goes by the first digit alone; an empty reply does not count as temporary.
bool IsTemporaryReply(const QByteArray& reply) {
    return reply.startsWith('4');
}

QString RecipientLines(const QString& lead, const std::vector<RecipientRefusal>& recipients) {
    // Without recipients the lead is left out too, so a description shows only the groups that
    // have someone in them.
    if (recipients.empty()) {
        return {};
    }
    QString lines = u'\n' + lead;
    for (const RecipientRefusal& recipient : recipients) {
        lines += u'\n' + recipient.address + u'　' + QStringLiteral("サーバーの応答：") +
                 recipient.reply;
    }
    return lines;
}

// Taken for some recipients: the others sorted into those a server may take
// later and those it refused for good.
SendOutcome PartlyDelivered(const SmtpReport& report) {
    SendOutcome outcome;
    outcome.kind = SendOutcome::Kind::kPartlyDelivered;
    outcome.number = MailError::kRecipientsRefused;
    for (const SmtpDialogue::Refusal& refusal : report.refusals) {
        RecipientRefusal recipient{QString::fromUtf8(refusal.address),
                                   QString::fromUtf8(refusal.reply)};
        (IsTemporaryReply(refusal.reply) ? outcome.deferred : outcome.refused)
            .push_back(std::move(recipient));
    }
    // Only the first line is kept: PartialRefusal lists the refused recipients on the lines after
    // it, and the two sorted lists below replace them. Without a line feed, left(-1) keeps the
    // whole text.
    const QString description = report.partialRefusal->Description();
    outcome.description =
        description.left(description.indexOf(u'\n')) +
        RecipientLines(QStringLiteral("一時的に受け取られなかった宛先（あとで送信し直します）："),
                       outcome.deferred) +
        RecipientLines(QStringLiteral("拒否された宛先（送信しません）："), outcome.refused);
    return outcome;
}

// Every recipient refused: worth another try when one of them was only
// deferred.
long ReplyCodeOfFailure(const NumberedError& error, const SmtpReport& report) {
    // The first 4xx reply wins: refusals with 550 and then 451 give 451, which FailureKind treats
    // as temporary.
    if (error.Number() == MailError::kRecipientsRefused) {
        for (const SmtpDialogue::Refusal& refusal : report.refusals) {
            if (IsTemporaryReply(refusal.reply)) {
                return refusal.reply.left(3).toLong();
            }
        }
    }
    return report.replyCode;
}

}  // namespace

SendOutcome SendMail(const OutgoingMail& mail, const SendMailOptions& options) {
    SendOutcome outcome;
    // Declared outside the try block, so that the handlers and the lines after them can still read
    // it.
    SmtpReport report;
    try {
        MailMessage message;
        PrepareMessage(message, mail, options);
        SmtpEndpoint endpoint;
        QString sender;
        QStringList recipients;
        // A probe takes the other branch even when a composed message is at hand.
        if (mail.message && !mail.probe) {
            // Composed already: the checks and the envelope only.
            message.Content(endpoint, sender, recipients);
            DeliverOverSmtp(endpoint, sender, recipients, mail.message.get(), report);
        } else {
            // A probe composes as well, so trouble in composing shows up, but hands over an empty
            // message.
            const QByteArray bytes = message.Compose(endpoint, sender, recipients);
            DeliverOverSmtp(endpoint, sender, recipients, mail.probe ? QByteArray() : bytes,
                            report);
        }
        if (mail.probe) {
            outcome.description =
                QStringLiteral("EHLO") + (report.overTls ? QStringLiteral("、TLS") : QString()) +
                (endpoint.user.isEmpty() ? QString() : QStringLiteral("、ログイン"));
        } else if (report.partialRefusal) {
            // Some recipients got the mail, so this is no exception but a refusal noted in the
            // report.
            outcome = PartlyDelivered(report);
        }
    } catch (const NumberedError& error) {
        // Replaces the whole outcome, so sizeRefused has to be set after it.
        outcome = FailedOutcome(error, ReplyCodeOfFailure(error, report));
        outcome.sizeRefused = report.sizeRefused;
    } catch (...) {
        // A library's own text (std::bad_alloc...) would not be Japanese.
        outcome = FailedOutcome(
            NumberedError(MailError::kSendFailed,
                          QStringLiteral("メールの送信中に内部エラーが発生しました。")),
            0);
    }
    // Set last, because the branches above may have assigned a new outcome.
    outcome.announcedSize = report.announcedSize;
    outcome.inClearText = outcome.Accepted() && report.inClearText;
    return outcome;
}
