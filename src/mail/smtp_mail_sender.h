#pragma once

#include "mail/send_mail.h"
#include "platform/mail_sender.h"

#include <QHash>
#include <QObject>

#include <memory>

// The program's way out for mail: SendMail with each mail's own sending
// options (port, protection, login) and the 60-second time-out, or with what
// `options` name (tests reach a server on a free port, trust their own CA and
// need not wait a minute for a silent one).
//
// Each mail goes on a thread of its own with its own libcurl handle, and its
// outcome comes back as a queued call on the thread that made the sender.
// A silent server can hold an SMTP exchange for minutes; on the UI thread
// that froze the window, the tray and typing. A queued call, rather than a
// wait, lets the outcome arrive inside whatever event loop turns then, the
// monitoring run's pump at any nesting depth included. Nothing of Qt's GUI
// is touched on those threads.
class SmtpMailSender final : public MailSender {
  public:
    explicit SmtpMailSender(SendMailOptions options = {});
    // Waits for the mails still in flight; their outcomes are dropped.
    ~SmtpMailSender() override;
    SmtpMailSender(const SmtpMailSender&) = delete;
    SmtpMailSender& operator=(const SmtpMailSender&) = delete;

    void Start(const OutgoingMail& mail, Done done) override;
    qint64 AnnouncedSizeLimit(const QString& server) const override;
    // Mails started whose outcome has not been handed back yet.
    int InFlight() const { return inFlight_; }

  private:
    struct Workers;
    SendMailOptions options_;
    QObject context_;  // the outcomes are queued to it
    std::shared_ptr<Workers> workers_;
    QHash<QString, qint64> announcedSizes_;  // by server, from its last EHLO reply
    int inFlight_ = 0;
};
