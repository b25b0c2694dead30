/*
 * Watches folders through overlapped directory reads, one Watch per folder in a hash keyed by the
 * path as given. Watching opens the folder and starts a read; TakeChanges polls each read without
 * waiting, reports the folders whose read ended and starts the next one. The change records
 * themselves are not looked at, only that a read ended. A folder whose read fails is reported one
 * last time and then dropped, so it has to be watched anew.
 */
#include "platform/change_hints.h"

#include "platform/file_system.h"
#include "platform/windows/wide_text.h"

#include <QHash>

#include <array>
#include <memory>

namespace {

constexpr DWORD kWatchFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                               FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE |
                               FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_CREATION;

// GetDriveTypeW of the drive holding `path`; DRIVE_REMOTE for a UNC path.
long DriveType(const QByteArray& path) {
    const std::wstring wide = windows::FromWtf8(path);
    if (wide.rfind(L"\\\\", 0) == 0 || wide.rfind(L"//", 0) == 0) {
        return DRIVE_REMOTE;
    }
    if (wide.size() < 2 || wide[1] != L':') {
        // No drive type has the value -1, so IsRemoteFileSystem counts a path without a drive
        // letter as remote and it is not watched.
        return -1;
    }
    // GetDriveTypeW wants the root with its backslash: "C:/data" is asked about as "C:\".
    const std::wstring root = wide.substr(0, 2) + L"\\";
    return static_cast<long>(GetDriveTypeW(root.c_str()));
}

// One folder's watch: a read of its changes always pending.
struct Watch {
    HANDLE folder = INVALID_HANDLE_VALUE;
    // The system writes into this and the buffer while a read is pending, so a Watch must neither
    // move nor be freed until that read has ended.
    OVERLAPPED overlapped{};
    alignas(DWORD) std::array<char, 32 * 1024> buffer{};
    QStringList paths;  // the watched paths that name this folder

    ~Watch() {
        if (folder != INVALID_HANDLE_VALUE) {
            // Cancelling only asks for the end of the read. The waiting GetOverlappedResult
            // returns once the system has let go of the buffer; closing and freeing earlier would
            // let it write into released memory.
            CancelIoEx(folder, &overlapped);
            DWORD ignored = 0;
            GetOverlappedResult(folder, &overlapped, &ignored, TRUE);
            CloseHandle(folder);
        }
        if (overlapped.hEvent != nullptr) {
            CloseHandle(overlapped.hEvent);
        }
    }

    bool Read() {
        ResetEvent(overlapped.hEvent);
        return ReadDirectoryChangesW(folder, buffer.data(), static_cast<DWORD>(buffer.size()),
                                     FALSE, kWatchFilter, nullptr, &overlapped, nullptr) != 0;
    }
};

class DirectoryChangeHints final : public ChangeHints {
  public:
    explicit DirectoryChangeHints(FileSystemTypeProbe probe)
        : probe_(probe ? std::move(probe) : FileSystemTypeProbe(DriveType)) {}

    bool Watch(const QString& folder) override {
        // The old watch goes first, so a failure further down leaves the folder unwatched even if
        // it was watched before.
        Unwatch(folder);
        const QByteArray path = NativePath(folder);
        if (IsRemoteFileSystem(probe_(path))) {
            return false;  // a network drive's changes by others raise nothing here
        }
        auto watch = std::make_unique<::Watch>();
        // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder. Sharing everything
        // keeps other programs able to write, rename and delete while the handle is open.
        watch->folder =
            CreateFileW(windows::LongPath(windows::FromWtf8(path)).c_str(), FILE_LIST_DIRECTORY,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
        watch->overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (watch->folder == INVALID_HANDLE_VALUE || watch->overlapped.hEvent == nullptr ||
            !watch->Read()) {
            return false;
        }
        watch->paths.append(folder);
        watches_.insert(folder, std::shared_ptr<::Watch>(std::move(watch)));
        return true;
    }

    void Unwatch(const QString& folder) override { watches_.remove(folder); }

    Changes TakeChanges() override {
        Changes changes;
        QStringList gone;
        for (auto it = watches_.cbegin(); it != watches_.cend(); ++it) {
            ::Watch& watch = *it.value();
            DWORD bytes = 0;
            if (GetOverlappedResult(watch.folder, &watch.overlapped, &bytes, FALSE) == 0) {
                if (GetLastError() == ERROR_IO_INCOMPLETE) {
                    continue;  // nothing happened
                }
                gone.append(it.key());  // removed, or the handle went bad
            } else if (bytes == 0) {
                changes.lost = true;  // more changes than the buffer held
            }
            changes.folders.append(it.key());
            // Each read completes once, so without a new one the folder would stay silent from
            // here on. A folder already in `gone` gets no new read.
            if (!gone.contains(it.key()) && !watch.Read()) {
                gone.append(it.key());
            }
        }
        // Removal waits for the end of the loop, since taking entries out of the hash would
        // invalidate its iterator.
        for (const QString& folder : gone) {
            Unwatch(folder);
        }
        return changes;
    }

  private:
    FileSystemTypeProbe probe_;
    QHash<QString, std::shared_ptr<::Watch>> watches_;
};

}  // namespace

std::unique_ptr<ChangeHints> MakeChangeHints(FileSystemTypeProbe probe) {
    return std::make_unique<DirectoryChangeHints>(std::move(probe));
}

// GetDriveTypeW's answer: only drives of this machine raise every change.
bool IsRemoteFileSystem(long type) {
    // Whatever is not listed counts as remote, an unknown drive type or a missing root included.
    return type != DRIVE_FIXED && type != DRIVE_REMOVABLE && type != DRIVE_RAMDISK &&
           type != DRIVE_CDROM;
}
