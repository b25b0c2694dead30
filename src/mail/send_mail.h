#pragma once

#include "mail/mail_attachments.h"

#include <QString>

#include <cstdint>

// What SendMail hands the message component besides the mail itself.
struct SendMailOptions {
    uint16_t port = 25;              // handed over as a 16-bit integer
    int16_t connectionTimeout = 60;  // seconds; also bounds every reply
    QString messageIdLocalPart;      // empty: a new Message-ID
};

// Sends one plain-text mail to port 25 of `server` (or options.port), without authentication,
// and returns "OK" or "NG" + error number + " " + description. Never throws.
// Line ends of `body` are normalised (LF to CR LF, then CR CR LF to CR LF).
// An empty `charset` means "shift-jis" (CP932), or "utf-8" when the body or
// subject holds a character that CP932 cannot carry.
QString SendMail(const QString& server, const QString& from, const QString& to, const QString& cc,
                 const QString& bcc, const QString& subject, const QString& body,
                 const MailAttachments& attachments = {}, const QString& charset = {},
                 const SendMailOptions& options = {});
