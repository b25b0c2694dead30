#pragma once

#include <QString>

// The user's list of programs the system starts at login where the system
// keeps one itself: on Windows the registry key below, one value per
// program. POSIX desktops read autostart files instead (written in core):
// there both calls answer false.
inline const QString kRunAtLoginKey =
    QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");

// Sets the value `name` to `commandLine`.
bool SetRunAtLogin(const QString& name, const QString& commandLine);
// Removes the value `name`; true when it is gone or was never there.
bool ClearRunAtLogin(const QString& name);
