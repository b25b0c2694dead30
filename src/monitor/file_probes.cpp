#include "monitor/file_probes.h"

#include "core/numbered_error.h"
#include "core/text.h"
#include "monitor/busy_pump.h"
#include "monitor/file_name_text.h"
#include "monitor/name_table.h"
#include "monitor/stamp_text.h"
#include "platform/platform.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void RaiseSystemError(int error) {
    throw NumberedError(error, QString::fromLocal8Bit(std::strerror(error)));
}

bool IsMissing(int error) {
    return error == ENOENT || error == ENOTDIR;
}

// stat of an existing folder; 76 when the path names no folder.
struct stat StatFolder(const QString& path) {
    struct stat info {};
    if (stat(QFile::encodeName(path).constData(), &info) != 0) {
        const int error = errno;
        if (IsMissing(error)) {
            RaisePathNotFound();
        }
        RaiseSystemError(error);
    }
    if (!S_ISDIR(info.st_mode)) {
        RaisePathNotFound();
    }
    return info;
}

// The path without trailing separators; a root keeps its one.
QString WithoutTrailingSeparators(const QString& path) {
    qsizetype end = path.size();
    while (end > 1 && path.at(end - 1) == kPathSeparator) {
        --end;
    }
    return path.left(end);
}

// The bytes of a file path whose last part is a name in text form; the
// folder part is an ordinary path.
QByteArray FilePathBytes(const QString& path) {
    const qsizetype slash = path.lastIndexOf(kPathSeparator);
    if (slash < 0) {
        return FileNameBytes(path);
    }
    return QFile::encodeName(path.left(slash + 1)) +
           FileNameBytes(QStringView(path).mid(slash + 1));
}

// Why an entry of a listing could not be examined, where that is no fault of
// the folder: the entry went since readdir, or it is a link that leads
// nowhere, in circles, or somewhere the user may not look. Such an entry is
// passed over like a dangling link. Anything else (an I/O error, no memory)
// means the folder cannot be read and fails the pass.
bool IsUnexaminable(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
        case ELOOP:
        case EACCES:
        case EPERM:
        case ENAMETOOLONG:
        case EOVERFLOW:
            return true;
        default:
            return false;
    }
}

// One fstatat per entry, which also gives the time the scan compares, so no
// file is looked at twice. readdir's type saves the stat of a sub-folder or
// other non-file; links are followed (a link to a regular file is a file of
// the folder, stamped with its target's time).
struct Entry {
    bool isFile = false;
    bool isLink = false;
    bool isFolder = false;  // a real folder (no link), asked for only
    int64_t modified = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
};

// A sub-folder's own stat, without following a link: its file system and
// identity decide whether a tree enters it.
Entry ExamineFolder(int dirFd, const dirent& entry) {
    Entry result;
    struct stat info {};
    if (fstatat(dirFd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (IsUnexaminable(errno)) {
            return result;
        }
        RaiseSystemError(errno);
    }
    result.isFolder = S_ISDIR(info.st_mode);
    result.device = static_cast<uint64_t>(info.st_dev);
    result.inode = static_cast<uint64_t>(info.st_ino);
    return result;
}

Entry Examine(int dirFd, const dirent& entry, bool withFolders) {
    Entry result;
    if (entry.d_type == DT_DIR) {
        return withFolders ? ExamineFolder(dirFd, entry) : result;
    }
    if (entry.d_type != DT_REG && entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) {
        return result;
    }
    result.isLink = entry.d_type == DT_LNK;
    struct stat info {};
    if (entry.d_type == DT_UNKNOWN) {
        // The file system does not tell types: lstat first to know a link.
        if (fstatat(dirFd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (IsUnexaminable(errno)) {
                return result;
            }
            RaiseSystemError(errno);
        }
        result.isLink = S_ISLNK(info.st_mode);
        if (S_ISDIR(info.st_mode)) {
            result.isFolder = withFolders;
            result.device = static_cast<uint64_t>(info.st_dev);
            result.inode = static_cast<uint64_t>(info.st_ino);
            return result;
        }
    }
    if ((entry.d_type != DT_UNKNOWN || result.isLink) &&
        fstatat(dirFd, entry.d_name, &info, 0) != 0) {
        if (IsUnexaminable(errno)) {
            return result;
        }
        RaiseSystemError(errno);
    }
    result.isFile = S_ISREG(info.st_mode);
    result.modified = info.st_mtime;
    return result;
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

// Why a folder cannot be listed, as a numbered error: 76 when it is gone or
// no folder any more, 70 when the user may not read it, else the errno.
[[noreturn]] void RaiseListingError(int error) {
    if (IsMissing(error)) {
        RaisePathNotFound();
    }
    if (error == EACCES || error == EPERM) {
        throw NumberedError(ErrorNumber::kPermissionDenied,
                            QStringLiteral("フォルダを読み取れません。（%1）")
                                .arg(QString::fromLocal8Bit(std::strerror(error))));
    }
    RaiseSystemError(error);
}

// Opens the folder for reading. A folder object that carries its identity
// must still be that folder: a sub-folder replaced by a link or another
// folder since its parent was listed is not read through.
std::unique_ptr<DIR, DirCloser> OpenFolder(const FolderObject& folder) {
    std::unique_ptr<DIR, DirCloser> dir(opendir(QFile::encodeName(folder.path).constData()));
    if (!dir) {
        RaiseListingError(errno);
    }
    if (folder.device == 0 && folder.inode == 0) {
        return dir;
    }
    struct stat info {};
    if (fstat(dirfd(dir.get()), &info) != 0) {
        RaiseListingError(errno);
    }
    if (static_cast<uint64_t>(info.st_dev) != folder.device ||
        static_cast<uint64_t>(info.st_ino) != folder.inode) {
        RaisePathNotFound();
    }
    return dir;
}

// Calls visit(nameBytes, entry) for every regular file of the folder (and,
// with `withFolders`, every real sub-folder), in readdir order. Returns
// whether the folder holds a symbolic link, followed or passed over: its
// target can change without an event in this folder.
template <typename Visit>
bool VisitFiles(const FolderObject& folder, Visit visit, bool withFolders = false) {
    std::unique_ptr<DIR, DirCloser> dir = OpenFolder(folder);
    const int dirFd = dirfd(dir.get());
    bool linkSeen = false;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) {
                RaiseSystemError(errno);
            }
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        StayResponsive();
        const Entry examined = Examine(dirFd, *entry, withFolders);
        linkSeen = linkSeen || examined.isLink;
        if (examined.isFile || examined.isFolder) {
            visit(QByteArrayView(entry->d_name, std::strlen(entry->d_name)), examined);
        }
    }
    return linkSeen;
}

}  // namespace

FolderObject GetFolder(const QString& path) {
    const struct stat info = StatFolder(path);
    return FolderObject{WithoutTrailingSeparators(path), static_cast<uint64_t>(info.st_dev),
                        static_cast<uint64_t>(info.st_ino)};
}

std::vector<ListedFile> ListFilesWithTimes(const FolderObject& folder) {
    std::vector<ListedFile> files;
    VisitFiles(folder, [&](QByteArrayView name, const Entry& entry) {
        files.push_back(ListedFile{FileNameText(name), entry.modified});
    });
    return files;
}

std::vector<ListedFile> ListTreeFilesWithTimes(const FolderObject& root) {
    std::vector<ListedFile> files;
    std::vector<std::pair<QString, FolderObject>> pending{{QString(), root}};
    while (!pending.empty()) {
        const auto [relative, folder] = std::move(pending.back());
        pending.pop_back();
        const auto visit = [&](QByteArrayView name, const Entry& entry) {
            const QString text = relative + FileNameText(name);
            if (entry.isFile) {
                files.push_back(ListedFile{text, entry.modified});
            } else if (entry.device == root.device) {
                pending.emplace_back(text + kPathSeparator,
                                     FolderObject{JoinPath(folder.path, FileNameText(name)),
                                                  entry.device, entry.inode});
            }
        };
        try {
            VisitFiles(folder, visit, true);
        } catch (const NumberedError&) {
            // Only the tree's own top fails the listing; a sub-folder that
            // cannot be read is passed over (its files count once it can).
            if (relative.isEmpty()) {
                throw;
            }
        }
    }
    return files;
}

QString GetFileStamp(const QString& path) {
    struct stat info {};
    if (stat(FilePathBytes(path).constData(), &info) != 0) {
        const int error = errno;
        if (IsMissing(error)) {
            RaiseFileNotFound();
        }
        RaiseSystemError(error);
    }
    if (!S_ISREG(info.st_mode)) {
        RaiseFileNotFound();
    }
    return StampText(info.st_mtime);
}

QString GetFolderStamp(const QString& path) {
    const QString trimmed = TrimSpaces(path);
    // A path that ends in a separator is opened as given, surrounding spaces and all.
    const QString toOpen = trimmed.endsWith(kPathSeparator) ? path : trimmed + kPathSeparator;
    return StampText(StatFolder(toOpen).st_mtime);
}

void ListFolderFiles(const FolderObject& folder, NameTable& table, bool subfolders) {
    const int64_t before = table.mFileCount;
    table.mFileCount = 0;
    table.gIdx = 0;
    table.gSubfolders.clear();
    bool changed = false;
    // Names are kept exactly as listed: a name with surrounding spaces names
    // its file only untrimmed.
    const auto visit = [&](QByteArrayView name, const Entry& entry) {
        if (entry.isFolder) {
            if (entry.device == folder.device) {
                table.gSubfolders.push_back({FileNameText(name), entry.device, entry.inode});
            }
            return;
        }
        const auto index = static_cast<size_t>(table.gIdx);
        if (index == table.gFileNames.size()) {
            table.gFileNames.emplace_back();
            table.gFileTimes.emplace_back();
        }
        changed = AssignFileNameText(table.gFileNames[index], name) || changed;
        table.gFileTimes[index] = entry.modified;
        ++table.gIdx;
    };
    const bool linkListed = VisitFiles(folder, visit, subfolders);
    if (table.gIdx != 0) {
        table.gFileMax = table.gIdx - 1;
    }
    table.linkListed = linkListed;
    table.sameNames = !changed && table.gIdx == before;
    table.mFileCount = table.gIdx;
}

QString JoinPath(const QString& folder, const QString& name) {
    return folder + kPathSeparator + name;
}
