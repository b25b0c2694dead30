#pragma once

class MessageSource;

#include "core/numbered_error.h"
#include "mail/smtp_dialogue.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// How the connection is protected.
//  kNone: plain SMTP; on port 25 STARTTLS is used when the server offers it,
//    without checking the certificate (opportunistic, RFC 7435), and the mail
//    goes again in plain text when that handshake fails.
//  kStartTls: STARTTLS (RFC 3207) is required; kTls: TLS from the first byte
//    (RFC 8314, port 465). Both check the certificate against the system's
//    CAs and the server's name, or against `fingerprint` alone when one is given.
enum class SmtpSecurity { kNone, kStartTls, kTls };

struct SmtpEndpoint {
    QString server;  // host name or address, IPv6 without brackets too
    int port = 25;
    int timeoutSeconds = 60;  // the connection with its greeting, and every reply
    QString hostName;         // the local host's name for EHLO; empty: SystemHostName()
    SmtpSecurity security = SmtpSecurity::kNone;
    // The SHA-256 of the server certificate (DER, 32 bytes) to trust instead
    // of the CAs and the name; empty: the system's CAs.
    QByteArray fingerprint;
    QString caFile;    // a CA bundle instead of the system's (tests); empty: the system's
    QString user;      // empty: no login
    QString password;  // never logged, traced or quoted
    // The login may go over a connection without TLS. Without it a login is
    // only made over TLS (see CheckLoginProtected).
    bool plainLogin = false;
};

// What the TLS handshake showed, for the description of its failure.
struct TlsCheck {
    long verifyResult = 0;  // OpenSSL's X509_V_ERR_* of the CA check; 0: none
    bool fingerprintMismatch = false;
    bool nameMismatch = false;   // the chain was good, the name was another
    QByteArray seenFingerprint;  // the SHA-256 of the certificate the server showed
};

// What the server said besides taking or refusing the mail.
struct SmtpReport {
    // The SIZE of the EHLO reply (0: none); empty when no EHLO reply came.
    std::optional<qint64> announcedSize;
    // After a delivery: the recipients the server refused while it took the
    // mail for the others.
    std::optional<NumberedError> partialRefusal;
    // Every RCPT TO the server refused, with its reply.
    QList<SmtpDialogue::Refusal> refusals;
    // CURLINFO_RESPONSE_CODE of a failed dialogue: the last reply's code, 0 when none.
    long replyCode = 0;
    bool overTls = false;  // the dialogue went over TLS (from the start or after STARTTLS)
    // After a delivery on port 25 without a protection asked for: the mail
    // went in clear text, the server having offered no STARTTLS or its
    // handshake having failed.
    bool inClearText = false;
    // A failed dialogue whose refusal was for the message's size.
    bool sizeRefused = false;
};

// Sends one message over SMTP with libcurl, which also does the dot-stuffing
// of RFC 5321 §4.5.2, with the protection `endpoint.security` names and a
// login (PLAIN, LOGIN or CRAM-MD5, whichever the server offers) when a user is
// given. `message` must be
// 7-bit with CRLF lines; a null `message` only probes: the dialogue stops
// after EHLO, STARTTLS and the login, and no mail is sent. The mail counts as sent once the server
// accepted it (250 after DATA) for at least one recipient; recipients it refused are then named in
// report.partialRefusal. Any other outcome throws NumberedError (see smtp_failure.h). `report` is
// filled in both cases. After acceptance the reply to QUIT is awaited a few seconds at most.
// Addresses must already be checked: they go into SMTP commands.
void DeliverOverSmtp(const SmtpEndpoint& endpoint, const QString& sender,
                     const QStringList& recipients, const QByteArray& message, SmtpReport& report);
// The same with the message read a block at a time as it goes; null only
// probes.
void DeliverOverSmtp(const SmtpEndpoint& endpoint, const QString& sender,
                     const QStringList& recipients, MessageSource* message, SmtpReport& report);

// Throws NumberedError (MailError::kMessageRefused) when a login would go
// without TLS while the user did not allow that; DeliverOverSmtp checks it
// before it connects.
void CheckLoginProtected(const SmtpEndpoint& endpoint);
