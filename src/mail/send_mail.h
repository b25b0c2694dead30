#pragma once

#include "mail/mail_attachments.h"

#include <QString>

// Sends one plain-text mail to port 25 of `server` (SendMailTransport()), without authentication,
// and returns "OK" or "NG" + error number + " " + description. Never throws.
// Line ends of `body` are normalised (LF to CR LF, then CR CR LF to CR LF).
// An empty `charset` means "shift-jis" (CP932), or "utf-8" when the body or
// subject holds a character that CP932 cannot carry.
QString SendMail(const QString& server, const QString& from, const QString& to, const QString& cc,
                 const QString& bcc, const QString& subject, const QString& body,
                 const MailAttachments& attachments = {}, const QString& charset = {});
