#pragma once

#include <QtGlobal>

#include <cstddef>

// Calls on a connected stream socket that libcurl opened (a descriptor; a
// SOCKET on Windows).

// Sends all of `data` at once, never raising SIGPIPE; false when it did not go whole.
bool SendWhole(qintptr socket, const char* data, std::size_t size);
// Waits until something can be read or `milliseconds` have passed.
void WaitReadable(qintptr socket, int milliseconds);
// Shuts both directions down: every later call on it fails at once.
void ShutDownSocket(qintptr socket);
