#include "mail/smtp_mail_sender.h"

QString SmtpMailSender::Send(const OutgoingMail& mail) {
    SendMailOptions options = options_;
    options.messageIdLocalPart = mail.messageId;
    return SendMail(mail.server, mail.from, mail.to, mail.cc, mail.bcc, mail.subject, mail.body, {},
                    mail.charset, options);
}
