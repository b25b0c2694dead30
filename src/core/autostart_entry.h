#pragma once

#include "core/settings_location.h"

#include <QString>

// The entry that starts monitoring when the user logs in: an XDG autostart
// desktop entry, "$XDG_CONFIG_HOME/autostart/tessaline.desktop" (by default
// under ~/.config), running the program with --start.

// The entry's path for these values of XDG_CONFIG_HOME and the home folder;
// a relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules say.
QString AutostartEntryPathFor(const QString& xdgConfigHome, const QString& home);
// The same for this process's environment.
QString AutostartEntryPath();

// The command the entry runs: "tessaline", the command on the PATH, for an
// installed copy; the executable itself for a build or portable copy, so that
// copy starts with its own settings.
QString AutostartCommand(Installation installation, const QString& executablePath);

// The line to print about what was done, and whether it was done.
struct AutostartResult {
    bool done = false;
    QString message;
};

// Writes (or rewrites) the entry at `entryPath` running `command --start`.
AutostartResult AddAutostartEntry(const QString& entryPath, const QString& command);
// Removes the entry at `entryPath`; an absent entry is no failure.
AutostartResult RemoveAutostartEntry(const QString& entryPath);
