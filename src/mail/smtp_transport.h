#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

struct SmtpEndpoint {
    QString server;  // host name or address, IPv6 without brackets too
    int port = 25;
    int timeoutSeconds = 60;  // the connection with its greeting, and every reply
};

// Sends one message over plain SMTP (no TLS, no authentication) with libcurl,
// which also does the dot-stuffing of RFC 5321 §4.5.2. `message` must be
// 7-bit with CRLF lines. Only a finished transfer counts as sent; any other
// outcome throws NumberedError with one of MailError's numbers (connect,
// sender refused, recipients refused, time-out, other) and a description that
// names what happened and quotes the server's reply where there is one.
// Addresses must already be checked: they go into SMTP commands.
void DeliverOverSmtp(const SmtpEndpoint& endpoint, const QString& sender,
                     const QStringList& recipients, const QByteArray& message);
