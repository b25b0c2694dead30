#include "platform/text_codec.h"

#include <cstdint>

#include <windows.h>

namespace {

#include "strict_shift_jis_table.inc"

struct CodePage {
    const char* name;
    UINT number;
};

// The sets a mail may name, as iconv calls them, and Windows' code pages.
constexpr CodePage kCodePages[] = {
    {"CP932", 932},    {"UTF-8", CP_UTF8},     {"UTF8", CP_UTF8},      {"ISO-2022-JP", 50220},
    {"EUC-JP", 20932}, {"US-ASCII", 20127},    {"ASCII", 20127},       {"ISO-8859-1", 28591},
    {"LATIN1", 28591}, {"ISO-8859-15", 28605}, {"WINDOWS-1252", 1252}, {"CP1252", 1252},
    {"BIG5", 950},     {"GB2312", 936},        {"GBK", 936},           {"EUC-KR", 51949},
    {"KOI8-R", 20866}, {"ISO-8859-2", 28592},
};

// Characters glibc's CP932 takes besides Windows' own table, each as the
// character of the same code there: the same text gives the same bytes on
// both systems (Windows would take them only as a best fit, which is off).
constexpr char16_t kGlibcCp932[][2] = {
    {u'\u301C', u'\uFF5E'}, {u'\u2016', u'\u2225'}, {u'\u2212', u'\uFF0D'},
    {u'\u00A2', u'\uFFE0'}, {u'\u00A3', u'\uFFE1'}, {u'\u00AC', u'\uFFE2'},
    {u'\u2014', u'\u2015'}, {u'\u00A5', u'\u005C'}, {u'\u203E', u'\u007E'},
};

QString AsGlibcCp932Reads(QString text) {
    for (QChar& c : text) {
        for (const auto& pair : kGlibcCp932) {
            if (c.unicode() == pair[0]) {
                c = QChar(pair[1]);
            }
        }
    }
    return text;
}

UINT CodePageOf(const QByteArray& charset) {
    const QByteArray upper = charset.toUpper();
    for (const CodePage& page : kCodePages) {
        if (upper == page.name) {
            return page.number;
        }
    }
    return 0;
}

}  // namespace

Encoding EncodeText(const QString& given, const QByteArray& charset, QByteArray& bytes) {
    const UINT page = CodePageOf(charset);
    const QString text = page == 932 ? AsGlibcCp932Reads(given) : given;
    if (page == 0) {
        return Encoding::kUnknownCharset;
    }
    bytes.clear();
    if (text.isEmpty()) {
        return Encoding::kEncoded;
    }
    const auto* units = reinterpret_cast<const wchar_t*>(text.utf16());
    const int count = static_cast<int>(text.size());
    // UTF-8 and the stateful ISO-2022-JP take no best-fit flag and cannot
    // tell a default character; an unpaired surrogate fails UTF-8 as it
    // fails iconv, and the others are checked by reading them back.
    const bool tellsDefault = page != CP_UTF8 && page != 50220;
    const DWORD flags = page == CP_UTF8 ? WC_ERR_INVALID_CHARS
                        : tellsDefault  ? WC_NO_BEST_FIT_CHARS
                                        : 0;
    BOOL usedDefault = FALSE;
    BOOL* defaultFlag = tellsDefault ? &usedDefault : nullptr;
    const int size =
        WideCharToMultiByte(page, flags, units, count, nullptr, 0, nullptr, defaultFlag);
    if (size <= 0 || usedDefault) {
        return Encoding::kUnrepresentable;
    }
    bytes.resize(size);
    WideCharToMultiByte(page, flags, units, count, bytes.data(), size, nullptr, defaultFlag);
    if (usedDefault) {
        return Encoding::kUnrepresentable;
    }
    if (page == 50220) {
        std::wstring back(static_cast<std::size_t>(count) * 2 + 8, L'\0');
        const int read = MultiByteToWideChar(page, 0, bytes.constData(), size, back.data(),
                                             static_cast<int>(back.size()));
        if (read != count || back.compare(0, static_cast<std::size_t>(read), units,
                                          static_cast<std::size_t>(count)) != 0) {
            return Encoding::kUnrepresentable;
        }
    }
    return Encoding::kEncoded;
}

// glibc's own table, made at build time.
std::optional<QString> DecodeStrictShiftJis(const QByteArray& bytes) {
    QString text;
    text.reserve(bytes.size());
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto size = static_cast<std::size_t>(bytes.size());
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char lead = data[i];
        uint16_t unit = kStrictSingle[lead];
        if (unit == 0xFFFF && lead >= 0x81 && lead <= 0xFC && i + 1 < size) {
            const unsigned char trail = data[i + 1];
            if (trail >= 0x40 && trail <= 0xFC) {
                unit = kStrictDouble[(lead - 0x81) * 189 + (trail - 0x40)];
                ++i;
            }
        }
        if (unit == 0xFFFF) {
            return std::nullopt;
        }
        text.append(QChar(unit));
    }
    return text;
}

// Windows' own code page 932 is the table WHATWG's "shift-jis" decoder takes.
std::optional<QString> DecodeCp932(const QByteArray& bytes) {
    if (bytes.isEmpty()) {
        return QString();
    }
    const int size = static_cast<int>(bytes.size());
    const int units =
        MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, bytes.constData(), size, nullptr, 0);
    if (units <= 0) {
        return std::nullopt;
    }
    QString text(units, Qt::Uninitialized);
    MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, bytes.constData(), size,
                        reinterpret_cast<wchar_t*>(text.data()), units);
    return text;
}
