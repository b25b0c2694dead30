#pragma once

// Shared by the Windows sources of src/platform: paths and texts between
// Qt, WTF-8 and the system's UTF-16.

#include "platform/system_error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <string>

#include <windows.h>

namespace windows {

// UTF-16 units as WTF-8: UTF-8 that writes an unpaired surrogate as its own
// three bytes (ED A0..BF xx), so any name the system gives round-trips.
void AppendWtf8(const wchar_t* units, std::size_t count, QByteArray& out);
std::wstring FromWtf8(QByteArrayView bytes);

inline const wchar_t* Wide(const QString& text) {
    return reinterpret_cast<const wchar_t*>(text.utf16());
}
inline std::wstring WideString(const QString& text) {
    return std::wstring(Wide(text), static_cast<std::size_t>(text.size()));
}

// The path in the form the system takes past MAX_PATH: "\\?\C:\..." or
// "\\?\UNC\server\share\...", separators made backslashes. Shorter paths
// are given as they are.
std::wstring LongPath(std::wstring path);

// The failure GetLastError() tells, with the system's text.
SystemError ErrorOf(DWORD number);

// A FILETIME (100 ns since 1601) as epoch seconds, rounded down.
int64_t EpochSeconds(const FILETIME& time);

}  // namespace windows
