#pragma once

#include <QByteArray>
#include <QString>

// What goes into one message. Header texts must already be free of control
// characters (HasControlCharacter); BCC is not here because it never appears
// in the headers.
struct MimeContent {
    QString from;
    QString to;
    QString cc;
    QString subject;
    QString headerCharset;  // for encoded words in From, To, Cc and Subject
    QString body;           // line ends as they are to be delivered
    QString bodyCharset;
    QString messageIdLocalPart;  // empty: a new unique one
    QString messageIdDomain;
};

// The whole message with CRLF line ends, 7-bit, no line over 998 octets:
// a text/plain body in 7bit when it is plain ASCII with CRLF lines ending in a
// line break, otherwise base64 (so bare CR, long lines and any byte arrive
// unchanged). Throws NumberedError (MailError::kMessageRefused) when the body
// character set cannot carry the body or is unusable.
QByteArray BuildMimeMessage(const MimeContent& content);
