/*
 * Reads, replaces and removes the password file, and reads the credential systemd supplies. An
 * absent file or credential is an empty optional, which lets the caller try another place, while a
 * password file that exists but cannot be used raises an error. The file is handled through POSIX
 * calls so that its mode and links are controlled at the moment it is opened.
 */
#include "core/password_file.h"

#include "core/numbered_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void RaiseCannotUse(const QString& path, const QString& what) {
    // The two-argument arg() fills both places in one pass, so a "%2" within the path is not
    // replaced.
    throw NumberedError(ErrorNumber::kPermissionDenied,
                        QStringLiteral("パスワードのファイル「%1」%2").arg(path, what));
}

}  // namespace

QString PasswordFilePath(const QString& settingsFolder) {
    return settingsFolder + u'/' + kPasswordFileName;
}

std::optional<QString> ReadPasswordFile(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    // With O_NOFOLLOW a symbolic link at this path fails to open, and is reported as unreadable
    // rather than absent.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        RaiseCannotUse(path, QStringLiteral("を読めません。"));
    }
    struct stat info {};
    // The mode is taken from the open descriptor, so it belongs to the very file being read. Any
    // group or other bit refuses it: 0640 leaves 040 under the mask, 0600 leaves 0.
    if (fstat(fd, &info) != 0 || (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        ::close(fd);
        RaiseCannotUse(path, QStringLiteral("は持ち主以外も読み書きできます。"
                                            "chmod 600 で持ち主だけのものにしてください。"));
    }
    QFile file;
    // Once this succeeds the QFile closes the descriptor; when it fails, the descriptor is still
    // ours to close.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        RaiseCannotUse(path, QStringLiteral("を読めません。"));
    }
    return QString::fromUtf8(file.readAll());
}

void WritePasswordFile(const QString& path, const QString& password) {
    // A leftover from an interrupted write is unlinked first, since O_EXCL refuses an existing
    // name. The temporary file sits beside the target because rename() works only within one file
    // system.
    const QString temporary = path + QStringLiteral(".new");
    const QByteArray name = QFile::encodeName(temporary);
    ::unlink(name.constData());
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        RaiseCannotUse(path, QStringLiteral("に書き込めません。"));
    }
    const QByteArray bytes = password.toUtf8();
    // A short write counts as failure, and the bytes are synced before the rename so that the
    // final name does not come to stand for unwritten data.
    const bool written =
        ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size() &&
        ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(name.constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(name.constData());
        RaiseCannotUse(path, QStringLiteral("に書き込めません。"));
    }
}

void RemovePasswordFile(const QString& path) {
    QFile::remove(path);
}

std::optional<QString> ReadPasswordCredential() {
    const QString folder = qEnvironmentVariable("CREDENTIALS_DIRECTORY");
    if (folder.isEmpty()) {
        return std::nullopt;
    }
    QFile file(folder + u'/' + kPasswordFileName);
    // An unreadable credential is treated like a missing one and does not throw.
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    // systemd-creds and echo leave a line end the password does not have.
    while (bytes.endsWith('\n') || bytes.endsWith('\r')) {
        bytes.chop(1);
    }
    return QString::fromUtf8(bytes);
}
