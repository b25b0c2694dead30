#pragma once

#include "core/numbered_error.h"
#include "mail/smtp_dialogue.h"
#include "mail/smtp_transport.h"

#include <curl/curl.h>

// Failures of an SMTP dialogue as the user reads them: one of MailError's
// numbers, chosen by where the dialogue stopped (connection, sender,
// recipients, time-out, other), and a Japanese description that names the
// server and port, says what went wrong and quotes the server's reply as sent.
// The lead of a refusal follows the reply's enhanced status code (RFC 3463):
// x.1.x the sender (x.1.7, x.1.8) or a recipient, x.2.3 and x.3.4 the size,
// x.5.2 the syntax, x.7.x policy; other codes and replies without one are read
// by the command they answer. A 4 class or 4xx reply says "for now". The
// number follows the reply where it names the sender or a recipient (its
// enhanced code or its words) or asks for STARTTLS (kTlsUnavailable), else
// the command.

// A refused login is MailError::kLoginRefused, STARTTLS required and not
// offered kTlsUnavailable, a certificate that fails a check (which one: its
// dates, its issuer, its name, the trusted fingerprint) or a failed handshake
// kTlsFailed.

// The error for a dialogue libcurl ended with `code` (not CURLE_OK);
// `responseCode` is CURLINFO_RESPONSE_CODE, `tls` what the handshake showed.
NumberedError DialogueFailure(const SmtpEndpoint& where, CURLcode code, long responseCode,
                              const SmtpDialogue& dialogue, const TlsCheck& tls = {});

// The error that names the recipients the server refused while it took the
// mail for the others (MailError::kRecipientsRefused).
NumberedError PartialRefusal(const SmtpEndpoint& where, const SmtpDialogue& dialogue);

// Whether `reply` to `command` refuses the message for its size: an enhanced
// code x.3.4 or x.2.3, or a 552 without one to MAIL or the end of DATA (RFC
// 5321 §4.5.3.1.10: exceeded storage allocation).
bool IsSizeRefusal(const QByteArray& reply, const QByteArray& command);
