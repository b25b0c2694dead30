#include "monitor/folder_baseline.h"

#include "core/settings_database.h"
#include "core/shared_state.h"
#include "core/text.h"
#include "monitor/stamp_text.h"

#include <utility>
#include <vector>

namespace {

struct StampedFile {
    QString name;
    QString timeStamp;
};

struct Snapshot {
    QString folderText;
    std::vector<StampedFile> files;
};

// Every file gets a row whatever the filter; names stay as listed, so a name
// with surrounding spaces is stamped through its real path. The listing's own
// times are the stamps, so a file removed meanwhile is simply not in it; only
// a folder path with surrounding spaces is stamped through its trimmed text,
// which names another folder.
Snapshot TakeSnapshot(const FolderObject& folder) {
    Snapshot snapshot{TrimSpaces(folder.path), {}};
    const bool stampedAsListed = snapshot.folderText == folder.path;
    for (const ListedFile& file : ListFilesWithTimes(folder)) {
        const QString stamp = stampedAsListed
                                  ? StampText(file.modified)
                                  : GetFileStamp(JoinPath(snapshot.folderText, file.name));
        snapshot.files.push_back(StampedFile{file.name, stamp});
    }
    return snapshot;
}

void StoreSnapshot(SettingsDatabase& db, const Snapshot& snapshot) {
    db.DeleteFolderFiles(snapshot.folderText);
    for (const StampedFile& file : snapshot.files) {
        db.AddFile(snapshot.folderText, file.name, file.timeStamp);
    }
}

}  // namespace

void SnapshotFolder(const FolderObject& folder) {
    const Snapshot snapshot = TakeSnapshot(folder);
    SettingsDatabase& db = *State().gCn;
    Transaction transaction(db);
    StoreSnapshot(db, snapshot);
    transaction.Commit();
}

bool AddFolderWithBaseline(const QString& folder, const QString& chosen, bool subfolders) {
    const Snapshot snapshot = TakeSnapshot(GetFolder(chosen));
    const QString stamp = GetFolderStamp(folder);
    SettingsDatabase& db = *State().gCn;
    Transaction transaction(db);
    const bool added = !db.HasFolder(folder);
    if (added) {
        db.AddFolder(folder, stamp);
    }
    StoreSnapshot(db, snapshot);
    if (subfolders) {
        db.SetWatchesSubfolders(folder, true);
    }
    transaction.Commit();
    return added;
}
