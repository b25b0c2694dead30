/*
 * Reports what a path leads to and lists folders entry by entry, with times in epoch seconds and a
 * device and inode pair as a folder's identity. Paths are taken as WTF-8 bytes, the form
 * NativePath makes, and widened again for the system calls. A caller can keep the pair from
 * StatPath or from an entry of FolderReader::Next and hand it to Open, which refuses a folder
 * replaced in the meantime. Open must have succeeded before Next is called.
 */
#include "platform/file_system.h"

#include "platform/windows/wide_text.h"

#include <QByteArray>

#include <algorithm>
#include <cwchar>

using windows::ErrorOf;
using windows::LongPath;

namespace {

// Folders have no inode here: a folder is told from one made anew under its
// name by its creation time. Every folder counts as on one device, since a
// tree never enters a mount point or junction (a reparse point, a link).
constexpr uint64_t kDevice = 1;

uint64_t Identity(const FILETIME& created) {
    return (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// Only links and mount points lead elsewhere; other reparse points (cloud
// placeholders, deduplicated files) are the files and folders they show.
bool IsLink(DWORD attributes, DWORD reparseTag) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           (reparseTag == IO_REPARSE_TAG_SYMLINK || reparseTag == IO_REPARSE_TAG_MOUNT_POINT);
}

// What a link leads to, followed: one call for a link, never for a file.
bool StatThroughLink(const std::wstring& path, FileStatus& status, DWORD& failure) {
    // Without FILE_FLAG_OPEN_REPARSE_POINT the open follows the link to its target;
    // FILE_FLAG_BACKUP_SEMANTICS is what lets a folder be opened at all.
    const HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        failure = GetLastError();
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool read = GetFileInformationByHandle(file, &info) != 0;
    // Read before CloseHandle, which may overwrite the thread's last error.
    failure = read ? 0 : GetLastError();
    CloseHandle(file);
    if (!read) {
        return false;
    }
    status.isFolder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    status.isFile = !status.isFolder;
    status.modified = windows::EpochSeconds(info.ftLastWriteTime);
    status.device = kDevice;
    status.inode = Identity(info.ftCreationTime);
    return true;
}

// Failures that concern one link's target (gone, barred, looping, badly named). Next then still
// lists the link, with isFile left unset, where any other error ends the listing as failed.
bool IsUnexaminable(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
           error == ERROR_ACCESS_DENIED || error == ERROR_CANT_RESOLVE_FILENAME ||
           error == ERROR_FILENAME_EXCED_RANGE || error == ERROR_INVALID_NAME ||
           error == ERROR_SHARING_VIOLATION || error == ERROR_NOT_A_REPARSE_POINT ||
           error == ERROR_CANT_ACCESS_FILE;
}

}  // namespace

QByteArray NativePath(const QString& path) {
    QByteArray bytes;
    windows::AppendWtf8(windows::Wide(path), static_cast<std::size_t>(path.size()), bytes);
    return bytes;
}

// SQLite takes file names as UTF-8. Unlike in NativePath, a lone surrogate does not survive this
// conversion.
QByteArray SqliteFileName(const QString& path) {
    return path.toUtf8();
}

// Counts the characters of the path's root: 3 for "C:\a", 2 for "C:a", 12 for "\\srv\share\x", and
// 1 for everything else, even an empty or relative path.
qsizetype RootLength(const QString& path) {
    const auto separator = [&](qsizetype at) {
        return at < path.size() && (path.at(at) == u'\\' || path.at(at) == u'/');
    };
    if (path.size() >= 2 && path.at(1) == u':') {
        return separator(2) ? 3 : 2;
    }
    if (separator(0) && separator(1)) {
        // \\server\share\: the share's separator stays.
        qsizetype at = 2;
        for (int part = 0; part < 2 && at < path.size(); ++part) {
            while (at < path.size() && !separator(at)) {
                ++at;
            }
            ++at;
        }
        // The loop steps past a separator that may not be there: "\\srv" has 5 characters but
        // leaves `at` at 6.
        return std::min(at, path.size());
    }
    return 1;
}

bool StatPath(const QByteArray& path, FileStatus& status, SystemError& error) {
    const std::wstring wide = LongPath(windows::FromWtf8(path));
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data) == 0) {
        error = ErrorOf(GetLastError());
        return false;
    }
    // The attributes above describe the reparse point itself, so its target is asked for by
    // opening it. This goes for every reparse point, not just those IsLink accepts; a link with a
    // missing target fails with the open's error.
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        DWORD failure = 0;
        if (StatThroughLink(wide, status, failure)) {
            return true;
        }
        error = ErrorOf(failure);
        return false;
    }
    status.isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    status.isFile = !status.isFolder;
    status.modified = windows::EpochSeconds(data.ftLastWriteTime);
    status.device = kDevice;
    status.inode = Identity(data.ftCreationTime);
    return true;
}

// One listing in progress. `name` backs the view handed out in FolderEntry, so it has to live here
// and not in Next.
struct FolderReader::State {
    HANDLE find = INVALID_HANDLE_VALUE;
    std::wstring folder;  // with its closing separator
    WIN32_FIND_DATAW data{};
    bool pending = false;  // `data` holds an entry not yet handed out
    QByteArray name;
};

FolderReader::FolderReader() = default;

FolderReader::~FolderReader() {
    if (state_ && state_->find != INVALID_HANDLE_VALUE) {
        FindClose(state_->find);
    }
}

// Device and inode both 0 mean that any folder will do; otherwise the path must still lead to the
// folder with that identity. The new state is built aside and takes its place in state_ only on
// success.
bool FolderReader::Open(const QByteArray& path, uint64_t device, uint64_t inode,
                        SystemError& error) {
    auto state = std::make_unique<State>();
    state->folder = windows::FromWtf8(path);
    if (!state->folder.empty() && state->folder.back() != L'\\' && state->folder.back() != L'/') {
        state->folder.push_back(L'\\');
    }
    if (device != 0 || inode != 0) {
        FileStatus now;
        if (!StatPath(path, now, error)) {
            return false;
        }
        if (!now.isFolder || now.device != device || now.inode != inode) {
            error = ErrorOf(ERROR_PATH_NOT_FOUND);
            return false;
        }
    }
    // Names and times come with the listing itself: no call per file.
    const std::wstring pattern = LongPath(state->folder + L'*');
    // FindExInfoBasic leaves out the short 8.3 names. The call already delivers the first entry
    // into `data`, which is why `pending` is set below.
    state->find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &state->data,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (state->find == INVALID_HANDLE_VALUE) {
        const DWORD failure = GetLastError();
        // A drive's root has no "." entry: empty, it lists nothing at all.
        FileStatus folder;
        SystemError ignored;
        // Only "nothing found" in a folder that does exist is a success: `find` stays invalid, and
        // Next answers kEnd at once. The same error for a path that is no folder is reported as
        // path not found.
        if (failure != ERROR_FILE_NOT_FOUND || !StatPath(path, folder, ignored) ||
            !folder.isFolder) {
            error = ErrorOf(failure == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : failure);
            return false;
        }
    } else {
        state->pending = true;
    }
    state_ = std::move(state);
    return true;
}

// Hands out one entry per call, skipping "." and "..". entry.name points into the state's buffer,
// so it holds only until the next call or the reader's end; a caller that keeps the name must copy
// it.
FolderReader::Step FolderReader::Next(bool withFolders, FolderEntry& entry, SystemError& error) {
    State& state = *state_;
    for (;;) {
        if (!state.pending) {
            if (state.find == INVALID_HANDLE_VALUE) {
                return Step::kEnd;
            }
            if (FindNextFileW(state.find, &state.data) == 0) {
                const DWORD failure = GetLastError();
                if (failure == ERROR_NO_MORE_FILES) {
                    return Step::kEnd;
                }
                error = ErrorOf(failure);
                return Step::kFailed;
            }
        }
        // Cleared before the entry is looked at, so that both `continue` and the next call fetch a
        // new one.
        state.pending = false;
        const WIN32_FIND_DATAW& data = state.data;
        const wchar_t* name = data.cFileName;
        if (std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0) {
            continue;
        }
        entry = FolderEntry{};
        state.name.clear();
        windows::AppendWtf8(name, std::wcslen(name), state.name);
        entry.name = QByteArrayView(state.name);
        const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // In find data, dwReserved0 carries the reparse tag when the reparse point attribute is
        // set.
        if (IsLink(data.dwFileAttributes, data.dwReserved0)) {
            entry.isLink = true;
            if (folder) {
                return Step::kEntry;  // a link to a folder is never entered
            }
            FileStatus target;
            DWORD failure = 0;
            if (StatThroughLink(LongPath(state.folder + name), target, failure)) {
                entry.isFile = target.isFile;
                entry.modified = target.modified;
            } else if (!IsUnexaminable(failure)) {
                error = ErrorOf(failure);
                return Step::kFailed;
            }
            return Step::kEntry;
        }
        if (folder) {
            // With withFolders false the folder is still returned, but not marked as one; its
            // identity is filled in either way.
            entry.isFolder = withFolders;
            entry.device = kDevice;
            entry.inode = Identity(data.ftCreationTime);
            return Step::kEntry;
        }
        entry.isFile = true;
        entry.modified = windows::EpochSeconds(data.ftLastWriteTime);
        return Step::kEntry;
    }
}
