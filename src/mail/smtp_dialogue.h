#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

// What the server said, read from libcurl's trace of one SMTP dialogue: the
// last command and its reply, the SIZE of the EHLO reply and every recipient
// the server refused.
class SmtpDialogue {
  public:
    struct Refusal {
        QByteArray address;  // as sent in RCPT TO:<...>
        QByteArray reply;    // the server's reply, lines joined by spaces
    };

    // One command line as libcurl sent it (CURLINFO_HEADER_OUT). Only the
    // verb and a recipient's address are kept, never what AUTH sends.
    void TakeCommand(const QByteArray& text);
    // Reply text as libcurl received it (CURLINFO_HEADER_IN), in any pieces.
    void TakeReplyText(const QByteArray& text);

    // Verb of the last command before QUIT ("EHLO", "MAIL", "RCPT", "DATA"...);
    // empty while the greeting is awaited.
    const QByteArray& Command() const { return command_; }
    // The last complete reply before QUIT; empty when none came.
    const QByteArray& LastReply() const { return lastReply_; }
    // The message size limit of the EHLO reply ("250-SIZE 10240000"); 0 when
    // the server named none (or SIZE without a number: no fixed limit).
    qint64 AnnouncedSize() const { return announcedSize_; }
    // Refused RCPT TO commands, in order.
    const QList<Refusal>& Refusals() const { return refusals_; }
    // A positive EHLO (or HELO) reply came: AnnouncedSize() is this server's.
    bool Greeted() const { return greeted_; }

  private:
    void TakeReply(const QList<QByteArray>& lines);

    QByteArray command_;
    QByteArray recipient_;     // of the RCPT TO awaiting its reply
    QByteArray pending_;       // reply text not yet split into lines
    QList<QByteArray> lines_;  // lines of the reply being read
    QByteArray lastReply_;
    qint64 announcedSize_ = 0;
    QList<Refusal> refusals_;
    bool greeted_ = false;
    bool quitting_ = false;  // replies after QUIT say nothing about the mail
};
