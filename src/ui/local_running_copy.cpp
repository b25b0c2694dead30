/*
 * Sends one request line over a local socket and returns true only for the exact expected reply;
 * an empty path, a failed connection or silence gives false.
 */
#include "ui/local_running_copy.h"

#include <QLocalSocket>

#include <utility>

namespace {

constexpr int kConnectMilliseconds = 2000;
constexpr int kAnswerMilliseconds = 3000;

}  // namespace

LocalRunningCopy::LocalRunningCopy(QString socketPath) : path_(std::move(socketPath)) {}

bool LocalRunningCopy::AskToShowWindow() {
    if (path_.isEmpty()) {
        return false;
    }
    QLocalSocket socket;
    socket.connectToServer(path_);
    if (!socket.waitForConnected(kConnectMilliseconds)) {
        return false;
    }
    socket.write("show\n");
    if (!socket.waitForBytesWritten(kConnectMilliseconds)) {
        return false;
    }
    QByteArray answer;
    // The reply may come in pieces, and each wait gets the full limit anew.
    while (!answer.contains('\n') && socket.waitForReadyRead(kAnswerMilliseconds)) {
        answer += socket.readAll();
    }
    return answer == "shown\n";
}
