#pragma once

#include "monitor/file_probes.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

class ChangeHints;

// Which folders a pass must list, from the kernel's change hints. A folder
// is passed over only when nothing is in doubt: it was listed whole by an
// earlier pass of this run, under the same filter, a watch of it stood since
// that listing and raised no event, it is still the same folder (not
// replaced under its path), it held no symbolic link, and a full pass over
// every folder ran less than kFullPassInterval ago.
class FolderHints {
  public:
    static constexpr double kFullPassInterval = 600.0;  // seconds, monotonic

    // Every folder in doubt again: the first pass of a run lists everything.
    void Forget();
    // At the start of a pass: takes the kernel's events, and starts a full
    // pass when one is due.
    void BeginPass(ChangeHints& hints, double monotonicSeconds);
    // `tree`: the folder is listed as part of a tree watched with its
    // sub-folders; a folder last listed the other way must be listed again.
    bool MustList(const FolderObject& folder, int16_t extFlg, const QString& ext,
                  bool tree = false) const;
    // Before listing a folder that MustList: (re)sets its watch, so that a
    // change during the listing raises an event for the next pass.
    void PrepareListing(ChangeHints& hints, const FolderObject& folder);
    struct Subfolder {
        QString name;
        uint64_t device = 0;
        uint64_t inode = 0;
    };
    // After the folder was listed and compared whole; `subfolders` are the
    // sub-folders that listing found, when its tree is watched.
    void Listed(const FolderObject& folder, bool linkListed, int16_t extFlg, const QString& ext,
                std::vector<Subfolder> subfolders = {}, bool tree = false);
    // The sub-folders the folder's last listing found.
    const std::vector<Subfolder>& Subfolders(const QString& folder) const;
    // Whether no folder of the tree under `root` must be listed (see
    // MustList); then `walked` gets every folder of the tree.
    bool TrustsTree(const FolderObject& root, int16_t extFlg, const QString& ext, bool tree,
                    QStringList& walked) const;
    // Drops the watches of folders no longer watched.
    void KeepOnly(ChangeHints& hints, const QStringList& folders);

  private:
    struct Folder {
        uint64_t device = 0;
        uint64_t inode = 0;
        bool watched = false;
        bool quiet = false;  // listed and trusted since
        int16_t extFlg = 0;
        QString ext;
        std::vector<Subfolder> subfolders;
        bool tree = false;
    };
    QHash<QString, Folder> folders_;
    bool started_ = false;
    double lastFullPass_ = 0;
};
