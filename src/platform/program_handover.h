#pragma once

#include <QString>

#include <filesystem>
#include <optional>

// The command line's way to the desktop program beside it.

// The program `name` in this executable's folder ("name.exe" on Windows);
// empty when this executable's path cannot be told.
std::filesystem::path ProgramBesideThis(const char* name);

// Runs `program` with this process's arguments (argv[1] on) in its place: on
// POSIX it replaces this process (execv) and returns only when it could not;
// on Windows it runs sharing this console, and its exit status is returned.
// Nothing when it could not be started (absent, not executable).
std::optional<int> RunInPlace(const std::filesystem::path& program, char** argv);

// The name of the user owning `folder`, when this process runs as root and
// the folder is another user's (files root made there would be out of that
// user's reach); nothing otherwise. Windows has no such root: always nothing.
std::optional<QString> ForeignOwnerForRoot(const QString& folder);
