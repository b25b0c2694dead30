#include "mail/mail_message.h"

#include "core/numbered_error.h"
#include "mail/header_encoding.h"
#include "mail/mail_address.h"
#include "mail/mail_charset.h"
#include "mail/mail_error.h"
#include "mail/mime_builder.h"
#include "mail/smtp_transport.h"

namespace {

constexpr int kDefaultTimeoutSeconds = 60;

[[noreturn]] void Refuse(const QString& description) {
    throw NumberedError(MailError::kMessageRefused, description);
}

void CheckHeaderText(const QString& label, const QString& text) {
    // A line break here would start a new header, or a new SMTP command in
    // the envelope (libcurl passes it on as it is).
    if (HasControlCharacter(text)) {
        Refuse(QStringLiteral("%1に改行または制御文字が含まれています。").arg(label));
    }
}

// The text stands to the left of the "@" inside the Message-ID's angle brackets, so a space, a
// bracket or a second "@" would break the id's form.
void CheckMessageIdLocalPart(const QString& localPart) {
    const bool usable = IsPrintableAscii(localPart) && !localPart.contains(u' ') &&
                        !localPart.contains(u'<') && !localPart.contains(u'>') &&
                        !localPart.contains(u'@');
    if (!usable) {
        Refuse(QStringLiteral("Message-ID が正しくありません：%1").arg(localPart));
    }
}

// An envelope address goes into MAIL FROM:<...> or RCPT TO:<...>.
QString CheckedAddress(const QString& label, const MailAddress& entry) {
    const QString& address = entry.address;
    if (!IsMailbox(address)) {
        Refuse(QStringLiteral("%1のアドレスが正しくありません：%2").arg(label, entry.text));
    }
    return address;
}

// One bad entry refuses the whole list. A list without entries gives an empty result, and the
// caller decides whether that is allowed: Cc and Bcc may be empty, the sender may not.
QStringList CheckedAddresses(const QString& label, const QString& list) {
    QStringList addresses;
    for (const MailAddress& entry : ParseAddressList(list)) {
        addresses.append(CheckedAddress(label, entry));
    }
    return addresses;
}

// A host name or address literal; anything that would change the URL is refused.
QString CheckedServer(const QString& server) {
    if (server.isEmpty()) {
        Refuse(QStringLiteral("SMTP サーバーが指定されていません。"));
    }
    for (const QChar c : server) {
        const bool ok = c.isLetterOrNumber() || c == u'.' || c == u'-' || c == u'_' || c == u':' ||
                        c == u'[' || c == u']';
        // isLetterOrNumber also accepts letters outside ASCII, such as "é" or "メ"; the upper limit
        // refuses those. Brackets and colons are let through for address literals such as "[::1]".
        if (!ok || c.unicode() > 0x7E) {
            Refuse(QStringLiteral("SMTP サーバー名が正しくありません：%1").arg(server));
        }
    }
    return server;
}

// Takes the endpoint by value and returns the corrected copy, so the time-out filled in here does
// not reach the message's stored endpoint.
SmtpEndpoint CheckedEndpoint(SmtpEndpoint endpoint) {
    endpoint.server = CheckedServer(endpoint.server);
    // Without TLS the server shows no certificate, so a fingerprint would never be compared with
    // anything. Refusing tells the user, where ignoring it would suggest a check that does not
    // take place.
    if (!endpoint.fingerprint.isEmpty() && endpoint.security == SmtpSecurity::kNone) {
        Refuse(
            QStringLiteral("証明書のフィンガープリントは暗号化（STARTTLS か SSL/TLS）と"
                           "一緒にだけ使えます。"));
    }
    if (!endpoint.user.isEmpty() && HasControlCharacter(endpoint.user)) {
        Refuse(QStringLiteral("ログインのユーザー名が正しくありません。"));
    }
    if (endpoint.port < 1 || endpoint.port > 65535) {
        Refuse(
            QStringLiteral("SMTP サーバーのポート番号が正しくありません：%1").arg(endpoint.port));
    }
    // Unlike the other settings, a zero or negative time-out is not an error: it becomes 60
    // seconds.
    if (endpoint.timeoutSeconds <= 0) {
        endpoint.timeoutSeconds = kDefaultTimeoutSeconds;
    }
    return endpoint;
}

// Only addresses that To, Cc or Bcc name: the envelope never reaches anyone else.
QStringList EnvelopeOf(const QStringList& recipients, const QStringList& wanted) {
    if (wanted.isEmpty()) {
        return recipients;
    }
    QStringList envelope;
    for (const QString& address : wanted) {
        if (!recipients.contains(address)) {
            Refuse(QStringLiteral("宛先のアドレスが正しくありません：%1").arg(address));
        }
        envelope.append(address);
    }
    return envelope;
}

QString DomainOf(const QString& address) {
    const qsizetype at = address.lastIndexOf(u'@');
    return at >= 0 && at + 1 < address.size() ? address.mid(at + 1) : QStringLiteral("localhost");
}

}  // namespace

QByteArray MailMessage::Compose(SmtpEndpoint& endpoint, QString& sender,
                                QStringList& recipients) const {
    return BuildMimeMessage(Content(endpoint, sender, recipients));
}

MimeContent MailMessage::Content(SmtpEndpoint& endpoint, QString& sender,
                                 QStringList& recipients) const {
    endpoint = CheckedEndpoint(endpoint_);
    CheckHeaderText(QStringLiteral("差出人"), from_);
    CheckHeaderText(QStringLiteral("宛先"), to_);
    CheckHeaderText(QStringLiteral("CC"), cc_);
    CheckHeaderText(QStringLiteral("BCC"), bcc_);
    CheckHeaderText(QStringLiteral("件名"), subject_);
    CheckMessageIdLocalPart(messageIdLocalPart_);

    const QStringList senders = CheckedAddresses(QStringLiteral("差出人"), from_);
    if (senders.isEmpty()) {
        Refuse(QStringLiteral("差出人が指定されていません。"));
    }
    QStringList all = CheckedAddresses(QStringLiteral("宛先"), to_);
    all += CheckedAddresses(QStringLiteral("CC"), cc_);
    all += CheckedAddresses(QStringLiteral("BCC"), bcc_);
    if (all.isEmpty()) {
        Refuse(QStringLiteral("宛先が指定されていません。"));
    }
    recipients = EnvelopeOf(all, envelope_);
    sender = senders.first();

    MimeContent content;
    content.from = from_;
    content.to = to_;
    content.cc = cc_;
    content.subject = subject_;
    content.bodyCharset = textBodyPart_.Charset().isEmpty() ? kUtf8Label : textBodyPart_.Charset();
    content.headerCharset = languageCode_.isEmpty() ? content.bodyCharset : languageCode_;
    content.body = textBody_;
    content.messageIdLocalPart = messageIdLocalPart_;
    content.messageIdDomain = DomainOf(sender);
    return content;
}

// Runs the same checks and gives the same message, and drops the delivery details.
// EncodedMailBytes uses it for the size alone.
QByteArray MailMessage::Compose() const {
    SmtpEndpoint endpoint;
    QString sender;
    QStringList recipients;
    return Compose(endpoint, sender, recipients);
}
