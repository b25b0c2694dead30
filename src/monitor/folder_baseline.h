#pragma once

#include "monitor/file_probes.h"

#include <QString>

// Replaces the folder's baseline rows in t_file with one row per file now in
// it. The folder is listed and every file stamped first, then the old rows are
// replaced in one transaction: a listing that fails leaves the old baseline as
// it was. Throws NumberedError.
// With `subfolders`, the files of the whole tree, by their relative paths.
void SnapshotFolder(const FolderObject& folder, bool subfolders = false);

// Adds `folder` to t_folder when it is not there and takes the baseline of the
// folder `chosen` names, both in one transaction after the listing, and
// stores whether the folder is watched with its sub-folders: then the
// baseline holds the files of the whole tree, each row's `file` its path
// relative to the folder ("2026/12/a.txt"). True when the row was added.
// Throws NumberedError; a failure stores nothing.
bool AddFolderWithBaseline(const QString& folder, const QString& chosen, bool subfolders = false);
