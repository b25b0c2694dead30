#include "mail/smtp_mail_sender.h"

QString SmtpMailSender::Send(const OutgoingMail& mail) {
    SendMailOptions options = options_;
    options.messageIdLocalPart = mail.messageId;
    if (!fixedPort_) {
        options.port = static_cast<uint16_t>(mail.options.port);
    }
    options.security = mail.options.security;
    options.fingerprint = mail.options.fingerprint;
    options.user = mail.options.user;
    options.password = mail.password;
    options.plainLogin = mail.options.plainLogin;
    const SendMailOutcome outcome =
        SendMailWithOutcome(mail.server, mail.from, mail.to, mail.cc, mail.bcc, mail.subject,
                            mail.body, {}, mail.charset, options);
    partialFailure_ = outcome.partialFailure;
    if (outcome.announcedSize) {
        announcedSizes_.insert(mail.server, *outcome.announcedSize);
    }
    return outcome.result;
}

qint64 SmtpMailSender::AnnouncedSizeLimit(const QString& server) const {
    return announcedSizes_.value(server, 0);
}
