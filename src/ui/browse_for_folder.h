#pragma once

#include <QString>
#include <QtGlobal>

// Shows the desktop's folder chooser, owned by the window `owner` (0: none),
// titled `title`, opening at `initialFolder`; only file-system folders can be
// chosen. Returns the chosen folder's full path, or "" when nothing was chosen.
QString BrowseForFolder(quintptr owner, const QString& title, const QString& initialFolder);

// Whether the folder BrowseForFolder last gave is to be watched with its
// sub-folders.
bool BrowseChoseSubfolders();
