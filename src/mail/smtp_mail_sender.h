#pragma once

#include "mail/send_mail.h"

#include <utility>
#include "platform/mail_sender.h"

// The program's way out for mail: SendMail to port 25 with the 60-second
// time-out, or to what `options` name (tests reach a server on a free port
// and need not wait a minute for a silent one).
class SmtpMailSender final : public MailSender {
  public:
    explicit SmtpMailSender(SendMailOptions options = {}) : options_(std::move(options)) {}
    QString Send(const OutgoingMail& mail) override;
    qint64 AnnouncedSizeLimit(const QString&) const override { return 0; }

  private:
    SendMailOptions options_;
};
