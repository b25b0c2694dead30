#include "platform/change_hints.h"

#include <QFile>
#include <QHash>

#include <array>
#include <cerrno>
#include <cstddef>

#include <sys/inotify.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace {

// Every event that can follow a change of a file's presence, contents or
// time in the folder, and the folder's own removal or move.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR;

long StatfsType(const QByteArray& path) {
    struct statfs info {};
    if (statfs(path.constData(), &info) != 0) {
        return -1;
    }
    return static_cast<long>(info.f_type);
}

class InotifyChangeHints final : public ChangeHints {
  public:
    explicit InotifyChangeHints(FileSystemTypeProbe probe)
        : probe_(probe ? std::move(probe) : FileSystemTypeProbe(StatfsType)),
          fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~InotifyChangeHints() override {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    InotifyChangeHints(const InotifyChangeHints&) = delete;
    InotifyChangeHints& operator=(const InotifyChangeHints&) = delete;

    bool Watch(const QString& folder) override {
        Unwatch(folder);
        const QByteArray path = QFile::encodeName(folder);
        if (fd_ < 0) {
            // No instance at the start (fs.inotify.max_user_instances used
            // up, no descriptor free): one may be free now.
            fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        }
        if (fd_ < 0 || IsRemoteFileSystem(probe_(path))) {
            return false;
        }
        // The same directory under two paths gives one descriptor.
        const int wd = inotify_add_watch(fd_, path.constData(), kWatchMask);
        if (wd < 0) {
            return false;  // ENOSPC: fs.inotify.max_user_watches reached
        }
        folders_[wd].append(folder);
        watches_.insert(folder, wd);
        return true;
    }

    void Unwatch(const QString& folder) override {
        const auto found = watches_.find(folder);
        if (found == watches_.end()) {
            return;
        }
        const int wd = found.value();
        watches_.erase(found);
        QStringList& sharing = folders_[wd];
        sharing.removeAll(folder);
        if (sharing.isEmpty()) {
            folders_.remove(wd);
            inotify_rm_watch(fd_, wd);
        }
    }

    Changes TakeChanges() override {
        Changes changes;
        if (fd_ < 0) {
            return changes;
        }
        QList<int> gone;
        alignas(inotify_event) std::array<char, 64 * 1024> buffer{};
        for (;;) {
            const ssize_t length = read(fd_, buffer.data(), buffer.size());
            if (length <= 0) {
                if (length < 0 && errno != EAGAIN && errno != EINTR) {
                    changes.lost = true;
                }
                if (length < 0 && errno == EINTR) {
                    continue;
                }
                break;
            }
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->mask & IN_Q_OVERFLOW) {
                    changes.lost = true;
                    continue;
                }
                const auto folders = folders_.constFind(event->wd);
                if (folders == folders_.constEnd()) {
                    continue;  // a watch given up since
                }
                for (const QString& folder : folders.value()) {
                    if (!changes.folders.contains(folder)) {
                        changes.folders.append(folder);
                    }
                }
                if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
                    gone.append(event->wd);
                }
            }
        }
        // A folder removed or moved away: its watch follows the old folder,
        // so it is dropped; the caller watches the path again.
        for (const int wd : gone) {
            for (const QString& folder : folders_.value(wd)) {
                Unwatch(folder);
            }
        }
        return changes;
    }

  private:
    FileSystemTypeProbe probe_;
    int fd_;
    QHash<int, QStringList> folders_;  // by watch descriptor
    QHash<QString, int> watches_;      // by folder
};

}  // namespace

std::unique_ptr<ChangeHints> MakeChangeHints(FileSystemTypeProbe probe) {
    return std::make_unique<InotifyChangeHints>(std::move(probe));
}

bool IsRemoteFileSystem(long type) {
    switch (static_cast<unsigned long>(type)) {
        case 0xEF53:      // ext2/3/4
        case 0x58465342:  // xfs
        case 0x9123683E:  // btrfs
        case 0x01021994:  // tmpfs
        case 0x2FC12FC1:  // zfs
        case 0xF2F52010:  // f2fs
        case 0x4D44:      // vfat
        case 0x2011BAB0:  // exfat
        case 0x5346544E:  // ntfs
        case 0x7366746E:  // ntfs3
        case 0x794C7630:  // overlayfs
        case 0x3153464A:  // jfs
        case 0x52654973:  // reiserfs
            return false;
        default:
            // NFS (0x6969), SMB (0x517B), CIFS (0xFF534D42), SMB2 (0xFE534D42),
            // FUSE (0x65735546: sshfs and the like), 9p, Ceph, AFS... and any
            // type not known to be local.
            return true;
    }
}
