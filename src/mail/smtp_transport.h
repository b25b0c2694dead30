#pragma once

#include "core/numbered_error.h"
#include "mail/smtp_dialogue.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

struct SmtpEndpoint {
    QString server;  // host name or address, IPv6 without brackets too
    int port = 25;
    int timeoutSeconds = 60;  // the connection with its greeting, and every reply
    QString hostName;         // the local host's name for EHLO; empty: SystemHostName()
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
};

// Sends one message over plain SMTP (no TLS, no authentication) with libcurl,
// which also does the dot-stuffing of RFC 5321 §4.5.2. `message` must be
// 7-bit with CRLF lines. The mail counts as sent once the server accepted it
// (250 after DATA) for at least one recipient; recipients it refused are then
// named in report.partialRefusal. Any other outcome throws NumberedError (see
// smtp_failure.h). `report` is filled in both cases. After acceptance the
// reply to QUIT is awaited a few seconds at most. Addresses must already be
// checked: they go into SMTP commands.
void DeliverOverSmtp(const SmtpEndpoint& endpoint, const QString& sender,
                     const QStringList& recipients, const QByteArray& message, SmtpReport& report);
