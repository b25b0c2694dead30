#include "mail/mail_charset.h"

#include "core/numbered_error.h"
#include "mail/mail_error.h"

#include "platform/text_codec.h"

namespace {

[[noreturn]] void RaiseUnusableCharset(const QString& charset) {
    throw NumberedError(MailError::kMessageRefused,
                        QStringLiteral("文字コード「%1」は使えません。").arg(charset));
}

// A label goes into Content-Type and into encoded words: letters, digits and
// a few marks only, which also keeps iconv's "//" suffixes out.
bool IsCharsetToken(const QString& charset) {
    if (charset.isEmpty()) {
        return false;
    }
    for (const QChar c : charset) {
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                        (c >= u'0' && c <= u'9') || c == u'-' || c == u'_' || c == u'.' ||
                        c == u':' || c == u'+';
        if (!ok) {
            return false;
        }
    }
    return true;
}

QByteArray IconvName(const QString& charset) {
    return IsShiftJisLabel(charset) ? QByteArray("CP932") : charset.toLatin1();
}

}  // namespace

bool IsShiftJisLabel(const QString& charset) {
    const QString lower = charset.toLower();
    return lower == u"shift-jis" || lower == u"shift_jis" || lower == u"sjis" || lower == u"x-sjis";
}

std::optional<QByteArray> EncodeInCharset(const QString& text, const QString& charset) {
    if (!IsCharsetToken(charset)) {
        RaiseUnusableCharset(charset);
    }
    QByteArray bytes;
    switch (EncodeText(text, IconvName(charset), bytes)) {
        case Encoding::kUnknownCharset:
            RaiseUnusableCharset(charset);
        case Encoding::kUnrepresentable:
            return std::nullopt;
        case Encoding::kEncoded:
            break;
    }
    return bytes;
}

bool FitsStrictShiftJis(const QString& text) {
    const std::optional<QByteArray> bytes = EncodeInCharset(text, kShiftJisLabel);
    if (!bytes) {
        return false;
    }
    // CP932 writes ¥ as 0x5C and 〜 as 0x8160, which strict Shift_JIS reads
    // back as written but CP932 readers as "\\" and "～": labelled shift-jis
    // only when both kinds of reader see the text as written.
    return DecodeStrictShiftJis(*bytes) == text && DecodeCp932(*bytes) == text;
}

QString DefaultCharsetFor(const QString& text) {
    return FitsStrictShiftJis(text) ? kShiftJisLabel : kUtf8Label;
}
