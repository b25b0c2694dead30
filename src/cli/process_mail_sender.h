#pragma once

#include "platform/mail_sender.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <memory>

class QProcess;

// The service's way out for mail: each mail goes to a helper process
// (`helperPath`, tessaline-mailer) that sends it with SendMail and exits, so
// that libcurl, OpenSSL and their libraries are mapped only while a mail is
// on its way, never in the idle service.
//
// The mail, its options and its password go on the helper's standard input
// (never its command line or environment); the outcome comes back on its
// standard output and is handed on as the outcome of the QProcess's end, an
// event of the thread that made the sender. A helper that could not start,
// crashed, was killed, ran past `limitSeconds` or exited without a whole
// outcome is a temporary failure: the outbox keeps the mail and sends it
// again. The helper dies with this process.
class ProcessMailSender final : public MailSender {
  public:
    // SendMail ends its own exchange within about 245 s (a failed TLS
    // handshake within the 60 s connect time, then the plain-text attempt
    // within its 180 s overall bound, then a QUIT of 3 s); a helper still
    // running after that is stuck.
    static constexpr int kDefaultLimitSeconds = 250;

    explicit ProcessMailSender(QString helperPath, int limitSeconds = kDefaultLimitSeconds);
    // Kills the helpers still running; their outcomes are dropped.
    ~ProcessMailSender() override;
    ProcessMailSender(const ProcessMailSender&) = delete;
    ProcessMailSender& operator=(const ProcessMailSender&) = delete;

    void Start(const OutgoingMail& mail, Done done) override;
    qint64 AnnouncedSizeLimit(const QString& server) const override;

    // Kills every helper now and waits for it to be gone; their outcomes are
    // dropped. For the end of the program.
    void StopAll();
    // Mails started whose outcome has not been handed back yet.
    int InFlight() const { return inFlight_; }

  private:
    struct Helper;
    static void Feed(Helper& helper);
    void Finish(const std::shared_ptr<Helper>& helper, const SendOutcome& outcome);
    void FailToStart(const std::shared_ptr<Helper>& helper);
    void Fail(const std::shared_ptr<Helper>& helper, const QString& what);

    QString helperPath_;
    int limitSeconds_;
    QObject context_;  // parent of the processes and their timers
    QHash<QProcess*, std::shared_ptr<Helper>> running_;
    QHash<QString, qint64> announcedSizes_;  // by server, from its last EHLO reply
    int inFlight_ = 0;
};
