#include "platform/file_instance_lock.h"

#include "platform/windows/wide_text.h"

#include <utility>

// The lock is the lock file itself, held open without sharing: no other
// process may open it while this one lives, and the system closes it (and
// removes it, FILE_FLAG_DELETE_ON_CLOSE) when the process ends however it ends.

FileInstanceLock::FileInstanceLock(QString lockFilePath) : path_(std::move(lockFilePath)) {}

FileInstanceLock::~FileInstanceLock() {
    Release();
}

bool FileInstanceLock::TryLock() {
    if (handle_ >= 0) {
        return true;
    }
    const std::wstring path = windows::LongPath(windows::WideString(path_));
    constexpr int kTries = 50;  // a query holds the file for microseconds
    for (int tried = 1;; ++tried) {
        const HANDLE file =
            CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            handle_ = reinterpret_cast<qintptr>(file);
            return true;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) {
            // A folder that cannot take the lock file is not a second copy:
            // start-up goes on and reports what fails there.
            return true;
        }
        if (tried == kTries) {
            return false;
        }
        Sleep(4);
    }
}

bool FileInstanceLock::HeldElsewhere() {
    if (handle_ >= 0) {
        return false;
    }
    // Read access: access to the attributes alone passes every sharing mode.
    const HANDLE file =
        CreateFileW(windows::LongPath(windows::WideString(path_)).c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return false;
    }
    // A file held open with delete-on-close refuses others as access denied.
    const DWORD error = GetLastError();
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
}

void FileInstanceLock::Release() {
    if (handle_ < 0) {
        return;
    }
    CloseHandle(reinterpret_cast<HANDLE>(handle_));  // removes the file
    handle_ = -1;
}
