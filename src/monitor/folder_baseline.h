#pragma once

#include "monitor/file_probes.h"

#include <QString>

// Replaces the folder's baseline rows in t_file with one row per file now in
// it. The folder is listed and every file stamped first, then the old rows are
// replaced in one transaction: a listing that fails leaves the old baseline as
// it was. Throws NumberedError.
void SnapshotFolder(const FolderObject& folder);

// Adds `folder` to t_folder when it is not there and takes the baseline of the
// folder `chosen` names, both in one transaction after the listing. True when
// the row was added. `subfolders` set stores that the folder is watched with
// its subfolders, in the same transaction. Throws NumberedError; a failure
// stores nothing.
bool AddFolderWithBaseline(const QString& folder, const QString& chosen, bool subfolders = false);
