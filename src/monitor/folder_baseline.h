#pragma once

#include "monitor/file_probes.h"

// Replaces the folder's baseline rows in t_file with one row per file now in
// it, each stored on its own. Throws NumberedError; what was stored before a
// failure stays stored.
void SnapshotFolder(const FolderObject& folder);
