/*
 * Converts names between UTF-16 and WTF-8, prepares long paths, and turns system error numbers and
 * file times into the program's own forms. The two name conversions mirror each other: a surrogate
 * pair is joined into one code point on the way out and split again on the way back, while a lone
 * surrogate passes through as a value of its own. The functions share no state.
 */
#include "platform/windows/wide_text.h"

namespace windows {

void AppendWtf8(const wchar_t* units, std::size_t count, QByteArray& out) {
    for (std::size_t i = 0; i < count; ++i) {
        uint32_t point = static_cast<uint16_t>(units[i]);
        if (point >= 0xD800 && point <= 0xDBFF && i + 1 < count) {
            const auto low = static_cast<uint16_t>(units[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Joins the pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written
                // below as F0 9F 98 80.
                point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (point < 0x80) {
            out.append(static_cast<char>(point));
        } else if (point < 0x800) {
            out.append(static_cast<char>(0xC0 | (point >> 6)));
            out.append(static_cast<char>(0x80 | (point & 0x3F)));
        } else if (point < 0x10000) {
            // Lone surrogates land here too: D800 becomes ED A0 80.
            out.append(static_cast<char>(0xE0 | (point >> 12)));
            out.append(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
            out.append(static_cast<char>(0x80 | (point & 0x3F)));
        } else {
            out.append(static_cast<char>(0xF0 | (point >> 18)));
            out.append(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
            out.append(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
            out.append(static_cast<char>(0x80 | (point & 0x3F)));
        }
    }
}

std::wstring FromWtf8(QByteArrayView bytes) {
    std::wstring out;
    // No sequence gives more units than it has bytes, so the string need not grow.
    out.reserve(static_cast<std::size_t>(bytes.size()));
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto size = static_cast<std::size_t>(bytes.size());
    for (std::size_t i = 0; i < size;) {
        const unsigned char lead = data[i];
        std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (lead >= 0x80 && lead < 0xC0) {
            length = 1;  // a stray continuation byte: kept as a code point of its own
        }
        // A sequence cut off by the end is not read past it: a final E3 becomes U+00E3.
        if (i + length > size) {
            length = 1;
        }
        uint32_t point = length == 1   ? lead
                         : length == 2 ? lead & 0x1F
                         : length == 3 ? lead & 0x0F
                                       : lead & 0x07;
        for (std::size_t k = 1; k < length; ++k) {
            point = (point << 6) | (data[i + k] & 0x3F);
        }
        i += length;
        if (point >= 0x10000) {
            point -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (point >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (point & 0x3FF)));
        } else {
            out.push_back(static_cast<wchar_t>(point));
        }
    }
    return out;
}

std::wstring LongPath(std::wstring path) {
    // MAX_PATH is 260, so up to 247 units pass unchanged; creating a folder has this lower limit,
    // with room left for an 8.3 name. A path already prefixed must stop here, or it would be taken
    // for a share below.
    if (path.size() < MAX_PATH - 12 || path.rfind(L"\\\\?\\", 0) == 0) {
        return path;
    }
    // The system does not tidy prefixed paths, so slashes must be turned here and the path must
    // already be absolute. Doing it first also lets "//server/share" match the share test.
    for (wchar_t& c : path) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    if (path.rfind(L"\\\\", 0) == 0) {
        return L"\\\\?\\UNC\\" + path.substr(2);
    }
    return L"\\\\?\\" + path;
}

SystemError ErrorOf(DWORD number) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, number, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString words = length > 0 ? QString::fromWCharArray(text, static_cast<qsizetype>(length))
                               : QStringLiteral("エラー %1").arg(number);
    if (text != nullptr) {
        LocalFree(text);
    }
    // System texts usually end in a full stop and a line break; the loop strips these in whatever
    // order they come.
    while (words.endsWith(u'\n') || words.endsWith(u'\r') || words.endsWith(u'.') ||
           words.endsWith(u' ')) {
        words.chop(1);
    }
    // Unreachable shares and drives that are not ready count as missing, just like absent files. A
    // number in neither group leaves both flags false.
    const bool missing = number == ERROR_FILE_NOT_FOUND || number == ERROR_PATH_NOT_FOUND ||
                         number == ERROR_DIRECTORY || number == ERROR_INVALID_NAME ||
                         number == ERROR_BAD_NETPATH || number == ERROR_BAD_NET_NAME ||
                         number == ERROR_INVALID_DRIVE || number == ERROR_NOT_READY;
    const bool denied = number == ERROR_ACCESS_DENIED || number == ERROR_SHARING_VIOLATION;
    return SystemError{static_cast<int>(number), words, missing, denied};
}

int64_t EpochSeconds(const FILETIME& time) {
    // The high half is widened before the shift, which would otherwise not fit its 32 bits.
    const auto ticks = static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) |
                                            time.dwLowDateTime);
    constexpr int64_t kEpoch = 116444736000000000;  // 1970-01-01 in 100 ns since 1601
    const int64_t since = ticks - kEpoch;
    // Division truncates towards zero, so times before 1970 are rounded by hand: -1 tick gives -1
    // second, not 0, and -10000000 ticks also give -1.
    return since >= 0 ? since / 10000000 : -((-since + 9999999) / 10000000);
}

}  // namespace windows
