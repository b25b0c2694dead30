#pragma once

#include "platform/mail_options.h"

#include <QString>
#include <QtGlobal>

// One mail as the program hands it over: the stored settings, the subject and
// the composed body.
struct OutgoingMail {
    QString server;
    QString from;
    QString to;
    QString cc;
    QString bcc;
    QString subject;
    QString body;
    QString charset;    // empty: the default ("shift-jis", or UTF-8 where it cannot carry the text)
    QString messageId;  // the left part of the Message-ID (before "@"); empty: a new one
    MailOptions options;  // port, protection and login
    QString password;     // of options.user; never shown, logged or stored in the settings file
};

// The way out for mail: the monitoring run and the mail settings window send
// through it, so tests can record what would have gone out.
class MailSender {
  public:
    virtual ~MailSender() = default;
    // "OK" when the server accepted the mail: it is delivered (to every
    // recipient, or to all but those PartialFailure() names) and must not be
    // sent again. Otherwise "NG" + error number + " " + description: nobody
    // got it. Never throws.
    virtual QString Send(const OutgoingMail& mail) = 0;
    // After a Send that returned "OK": "NG" + error number + " " + a
    // description naming each recipient the server refused with its reply,
    // to be shown as a failure is; empty when the server took every recipient,
    // and after a Send that returned "NG". A sender that delivers to all
    // recipients or to none keeps this default.
    virtual QString PartialFailure() const { return {}; }
    // The largest message in bytes that `server` announced (EHLO SIZE) when it
    // was last reached; 0 when it announced none or was never reached.
    virtual qint64 AnnouncedSizeLimit(const QString& server) const = 0;
};
