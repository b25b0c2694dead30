#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// The shell's own folder chooser where the system has one that Tessaline
// uses: on Windows IFileOpenDialog picking folders, with the check button
// 「サブフォルダも監視する」. POSIX has none (the desktop uses its own dialog):
// nothing there.
struct ShellFolderChoice {
    QString folder;  // "" when the user cancelled
    bool withSubfolders = false;
};

// Modal over the window `owner` (a native window id; 0 for none), titled
// `title`, opening in `initialFolder`. Nothing when the system has no such
// chooser or it could not be shown.
std::optional<ShellFolderChoice> ChooseFolderWithShell(quintptr owner, const QString& title,
                                                       const QString& initialFolder);
