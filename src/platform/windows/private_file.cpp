/*
 * Reads and writes small files meant for one user alone. Reading opens the file once and makes its
 * checks on that handle, for a link first and then for access by others, before any content is
 * taken. Writing builds a new file with a closed access list beside the target and then renames it
 * over, so a reader finds the old content or the new, never a half. The access list it writes
 * passes the check made on reading.
 */
#include "platform/private_file.h"

#include "platform/windows/wide_text.h"

#include <memory>
#include <string>

// After windows.h:
#include <aclapi.h>
#include <sddl.h>

namespace {

struct LocalFreer {
    void operator()(void* memory) const { LocalFree(memory); }
};

// Whether any but the owner, SYSTEM and the administrators may reach the file.
bool OpenToOthers(HANDLE file) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        // An access list that cannot be read counts as open.
        return true;
    }
    // `owner` and `dacl` point into this descriptor, so it must outlive the loop below.
    const std::unique_ptr<void, LocalFreer> freer(descriptor);
    if (dacl == nullptr) {
        return true;  // no list: everyone may
    }
    BYTE system[SECURITY_MAX_SID_SIZE];
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD systemSize = sizeof system;
    DWORD administratorsSize = sizeof administrators;
    CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &systemSize);
    CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &administratorsSize);
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (GetAce(dacl, i, &ace) == 0) {
            return true;
        }
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            continue;
        }
        // SidStart is only the first word of the SID, which lies in place at the entry's end; its
        // address is the SID's.
        PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
        if (!EqualSid(sid, owner) && !EqualSid(sid, system) && !EqualSid(sid, administrators)) {
            return true;
        }
    }
    return false;
}

// This process's user as a SID string ("S-1-5-21-...").
std::wstring CurrentUserSid() {
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) {
        return {};
    }
    DWORD size = 0;
    // The first call has no buffer and is expected to fail; it only tells the size, which stays 0
    // if even that is not known.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    std::wstring text;
    wchar_t* sid = nullptr;
    if (size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) != 0 &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid) != 0) {
        text = sid;
        LocalFree(sid);
    }
    CloseHandle(token);
    return text;
}

}  // namespace

PrivateFileRead ReadPrivateFile(const QString& path, QByteArray& bytes) {
    // READ_CONTROL is needed to read the access list, and sharing for reading alone keeps writers
    // out meanwhile. FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, so that it can be
    // recognised and refused below.
    const HANDLE file = CreateFileW(windows::LongPath(windows::WideString(path)).c_str(),
                                    GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A missing folder on the way is ERROR_PATH_NOT_FOUND, and so kUnreadable and not
        // kMissing.
        return error == ERROR_FILE_NOT_FOUND ? PrivateFileRead::kMissing
                                             : PrivateFileRead::kUnreadable;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(file, &info) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        CloseHandle(file);
        return PrivateFileRead::kUnreadable;  // a link is not followed
    }
    if (OpenToOthers(file)) {
        CloseHandle(file);
        return PrivateFileRead::kOpenToOthers;
    }
    bytes.clear();
    char buffer[4096];
    DWORD count = 0;
    bool read = true;
    // The end of the file is a successful read of 0 bytes, so `read` is false only after an error.
    // `bytes` may then hold the part read before it.
    while ((read = ReadFile(file, buffer, sizeof buffer, &count, nullptr) != 0) && count > 0) {
        bytes.append(buffer, static_cast<qsizetype>(count));
    }
    CloseHandle(file);
    return read ? PrivateFileRead::kRead : PrivateFileRead::kUnreadable;
}

bool WritePrivateFile(const QString& path, const QByteArray& bytes, PrivateFileSync sync) {
    const std::wstring temporary = windows::LongPath(windows::WideString(path + ".new"));
    // A file left by an interrupted write would make CREATE_NEW fail.
    DeleteFileW(temporary.c_str());
    // Full access for this user and SYSTEM only, nothing inherited.
    const std::wstring user = CurrentUserSid();
    // "D:P" starts a list closed to inheritance, and each "(A;;FA;;;...)" grants full access to
    // one SID. The list applies from the file's creation, before it holds a byte.
    const std::wstring sddl = L"D:P(A;;FA;;;" + user + L")(A;;FA;;;SY)";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (user.empty() || ConvertStringSecurityDescriptorToSecurityDescriptorW(
                            sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr) == 0) {
        return false;
    }
    const std::unique_ptr<void, LocalFreer> freer(descriptor);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    // When synced, the data is flushed before the rename, so that the name cannot reach the disk
    // ahead of the content.
    const bool whole = WriteFile(file, bytes.constData(), static_cast<DWORD>(bytes.size()),
                                 &written, nullptr) != 0 &&
                       written == static_cast<DWORD>(bytes.size()) &&
                       (sync == PrivateFileSync::kNotSynced || FlushFileBuffers(file) != 0);
    // The file was opened without sharing, so it must be closed before it can be moved.
    CloseHandle(file);
    if (!whole ||
        MoveFileExW(temporary.c_str(), windows::LongPath(windows::WideString(path)).c_str(),
                    MOVEFILE_REPLACE_EXISTING |
                        (sync == PrivateFileSync::kSynced ? MOVEFILE_WRITE_THROUGH : 0)) == 0) {
        DeleteFileW(temporary.c_str());
        return false;
    }
    return true;
}
