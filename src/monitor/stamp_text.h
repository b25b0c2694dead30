#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <cstdint>

// The stamp text of a modification time (seconds since the epoch): the local
// date and time of that instant, to the second, always "yyyy/MM/dd HH:mm:ss"
// whatever the locale, so a baseline stays valid when the language setting
// changes. The local time of the instant itself (not today's offset), so
// stamps do not move when daylight saving starts or ends.
QString StampText(int64_t modified);

// The stamp text's length, and the text itself written into `text` (that
// many characters, no terminator).
inline constexpr int kStampLength = 19;  // yyyy/MM/dd HH:mm:ss
void FormatStamp(int64_t modified, char* text);

// Whether `stored` is the stamp text of `modified`; formats nothing on the heap.
bool StampEquals(QStringView stored, int64_t modified);
bool StampEquals(QByteArrayView stored, int64_t modified);  // stored as UTF-8

// The stamp text earlier builds wrote: the current locale's short date, a
// space and HH:mm:ss. A stored stamp in that form still describes the file
// when it equals this text.
QString LocaleStampText(int64_t modified);
