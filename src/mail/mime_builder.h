#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringView>

#include <functional>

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

// The pieces of a body after content.body, line ends as they are to be
// delivered, each at a character boundary; visited as often as needed.
using BodyPieces = std::function<void(const std::function<void(QStringView)>&)>;

// The same message as BuildMimeMessage with `more` after content.body,
// written to `out` a piece at a time: the whole body is never held. Returns
// the bytes written. The body's charset must encode each character alone
// (UTF-8, Shift_JIS), as the pieces are encoded one by one. Throws as
// BuildMimeMessage does, and MailError::kSendFailed when `out` takes no more.
qint64 WriteMimeMessage(const MimeContent& content, const BodyPieces& more, QIODevice& out);
