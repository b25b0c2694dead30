#pragma once

#include "mail/mail_body_part.h"
#include "mail/mail_configuration.h"
#include "mail/message_fields.h"
#include "mail/mime_builder.h"
#include "mail/smtp_transport.h"

#include <QString>

#include <vector>

// The message component: one plain-text mail, told its transport settings
// through the configuration fields (MailField) and its headers and body
// through the setters, then sent with Send. Used once and dropped.
//
// It always builds a MIME message. Configuration read at Send: `sendusing`
// must be 2, `smtpauthenticate` 0 (no login) or 1 (a login with
// `sendusername` and `sendpassword`, allowed without TLS only when
// `smtpplainlogin` is true), `smtpsecurity` ("none" when not set, "starttls",
// "tls"; see SmtpSecurity), `smtpcertfingerprint` (a SHA-256 to trust instead
// of the CAs), `smtpcafile` (a CA bundle instead of the system's),
// `smtpserver`, `smtpserverport`, `smtpconnectiontimeout` (seconds; bounds the
// connection with its greeting and every reply, 60 when not set),
// `languagecode` (the character set of encoded words in the headers; the
// body's when empty). The body's character set is TextBodyPart().Charset(),
// "utf-8" when empty.
class MailMessage {
  public:
    MailConfiguration& Configuration() { return configuration_; }
    // The header fields; no field of them is read back.
    MessageFields& Fields() { return fields_; }

    // Accepted for the callers' sake: the component only builds MIME messages.
    void SetMimeFormatted(bool) {}
    void SetFrom(const QString& from) { from_ = from; }
    void SetTo(const QString& to) { to_ = to; }
    void SetCC(const QString& cc) { cc_ = cc; }
    void SetBCC(const QString& bcc) { bcc_ = bcc; }
    void SetSubject(const QString& subject) { subject_ = subject; }
    void SetTextBody(const QString& textBody) { textBody_ = textBody; }
    // The left part of the Message-ID, so that a mail sent again keeps its id.
    // Empty (the default): a new unique one. Printable ASCII without "<>@ ".
    void SetMessageIdLocalPart(const QString& localPart) { messageIdLocalPart_ = localPart; }
    MailBodyPart& TextBodyPart() { return textBodyPart_; }
    // The local host's name for EHLO; empty (the default): the system's.
    void SetLocalHostName(const QString& hostName) { localHostName_ = hostName; }

    // Reads the file now. Throws NumberedError (MailError::kMessageRefused)
    // when it cannot be read, the empty path included.
    void AddAttachment(const QString& path);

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

    MailConfiguration configuration_;
    MessageFields fields_;
    QString from_;
    QString to_;
    QString cc_;
    QString bcc_;
    QString subject_;
    QString textBody_;
    QString messageIdLocalPart_;
    QString localHostName_;
    SmtpReport report_;
    MailBodyPart textBodyPart_;
    std::vector<MimeAttachment> attachments_;
};
