#pragma once

#include <QByteArray>
#include <QString>

// Header texts as they go on the wire: 7-bit only, never a raw CR or LF.
// Text that is not plain ASCII becomes RFC 2047 encoded words ("B" encoding)
// in the mail's character set, or in UTF-8 where that set cannot carry it.

// True when the text holds a C0 control character (CR, LF, TAB, ...), DEL or a
// C1 control character; such text is refused for every header.
bool HasControlCharacter(const QString& text);

// True when every character is printable ASCII (space to "~").
bool IsPrintableAscii(const QString& text);

// The text as encoded words of at most 75 characters each, separated by
// spaces; a character is never split across two words.
QByteArray EncodedWords(const QString& text, const QString& charset);

// A subject-like value: kept as it is when it is printable ASCII that a reader
// cannot mistake for encoded words, else encoded words.
QByteArray UnstructuredValue(const QString& text, const QString& charset);

// An address list: kept as written when it is printable ASCII; otherwise each
// entry with a non-ASCII display name gets that name as encoded words. Throws
// NumberedError (MailError::kMessageRefused) for a non-ASCII address itself.
QByteArray AddressListValue(const QString& list, const QString& charset);

// "Name: value" CRLF, folded before spaces so that lines stay within 78
// characters where the value allows it (RFC 5322 §2.2.3).
QByteArray HeaderLine(const QByteArray& name, const QByteArray& value);
