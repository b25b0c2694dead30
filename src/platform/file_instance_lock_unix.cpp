#include "platform/file_instance_lock.h"

#include <QFile>

#include <cerrno>

#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// True when `path` still names the file open as `fd`: a copy that ended
// removes the file, and a lock on a removed file guards nothing.
bool StillNamesFile(const QByteArray& path, int fd) {
    struct stat opened {};
    struct stat named {};
    return fstat(fd, &opened) == 0 && stat(path.constData(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

}  // namespace

FileInstanceLock::FileInstanceLock(QString lockFilePath) : path_(std::move(lockFilePath)) {}

FileInstanceLock::~FileInstanceLock() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

bool FileInstanceLock::TryLock() {
    if (fd_ >= 0) {
        return true;
    }
    const QByteArray path = QFile::encodeName(path_);
    for (;;) {
        const int fd = open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            // A folder that cannot take the lock file is not a second copy:
            // start-up goes on and reports what fails there.
            return true;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const bool held = errno == EWOULDBLOCK;
            close(fd);
            return !held;
        }
        if (StillNamesFile(path, fd)) {
            fd_ = fd;
            return true;
        }
        // Removed by the copy that held it while we waited for it: take the new one.
        close(fd);
    }
}

void FileInstanceLock::Release() {
    if (fd_ < 0) {
        return;
    }
    // Removed while still held, so no other copy can lock the file in between.
    unlink(QFile::encodeName(path_).constData());
    close(fd_);
    fd_ = -1;
}
