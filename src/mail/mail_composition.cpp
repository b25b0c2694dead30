#include "mail/mail_composition.h"

#include "core/numbered_error.h"
#include "mail/mail_charset.h"
#include "mail/mail_error.h"
#include "mail/mail_options_check.h"

#include <QTemporaryFile>

namespace {

// The order matters: the first step turns "a\r\nb" into "a\r\r\nb" and the second folds it back,
// so "a\nb" and "a\r\nb" both end as "a\r\nb". Swapped, a body that already had CR LF would keep a
// doubled CR.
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
    // A label that was asked for is passed on untested here; only the default is chosen by looking
    // at the text.
    if (!charset.isEmpty()) {
        return charset;
    }
    // One label serves headers and body alike, so a single ① in the subject sends a plain body as
    // UTF-8 too.
    return FitsStrictShiftJis(subject) && FitsStrictShiftJis(body) ? kShiftJisLabel : kUtf8Label;
}

[[noreturn]] void RefuseOption(const QString& description) {
    throw NumberedError(MailError::kMessageRefused, description);
}

// The mail's sending options as the transport takes them.
SmtpEndpoint EndpointOf(const OutgoingMail& mail, const SendMailOptions& options) {
    SmtpEndpoint endpoint;
    endpoint.server = mail.server;
    endpoint.port = options.port ? *options.port : mail.options.port;
    endpoint.timeoutSeconds = options.connectionTimeout;
    endpoint.hostName = options.localHostName;
    endpoint.caFile = options.caFile;
    const QString& security = mail.options.security;
    // An empty word counts as "none" here, whereas SecurityOf itself gives nothing for it.
    const std::optional<SmtpSecurity> protection =
        SecurityOf(security.isEmpty() ? kSecurityNone : security);
    if (!protection) {
        RefuseOption(QStringLiteral("暗号化の方式「%1」は使えません。").arg(security));
    }
    endpoint.security = *protection;
    if (!mail.options.fingerprint.isEmpty()) {
        const std::optional<QByteArray> digest = ParseFingerprint(mail.options.fingerprint);
        if (!digest) {
            RefuseOption(QStringLiteral("証明書のフィンガープリントが正しくありません：%1")
                             .arg(mail.options.fingerprint));
        }
        endpoint.fingerprint = *digest;
    }
    endpoint.user = mail.options.user;
    endpoint.password = mail.password;
    endpoint.plainLogin = mail.options.plainLogin;
    return endpoint;
}

}  // namespace

void PrepareMessage(MailMessage& message, const OutgoingMail& mail,
                    const SendMailOptions& options) {
    // Worked out once and used twice below, so the encoded words and the body carry the same
    // label.
    const QString effectiveCharset = EffectiveCharset(mail.charset, mail.subject, mail.body);
    message.SetEndpoint(EndpointOf(mail, options));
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
}

std::shared_ptr<MessageSource> ComposeSpooled(const OutgoingMail& mail, const BodyPieces& more) {
    OutgoingMail head = mail;
    if (head.charset.isEmpty()) {
        bool strict = FitsStrictShiftJis(head.subject) && FitsStrictShiftJis(head.body);
        more([&](QStringView piece) { strict = strict && FitsStrictShiftJis(piece.toString()); });
        head.charset = strict ? kShiftJisLabel : kUtf8Label;
    }
    MailMessage message;
    PrepareMessage(message, head);
    SmtpEndpoint endpoint;
    QString sender;
    QStringList recipients;
    const MimeContent content = message.Content(endpoint, sender, recipients);
    auto spooled = std::make_shared<SpooledMessage>();
    if (!spooled->Open()) {
        throw NumberedError(MailError::kSendFailed,
                            QStringLiteral("送信するメールの一時ファイルを作れません。"));
    }
    const qint64 size = WriteMimeMessage(
        content,
        [&](const std::function<void(QStringView)>& take) {
            more([&](QStringView piece) { take(NormaliseLineEnds(piece.toString())); });
        },
        spooled->File());
    spooled->Written(size);
    return spooled;
}

qint64 EncodedMailBytes(const OutgoingMail& mail) {
    MailMessage message;
    try {
        PrepareMessage(message, mail, {});
        return message.Compose().size();
    } catch (const NumberedError&) {
        // Such a mail is refused before it is sent; a bound of its size will do.
        const qint64 text =
            (mail.subject + mail.from + mail.to + mail.cc + mail.body).toUtf8().size();
        // Sized as if all the text were base64: 4 characters for every 3 bytes, plus CR LF after
        // each 76, over 1024 bytes for the rest. For 3000 bytes of text that is 1000 * 4 * 78 / 76
        // = 4105, so 5129 in all. The multiplication must come before the division, since 78 / 76
        // alone is 1 in integers.
        return 1024 + (text + 2) / 3 * 4 * 78 / 76;
    }
}
