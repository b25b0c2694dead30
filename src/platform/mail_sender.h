#pragma once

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
};

// The way out for mail: the monitoring run and the mail settings window send
// through it, so tests can record what would have gone out.
class MailSender {
  public:
    virtual ~MailSender() = default;
    // "OK", or "NG" + error number + " " + description. Never throws.
    virtual QString Send(const OutgoingMail& mail) = 0;
    // The largest message in bytes that `server` announced (EHLO SIZE) when it
    // was last reached; 0 when it announced none or was never reached.
    virtual qint64 AnnouncedSizeLimit(const QString& server) const = 0;
};
