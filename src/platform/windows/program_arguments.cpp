/*
 * Gives the program's arguments, without its own name, as WTF-8 bytes from the wide command line,
 * since argv may have lost characters outside its code page.
 */
#include "platform/program_arguments.h"

#include "platform/windows/wide_text.h"

#include <cwchar>

#include <shellapi.h>
#include <windows.h>

QList<QByteArray> ProgramArguments(int argc, char** argv) {
    int count = 0;
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    QList<QByteArray> arguments;
    // argv serves only when the command line cannot be split.
    if (words == nullptr) {
        for (int i = 1; i < argc; ++i) {
            arguments << QByteArray(argv[i]);
        }
        return arguments;
    }
    for (int i = 1; i < count; ++i) {
        QByteArray bytes;
        windows::AppendWtf8(words[i], std::wcslen(words[i]), bytes);
        arguments << bytes;
    }
    LocalFree(words);
    return arguments;
}
