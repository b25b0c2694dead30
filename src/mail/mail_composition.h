#pragma once

#include "mail/mail_message.h"
#include "mail/message_source.h"
#include "mail/mime_builder.h"
#include "platform/mail_sender.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

// Where SendMail reaches the server besides what the mail itself carries
// (its server and sending options). The program leaves them at their
// defaults; tests fix the port and a short time-out, and trust their own CA.
// A constructor rather than an aggregate, so that callers may leave out the
// trailing fields.
struct SendMailOptions {
    SendMailOptions() = default;
    explicit SendMailOptions(uint16_t port, int connectionTimeout = 60, QString localHostName = {})
        : port(port),
          connectionTimeout(connectionTimeout),
          localHostName(std::move(localHostName)) {}

    std::optional<uint16_t> port;  // empty: the mail's own (mail.options.port)
    int connectionTimeout = 60;    // seconds; also bounds every reply
    QString localHostName;         // the host's name the EHLO name comes from; empty: the system's
    QString caFile;                // a CA bundle instead of the system's; empty: the system's
};

// Tells the message component everything of `mail`: its server and sending
// options (with `options` over them), headers, body and charset. Line ends
// of the body are normalised (LF to CR LF, then CR CR LF to CR LF). An empty
// charset means "shift-jis" where strict Shift_JIS reads the text back
// unchanged, else "utf-8". Throws NumberedError (MailError::kMessageRefused)
// for an unknown security word or a fingerprint that is not one.
void PrepareMessage(MailMessage& message, const OutgoingMail& mail,
                    const SendMailOptions& options = {});

// The bytes of `mail` as SendMail puts it on the wire (headers, the body in
// its charset and transfer encoding), before dot-stuffing: what a server's
// SIZE limit is measured against. Needs no SMTP transport.
qint64 EncodedMailBytes(const OutgoingMail& mail);

// The mail of `mail` with `more` after its body, composed into a file of its
// own a piece at a time (SpooledMessage): what SendMail sends as it is,
// byte for byte the message it would compose from the whole body. The
// default charset is chosen from every piece. Throws NumberedError as
// SendMail's checks would (MailError::kMessageRefused), and
// MailError::kSendFailed when the file cannot be written.
std::shared_ptr<MessageSource> ComposeSpooled(const OutgoingMail& mail, const BodyPieces& more);
