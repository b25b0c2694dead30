#include "mail/send_mail.h"

#include "core/numbered_error.h"
#include "mail/mail_charset.h"
#include "mail/mail_error.h"
#include "mail/mail_message.h"

#include <optional>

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

QString Failed(int number, const QString& description) {
    return QStringLiteral("NG") + QString::number(number) + u' ' + description;
}

}  // namespace

SendMailOutcome SendMailWithOutcome(const QString& server, const QString& from, const QString& to,
                                    const QString& cc, const QString& bcc, const QString& subject,
                                    const QString& body, const MailAttachments& attachments,
                                    const QString& charset, const SendMailOptions& options) {
    SendMailOutcome outcome;
    MailMessage message;
    try {
        const QString effectiveCharset = EffectiveCharset(charset, subject, body);
        const QString textBody = NormaliseLineEnds(body);

        MessageFields& config = message.Configuration().Fields();
        config.Item(MailField::kSendUsing).Value = QVariant::fromValue<int32_t>(2);
        config.Item(MailField::kSmtpServer).Value = server;
        config.Item(MailField::kSmtpServerPort).Value =
            QVariant::fromValue(static_cast<int16_t>(options.port));
        config.Item(MailField::kSmtpConnectionTimeout).Value =
            QVariant::fromValue(options.connectionTimeout);
        config.Item(MailField::kSmtpAuthenticate).Value = QVariant::fromValue<int32_t>(0);
        config.Item(MailField::kLanguageCode).Value = effectiveCharset;
        config.Update();

        message.SetMimeFormatted(true);
        message.Fields().Update();
        message.SetFrom(from);
        message.SetTo(to);
        if (!cc.isEmpty()) {
            message.SetCC(cc);
        }
        if (!bcc.isEmpty()) {
            message.SetBCC(bcc);
        }
        message.SetSubject(subject);
        message.SetTextBody(textBody);
        message.TextBodyPart().SetCharset(effectiveCharset);
        message.SetMessageIdLocalPart(options.messageIdLocalPart);
        message.SetLocalHostName(options.localHostName);
        for (const QString& entry : attachments.Entries()) {
            message.AddAttachment(entry);
        }
        message.Send();
        outcome.result = QStringLiteral("OK");
        if (const std::optional<NumberedError>& refusal = message.Report().partialRefusal) {
            outcome.partialFailure = Failed(refusal->Number(), refusal->Description());
        }
    } catch (const NumberedError& error) {
        outcome.result = Failed(error.Number(), error.Description());
    } catch (...) {
        // A library's own text (std::bad_alloc...) would not be Japanese.
        outcome.result = Failed(MailError::kSendFailed,
                                QStringLiteral("メールの送信中に内部エラーが発生しました。"));
    }
    outcome.announcedSize = message.Report().announcedSize;
    return outcome;
}

QString SendMail(const QString& server, const QString& from, const QString& to, const QString& cc,
                 const QString& bcc, const QString& subject, const QString& body,
                 const MailAttachments& attachments, const QString& charset,
                 const SendMailOptions& options) {
    return SendMailWithOutcome(server, from, to, cc, bcc, subject, body, attachments, charset,
                               options)
        .result;
}
