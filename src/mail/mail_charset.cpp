#include "mail/mail_charset.h"

#include "core/numbered_error.h"
#include "mail/mail_error.h"

#include <iconv.h>

#include <cerrno>
#include <memory>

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

struct IconvCloser {
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

// Bytes in `from` read as UTF-8 text; nothing when a byte sequence is invalid.
std::optional<QString> DecodeStrictly(const QByteArray& bytes, const char* from) {
    const iconv_t cd = iconv_open("UTF-8", from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return std::nullopt;
    }
    const std::unique_ptr<void, IconvCloser> closer(cd);
    QByteArray input = bytes;
    QByteArray output(input.size() * 4 + 16, '\0');
    char* in = input.data();
    size_t inLeft = static_cast<size_t>(input.size());
    char* out = output.data();
    size_t outLeft = static_cast<size_t>(output.size());
    // Four UTF-8 bytes per input byte at most: E2BIG cannot happen.
    if (iconv(cd, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1)) {
        return std::nullopt;
    }
    output.truncate(static_cast<qsizetype>(out - output.data()));
    return QString::fromUtf8(output);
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
    const iconv_t cd = iconv_open(IconvName(charset).constData(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        RaiseUnusableCharset(charset);
    }
    const std::unique_ptr<void, IconvCloser> closer(cd);

    QByteArray input = text.toUtf8();
    QByteArray output(input.size() * 2 + 16, '\0');
    char* in = input.data();
    size_t inLeft = static_cast<size_t>(input.size());
    size_t used = 0;
    // A null input on the last turn writes the closing shift sequence of
    // stateful sets (ISO-2022-JP).
    bool flushed = false;
    while (!flushed) {
        char* out = output.data() + used;
        size_t outLeft = static_cast<size_t>(output.size()) - used;
        const bool flushing = inLeft == 0;
        const size_t rc = flushing ? iconv(cd, nullptr, nullptr, &out, &outLeft)
                                   : iconv(cd, &in, &inLeft, &out, &outLeft);
        used = static_cast<size_t>(out - output.data());
        if (rc == static_cast<size_t>(-1)) {
            if (errno != E2BIG) {
                return std::nullopt;  // EILSEQ: a character the set has no code for
            }
            output.resize(output.size() * 2);
            continue;
        }
        flushed = flushing;
    }
    output.truncate(static_cast<qsizetype>(used));
    return output;
}

bool FitsStrictShiftJis(const QString& text) {
    const std::optional<QByteArray> bytes = EncodeInCharset(text, kShiftJisLabel);
    if (!bytes) {
        return false;
    }
    return DecodeStrictly(*bytes, "SHIFT_JIS") == text;
}

QString DefaultCharsetFor(const QString& text) {
    return FitsStrictShiftJis(text) ? kShiftJisLabel : kUtf8Label;
}
