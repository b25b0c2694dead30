#include "platform/show_request_channel.h"

#include <QCryptographicHash>
#include <QDir>

#include <memory>

#include <windows.h>

// A named pipe: its name is one per settings folder and user, and
// QLocalServer's UserAccessOption lets only this user open it.
QString ShowRequestSocketPath(const QString& settingsFolder) {
    // Windows names a folder whatever the case of its letters.
    const QByteArray folder =
        QDir::cleanPath(QDir::fromNativeSeparators(settingsFolder)).toLower().toUtf8();
    const QByteArray key = QCryptographicHash::hash(
                               folder + '\0' + qEnvironmentVariable("USERNAME").toLower().toUtf8(),
                               QCryptographicHash::Sha256)
                               .toHex()
                               .left(16);
    return QStringLiteral("Tessaline-%1").arg(QString::fromLatin1(key));
}

namespace {

struct HandleCloser {
    void operator()(void* handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The user of a process's token, as a SID's bytes.
QByteArray UserOf(HANDLE process) {
    HANDLE token = nullptr;
    if (OpenProcessToken(process, TOKEN_QUERY, &token) == 0) {
        return {};
    }
    const Handle closer(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    QByteArray buffer(static_cast<qsizetype>(size), '\0');
    if (size == 0 || GetTokenInformation(token, TokenUser, buffer.data(), size, &size) == 0) {
        return {};
    }
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.constData());
    const DWORD length = GetLengthSid(user->User.Sid);
    return QByteArray(static_cast<const char*>(user->User.Sid), static_cast<qsizetype>(length));
}

}  // namespace

bool PeerIsSameUser(qintptr descriptor) {
    ULONG client = 0;
    if (GetNamedPipeClientProcessId(reinterpret_cast<HANDLE>(descriptor), &client) == 0) {
        return false;
    }
    const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, client));
    if (!process) {
        return false;
    }
    const QByteArray theirs = UserOf(process.get());
    return !theirs.isEmpty() && theirs == UserOf(GetCurrentProcess());
}
