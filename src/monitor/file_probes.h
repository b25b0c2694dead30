#pragma once

#include <QString>

#include <cstdint>
#include <vector>

struct NameTable;

// The monitor's only view of the file system. Nothing is cached; nothing is
// written. Failures throw NumberedError: 53 file not found, 76 path not found,
// otherwise the system's errno and text.
//
// File names are given and taken in their text form (file_name_text.h): a
// name that is no valid UTF-8 is watched like any other.

// An existing folder, as GetFolder found it.
struct FolderObject {
    // The folder's path: as given, without trailing separators except for a
    // file-system root, which keeps its one ("/").
    QString path;
    // Which folder the path named when GetFolder looked: a folder replaced
    // under the same path has another identity.
    uint64_t device = 0;
    uint64_t inode = 0;
};

// The folder object for `path`; 76 when it names no existing folder.
FolderObject GetFolder(const QString& path);

// One regular file of a listing.
struct ListedFile {
    QString name;      // text form
    int64_t modified;  // modification time, epoch seconds
};

// The regular files directly inside the folder (and links to them), in the
// order the file system lists them, each with its modification time read in
// the same step. No sub-folders. An entry that cannot be examined (gone since
// readdir, a dangling or looping link, a link into a folder without rights)
// is passed over; only a folder that cannot be listed fails.
std::vector<ListedFile> ListFilesWithTimes(const FolderObject& folder);

// The regular files of the whole tree under `root`, each named by its path
// relative to the root (sub-folder names joined by the separator), in no
// particular order. Links to folders are not followed and no other file
// system mounted inside the tree is entered; a sub-folder that cannot be
// listed is passed over. Only the root failing to list throws.
std::vector<ListedFile> ListTreeFilesWithTimes(const FolderObject& root);

// The stamp text of a file (stamp_text.h); 53 when there is no such file.
// The path's last part is a name in text form.
QString GetFileStamp(const QString& path);

// The stamp text of a folder; `path` may end with a separator or not.
QString GetFolderStamp(const QString& path);

// Lists the folder's files into `table`: sets mFileCount to 0, writes
// entries 0 to count-1 (names and times; the table grows as needed), then
// sets gFileMax (when a file was found), linkListed and mFileCount. With
// `subfolders`, gSubfolders gets the folder's real sub-folders on its own
// file system. A folder object that carries an identity (device, inode) is
// listed only while the path still names that folder (76 otherwise); 70
// when it may not be read.
void ListFolderFiles(const FolderObject& folder, NameTable& table, bool subfolders = false);

// folder + separator + name: the separator is always written, so a root
// folder gives two in a row.
QString JoinPath(const QString& folder, const QString& name);
