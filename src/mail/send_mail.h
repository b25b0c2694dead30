#pragma once

#include "platform/mail_sender.h"

#include <QString>

#include <cstdint>
#include <utility>

// Where SendMail reaches the server besides its name. A constructor rather
// than an aggregate, so that callers may leave out the trailing fields.
struct SendMailOptions {
    SendMailOptions() = default;
    explicit SendMailOptions(uint16_t port, int connectionTimeout = 60, QString localHostName = {})
        : port(port),
          connectionTimeout(connectionTimeout),
          localHostName(std::move(localHostName)) {}

    uint16_t port = 25;
    int connectionTimeout = 60;  // seconds; also bounds every reply
    QString localHostName;       // the host's name the EHLO name comes from; empty: the system's
};

// Sends one plain-text mail to port 25 of mail.server (or options.port),
// without authentication, and says what became of it. Never throws. Line
// ends of the body are normalised (LF to CR LF, then CR CR LF to CR LF). An
// empty charset means "shift-jis" (CP932), or "utf-8" when the body or
// subject holds a character that CP932 cannot carry. To, Cc and Bcc separate
// addresses with "," or ";". Blocks for the whole SMTP exchange: the program
// calls it off the UI thread only (SmtpMailSender).
SendOutcome SendMail(const OutgoingMail& mail, const SendMailOptions& options = {});
