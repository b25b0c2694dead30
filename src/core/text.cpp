#include "core/text.h"

QString TrimSpaces(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == QLatin1Char(' ')) {
        ++begin;
    }
    while (end > begin && text.at(end - 1) == QLatin1Char(' ')) {
        --end;
    }
    return text.mid(begin, end - begin);
}

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool IsControl(char16_t unit) {
    return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F);
}

bool IsHiddenFormat(char16_t unit) {
    return unit == 0x061C || unit == 0x200B || unit == 0x200E || unit == 0x200F ||
           (unit >= 0x2028 && unit <= 0x202E) || (unit >= 0x2066 && unit <= 0x2069) ||
           unit == 0xFEFF;
}

bool NeedsEscape(char16_t unit, LineBreaks lineBreaks) {
    if (unit == u'\n' || unit == u'\r') {
        return lineBreaks == LineBreaks::kEscaped;
    }
    return IsControl(unit) || IsHiddenFormat(unit);
}

void AppendHex(QString& out, unsigned value, int digits) {
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
        out.append(QLatin1Char(kHexDigits[(value >> shift) & 0xF]));
    }
}

}  // namespace

void AppendShownText(QString& out, QStringView text, LineBreaks lineBreaks) {
    qsizetype plain = 0;  // start of the text not yet copied
    for (qsizetype at = 0; at < text.size(); ++at) {
        const char16_t unit = text[at].unicode();
        if (!NeedsEscape(unit, lineBreaks)) {
            continue;
        }
        out.append(text.mid(plain, at - plain));
        if (IsControl(unit)) {
            // Its UTF-8 bytes: one below U+0080, two for C1.
            if (unit >= 0x80) {
                out.append(QLatin1String("\\x"));
                AppendHex(out, 0xC0 | (unit >> 6), 2);
                out.append(QLatin1String("\\x"));
                AppendHex(out, 0x80 | (unit & 0x3F), 2);
            } else {
                out.append(QLatin1String("\\x"));
                AppendHex(out, unit, 2);
            }
        } else {
            out.append(QLatin1String("\\u"));
            AppendHex(out, unit, 4);
        }
        plain = at + 1;
    }
    out.append(text.mid(plain));
}

QString ShownText(QStringView text, LineBreaks lineBreaks) {
    QString out;
    AppendShownText(out, text, lineBreaks);
    return out;
}
