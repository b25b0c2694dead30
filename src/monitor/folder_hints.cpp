/*
 * Remembers for each folder path how it was last listed, and decides from that and the platform's
 * change events whether it may go unlisted. BeginPass puts folders in doubt, MustList and
 * TrustsTree answer from the remembered state, and KeepOnly drops the folders that are no longer
 * wanted. A listing has to be bracketed by PrepareListing and Listed, as only Listed makes a
 * folder quiet again.
 */
#include "monitor/folder_hints.h"

#include "platform/change_hints.h"

#include <QSet>

#include <utility>

void FolderHints::Forget() {
    started_ = false;
    for (Folder& folder : folders_) {
        folder.quiet = false;
    }
}

void FolderHints::BeginPass(ChangeHints& hints, double monotonicSeconds) {
    const ChangeHints::Changes changes = hints.TakeChanges();
    // A time below the last full pass counts too: the difference would be negative and hold off
    // the interval check.
    const bool fullPass = !started_ || changes.lost ||
                          monotonicSeconds - lastFullPass_ >= kFullPassInterval ||
                          monotonicSeconds < lastFullPass_;
    if (fullPass) {
        started_ = true;
        lastFullPass_ = monotonicSeconds;
        for (Folder& folder : folders_) {
            folder.quiet = false;
        }
        return;
    }
    // A folder with an event may also have lost its watch (removed, moved
    // away): its next listing sets the watch again.
    for (const QString& path : changes.folders) {
        const auto found = folders_.find(path);
        if (found != folders_.end()) {
            found->quiet = false;
            found->watched = false;
        }
    }
}

// Being quiet is not enough: the identity catches another folder under the same path, and the
// remaining values have to equal those of the last listing.
bool FolderHints::MustList(const FolderObject& folder, int16_t extFlg, const QString& ext,
                           bool tree) const {
    const auto found = folders_.constFind(folder.path);
    if (found == folders_.constEnd()) {
        return true;
    }
    const Folder& known = found.value();
    return !known.quiet || known.device != folder.device || known.inode != folder.inode ||
           known.extFlg != extFlg || known.ext != ext || known.tree != tree;
}

// Runs before the listing, so that a change made while it is under way can still raise an event.
// The folder stays in doubt until Listed, so a listing that throws is tried again.
void FolderHints::PrepareListing(ChangeHints& hints, const FolderObject& folder) {
    Folder& known = folders_[folder.path];
    known.quiet = false;
    if (!known.watched || known.device != folder.device || known.inode != folder.inode) {
        known.watched = hints.Watch(folder.path);
    }
    known.device = folder.device;
    known.inode = folder.inode;
}

void FolderHints::Listed(const FolderObject& folder, bool linkListed, int16_t extFlg,
                         const QString& ext, std::vector<Subfolder> subfolders, bool tree) {
    Folder& known = folders_[folder.path];
    // Without a watch, or with a link inside, the folder stays in doubt and MustList keeps asking
    // for it.
    known.quiet = known.watched && !linkListed;
    known.extFlg = extFlg;
    known.ext = ext;
    known.subfolders = std::move(subfolders);
    known.tree = tree;
}

const std::vector<FolderHints::Subfolder>& FolderHints::Subfolders(const QString& folder) const {
    // Static, so the returned reference outlives the call; otherwise it points into folders_ and
    // must not be held while that changes.
    static const std::vector<Subfolder> kNone;
    const auto found = folders_.constFind(folder);
    return found == folders_.constEnd() ? kNone : found->subfolders;
}

// Walks the tree through the remembered sub-folders without touching the disk; a single folder in
// doubt fails the whole tree.
bool FolderHints::TrustsTree(const FolderObject& root, int16_t extFlg, const QString& ext,
                             bool tree, QStringList& walked) const {
    QStringList folders;
    std::vector<FolderObject> pending{root};
    while (!pending.empty()) {
        const FolderObject folder = std::move(pending.back());
        pending.pop_back();
        if (MustList(folder, extFlg, ext, tree)) {
            return false;
        }
        folders.append(folder.path);
        for (const Subfolder& sub : Subfolders(folder.path)) {
            pending.push_back(FolderObject{JoinPath(folder.path, sub.name), sub.device, sub.inode});
        }
    }
    // Appended only on success, so a refused tree leaves the caller's list as it was.
    walked.append(folders);
    return true;
}

void FolderHints::KeepOnly(ChangeHints& hints, const QStringList& folders) {
    const QSet<QString> kept(folders.begin(), folders.end());
    for (auto it = folders_.begin(); it != folders_.end();) {
        if (kept.contains(it.key())) {
            ++it;
            continue;
        }
        // Unwatch comes first because the key goes with the erased entry.
        hints.Unwatch(it.key());
        it = folders_.erase(it);
    }
}
