#include "mail/header_encoding.h"

#include "core/numbered_error.h"
#include "mail/mail_address.h"
#include "mail/mail_charset.h"
#include "mail/mail_error.h"

#include <QByteArrayList>

namespace {

constexpr qsizetype kMaxEncodedWord = 75;  // RFC 2047 §2
constexpr qsizetype kSoftLineLimit = 78;
// A plain word longer than this goes as encoded words, so that no folded
// line can reach the 998-octet limit of RFC 5322 §2.1.1.
constexpr qsizetype kMaxPlainWord = 900;

QByteArray Word(const QByteArray& charset, const QByteArray& bytes) {
    return "=?" + charset + "?B?" + bytes.toBase64() + "?=";
}

}  // namespace

bool HasControlCharacter(const QString& text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) {
            return true;
        }
    }
    return false;
}

bool IsPrintableAscii(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E) {
            return false;
        }
    }
    return true;
}

QByteArray EncodedWords(const QString& text, const QString& charset) {
    QString usedCharset = charset;
    if (!EncodeInCharset(text, charset)) {
        usedCharset = kUtf8Label;
    }
    const QByteArray label = usedCharset.toLatin1();
    const qsizetype maxBytes = (kMaxEncodedWord - 7 - label.size()) / 4 * 3;

    QByteArrayList words;
    QString chunk;
    QByteArray chunkBytes;
    for (qsizetype i = 0; i < text.size();) {
        // One code point, keeping a surrogate pair together.
        const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString next = chunk + text.mid(i, length);
        const QByteArray nextBytes = EncodeInCharset(next, usedCharset).value_or(QByteArray());
        if (!chunk.isEmpty() && nextBytes.size() > maxBytes) {
            words.append(Word(label, chunkBytes));
            chunk.clear();
            continue;
        }
        chunk = next;
        chunkBytes = nextBytes;
        i += length;
    }
    if (!chunk.isEmpty()) {
        words.append(Word(label, chunkBytes));
    }
    return words.join(' ');
}

QByteArray UnstructuredValue(const QString& text, const QString& charset) {
    bool plain = IsPrintableAscii(text) && !text.contains(QStringLiteral("=?"));
    for (const QString& word : text.split(u' ')) {
        plain = plain && word.size() <= kMaxPlainWord;
    }
    return plain ? text.toLatin1() : EncodedWords(text, charset);
}

QByteArray AddressListValue(const QString& list, const QString& charset) {
    if (IsPrintableAscii(list)) {
        return list.toLatin1();
    }
    QByteArrayList entries;
    for (const MailAddress& entry : ParseAddressList(list)) {
        if (IsPrintableAscii(entry.text)) {
            entries.append(entry.text.toLatin1());
        } else if (entry.angled && IsPrintableAscii(entry.address) &&
                   !entry.displayName.isEmpty()) {
            entries.append(EncodedWords(entry.displayName, charset) + " <" +
                           entry.address.toLatin1() + ">");
        } else {
            throw NumberedError(
                MailError::kMessageRefused,
                QStringLiteral("アドレスに使えない文字が含まれています：%1").arg(entry.text));
        }
    }
    return entries.join(", ");
}

QByteArray HeaderLine(const QByteArray& name, const QByteArray& value) {
    QByteArray out;
    QByteArray line = name + ":";
    bool first = true;
    for (const QByteArray& word : value.split(' ')) {
        // Never fold right after the name or before an empty word, which
        // would leave a line of blanks.
        if (!first && !word.isEmpty() && line.size() + 1 + word.size() > kSoftLineLimit) {
            out += line + "\r\n";
            line.clear();
        }
        line += ' ' + word;
        first = false;
    }
    return out + line + "\r\n";
}
