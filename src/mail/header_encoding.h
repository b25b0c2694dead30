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

// The text as encoded words, separated by spaces: the first of at most
// `firstWordLimit` characters, the others of at most 75; a character is never
// split across two words.
QByteArray EncodedWords(const QString& text, const QString& charset, qsizetype firstWordLimit = 75);

// A subject-like header: the text as it is when it is printable ASCII that a
// reader cannot mistake for encoded words, else encoded words, sized so that
// every line stays within 76 characters.
QByteArray UnstructuredHeader(const QByteArray& name, const QString& text, const QString& charset);

// An address header: the list as HeaderAddressList gives it; an entry with a
// non-ASCII display name gets that name as encoded words. Empty (no header)
// when the list has no entry. Throws NumberedError (MailError::kMessageRefused)
// for a non-ASCII address itself.
QByteArray AddressListHeader(const QByteArray& name, const QString& list, const QString& charset);

// "Name: value" CRLF, folded before spaces so that lines stay within 76
// characters where the value allows it (RFC 5322 §2.2.3, RFC 2047 §2).
QByteArray HeaderLine(const QByteArray& name, const QByteArray& value);
