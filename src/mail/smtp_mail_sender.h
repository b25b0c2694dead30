#pragma once

#include "mail/send_mail.h"
#include "platform/mail_sender.h"

#include <QHash>

#include <utility>

// The program's way out for mail: SendMail to port 25 with the 60-second
// time-out, or to what `options` name (tests reach a server on a free port
// and need not wait a minute for a silent one).
class SmtpMailSender final : public MailSender {
  public:
    explicit SmtpMailSender(SendMailOptions options = {}) : options_(std::move(options)) {}
    QString Send(const OutgoingMail& mail) override;
    QString PartialFailure() const override { return partialFailure_; }
    qint64 AnnouncedSizeLimit(const QString& server) const override;

  private:
    SendMailOptions options_;
    QString partialFailure_;
    QHash<QString, qint64> announcedSizes_;  // by server, from its last EHLO reply
};
