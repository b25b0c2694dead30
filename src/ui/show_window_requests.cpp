/*
 * Takes connections from a local socket and holds those of the same user in waiting_ until a whole
 * request has arrived. Accept connects a socket's signals and its timeout; Read takes it off the
 * list, then answers or aborts it. A held socket deletes itself through the event loop once
 * disconnected.
 */
#include "ui/show_window_requests.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

namespace {

const QByteArray kShowRequest = QByteArrayLiteral("show\n");
const QByteArray kShownAnswer = QByteArrayLiteral("shown\n");
constexpr int kIdleMilliseconds = 5000;

}  // namespace

ShowWindowRequests::ShowWindowRequests(QObject* parent)
    : QObject(parent), server_(new QLocalServer(this)) {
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

void ShowWindowRequests::Close() {
    server_->close();
}

void ShowWindowRequests::Accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        if (!PeerIsSameUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        if (waiting_.size() >= kMostWaiting) {
            // Abort removes it from the list (disconnected, then destroyed).
            QLocalSocket* oldest = waiting_.takeFirst();
            oldest->abort();
        }
        waiting_.append(socket);
        connect(socket, &QObject::destroyed, this, [this, socket] { waiting_.removeOne(socket); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { Read(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A caller that never speaks is not kept.
        QTimer::singleShot(kIdleMilliseconds, socket, [socket] { socket->abort(); });
        // Bytes that came before readyRead was connected may raise no further signal, so look once
        // now.
        Read(socket);
    }
}

void ShowWindowRequests::Read(QLocalSocket* socket) {
    // A part such as "sho", 3 of the 5 bytes, stays buffered until the next readyRead.
    if (socket->bytesAvailable() < kShowRequest.size()) {
        return;
    }
    // Off the list first, so Accept cannot abort it as the oldest while the slots of ShowRequested
    // run.
    waiting_.removeOne(socket);
    const QByteArray request = socket->read(kShowRequest.size());
    if (request != kShowRequest) {
        socket->abort();
        return;
    }
    emit ShowRequested();
    socket->write(kShownAnswer);
    // Closes only after the buffered answer has been written.
    socket->disconnectFromServer();
}
