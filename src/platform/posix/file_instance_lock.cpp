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

// Takes the exclusive lock. A query (HeldElsewhere) holds a shared lock for
// a few microseconds; a start meeting one waits for it rather than taking it
// for a second copy. Only a holder that keeps the lock refuses the start.
bool LockExclusively(int fd) {
    constexpr int kTries = 50;
    constexpr useconds_t kPause = 4000;  // 50 × 4 ms: far beyond any query
    for (int tried = 1;; ++tried) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return true;
        }
        if (errno != EWOULDBLOCK || tried == kTries) {
            return false;
        }
        usleep(kPause);
    }
}

}  // namespace

FileInstanceLock::FileInstanceLock(QString lockFilePath) : path_(std::move(lockFilePath)) {}

FileInstanceLock::~FileInstanceLock() {
    if (handle_ >= 0) {
        close(static_cast<int>(handle_));
    }
}

bool FileInstanceLock::TryLock() {
    if (handle_ >= 0) {
        return true;
    }
    const QByteArray path = QFile::encodeName(path_);
    for (;;) {
        // A link there is never followed: the lock would make its target.
        const int fd = open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            // A folder that cannot take the lock file is not a second copy:
            // start-up goes on and reports what fails there.
            return true;
        }
        if (!LockExclusively(fd)) {
            const bool held = errno == EWOULDBLOCK;
            close(fd);
            return !held;
        }
        if (StillNamesFile(path, fd)) {
            handle_ = fd;
            return true;
        }
        // Removed by the copy that held it while we waited for it: take the new one.
        close(fd);
    }
}

bool FileInstanceLock::HeldElsewhere() {
    if (handle_ >= 0) {
        return false;
    }
    // Nothing is made or removed: no lock file, no holder.
    const int fd = open(QFile::encodeName(path_).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);  // drops the shared lock when it was taken
    return held;
}

void FileInstanceLock::Release() {
    if (handle_ < 0) {
        return;
    }
    // Removed while still held, so no other copy can lock the file in between.
    unlink(QFile::encodeName(path_).constData());
    close(static_cast<int>(handle_));
    handle_ = -1;
}
