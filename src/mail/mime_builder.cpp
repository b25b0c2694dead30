/*
 * Composes a text/plain mail as wire bytes, either whole in memory or piece by piece into a
 * device. Both ways encode the body in its charset first, judge from the encoded bytes whether it
 * can go as 7bit or needs base64, and then put out the message headers, the part headers and the
 * body. The transfer encoding is announced ahead of the body, so the streaming way walks all the
 * pieces twice: once to judge, once to write. Both walks must therefore yield the same text. Text
 * that cannot be encoded and a device that takes too little end in a NumberedError.
 */
#include "mail/mime_builder.h"

#include "core/numbered_error.h"
#include "mail/header_encoding.h"
#include "mail/mail_charset.h"
#include "mail/mail_error.h"

#include <QDateTime>
#include <QIODevice>
#include <QLocale>
#include <QUuid>

#include <utility>

namespace {

constexpr qsizetype kMaxLineOctets = 998;  // RFC 5321 §4.5.3.1.6, without CRLF
constexpr qsizetype kBase64LineLength = 76;

// An empty body passes. "a\r\n" passes too, while "a" fails for its missing last line break and
// "a\n" for its bare LF.
bool Fits7bit(const QByteArray& bytes) {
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
            // Steps over the LF of the pair, which the next turn would otherwise take for a bare
            // one.
            ++i;
            lineLength = 0;
            continue;
        }
        // The length is counted without the line break: 998 octets pass, the 999th fails.
        if (c == '\n' || ++lineLength > kMaxLineOctets) {
            return false;
        }
    }
    return true;
}

[[noreturn]] void RefuseWrite() {
    throw NumberedError(MailError::kSendFailed,
                        QStringLiteral("送信するメールを一時ファイルに書き込めません。"));
}

// The last line may be shorter but ends in CRLF as well; empty input gives empty output. 58 bytes
// encode to 80 characters, so to one line of 76 and one of 4.
QByteArray Base64Lines(const QByteArray& bytes) {
    const QByteArray encoded = bytes.toBase64();
    QByteArray out;
    for (qsizetype i = 0; i < encoded.size(); i += kBase64LineLength) {
        out += encoded.mid(i, kBase64LineLength) + "\r\n";
    }
    return out;
}

// RFC 5322 §3.3 date in local time with its offset.
QByteArray DateValue() {
    const QDateTime now = QDateTime::currentDateTime();
    const int offset = now.offsetFromUtc() / 60;
    // The sign is taken off before the split into hours and minutes, as both parts of a negative
    // offset would carry it. 19800 seconds are 330 minutes, hence "+0530"; -12600 seconds give
    // "-0330".
    const int absOffset = offset < 0 ? -offset : offset;
    const QString zone = QStringLiteral("%1%2%3")
                             .arg(QChar(offset < 0 ? u'-' : u'+'))
                             .arg(absOffset / 60, 2, 10, QLatin1Char('0'))
                             .arg(absOffset % 60, 2, 10, QLatin1Char('0'));
    // The C locale keeps the names of days and months English, whatever language the user has set.
    return (QLocale::c().toString(now, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss ")) + zone)
        .toLatin1();
}

QByteArray Uuid() {
    // Id128 gives 32 hex digits without braces or hyphens, which can stand in a Message-ID as they
    // are.
    return QUuid::createUuid().toString(QUuid::Id128).toLatin1();
}

QByteArray Encoded(QStringView text, const QString& charset) {
    const std::optional<QByteArray> bytes = EncodeInCharset(text.toString(), charset);
    if (!bytes) {
        throw NumberedError(MailError::kMessageRefused,
                            QStringLiteral("本文を文字コード「%1」で表せません。").arg(charset));
    }
    return *bytes;
}

// Ends with the empty line that closes the header block, so the body must follow directly.
QByteArray TextPartHeaders(const MimeContent& content, bool sevenBit) {
    QByteArray part = HeaderLine("Content-Type",
                                 "text/plain; charset=\"" + content.bodyCharset.toLatin1() + "\"");
    part += HeaderLine("Content-Transfer-Encoding", sevenBit ? "7bit" : "base64");
    part += "\r\n";
    return part;
}

QByteArray TextPart(const MimeContent& content) {
    const QByteArray bytes = Encoded(content.body, content.bodyCharset);
    // Judged on the encoded bytes, not on the text: a charset such as ISO-2022-JP carries Japanese
    // in 7-bit bytes.
    const bool sevenBit = Fits7bit(bytes);
    return TextPartHeaders(content, sevenBit) + (sevenBit ? bytes : Base64Lines(bytes));
}

// Fits7bit over a body that comes in pieces.
class SevenBitCheck {
  public:
    void Take(QByteArrayView bytes) {
        for (const char byte : bytes) {
            const unsigned char c = static_cast<unsigned char>(byte);
            ++taken_;
            if (!fits_) {
                return;
            }
            // The CR may have been the last byte of the piece before, so the wait for its LF is
            // kept in a member instead of looking ahead as Fits7bit does.
            if (afterCr_) {
                afterCr_ = false;
                fits_ = c == '\n';
                lineLength_ = 0;
                endsInLineBreak_ = true;
                continue;
            }
            endsInLineBreak_ = false;
            // An LF that gets here is bare, since one after a CR was handled above. The CR itself
            // is not counted in the line length.
            if (c == 0 || c >= 0x80 || c == '\n' || (c != '\r' && ++lineLength_ > kMaxLineOctets)) {
                fits_ = false;
            }
            afterCr_ = c == '\r';
        }
    }
    // Asked after the last piece: a CR still waiting for its LF fails, and so does a last line
    // without a break.
    bool Fits() const { return fits_ && !afterCr_ && (taken_ == 0 || endsInLineBreak_); }

  private:
    bool fits_ = true;
    bool afterCr_ = false;
    bool endsInLineBreak_ = false;
    qsizetype lineLength_ = 0;
    qint64 taken_ = 0;
};

// Base64Lines over a body that comes in pieces: lines of 76 characters are
// made of 57 bytes each, so whole groups go out and the rest waits.
class Base64Writer {
  public:
    explicit Base64Writer(QIODevice& out) : out_(out) {}
    qint64 Take(QByteArrayView bytes) {
        pending_.append(bytes);
        // A cut inside a group would leave a short line or padding in the middle of the body. With
        // 100 bytes pending, 57 go out and 43 wait.
        const qsizetype whole = pending_.size() / kGroup * kGroup;
        // Written before the removal, because the view points into pending_.
        const qint64 written = Write(QByteArrayView(pending_).first(whole));
        pending_.remove(0, whole);
        return written;
    }
    // To be called once after the last Take: only this tail may give a short line or "=" padding.
    qint64 Finish() { return Write(std::exchange(pending_, {})); }

  private:
    static constexpr qsizetype kGroup = kBase64LineLength / 4 * 3;
    qint64 Write(QByteArrayView bytes) {
        if (bytes.isEmpty()) {
            return 0;
        }
        const QByteArray lines = Base64Lines(bytes.toByteArray());
        if (out_.write(lines) != lines.size()) {
            RefuseWrite();
        }
        return lines.size();
    }

    QIODevice& out_;
    QByteArray pending_;
};

// Leaves the header block open; TextPartHeaders adds to it and closes it.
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

qint64 WriteMimeMessage(const MimeContent& content, const BodyPieces& more, QIODevice& out) {
    const QString& charset = content.bodyCharset;
    const auto eachPiece = [&](const std::function<void(QStringView)>& take) {
        take(content.body);
        more(take);
    };
    SevenBitCheck check;
    eachPiece([&](QStringView piece) { check.Take(Encoded(piece, charset)); });
    const bool sevenBit = check.Fits();
    // Made once per message: another call would take a new time and, without a given local part, a
    // new Message-ID.
    const QByteArray lead = Headers(content) + TextPartHeaders(content, sevenBit);
    if (out.write(lead) != lead.size()) {
        RefuseWrite();
    }
    qint64 written = lead.size();
    Base64Writer base64(out);
    eachPiece([&](QStringView piece) {
        const QByteArray bytes = Encoded(piece, charset);
        if (!sevenBit) {
            written += base64.Take(bytes);
        } else if (out.write(bytes) == bytes.size()) {
            written += bytes.size();
        } else {
            RefuseWrite();
        }
    });
    // For a 7bit body nothing was ever pending, so Finish adds 0.
    return written + base64.Finish();
}
