#pragma once

#include <QString>
#include <QStringList>

// The monitor's only view of the file system. Nothing is cached; nothing is
// written. Failures throw NumberedError: 53 file not found, 76 path not found,
// 9 more than 501 files in a listing, otherwise the system's errno and text.

// An existing folder, as GetFolder found it.
struct FolderObject {
    // The folder's path: as given, without trailing separators except for a
    // file-system root, which keeps its one ("/").
    QString path;
};

// The folder object for `path`; 76 when it names no existing folder.
FolderObject GetFolder(const QString& path);

// The names of the regular files directly inside the folder, exactly as the
// file system gives them, in the order it lists them. No sub-folders; a name
// that is no valid text in the file-name encoding is passed over.
QStringList ListFiles(const FolderObject& folder);

// The stamp text of a file: its local last-modified date and time, to the
// second ("<locale short date> HH:mm:ss"); 53 when there is no such file.
QString GetFileStamp(const QString& path);

// The stamp text of a folder; `path` may end with a separator or not.
QString GetFolderStamp(const QString& path);

// Lists the folder's file names into TheNameTable(): sets mFileCount to 0,
// writes entries 0 to count-1, then sets gFileMax (when a file was found) and
// mFileCount. Error 9 before the 502nd name is stored.
void ListFolderFiles(const FolderObject& folder);

// folder + separator + name: the separator is always written, so a root
// folder gives two in a row.
QString JoinPath(const QString& folder, const QString& name);
