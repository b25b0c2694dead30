#include "monitor/folder_baseline.h"

#include "core/settings_database.h"
#include "core/shared_state.h"
#include "core/text.h"

void SnapshotFolder(const FolderObject& folder) {
    SettingsDatabase& db = *State().gCn;
    const QString folderText = TrimSpaces(folder.path);
    db.DeleteFolderFiles(folderText);
    // Every file gets a row whatever the filter; names stay as listed, so a
    // name with surrounding spaces is stamped through its real path.
    for (const QString& name : ListFiles(folder)) {
        db.AddFile(folderText, name, GetFileStamp(JoinPath(folderText, name)));
    }
}
