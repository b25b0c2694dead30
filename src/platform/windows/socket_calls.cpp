/*
 * Winsock calls on descriptors passed as plain integers; a send succeeds only if a single call
 * takes all the bytes.
 */
#include "platform/socket_calls.h"

#include <winsock2.h>

bool SendWhole(qintptr socket, const char* data, std::size_t size) {
    return send(static_cast<SOCKET>(socket), data, static_cast<int>(size), 0) ==
           static_cast<int>(size);
}

void WaitReadable(qintptr socket, int milliseconds) {
    WSAPOLLFD reply{static_cast<SOCKET>(socket), POLLRDNORM, 0};
    WSAPoll(&reply, 1, milliseconds);
}

void ShutDownSocket(qintptr socket) {
    shutdown(static_cast<SOCKET>(socket), SD_BOTH);
}
