/*
 * Picks the path of a local socket and checks which user is at its other end. The path beside the
 * settings comes first; the runtime folder is looked at only when that one is too long, and an
 * empty string means neither will do.
 */
#include "platform/show_request_channel.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

bool FitsASocketAddress(const QString& path) {
    // Strictly less, because the closing NUL needs a byte too: with a 108-byte sun_path, 107
    // encoded bytes fit and 108 do not.
    return QFile::encodeName(path).size() < static_cast<qsizetype>(sizeof(sockaddr_un::sun_path));
}

// The runtime folder counts only when it is ours and closed to others.
bool IsPrivateRuntimeFolder(const QString& folder) {
    const QFileInfo info(folder);
    return !folder.isEmpty() && info.isDir() && info.ownerId() == geteuid() &&
           (info.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                  QFile::ReadOther | QFile::WriteOther | QFile::ExeOther)) == 0;
}

}  // namespace

QString ShowRequestSocketPath(const QString& settingsFolder) {
    const QString beside = settingsFolder + QStringLiteral("/Tessaline.socket");
    if (FitsASocketAddress(beside)) {
        return beside;
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!IsPrivateRuntimeFolder(runtime)) {
        return QString();
    }
    // Cleaning the path first gives "/a/b/" and "/a/b" the same key. Sixteen hex digits keep 64
    // bits of the hash and a short name.
    const QByteArray key =
        QCryptographicHash::hash(QFile::encodeName(QDir::cleanPath(settingsFolder)),
                                 QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    const QString inRuntime = runtime + QStringLiteral("/tessaline-%1.socket").arg(key);
    return FitsASocketAddress(inRuntime) ? inRuntime : QString();
}

bool PeerIsSameUser(qintptr descriptor) {
    ucred peer{};
    socklen_t length = sizeof(peer);
    return getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
           length == sizeof(peer) && peer.uid == geteuid();
}
