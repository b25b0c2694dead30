#pragma once

#include "mail/mail_body_part.h"
#include "mail/mime_builder.h"
#include "mail/smtp_transport.h"

#include <QString>
#include <QStringList>

// The message component: one plain-text mail, told its server and its
// headers and body through the setters, then composed. Used once and
// dropped. It always builds a MIME message. The headers' encoded words are in
// LanguageCode() (the body's character set when empty); the body's character
// set is TextBodyPart().Charset(), "utf-8" when empty.
class MailMessage {
  public:
    // Where and how it is delivered: server, port, time-out (seconds; bounds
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

    // Checks everything and builds the message as it goes on the wire; nothing
    // is sent (SendMail delivers it). Throws NumberedError with a MailError
    // number when a check fails: a header text with CR, LF or another control
    // character, no sender, no recipient, an unusable address or setting.
    QByteArray Compose() const;
    // The same, also giving the checked endpoint, the envelope sender and the
    // envelope recipients the transport needs.
    QByteArray Compose(SmtpEndpoint& endpoint, QString& sender, QStringList& recipients) const;
    // The checks of Compose and what the message is built from, its body
    // included.
    MimeContent Content(SmtpEndpoint& endpoint, QString& sender, QStringList& recipients) const;

  private:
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
    MailBodyPart textBodyPart_;
};
