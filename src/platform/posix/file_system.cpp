#include "platform/file_system.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

SystemError ErrorOf(int number) {
    return SystemError{number, ErrnoText(number), number == ENOENT || number == ENOTDIR,
                       number == EACCES || number == EPERM};
}

// Why an entry of a listing could not be examined, where that is no fault of
// the folder: the entry went since readdir, or it is a link that leads
// nowhere, in circles, or somewhere the user may not look. Such an entry is
// passed over like a dangling link. Anything else (an I/O error, no memory)
// means the folder cannot be read.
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

}  // namespace

QByteArray NativePath(const QString& path) {
    return QFile::encodeName(path);
}

QByteArray SqliteFileName(const QString& path) {
    return QFile::encodeName(path);
}

qsizetype RootLength(const QString&) {
    return 1;
}

bool StatPath(const QByteArray& path, FileStatus& status, SystemError& error) {
    struct stat info {};
    if (stat(path.constData(), &info) != 0) {
        error = ErrorOf(errno);
        return false;
    }
    status.isFolder = S_ISDIR(info.st_mode);
    status.isFile = S_ISREG(info.st_mode);
    status.modified = info.st_mtime;
    status.device = static_cast<uint64_t>(info.st_dev);
    status.inode = static_cast<uint64_t>(info.st_ino);
    return true;
}

struct FolderReader::State {
    DIR* dir = nullptr;
    int fd = -1;
};

FolderReader::FolderReader() = default;

FolderReader::~FolderReader() {
    if (state_ && state_->dir != nullptr) {
        closedir(state_->dir);
    }
}

bool FolderReader::Open(const QByteArray& path, uint64_t device, uint64_t inode,
                        SystemError& error) {
    const bool known = device != 0 || inode != 0;
    DIR* dir = nullptr;
    if (!known) {
        dir = opendir(path.constData());
    } else {
        // A link put in a listed sub-folder's place is not followed, even for
        // a moment: the sub-folder is gone.
        const int fd = open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            error = ErrorOf(errno == ELOOP ? ENOENT : errno);
            return false;
        }
        dir = fdopendir(fd);
        if (dir == nullptr) {
            error = ErrorOf(errno);
            close(fd);
            return false;
        }
    }
    if (dir == nullptr) {
        error = ErrorOf(errno);
        return false;
    }
    state_ = std::make_unique<State>();
    state_->dir = dir;
    state_->fd = dirfd(dir);
    if (!known) {
        return true;
    }
    // A sub-folder replaced by another folder since its parent was listed is
    // not read through.
    struct stat info {};
    if (fstat(state_->fd, &info) != 0) {
        error = ErrorOf(errno);
        return false;
    }
    if (static_cast<uint64_t>(info.st_dev) != device ||
        static_cast<uint64_t>(info.st_ino) != inode) {
        error = ErrorOf(ENOENT);
        return false;
    }
    return true;
}

namespace {

// A sub-folder's own stat, without following a link: its file system and
// identity decide whether a tree enters it.
bool ExamineFolder(int dirFd, const char* name, FolderEntry& entry, SystemError& error) {
    struct stat info {};
    if (fstatat(dirFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (IsUnexaminable(errno)) {
            return true;
        }
        error = ErrorOf(errno);
        return false;
    }
    entry.isFolder = S_ISDIR(info.st_mode);
    entry.device = static_cast<uint64_t>(info.st_dev);
    entry.inode = static_cast<uint64_t>(info.st_ino);
    return true;
}

// One fstatat per entry, which also gives the time the scan compares, so no
// file is looked at twice. readdir's type saves the stat of a sub-folder or
// other non-file; links are followed (a link to a regular file is a file of
// the folder, stamped with its target's time).
bool Examine(int dirFd, const dirent& found, bool withFolders, FolderEntry& entry,
             SystemError& error) {
    if (found.d_type == DT_DIR) {
        return !withFolders || ExamineFolder(dirFd, found.d_name, entry, error);
    }
    if (found.d_type != DT_REG && found.d_type != DT_LNK && found.d_type != DT_UNKNOWN) {
        return true;
    }
    entry.isLink = found.d_type == DT_LNK;
    struct stat info {};
    if (found.d_type == DT_UNKNOWN) {
        // The file system does not tell types: lstat first to know a link.
        if (fstatat(dirFd, found.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (IsUnexaminable(errno)) {
                return true;
            }
            error = ErrorOf(errno);
            return false;
        }
        entry.isLink = S_ISLNK(info.st_mode);
        if (S_ISDIR(info.st_mode)) {
            entry.isFolder = withFolders;
            entry.device = static_cast<uint64_t>(info.st_dev);
            entry.inode = static_cast<uint64_t>(info.st_ino);
            return true;
        }
    }
    if ((found.d_type != DT_UNKNOWN || entry.isLink) &&
        fstatat(dirFd, found.d_name, &info, 0) != 0) {
        if (IsUnexaminable(errno)) {
            return true;
        }
        error = ErrorOf(errno);
        return false;
    }
    entry.isFile = S_ISREG(info.st_mode);
    entry.modified = info.st_mtime;
    return true;
}

}  // namespace

FolderReader::Step FolderReader::Next(bool withFolders, FolderEntry& entry, SystemError& error) {
    for (;;) {
        errno = 0;
        const dirent* found = readdir(state_->dir);
        if (found == nullptr) {
            if (errno != 0) {
                error = ErrorOf(errno);
                return Step::kFailed;
            }
            return Step::kEnd;
        }
        if (std::strcmp(found->d_name, ".") == 0 || std::strcmp(found->d_name, "..") == 0) {
            continue;
        }
        entry = FolderEntry{};
        entry.name = QByteArrayView(found->d_name, std::strlen(found->d_name));
        return Examine(state_->fd, *found, withFolders, entry, error) ? Step::kEntry
                                                                      : Step::kFailed;
    }
}
