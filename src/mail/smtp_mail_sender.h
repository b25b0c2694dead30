#pragma once

#include "mail/send_mail.h"
#include "platform/mail_sender.h"

#include <QHash>

#include <utility>

// The program's way out for mail: SendMail with each mail's own options
// (port, protection, login) and the 60-second time-out. Tests give `options`:
// its port and time-out then replace the mail's (a server on a free port,
// no minute's wait for a silent one), and its caFile the system's CAs.
class SmtpMailSender final : public MailSender {
  public:
    SmtpMailSender() = default;
    explicit SmtpMailSender(SendMailOptions options)
        : options_(std::move(options)), fixedPort_(true) {}
    QString Send(const OutgoingMail& mail) override;
    QString PartialFailure() const override { return partialFailure_; }
    qint64 AnnouncedSizeLimit(const QString& server) const override;

  private:
    SendMailOptions options_;
    bool fixedPort_ = false;
    QString partialFailure_;
    QHash<QString, qint64> announcedSizes_;  // by server, from its last EHLO reply
};
