#include "platform/text_codec.h"

#include <iconv.h>

#include <cerrno>
#include <memory>

namespace {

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

Encoding EncodeText(const QString& text, const QByteArray& charset, QByteArray& bytes) {
    const iconv_t cd = iconv_open(charset.constData(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return Encoding::kUnknownCharset;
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
                return Encoding::kUnrepresentable;  // EILSEQ: a character the set has no code for
            }
            output.resize(output.size() * 2);
            continue;
        }
        flushed = flushing;
    }
    output.truncate(static_cast<qsizetype>(used));
    bytes = output;
    return Encoding::kEncoded;
}

std::optional<QString> DecodeStrictShiftJis(const QByteArray& bytes) {
    return DecodeStrictly(bytes, "SHIFT_JIS");
}

std::optional<QString> DecodeCp932(const QByteArray& bytes) {
    return DecodeStrictly(bytes, "CP932");
}
