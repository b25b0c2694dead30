#include "mail/send_mail.h"

#include "core/numbered_error.h"
#include "mail/mail_charset.h"
#include "mail/mail_error.h"
#include "mail/mail_message.h"
#include "platform/mail_sender.h"

#include <optional>

namespace {

QString NormaliseLineEnds(const QString& body) {
    QString text = body;
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    text.replace(QStringLiteral("\r\r\n"), QStringLiteral("\r\n"));
    return text;
}

// The default "shift-jis" goes only where every reader gets the same
// characters back: CP932-only characters, and characters CP932 has no code
// for, send the mail as UTF-8 instead.
QString EffectiveCharset(const QString& charset, const QString& subject, const QString& body) {
    if (!charset.isEmpty()) {
        return charset;
    }
    return FitsStrictShiftJis(subject) && FitsStrictShiftJis(body) ? kShiftJisLabel : kUtf8Label;
}

QString Failed(int number, const QString& description) {
    return QStringLiteral("NG") + QString::number(number) + u' ' + description;
}

}  // namespace

namespace {

// The message component told everything of one mail, in the order of calls
// SendMail makes. Throws NumberedError.
void PrepareMessage(MailMessage& message, const QString& server, const QString& from,
                    const QString& to, const QString& cc, const QString& bcc,
                    const QString& subject, const QString& body, const MailAttachments& attachments,
                    const QString& charset, const SendMailOptions& options) {
    const QString effectiveCharset = EffectiveCharset(charset, subject, body);
    const QString textBody = NormaliseLineEnds(body);

    MessageFields& config = message.Configuration().Fields();
    config.Item(MailField::kSendUsing).Value = QVariant::fromValue<int32_t>(2);
    config.Item(MailField::kSmtpServer).Value = server;
    config.Item(MailField::kSmtpServerPort).Value =
        QVariant::fromValue(static_cast<int16_t>(options.port));
    config.Item(MailField::kSmtpConnectionTimeout).Value =
        QVariant::fromValue(options.connectionTimeout);
    const bool login = !options.user.isEmpty();
    config.Item(MailField::kSmtpAuthenticate).Value = QVariant::fromValue<int32_t>(login ? 1 : 0);
    config.Item(MailField::kSmtpSecurity).Value = options.security;
    config.Item(MailField::kSmtpCertificateFingerprint).Value = options.fingerprint;
    config.Item(MailField::kSmtpCaFile).Value = options.caFile;
    if (login) {
        config.Item(MailField::kSendUserName).Value = options.user;
        config.Item(MailField::kSendPassword).Value = options.password;
        config.Item(MailField::kSmtpPlainLogin).Value = options.plainLogin;
    }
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
}

}  // namespace

SendMailOutcome SendMailWithOutcome(const QString& server, const QString& from, const QString& to,
                                    const QString& cc, const QString& bcc, const QString& subject,
                                    const QString& body, const MailAttachments& attachments,
                                    const QString& charset, const SendMailOptions& options) {
    SendMailOutcome outcome;
    MailMessage message;
    try {
        PrepareMessage(message, server, from, to, cc, bcc, subject, body, attachments, charset,
                       options);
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

qint64 EncodedMailBytes(const OutgoingMail& mail) {
    MailMessage message;
    SendMailOptions options;
    options.messageIdLocalPart = mail.messageId;
    try {
        PrepareMessage(message, mail.server, mail.from, mail.to, mail.cc, mail.bcc, mail.subject,
                       mail.body, {}, mail.charset, options);
        return message.Compose().size();
    } catch (const NumberedError&) {
        // Such a mail is refused before it is sent; a bound of its size will do.
        const qint64 text =
            (mail.subject + mail.from + mail.to + mail.cc + mail.body).toUtf8().size();
        return 1024 + (text + 2) / 3 * 4 * 78 / 76;
    }
}

QString SendMail(const QString& server, const QString& from, const QString& to, const QString& cc,
                 const QString& bcc, const QString& subject, const QString& body,
                 const MailAttachments& attachments, const QString& charset,
                 const SendMailOptions& options) {
    return SendMailWithOutcome(server, from, to, cc, bcc, subject, body, attachments, charset,
                               options)
        .result;
}
