#include "mail/header_encoding.h"

#include "core/numbered_error.h"
#include "mail/mail_address.h"
#include "mail/mail_charset.h"
#include "mail/mail_error.h"

#include <QByteArrayList>

#include <algorithm>

namespace {

constexpr qsizetype kMaxEncodedWord = 75;  // RFC 2047 §2
// A line that holds an encoded word may have 76 characters (RFC 2047 §2);
// every line is kept to that, within RFC 5322's 78.
constexpr qsizetype kLineLimit = 76;
// A plain word longer than this goes as encoded words, so that no folded
// line can reach the 998-octet limit of RFC 5322 §2.1.1.
constexpr qsizetype kMaxPlainWord = 900;

QByteArray Word(const QByteArray& charset, const QByteArray& bytes) {
    return "=?" + charset + "?B?" + bytes.toBase64() + "?=";
}

// What is left of the first line after "Name: ".
qsizetype FirstRoom(const QByteArray& name) {
    return kLineLimit - name.size() - 2;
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

QByteArray EncodedWords(const QString& text, const QString& charset, qsizetype firstWordLimit) {
    QString usedCharset = charset;
    // A name or subject strict Shift_JIS readers would show wrong goes as
    // UTF-8 even in a shift-jis mail.
    const bool shiftJis = IsShiftJisLabel(charset);
    if (shiftJis ? !FitsStrictShiftJis(text) : !EncodeInCharset(text, charset)) {
        usedCharset = kUtf8Label;
    }
    const QByteArray label = usedCharset.toLatin1();
    // "=?" label "?B?" base64 "?=": 7 characters around the label.
    const auto bytesWithin = [&](qsizetype limit) { return (limit - 7 - label.size()) / 4 * 3; };
    qsizetype maxBytes = bytesWithin(std::min(firstWordLimit, kMaxEncodedWord));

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
            maxBytes = bytesWithin(kMaxEncodedWord);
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

QByteArray UnstructuredHeader(const QByteArray& name, const QString& text, const QString& charset) {
    bool plain = IsPrintableAscii(text) && !text.contains(QStringLiteral("=?"));
    for (const QString& word : text.split(u' ')) {
        plain = plain && word.size() <= kMaxPlainWord;
    }
    return HeaderLine(name, plain ? text.toLatin1() : EncodedWords(text, charset, FirstRoom(name)));
}

QByteArray AddressListHeader(const QByteArray& name, const QString& list, const QString& charset) {
    const QString written = HeaderAddressList(list);
    if (written.isEmpty()) {
        return {};
    }
    if (IsPrintableAscii(written)) {
        return HeaderLine(name, written.toLatin1());
    }
    QByteArrayList entries;
    for (const MailAddress& entry : ParseAddressList(written)) {
        if (IsPrintableAscii(entry.text)) {
            entries.append(entry.text.toLatin1());
        } else if (entry.angled && IsPrintableAscii(entry.address) &&
                   !entry.displayName.isEmpty()) {
            // Only the value's first word shares its line with the name.
            const qsizetype limit = entries.isEmpty() ? FirstRoom(name) : kMaxEncodedWord;
            entries.append(EncodedWords(entry.displayName, charset, limit) + " <" +
                           entry.address.toLatin1() + ">");
        } else {
            throw NumberedError(
                MailError::kMessageRefused,
                QStringLiteral("アドレスに使えない文字が含まれています：%1").arg(entry.text));
        }
    }
    return HeaderLine(name, entries.join(", "));
}

QByteArray HeaderLine(const QByteArray& name, const QByteArray& value) {
    QByteArray out;
    QByteArray line = name + ":";
    bool first = true;
    for (const QByteArray& word : value.split(' ')) {
        // Never fold right after the name or before an empty word, which
        // would leave a line of blanks.
        if (!first && !word.isEmpty() && line.size() + 1 + word.size() > kLineLimit) {
            out += line + "\r\n";
            line.clear();
        }
        line += ' ' + word;
        first = false;
    }
    return out + line + "\r\n";
}
