/*
 * Finds the socket path for a settings folder and answers requests on it to show the window. A
 * connection is first checked for its user, then read until a whole request is there. A correct
 * request emits the signal, gets its answer and is closed; a wrong one is dropped without an
 * answer.
 */
#include "ui/show_window_requests.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QByteArray kShowRequest = QByteArrayLiteral("show\n");
const QByteArray kShownAnswer = QByteArrayLiteral("shown\n");
constexpr int kIdleMilliseconds = 5000;

// Counts encoded bytes, not characters, and keeps one for the terminating null: with a 108-byte
// sun_path, at most 107 fit.
bool FitsASocketAddress(const QString& path) {
    return QFile::encodeName(path).size() < static_cast<qsizetype>(sizeof(sockaddr_un::sun_path));
}

// The runtime folder counts only when it is ours and closed to others.
bool IsPrivateRuntimeFolder(const QString& folder) {
    const QFileInfo info(folder);
    return !folder.isEmpty() && info.isDir() && info.ownerId() == geteuid() &&
           (info.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                  QFile::ReadOther | QFile::WriteOther | QFile::ExeOther)) == 0;
}

// A failed query counts as another user, so the connection is dropped.
bool IsSameUser(const QLocalSocket* socket) {
    ucred peer{};
    socklen_t length = sizeof(peer);
    return getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer,
                      &length) == 0 &&
           length == sizeof(peer) && peer.uid == geteuid();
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
    // The path is cleaned before hashing, so "/a/b/" and "/a/./b" give the same key. Sixteen hex
    // digits keep the name short.
    const QByteArray key =
        QCryptographicHash::hash(QFile::encodeName(QDir::cleanPath(settingsFolder)),
                                 QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    const QString inRuntime = runtime + QStringLiteral("/tessaline-%1.socket").arg(key);
    return FitsASocketAddress(inRuntime) ? inRuntime : QString();
}

ShowWindowRequests::ShowWindowRequests(QObject* parent)
    : QObject(parent), server_(new QLocalServer(this)) {
    // Must be set before listen(), which creates the socket file with these permissions.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &ShowWindowRequests::Accept);
}

ShowWindowRequests::~ShowWindowRequests() = default;

bool ShowWindowRequests::Listen(const QString& path) {
    if (path.isEmpty()) {
        return false;
    }
    // We hold the single-copy lock: a socket file there is a dead copy's.
    QLocalServer::removeServer(path);
    return server_->listen(path);
}

void ShowWindowRequests::Accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        if (!IsSameUser(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { Read(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A caller that never speaks is not kept.
        QTimer::singleShot(kIdleMilliseconds, socket, [socket] { socket->abort(); });
        // Bytes that came before readyRead was connected may raise no further signal, so they are
        // looked for once here.
        Read(socket);
    }
}

void ShowWindowRequests::Read(QLocalSocket* socket) {
    // A request may arrive in pieces: after "sho" nothing is consumed, and the next readyRead
    // looks again.
    if (socket->bytesAvailable() < kShowRequest.size()) {
        return;
    }
    const QByteArray request = socket->read(kShowRequest.size());
    if (request != kShowRequest) {
        socket->abort();
        return;
    }
    emit ShowRequested();
    socket->write(kShownAnswer);
    socket->disconnectFromServer();
}
