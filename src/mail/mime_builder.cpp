/*
 * Builds the bytes of one mail as the plain concatenation of two pieces: Headers gives the header
 * block, and TextPart the body's own two headers, the blank line and the encoded body. TextPart
 * converts the body to its character set first, so that Fits7bit judges the very bytes to be sent
 * and not the text. Its answer decides both the transfer encoding that is declared and the form
 * the body takes.
 */
#include "mail/mime_builder.h"

#include "core/numbered_error.h"
#include "mail/header_encoding.h"
#include "mail/mail_charset.h"
#include "mail/mail_error.h"

#include <QDateTime>
#include <QLocale>
#include <QUuid>

namespace {

constexpr qsizetype kMaxLineOctets = 998;  // RFC 5321 §4.5.3.1.6, without CRLF
constexpr qsizetype kBase64LineLength = 76;

bool Fits7bit(const QByteArray& bytes) {
    // SMTP ends the data with a dot on a line of its own, so a body without a final CRLF would
    // gain one on the way; base64 keeps its exact end. An empty body passes.
    if (!bytes.isEmpty() && !bytes.endsWith("\r\n")) {
        return false;
    }
    qsizetype lineLength = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes.at(i));
        if (c == 0 || c >= 0x80) {
            return false;
        }
        if (c == '\r') {
            if (i + 1 >= bytes.size() || bytes.at(i + 1) != '\n') {
                return false;
            }
            ++i;
            lineLength = 0;
            continue;
        }
        // The LF of a CRLF was skipped above, so one met here is bare. The count rises before it
        // is compared: 998 octets pass, the 999th fails.
        if (c == '\n' || ++lineLength > kMaxLineOctets) {
            return false;
        }
    }
    return true;
}

QByteArray Base64Lines(const QByteArray& bytes) {
    const QByteArray encoded = bytes.toBase64();
    QByteArray out;
    // mid() returns what is left for the last line: 100 bytes encode to 136 characters, written as
    // lines of 76 and 60. An empty input gives no line.
    for (qsizetype i = 0; i < encoded.size(); i += kBase64LineLength) {
        out += encoded.mid(i, kBase64LineLength) + "\r\n";
    }
    return out;
}

// RFC 5322 §3.3 date in local time with its offset.
QByteArray DateValue() {
    const QDateTime now = QDateTime::currentDateTime();
    const int offset = now.offsetFromUtc() / 60;
    // The sign is set apart so that division and remainder work on a positive number: -210 minutes
    // gives "-0330".
    const int absOffset = offset < 0 ? -offset : offset;
    const QString zone = QStringLiteral("%1%2%3")
                             .arg(QChar(offset < 0 ? u'-' : u'+'))
                             .arg(absOffset / 60, 2, 10, QLatin1Char('0'))
                             .arg(absOffset % 60, 2, 10, QLatin1Char('0'));
    // The C locale keeps the day and month names English, as the mail date format demands,
    // whatever the user's locale is.
    return (QLocale::c().toString(now, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss ")) + zone)
        .toLatin1();
}

QByteArray Uuid() {
    return QUuid::createUuid().toString(QUuid::Id128).toLatin1();
}

QByteArray TextPart(const MimeContent& content) {
    const std::optional<QByteArray> bytes = EncodeInCharset(content.body, content.bodyCharset);
    if (!bytes) {
        throw NumberedError(
            MailError::kMessageRefused,
            QStringLiteral("本文を文字コード「%1」で表せません。").arg(content.bodyCharset));
    }
    const bool sevenBit = Fits7bit(*bytes);
    QByteArray part = HeaderLine("Content-Type",
                                 "text/plain; charset=\"" + content.bodyCharset.toLatin1() + "\"");
    part += HeaderLine("Content-Transfer-Encoding", sevenBit ? "7bit" : "base64");
    part += "\r\n";
    part += sevenBit ? *bytes : Base64Lines(*bytes);
    return part;
}

QByteArray Headers(const MimeContent& content) {
    const QString& charset = content.headerCharset;
    QByteArray headers = HeaderLine("Date", DateValue());
    const QByteArray localPart =
        content.messageIdLocalPart.isEmpty() ? Uuid() : content.messageIdLocalPart.toLatin1();
    headers +=
        HeaderLine("Message-ID", "<" + localPart + "@" + content.messageIdDomain.toLatin1() + ">");
    // An empty list (blanks or separators only) gives no header at all.
    headers += AddressListHeader("From", content.from, charset);
    headers += AddressListHeader("To", content.to, charset);
    headers += AddressListHeader("Cc", content.cc, charset);
    headers += UnstructuredHeader("Subject", content.subject, charset);
    headers += HeaderLine("MIME-Version", "1.0");
    return headers;
}

}  // namespace

QByteArray BuildMimeMessage(const MimeContent& content) {
    return Headers(content) + TextPart(content);
}
