/*
 * Sets up a process that serves a parent over standard input and output: it dies with the parent,
 * keeps its memory from being dumped, and moves bytes through the pipes. The read and write loops
 * retry calls interrupted by a signal.
 */
#include "platform/helper_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <sys/prctl.h>
#include <unistd.h>

void EndWithParent() {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
}

void KeepMemoryPrivate() {
    prctl(PR_SET_DUMPABLE, 0);
#if defined(__SANITIZE_ADDRESS__)
    // LeakSanitizer attaches to the ending process with ptrace, which an
    // undumpable process refuses: sanitizer builds give that back at the end
    // (run before its own check, registered earlier).
    std::atexit([] { prctl(PR_SET_DUMPABLE, 1); });
#endif
}

void IgnoreBrokenPipes() {
    // With the signal ignored, a write to a closed pipe fails with EPIPE, so WriteStandardOutput
    // returns false instead of the process being killed.
    std::signal(SIGPIPE, SIG_IGN);
}

qint64 ParentProcessId() {
    return getppid();
}

QByteArray ReadStandardInput() {
    QByteArray bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t count = read(STDIN_FILENO, buffer, sizeof buffer);
        if (count > 0) {
            bytes.append(buffer, count);
        } else if (count == 0 || errno != EINTR) {
            // End of input and a read error both end here, with the bytes gathered so far.
            return bytes;
        }
    }
}

qint64 ReadStandardInputSome(char* into, qint64 size) {
    for (;;) {
        const ssize_t count = read(STDIN_FILENO, into, static_cast<size_t>(size));
        if (count >= 0 || errno != EINTR) {
            // 0 means end of input, -1 an error.
            return count;
        }
    }
}

bool WriteStandardOutput(const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t count = write(STDOUT_FILENO, data, left);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        // A pipe may take only part of the bytes; the rest goes in the next round.
        data += count;
        left -= count;
    }
    return true;
}
