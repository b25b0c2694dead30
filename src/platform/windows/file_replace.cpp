/*
 * Moves a file onto another name, replacing what is there, and stamps a file or folder with a
 * time; failure is reported as false alone.
 */
#include "platform/file_replace.h"

#include "platform/windows/wide_text.h"

bool RenameOver(const QString& from, const QString& to) {
    return MoveFileExW(windows::LongPath(windows::WideString(from)).c_str(),
                       windows::LongPath(windows::WideString(to)).c_str(),
                       MOVEFILE_REPLACE_EXISTING) != 0;
}

bool SetFileTimes(const QString& path, qint64 msecsSinceEpoch) {
    const HANDLE file =
        CreateFileW(windows::LongPath(windows::WideString(path)).c_str(), FILE_WRITE_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    // FILETIME counts steps of 100 ns from 1601: a millisecond is 10000 steps and the constant is
    // 1970, so 1000 becomes 116444736010000000.
    const auto ticks = static_cast<uint64_t>(msecsSinceEpoch * 10000 + 116444736000000000);
    FILETIME time{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
    const bool set = SetFileTime(file, nullptr, &time, &time) != 0;
    CloseHandle(file);
    return set;
}
