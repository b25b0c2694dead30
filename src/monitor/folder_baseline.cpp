#include "monitor/folder_baseline.h"

#include "core/settings_database.h"
#include "core/shared_state.h"
#include "core/text.h"
#include "monitor/file_filter.h"
#include "monitor/stamp_text.h"
#include "monitor/tree_listing.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace {

struct StampedFile {
    QString name;
    QString timeStamp;
    std::optional<int64_t> modified;  // the time the stamp was made of
};

struct Snapshot {
    QString folderText;
    std::vector<StampedFile> files;
};

// Every file gets a row whatever the ending, but for those a pattern leaves
// out; names stay as listed, so a name
// with surrounding spaces is stamped through its real path. The listing's own
// times are the stamps, so a file removed meanwhile is simply not in it; only
// a folder path with surrounding spaces is stamped through its trimmed text,
// which names another folder.
// In path order, as the scan reads the rows back: the index takes them in
// order, which keeps a big first baseline fast.
Snapshot TakeSnapshot(const FolderObject& folder, bool subfolders) {
    const NamePatterns leftOut(State().gCn->ReadExcludePatterns());
    Snapshot snapshot{TrimSpaces(folder.path), {}};
    const bool stampedAsListed = snapshot.folderText == folder.path;
    std::vector<ListedFile> files =
        subfolders ? ListTreeFilesWithTimes(folder) : ListFilesWithTimes(folder);
    std::sort(files.begin(), files.end(), [](const ListedFile& a, const ListedFile& b) {
        return CompareJoined(QStringView(), a.name, b.name) < 0;
    });
    snapshot.files.reserve(files.size());
    for (const ListedFile& file : files) {
        if (leftOut.Matches(file.name)) {
            continue;
        }
        if (stampedAsListed) {
            snapshot.files.push_back(StampedFile{file.name, {}, file.modified});
        } else {
            snapshot.files.push_back(
                StampedFile{file.name, GetFileStamp(JoinPath(snapshot.folderText, file.name)), {}});
        }
    }
    return snapshot;
}

void StoreSnapshot(SettingsDatabase& db, const Snapshot& snapshot) {
    db.DeleteFolderFiles(snapshot.folderText);
    char stamp[kStampLength];
    for (const StampedFile& file : snapshot.files) {
        if (file.modified) {
            FormatStamp(*file.modified, stamp);
            db.AddFile(snapshot.folderText, file.name, QByteArrayView(stamp, kStampLength),
                       *file.modified);
        } else {
            db.AddFile(snapshot.folderText, file.name, file.timeStamp);
        }
    }
}

}  // namespace

void SnapshotFolder(const FolderObject& folder, bool subfolders) {
    const Snapshot snapshot = TakeSnapshot(folder, subfolders);
    SettingsDatabase& db = *State().gCn;
    Transaction transaction(db);
    StoreSnapshot(db, snapshot);
    transaction.Commit();
}

bool AddFolderWithBaseline(const QString& folder, const QString& chosen, bool subfolders) {
    const Snapshot snapshot = TakeSnapshot(GetFolder(chosen), subfolders);
    const QString stamp = GetFolderStamp(folder);
    SettingsDatabase& db = *State().gCn;
    Transaction transaction(db);
    const bool added = !db.HasFolder(folder);
    if (added) {
        db.AddFolder(folder, stamp);
    }
    // A folder watched without its sub-folders needs no option row.
    if (subfolders || db.WatchesSubfolders(folder)) {
        db.SetWatchesSubfolders(folder, subfolders);
    }
    StoreSnapshot(db, snapshot);
    transaction.Commit();
    return added;
}
