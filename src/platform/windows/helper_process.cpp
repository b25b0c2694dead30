#include "platform/helper_process.h"

#include <windows.h>
// After windows.h:
#include <tlhelp32.h>

namespace {

DWORD StartingParent() {
    DWORD parent = 0;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return 0;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == self) {
            parent = entry.th32ParentProcessID;
            break;
        }
    }
    CloseHandle(snapshot);
    return parent;
}

DWORD WINAPI EndWhenParentEnds(void* parent) {
    WaitForSingleObject(static_cast<HANDLE>(parent), INFINITE);
    TerminateProcess(GetCurrentProcess(), 9);
    return 0;
}

}  // namespace

// Windows has no death signal: a thread waits for the parent instead.
void EndWithParent() {
    const HANDLE parent = OpenProcess(SYNCHRONIZE, FALSE, StartingParent());
    if (parent == nullptr) {
        return;
    }
    const HANDLE thread = CreateThread(nullptr, 0, EndWhenParentEnds, parent, 0, nullptr);
    if (thread != nullptr) {
        CloseHandle(thread);
    }
}

// A process's default access list already keeps other users from reading
// its memory; a debugger of the same user is not kept out here.
void KeepMemoryPrivate() {}

// Windows has no SIGPIPE: a write to a closed pipe fails.
void IgnoreBrokenPipes() {}

qint64 ParentProcessId() {
    return StartingParent();
}

QByteArray ReadStandardInput() {
    QByteArray bytes;
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    char buffer[16384];
    DWORD count = 0;
    while (ReadFile(input, buffer, sizeof buffer, &count, nullptr) != 0 && count > 0) {
        bytes.append(buffer, static_cast<qsizetype>(count));
    }
    return bytes;
}

qint64 ReadStandardInputSome(char* into, qint64 size) {
    DWORD count = 0;
    if (ReadFile(GetStdHandle(STD_INPUT_HANDLE), into, static_cast<DWORD>(size), &count, nullptr) ==
        0) {
        // The writer closed its end: the input's end, as on a pipe elsewhere.
        return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    }
    return static_cast<qint64>(count);
}

bool WriteStandardOutput(const QByteArray& bytes) {
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        DWORD count = 0;
        if (WriteFile(output, data, static_cast<DWORD>(left), &count, nullptr) == 0 || count == 0) {
            return false;
        }
        data += count;
        left -= count;
    }
    return true;
}
