#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// The kernel's word on which watched folders may have changed (inotify on
// Linux). Hints may only save work: a folder counts as unchanged only while
// a watch of it stood the whole time, and anything lost puts every folder in
// doubt. Changes made through a shared memory mapping, a hard link in another
// folder or the target of a symbolic link raise no event; the caller lists
// every folder now and then for those.
class ChangeHints {
  public:
    virtual ~ChangeHints() = default;

    // Starts watching the folder, or renews the watch when the path now names
    // another folder. False when its changes cannot be told: no watch could be
    // set (the kernel's watch limit, no such folder) or the folder lives on a
    // network or FUSE file system, where other machines' changes raise no event.
    virtual bool Watch(const QString& folder) = 0;
    virtual void Unwatch(const QString& folder) = 0;

    struct Changes {
        QStringList folders;  // each watched folder with an event since the last call, once
        bool lost = false;    // the event queue overflowed: every folder is in doubt
    };
    // Takes the events that arrived since the last call, without waiting. A
    // folder removed or replaced is among `folders` and has lost its watch.
    virtual Changes TakeChanges() = 0;
};

// statfs's f_type of the file system holding `path` (GetDriveTypeW's type on
// Windows), or -1 when it cannot be
// asked: the seam through which tests present a network file system.
using FileSystemTypeProbe = std::function<long(const QByteArray& path)>;

// The platform's change hints; `probe` defaults to statfs.
std::unique_ptr<ChangeHints> MakeChangeHints(FileSystemTypeProbe probe = {});

// Whether changes on a file system of that f_type may come from elsewhere
// (NFS, SMB/CIFS, FUSE such as sshfs, and the like), or its type is unknown.
bool IsRemoteFileSystem(long type);
