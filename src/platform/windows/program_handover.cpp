#include "platform/program_handover.h"

#include <string>

#include <windows.h>

std::filesystem::path ProgramBesideThis(const char* name) {
    std::wstring self(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
        if (length == 0) {
            return {};
        }
        if (length < self.size()) {
            self.resize(length);
            break;
        }
        self.resize(self.size() * 2);
    }
    return std::filesystem::path(self).parent_path() / (std::string(name) + ".exe");
}

namespace {

// This process's command line after its first word, as Windows parses it.
const wchar_t* ArgumentsAfterProgram() {
    const wchar_t* line = GetCommandLineW();
    bool quoted = false;
    while (*line != L'\0' && (quoted || (*line != L' ' && *line != L'\t'))) {
        if (*line == L'"') {
            quoted = !quoted;
        }
        ++line;
    }
    return line;
}

}  // namespace

// Windows cannot replace a process: the desktop program runs on this
// console, and its end is this one's.
std::optional<int> RunInPlace(const std::filesystem::path& program, char**) {
    if (program.empty() || !std::filesystem::exists(program)) {
        return std::nullopt;
    }
    std::wstring line = L"\"" + program.wstring() + L"\"" + ArgumentsAfterProgram();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &process) == 0) {
        return std::nullopt;
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}

// No root here: an administrator's files stay within reach of their owner.
std::optional<QString> ForeignOwnerForRoot(const QString&) {
    return std::nullopt;
}
