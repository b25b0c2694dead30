/*
 * Converts file names between raw bytes and a text form that can be turned back into the same
 * bytes. On the way to text, each position is read as one UTF-8 sequence and is copied, doubled (a
 * backslash) or escaped byte by byte; FileNameBytes undoes these two kinds of escape. The two
 * directions must change together, or stored names no longer lead back to their files.
 * FolderPathBytes decides whether a folder path is such a text or an ordinary path.
 */
#include "monitor/file_name_text.h"

#include "platform/file_system.h"

#include <QStringDecoder>

#include <utility>

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

void AppendByteEscape(QString& text, unsigned char byte) {
    text.append(QLatin1String("\\x"));
    text.append(QLatin1Char(kHexDigits[byte >> 4]));
    text.append(QLatin1Char(kHexDigits[byte & 0xF]));
}

bool IsControl(char32_t code) {
    return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

// The length of the valid UTF-8 sequence at `at` and its code point, or 0
// when the byte there starts none (stray, overlong, surrogate, beyond U+10FFFF).
int ValidSequence(QByteArrayView bytes, qsizetype at, char32_t& code) {
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    int length = 0;
    char32_t least = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    // C0 and C1 could only begin overlong forms, and F5 upwards lies beyond U+10FFFF, so they
    // start nothing.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (at + length > bytes.size()) {
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        // E3 81 82 builds up as 3, 0xC1, 0x3042.
        code = (code << 6) | (next & 0x3F);
    }
    // E0 82 80 gives 0x80, below 0x800, so it is overlong; ED A0 80 gives the surrogate 0xD800.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    return length;
}

int HexValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') {
        return u - '0';
    }
    if (u >= 'A' && u <= 'F') {
        return u - 'A' + 10;
    }
    return -1;  // only the upper-case digits FileNameText writes
}

// Most names are printable ASCII without a backslash: their text is their bytes.
bool IsPlainAscii(QByteArrayView bytes) {
    // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
    // unsigned they fail the second.
    for (const char c : bytes) {
        if (c < 0x20 || c > 0x7E || c == '\\') {
            return false;
        }
    }
    return true;
}

}  // namespace

QString FileNameText(QByteArrayView bytes) {
    if (IsPlainAscii(bytes)) {
        return QString::fromLatin1(bytes.data(), bytes.size());
    }
    QString text;
    text.reserve(bytes.size());
    qsizetype at = 0;
    while (at < bytes.size()) {
        char32_t code = 0;
        const int length = ValidSequence(bytes, at, code);
        if (length == 0 || IsControl(code)) {
            // An invalid start costs one byte only, so the next is tried afresh: E3 41 becomes
            // \xE3 followed by A. U+0085 is valid but a control, and becomes \xC2\x85.
            const int escaped = length == 0 ? 1 : length;
            for (int i = 0; i < escaped; ++i) {
                AppendByteEscape(text, static_cast<unsigned char>(bytes[at + i]));
            }
            at += escaped;
            continue;
        }
        if (code == U'\\') {
            text.append(QLatin1String("\\\\"));
        } else if (code < 0x10000) {
            text.append(QChar(static_cast<char16_t>(code)));
        } else {
            text.append(QChar::highSurrogate(code));
            text.append(QChar::lowSurrogate(code));
        }
        at += length;
    }
    return text;
}

bool AssignFileNameText(QString& text, QByteArrayView bytes) {
    // Only the plain case is compared in place; other names are converted first. ListFolderFiles
    // builds sameNames on the result.
    if (IsPlainAscii(bytes) && text == QLatin1StringView(bytes.data(), bytes.size())) {
        return false;
    }
    QString fresh = FileNameText(bytes);
    if (fresh == text) {
        return false;
    }
    text = std::move(fresh);
    return true;
}

QByteArray FileNameBytes(QStringView text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    qsizetype plain = 0;  // start of the text not yet copied
    const auto copyPlain = [&](qsizetype end) {
        bytes.append(text.mid(plain, end - plain).toUtf8());
    };
    for (qsizetype at = 0; at < text.size(); ++at) {
        if (text[at] != u'\\' || at + 1 >= text.size()) {
            continue;
        }
        if (text[at + 1] == u'\\') {
            copyPlain(at);
            bytes.append('\\');
            plain = at + 2;
            // Steps over the second backslash, which must not start an escape: \\x41 is a
            // backslash and "x41", not the byte 0x41.
            ++at;
        } else if (text[at + 1] == u'x' && at + 3 < text.size() && HexValue(text[at + 2]) >= 0 &&
                   HexValue(text[at + 3]) >= 0) {
            copyPlain(at);
            bytes.append(static_cast<char>(HexValue(text[at + 2]) * 16 + HexValue(text[at + 3])));
            plain = at + 4;
            at += 3;
        }
    }
    copyPlain(text.size());
    return bytes;
}

QByteArray FolderPathBytes(const QString& path) {
    if (!path.contains(QLatin1String("\\x"))) {
        return NativePath(path);
    }
    const QByteArray bytes = FileNameBytes(path);
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString decoded = decoder(bytes);  // decoding happens on conversion
    // When the bytes decode as UTF-8 the path is taken as typed: /a/\x41 keeps its backslash.
    // /a/\x82\xA0 does not decode and gives the two bytes.
    return decoder.hasError() ? bytes : NativePath(path);
}
