/*
 * Reads and writes files that only their owner may access. Reading checks the permissions on the
 * open descriptor before taking any bytes; writing fills a new file beside the target and renames
 * it into place, so the old contents stay until the new ones are complete.
 */
#include "platform/private_file.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

PrivateFileRead ReadPrivateFile(const QString& path, QByteArray& bytes) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        // A link at the path fails with ELOOP and counts as unreadable, not missing.
        return errno == ENOENT ? PrivateFileRead::kMissing : PrivateFileRead::kUnreadable;
    }
    struct stat info {};
    // Any group or other bit refuses the file: 0640 leaves 0040 after the mask.
    if (fstat(fd, &info) != 0 || (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        ::close(fd);
        return PrivateFileRead::kOpenToOthers;
    }
    QFile file;
    // Once open succeeds, the QFile owns the descriptor and closes it.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return PrivateFileRead::kUnreadable;
    }
    bytes = file.readAll();
    return PrivateFileRead::kRead;
}

namespace {

bool WriteAll(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t count = ::write(fd, data, static_cast<size_t>(left));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        data += count;
        left -= count;
    }
    return true;
}

}  // namespace

bool WritePrivateFile(const QString& path, const QByteArray& bytes, PrivateFileSync sync) {
    const QString temporary = path + QStringLiteral(".new");
    const QByteArray name = QFile::encodeName(temporary);
    ::unlink(name.constData());
    // O_EXCL needs the name to be free, hence the unlink of a leftover first.
    const int fd =
        ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    // The umask may have taken more than group and others away.
    const bool written = ::fchmod(fd, 0600) == 0 && WriteAll(fd, bytes) &&
                         (sync == PrivateFileSync::kNotSynced || ::fsync(fd) == 0);
    // Closed on failure too, and a close error also stops the rename.
    const bool closed = ::close(fd) == 0;
    if (!written || !closed ||
        ::rename(name.constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(name.constData());
        return false;
    }
    return true;
}
