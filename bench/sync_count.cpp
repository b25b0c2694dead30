/*
 * Replaces fsync and fdatasync with versions that count, then still sync.
 */
#include "sync_count.h"

#include <atomic>

#include <sys/syscall.h>
#include <unistd.h>

namespace {
std::atomic<long long> syncCalls{0};
}  // namespace

long long SyncCalls() {
    return syncCalls.load();
}

extern "C" int fsync(int fd) {
    ++syncCalls;
    // Asks the kernel directly, as calling fsync() here would recurse.
    return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd) {
    ++syncCalls;
    return static_cast<int>(syscall(SYS_fdatasync, fd));
}
