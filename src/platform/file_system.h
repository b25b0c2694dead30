#pragma once

#include "platform/system_error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <memory>

// What the monitor asks the file system: a path's status and a folder's
// entries. Paths cross here as bytes: the system's own on POSIX; on Windows
// the UTF-16 path as WTF-8 (UTF-8 that also carries unpaired surrogates),
// which the Windows side turns back into UTF-16 unchanged.

// The bytes of an ordinary path.
QByteArray NativePath(const QString& path);

// The name SQLite's own file layer opens `path` by: the path's bytes on
// POSIX; UTF-8 on Windows, which SQLite turns into UTF-16 itself.
QByteArray SqliteFileName(const QString& path);

// How much of `path` its trailing separators may not be taken from: a root
// keeps its separator ("/"; on Windows "D:\" and "\\server\share\").
qsizetype RootLength(const QString& path);

struct FileStatus {
    bool isFolder = false;
    bool isFile = false;   // a regular file
    int64_t modified = 0;  // epoch seconds
    // Which file or folder it is: a folder replaced under the same path has
    // another identity.
    uint64_t device = 0;
    uint64_t inode = 0;
};

// The status of what `path` names, links followed; false with `error` when
// the system cannot tell.
bool StatPath(const QByteArray& path, FileStatus& status, SystemError& error);

// One entry of a folder. An entry that cannot be examined (gone since the
// listing, a link that leads nowhere, in circles or somewhere the user may
// not look) is neither file nor folder.
struct FolderEntry {
    QByteArrayView name;    // raw name; valid until the next entry is read
    bool isFile = false;    // a regular file, or a link to one (stamped with its target's time)
    bool isLink = false;    // a symbolic link, followed or passed over
    bool isFolder = false;  // a real folder (no link), told only when asked for
    int64_t modified = 0;   // of a file, epoch seconds
    uint64_t device = 0;    // of a folder, its identity
    uint64_t inode = 0;
};

// Reads one folder's entries in the order the file system lists them, with
// each file's time taken in the same step.
class FolderReader {
  public:
    FolderReader();
    ~FolderReader();
    FolderReader(const FolderReader&) = delete;
    FolderReader& operator=(const FolderReader&) = delete;

    // Opens the folder. With an identity (device or inode not 0), the path
    // must still name that folder: else false, `error.missing` set.
    bool Open(const QByteArray& path, uint64_t device, uint64_t inode, SystemError& error);

    enum class Step { kEntry, kEnd, kFailed };
    // The next entry but "." and ".."; sub-folders are examined only
    // `withFolders`. kFailed with `error` when the folder cannot be read on.
    Step Next(bool withFolders, FolderEntry& entry, SystemError& error);

  private:
    struct State;
    std::unique_ptr<State> state_;
};
