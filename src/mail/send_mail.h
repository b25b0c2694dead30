#pragma once

#include "mail/mail_attachments.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

// What SendMail hands the message component besides the mail itself. A
// constructor rather than an aggregate, so that callers may leave out the
// trailing fields without a missing-initializer warning.
struct SendMailOptions {
    SendMailOptions() = default;
    explicit SendMailOptions(uint16_t port, int16_t connectionTimeout = 60,
                             QString messageIdLocalPart = {}, QString localHostName = {})
        : port(port),
          connectionTimeout(connectionTimeout),
          messageIdLocalPart(std::move(messageIdLocalPart)),
          localHostName(std::move(localHostName)) {}

    uint16_t port = 25;              // handed over as a 16-bit integer
    int16_t connectionTimeout = 60;  // seconds; also bounds every reply
    QString messageIdLocalPart;      // empty: a new Message-ID
    QString localHostName;  // the host's name the EHLO name comes from; empty: the system's
    // The connection's protection and login (see MailOptions); the defaults
    // are plain SMTP, STARTTLS where offered on port 25, without a login.
    QString security = QStringLiteral("none");
    QString fingerprint;  // of a certificate to trust; empty: the system's CAs
    QString user;         // empty: no login
    QString password;
    bool plainLogin = false;
    QString caFile;  // a CA bundle instead of the system's (tests)
};

// Sends one plain-text mail to port 25 of `server` (or options.port), with
// the protection and login of `options`, and returns "OK" or "NG" + error number + " " +
// description. Never throws. "OK" means the server accepted the mail, for every recipient or for
// some of them (see SendMailWithOutcome). Line ends of `body` are normalised (LF to CR LF, then CR
// CR LF to CR LF). An empty `charset` means "shift-jis" (CP932), or "utf-8" when the body or
// subject holds a character that CP932 cannot carry. To, Cc and Bcc separate addresses with "," or
// ";".
QString SendMail(const QString& server, const QString& from, const QString& to, const QString& cc,
                 const QString& bcc, const QString& subject, const QString& body,
                 const MailAttachments& attachments = {}, const QString& charset = {},
                 const SendMailOptions& options = {});

// SendMail's result with what a result text cannot carry.
struct SendMailOutcome {
    QString result;  // as SendMail returns it
    // With "OK": "NG" + number + " " + a description naming each recipient the
    // server refused, with its reply; empty when it took every recipient.
    QString partialFailure;
    // The SIZE the server announced in its EHLO reply (0: none); empty when
    // no EHLO reply came.
    std::optional<qint64> announcedSize;
};

SendMailOutcome SendMailWithOutcome(const QString& server, const QString& from, const QString& to,
                                    const QString& cc, const QString& bcc, const QString& subject,
                                    const QString& body, const MailAttachments& attachments = {},
                                    const QString& charset = {},
                                    const SendMailOptions& options = {});

struct OutgoingMail;

// The bytes of `mail` as SendMail puts it on the wire (headers, the body in
// its charset and transfer encoding), before dot-stuffing: what a server's
// SIZE limit is measured against.
qint64 EncodedMailBytes(const OutgoingMail& mail);
