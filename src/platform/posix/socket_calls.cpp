/*
 * Thin wrappers over send, poll and shutdown. A partial send counts as failure, and WaitReadable
 * does not tell readiness from a timeout.
 */
#include "platform/socket_calls.h"

#include <poll.h>
#include <sys/socket.h>

bool SendWhole(qintptr socket, const char* data, std::size_t size) {
    return send(static_cast<int>(socket), data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
}

void WaitReadable(qintptr socket, int milliseconds) {
    pollfd reply{static_cast<int>(socket), POLLIN, 0};
    poll(&reply, 1, milliseconds);
}

void ShutDownSocket(qintptr socket) {
    shutdown(static_cast<int>(socket), SHUT_RDWR);
}
