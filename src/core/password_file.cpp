/*
 * Keeps the SMTP password in a private file and reads it back from there or from the service's
 * credential folder. The private file's access rules are left to ReadPrivateFile and
 * WritePrivateFile; their failures become a NumberedError naming the path. The credential reader
 * throws no such error.
 */
#include "core/password_file.h"

#include "core/numbered_error.h"
#include "platform/private_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

[[noreturn]] void RaiseCannotUse(const QString& path, const QString& what) {
    // Both values go into one arg call, so a "%2" inside the path is not taken for a placeholder.
    throw NumberedError(ErrorNumber::kPermissionDenied,
                        QStringLiteral("パスワードのファイル「%1」%2").arg(path, what));
}

}  // namespace

QString PasswordFilePath(const QString& settingsFolder) {
    return settingsFolder + u'/' + kPasswordFileName;
}

// An empty file yields an empty password, not nullopt. No line ends are chopped here, unlike in
// ReadPasswordCredential.
std::optional<QString> ReadPasswordFile(const QString& path) {
    QByteArray bytes;
    switch (ReadPrivateFile(path, bytes)) {
        case PrivateFileRead::kMissing:
            return std::nullopt;
        case PrivateFileRead::kUnreadable:
            RaiseCannotUse(path, QStringLiteral("を読めません。"));
        case PrivateFileRead::kOpenToOthers:
            RaiseCannotUse(path, QStringLiteral("は持ち主以外も読み書きできます。"
                                                "chmod 600 で持ち主だけのものにしてください。"));
        case PrivateFileRead::kRead:
            break;
    }
    return QString::fromUtf8(bytes);
}

void WritePasswordFile(const QString& path, const QString& password) {
    if (!WritePrivateFile(path, password.toUtf8())) {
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
    // A credential that cannot be opened counts as none.
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    // systemd-creds and echo leave a line end the password does not have.
    while (bytes.endsWith('\n') || bytes.endsWith('\r')) {
        // "abc\r\n" becomes "abc".
        bytes.chop(1);
    }
    return QString::fromUtf8(bytes);
}
