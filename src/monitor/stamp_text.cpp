/*
 * Writes modification times as fixed-width local stamps and compares stored stamps with them.
 * FormatStamp alone lays out the form, and the other functions build on its buffer. Every
 * conversion goes through LocalTime, so a comparison can throw NumberedError too.
 */
#include "monitor/stamp_text.h"

#include "core/numbered_error.h"
#include "platform/local_time.h"

#include <QDate>
#include <QLocale>

#include <ctime>

namespace {

std::tm LocalTime(int64_t modified) {
    std::tm local{};
    SystemError error;
    if (!LocalTimeOf(modified, local, error)) {
        throw NumberedError(error.number, error.text);
    }
    return local;
}

// Fills from the right, padding with zeros: 7 in two places gives "07". Digits beyond `count` are
// dropped from the left, and `value` must not be negative, since the remainder would then fall
// below '0'.
void PutDigits(char* at, int value, int count) {
    for (int i = count - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

}  // namespace

// Years outside 0..9999 cannot be written in the form; they are clamped (no
// file system here stores such times for ordinary files).
void FormatStamp(int64_t modified, char* text) {
    const std::tm local = LocalTime(modified);
    const int year = local.tm_year + 1900;
    // Without the clamp PutDigits would cut year 12345 to "2345"; it becomes "9999" instead.
    PutDigits(text, year < 0 ? 0 : (year > 9999 ? 9999 : year), 4);
    text[4] = '/';
    PutDigits(text + 5, local.tm_mon + 1, 2);
    text[7] = '/';
    PutDigits(text + 8, local.tm_mday, 2);
    text[10] = ' ';
    PutDigits(text + 11, local.tm_hour, 2);
    text[13] = ':';
    PutDigits(text + 14, local.tm_min, 2);
    text[16] = ':';
    PutDigits(text + 17, local.tm_sec, 2);
}

QString StampText(int64_t modified) {
    char text[kStampLength];
    FormatStamp(modified, text);
    return QString::fromLatin1(text, kStampLength);
}

bool StampEquals(QStringView stored, int64_t modified) {
    // Keeps the loop below within `stored`, and spares the time conversion for a text that cannot
    // match.
    if (stored.size() != kStampLength) {
        return false;
    }
    char text[kStampLength];
    FormatStamp(modified, text);
    for (int i = 0; i < kStampLength; ++i) {
        if (stored[i] != QLatin1Char(text[i])) {
            return false;
        }
    }
    return true;
}

bool StampEquals(QByteArrayView stored, int64_t modified) {
    // The size counts bytes here; a stamp is pure ASCII, so its 19 characters are also 19 UTF-8
    // bytes.
    if (stored.size() != kStampLength) {
        return false;
    }
    char text[kStampLength];
    FormatStamp(modified, text);
    return std::memcmp(stored.data(), text, kStampLength) == 0;
}

QString LocaleStampText(int64_t modified) {
    const std::tm local = LocalTime(modified);
    const QLocale locale;
    const QDate date(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    // The hours start at index 11 of 19, so the last eight characters of "2024/03/05 07:08:09" are
    // "07:08:09".
    const QString time = StampText(modified).right(8);  // HH:mm:ss
    return locale.toString(date, locale.dateFormat(QLocale::ShortFormat)) + QLatin1Char(' ') + time;
}
