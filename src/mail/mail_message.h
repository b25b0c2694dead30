#pragma once

#include "mail/mail_body_part.h"
#include "mail/smtp_transport.h"

#include <QString>
#include <QStringList>

// The message component: one plain-text mail, told its server and its
// headers and body through the setters, then sent with Send. Used once and
// dropped. It always builds a MIME message. The headers' encoded words are in
// LanguageCode() (the body's character set when empty); the body's character
// set is TextBodyPart().Charset(), "utf-8" when empty.
class MailMessage {
  public:
    // Where and how Send delivers: server, port, time-out (seconds; bounds
    // the connection with its greeting and every reply), the EHLO host name,
    // the protection and the login (see SmtpEndpoint).
    void SetEndpoint(const SmtpEndpoint& endpoint) { endpoint_ = endpoint; }
    void SetLanguageCode(const QString& charset) { languageCode_ = charset; }
    void SetFrom(const QString& from) { from_ = from; }
    void SetTo(const QString& to) { to_ = to; }
    void SetCC(const QString& cc) { cc_ = cc; }
    void SetBCC(const QString& bcc) { bcc_ = bcc; }
    void SetSubject(const QString& subject) { subject_ = subject; }
    void SetTextBody(const QString& textBody) { textBody_ = textBody; }
    // The left part of the Message-ID, so that a mail sent again keeps its id.
    // Empty (the default): a new unique one. Printable ASCII without "<>@ ".
    void SetMessageIdLocalPart(const QString& localPart) { messageIdLocalPart_ = localPart; }
    // The envelope's recipients, a subset of To, Cc and Bcc; empty (the
    // default): all of them.
    void SetEnvelopeRecipients(const QStringList& addresses) { envelope_ = addresses; }
    MailBodyPart& TextBodyPart() { return textBodyPart_; }

    // Checks everything, builds the message and delivers it. Throws
    // NumberedError with a MailError number; a check that fails (a header text
    // with CR, LF or another control character, no sender, no recipient, an
    // unusable address or setting) throws before any connection is made.
    // A mail the server took for only some recipients is sent; Report() then
    // names the others.
    void Send();
    // The message as Send would deliver it, with the same checks; nothing is
    // sent. Throws as Send does before it connects.
    QByteArray Compose() const;
    // What the server said during the last Send, whether it succeeded or not.
    const SmtpReport& Report() const { return report_; }

  private:
    QByteArray Compose(SmtpEndpoint& endpoint, QString& sender, QStringList& recipients) const;

    SmtpEndpoint endpoint_;
    QString languageCode_;
    QString from_;
    QString to_;
    QString cc_;
    QString bcc_;
    QString subject_;
    QString textBody_;
    QString messageIdLocalPart_;
    QStringList envelope_;
    SmtpReport report_;
    MailBodyPart textBodyPart_;
};
