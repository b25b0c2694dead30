#include "mail/send_mail.h"

#include "core/numbered_error.h"
#include "mail/mail_charset.h"
#include "mail/mail_error.h"
#include "mail/mail_message.h"
#include "mail/send_outcome.h"

namespace {

QString NormaliseLineEnds(const QString& body) {
    QString text = body;
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    text.replace(QStringLiteral("\r\r\n"), QStringLiteral("\r\n"));
    return text;
}

// The default "shift-jis" would turn characters CP932 has no code for into
// nothing; such a mail goes as UTF-8 instead.
QString EffectiveCharset(const QString& charset, const QString& subject, const QString& body) {
    if (!charset.isEmpty()) {
        return charset;
    }
    const bool fits =
        EncodeInCharset(subject, kShiftJisLabel) && EncodeInCharset(body, kShiftJisLabel);
    return fits ? kShiftJisLabel : kUtf8Label;
}

bool IsTemporaryReply(const QByteArray& reply) {
    return reply.startsWith('4');
}

QString RecipientLines(const QString& lead, const std::vector<RecipientRefusal>& recipients) {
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
    MailMessage message;
    try {
        const QString effectiveCharset = EffectiveCharset(mail.charset, mail.subject, mail.body);
        SmtpEndpoint endpoint;
        endpoint.server = mail.server;
        endpoint.port = options.port;
        endpoint.timeoutSeconds = options.connectionTimeout;
        endpoint.hostName = options.localHostName;
        message.SetEndpoint(endpoint);
        message.SetLanguageCode(effectiveCharset);
        message.SetFrom(mail.from);
        message.SetTo(mail.to);
        if (!mail.cc.isEmpty()) {
            message.SetCC(mail.cc);
        }
        if (!mail.bcc.isEmpty()) {
            message.SetBCC(mail.bcc);
        }
        message.SetSubject(mail.subject);
        message.SetTextBody(NormaliseLineEnds(mail.body));
        message.TextBodyPart().SetCharset(effectiveCharset);
        message.SetMessageIdLocalPart(mail.messageId);
        message.SetEnvelopeRecipients(mail.envelopeRecipients);
        message.Send();
        if (message.Report().partialRefusal) {
            outcome = PartlyDelivered(message.Report());
        }
    } catch (const NumberedError& error) {
        outcome = FailedOutcome(error, ReplyCodeOfFailure(error, message.Report()));
    } catch (...) {
        // A library's own text (std::bad_alloc...) would not be Japanese.
        outcome = FailedOutcome(
            NumberedError(MailError::kSendFailed,
                          QStringLiteral("メールの送信中に内部エラーが発生しました。")),
            0);
    }
    outcome.announcedSize = message.Report().announcedSize;
    return outcome;
}
