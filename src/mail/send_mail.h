#pragma once

#include "mail/mail_composition.h"
#include "platform/mail_sender.h"

// Sends one plain-text mail to mail.server with the mail's sending options
// (port, protection, login; see SmtpEndpoint) and says what became of it.
// Never throws. The mail is composed as PrepareMessage tells. To, Cc and Bcc separate
// addresses with "," or ";". Blocks for the whole SMTP exchange: the program
// calls it off the UI thread (SmtpMailSender) or in the helper process
// of the service (tessaline-mailer).
SendOutcome SendMail(const OutgoingMail& mail, const SendMailOptions& options = {});
