/*
 * Adds or removes the current user's entry among the programs Windows starts at login. Setting
 * creates the key if need be and overwrites an entry of the same name.
 */
#include "platform/run_at_login.h"

#include "platform/windows/wide_text.h"

namespace {

const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

}  // namespace

bool SetRunAtLogin(const QString& name, const QString& commandLine) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
        return false;
    }
    // The size is in bytes and includes the closing zero: 10 characters give 22.
    const LSTATUS set = RegSetValueExW(
        key, windows::Wide(name), 0, REG_SZ, reinterpret_cast<const BYTE*>(commandLine.utf16()),
        static_cast<DWORD>((commandLine.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return set == ERROR_SUCCESS;
}

bool ClearRunAtLogin(const QString& name) {
    HKEY key = nullptr;
    const LSTATUS opened = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key);
    // No key means no entry, which is what was asked for; a missing value below counts the same.
    if (opened == ERROR_FILE_NOT_FOUND) {
        return true;
    }
    if (opened != ERROR_SUCCESS) {
        return false;
    }
    const LSTATUS removed = RegDeleteValueW(key, windows::Wide(name));
    RegCloseKey(key);
    return removed == ERROR_SUCCESS || removed == ERROR_FILE_NOT_FOUND;
}
