#include "mail/mail_message.h"

#include "core/numbered_error.h"
#include "mail/header_encoding.h"
#include "mail/mail_address.h"
#include "mail/mail_charset.h"
#include "mail/mail_error.h"
#include "mail/mail_options_check.h"
#include "mail/smtp_transport.h"

#include <QFile>
#include <QFileInfo>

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
        if (!ok || c.unicode() > 0x7E) {
            Refuse(QStringLiteral("SMTP サーバー名が正しくありません：%1").arg(server));
        }
    }
    return server;
}

SmtpEndpoint CheckedEndpoint(const MessageFields& config, const QString& hostName) {
    if (config.Committed(MailField::kSendUsing).toInt() != 2) {
        Refuse(QStringLiteral("送信方法（sendusing）は 2（SMTP サーバーへ送信）だけが使えます。"));
    }
    const int authenticate = config.Committed(MailField::kSmtpAuthenticate).toInt();
    if (authenticate != 0 && authenticate != 1) {
        Refuse(
            QStringLiteral("SMTP 認証（smtpauthenticate）は 0（なし）か 1（ユーザー名と"
                           "パスワード）だけが使えます。"));
    }
    SmtpEndpoint endpoint;
    const QString security = config.Committed(MailField::kSmtpSecurity).toString();
    const std::optional<SmtpSecurity> protection =
        SecurityOf(security.isEmpty() ? kSecurityNone : security);
    if (!protection) {
        Refuse(QStringLiteral("暗号化の方式「%1」は使えません。").arg(security));
    }
    endpoint.security = *protection;
    const QString fingerprint = config.Committed(MailField::kSmtpCertificateFingerprint).toString();
    if (!fingerprint.isEmpty()) {
        const std::optional<QByteArray> digest = ParseFingerprint(fingerprint);
        if (!digest || endpoint.security == SmtpSecurity::kNone) {
            Refuse(QStringLiteral("証明書のフィンガープリントが正しくありません：%1")
                       .arg(fingerprint));
        }
        endpoint.fingerprint = *digest;
    }
    endpoint.caFile = config.Committed(MailField::kSmtpCaFile).toString();
    if (authenticate == 1) {
        endpoint.user = config.Committed(MailField::kSendUserName).toString();
        endpoint.password = config.Committed(MailField::kSendPassword).toString();
        if (endpoint.user.isEmpty() || HasControlCharacter(endpoint.user)) {
            Refuse(QStringLiteral("ログインのユーザー名が正しくありません。"));
        }
        endpoint.plainLogin = config.Committed(MailField::kSmtpPlainLogin).toBool();
    }
    endpoint.server = CheckedServer(config.Committed(MailField::kSmtpServer).toString());
    const QVariant port = config.Committed(MailField::kSmtpServerPort);
    // A 16-bit field holds ports above 32767 as negative numbers.
    endpoint.port = !port.isValid() ? 25
                    : port.metaType() == QMetaType::fromType<int16_t>()
                        ? static_cast<uint16_t>(port.value<int16_t>())
                        : port.toInt();
    if (endpoint.port < 1 || endpoint.port > 65535) {
        Refuse(
            QStringLiteral("SMTP サーバーのポート番号が正しくありません：%1").arg(port.toString()));
    }
    const int timeout = config.Committed(MailField::kSmtpConnectionTimeout).toInt();
    endpoint.timeoutSeconds = timeout > 0 ? timeout : kDefaultTimeoutSeconds;
    endpoint.hostName = hostName;
    return endpoint;
}

QString DomainOf(const QString& address) {
    const qsizetype at = address.lastIndexOf(u'@');
    return at >= 0 && at + 1 < address.size() ? address.mid(at + 1) : QStringLiteral("localhost");
}

}  // namespace

void MailMessage::AddAttachment(const QString& path) {
    QFile file(path);
    if (path.isEmpty() || !QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        Refuse(QStringLiteral("添付ファイルを開けません：%1").arg(path));
    }
    attachments_.push_back(MimeAttachment{QFileInfo(path).fileName(), file.readAll()});
}

QByteArray MailMessage::Compose(SmtpEndpoint& endpoint, QString& sender,
                                QStringList& recipients) const {
    endpoint = CheckedEndpoint(configuration_.Fields(), localHostName_);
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
    recipients = CheckedAddresses(QStringLiteral("宛先"), to_);
    recipients += CheckedAddresses(QStringLiteral("CC"), cc_);
    recipients += CheckedAddresses(QStringLiteral("BCC"), bcc_);
    if (recipients.isEmpty()) {
        Refuse(QStringLiteral("宛先が指定されていません。"));
    }
    sender = senders.first();

    MimeContent content;
    content.from = from_;
    content.to = to_;
    content.cc = cc_;
    content.subject = subject_;
    content.bodyCharset = textBodyPart_.Charset().isEmpty() ? kUtf8Label : textBodyPart_.Charset();
    const QString languageCode =
        configuration_.Fields().Committed(MailField::kLanguageCode).toString();
    content.headerCharset = languageCode.isEmpty() ? content.bodyCharset : languageCode;
    content.body = textBody_;
    content.messageIdLocalPart = messageIdLocalPart_;
    content.messageIdDomain = DomainOf(sender);
    content.attachments = attachments_;
    return BuildMimeMessage(content);
}

QByteArray MailMessage::Compose() const {
    SmtpEndpoint endpoint;
    QString sender;
    QStringList recipients;
    return Compose(endpoint, sender, recipients);
}

void MailMessage::Send() {
    report_ = {};
    SmtpEndpoint endpoint;
    QString sender;
    QStringList recipients;
    const QByteArray message = Compose(endpoint, sender, recipients);
    DeliverOverSmtp(endpoint, sender, recipients, message, report_);
}
