#include "monitor/tree_listing.h"

#include "monitor/busy_pump.h"
#include "monitor/folder_hints.h"
#include "platform/platform.h"

#include <algorithm>
#include <utility>

namespace {

// UTF-16 code units in code point order: surrogates (U+10000 and up) come
// after U+E000-U+FFFF, as in UTF-8's byte order.
uint32_t CodePointOrder(char16_t unit) {
    if (unit < 0xD800) {
        return unit;
    }
    return unit >= 0xE000 ? unit - 0x800u : unit + 0x2000u;
}

bool KeyLess(QStringView a, QStringView b) {
    return CompareJoined(QStringView(), a, b) < 0;
}

}  // namespace

int CompareJoined(QStringView prefix, QStringView name, QStringView other) {
    const qsizetype total = prefix.size() + name.size();
    const qsizetype common = std::min(total, other.size());
    for (qsizetype i = 0; i < common; ++i) {
        const char16_t a =
            i < prefix.size() ? prefix[i].unicode() : name[i - prefix.size()].unicode();
        const char16_t b = other[i].unicode();
        if (a != b) {
            return CodePointOrder(a) < CodePointOrder(b) ? -1 : 1;
        }
    }
    return total < other.size() ? -1 : (total > other.size() ? 1 : 0);
}

TreeListing::TreeListing(const FolderObject& root, NameTable& names, Options options)
    : names_(names), options_(std::move(options)) {
    Enter(root, QString());
}

bool TreeListing::Trusts(const FolderObject& folder, const QString& relative) {
    if (!options_.book || !options_.hints ||
        options_.book->MustList(folder, options_.extFlg, options_.ext)) {
        return false;
    }
    Frame frame{relative, folder.path, {}, 0};
    for (const FolderHints::Subfolder& sub : options_.book->Subfolders(folder.path)) {
        frame.items.push_back(Item{sub.name + kPathSeparator, 0, true, sub.device, sub.inode});
    }
    Keep(relative, false);
    frames_.push_back(std::move(frame));
    return true;
}

std::vector<TreeListing::Item> TreeListing::ListItems(const FolderObject& folder) {
    ListFolderFiles(folder, names_, options_.subfolders);
    std::vector<Item> items;
    items.reserve(static_cast<size_t>(names_.mFileCount) + names_.gSubfolders.size());
    for (int64_t i = 0; i < names_.mFileCount; ++i) {
        const auto index = static_cast<size_t>(i);
        items.push_back(Item{std::move(names_.gFileNames[index]), names_.gFileTimes[index]});
    }
    for (const ListedSubfolder& sub : names_.gSubfolders) {
        items.push_back(Item{sub.name + kPathSeparator, 0, true, sub.device, sub.inode});
    }
    std::sort(items.begin(), items.end(),
              [](const Item& a, const Item& b) { return KeyLess(a.key, b.key); });
    return items;
}

void TreeListing::Enter(const FolderObject& folder, const QString& relative) {
    walked_.append(folder.path);
    if (Trusts(folder, relative)) {
        return;
    }
    if (options_.book && options_.hints) {
        options_.book->PrepareListing(*options_.hints, folder);
    }
    std::vector<Item> items;
    try {
        items = ListItems(folder);
    } catch (const NumberedError& error) {
        if (relative.isEmpty()) {
            throw;
        }
        unlisted_.push_back(UnlistedFolder{folder.path, error});
        Keep(relative, true);
        return;
    }
    if (options_.book && options_.hints) {
        std::vector<FolderHints::Subfolder> subfolders;
        for (const ListedSubfolder& sub : names_.gSubfolders) {
            subfolders.push_back(FolderHints::Subfolder{sub.name, sub.device, sub.inode});
        }
        options_.book->Listed(folder, names_.linkListed, options_.extFlg, options_.ext,
                              std::move(subfolders));
    }
    frames_.push_back(Frame{relative, folder.path, std::move(items), 0});
}

void TreeListing::Keep(const QString& relative, bool wholeTree) {
    keptFolders_.push_back(relative);
    kept_.insert(QStringView(keptFolders_.back()), wholeTree);
}

const TreeListing::File* TreeListing::Peek() {
    while (!hasCurrent_ && !frames_.empty()) {
        Frame& frame = frames_.back();
        if (frame.next == frame.items.size()) {
            frames_.pop_back();
            continue;
        }
        StayResponsive();
        const Item& item = frame.items[frame.next];
        if (!item.folder) {
            current_ = File{frame.relative, item.key, item.modified};
            hasCurrent_ = true;
            break;
        }
        ++frame.next;
        const QString name = item.key.chopped(1);
        const FolderObject sub{JoinPath(frame.path, name), item.device, item.inode};
        // May grow frames_: `frame` and `item` are not used after this.
        Enter(sub, frame.relative + item.key);
    }
    return hasCurrent_ ? &current_ : nullptr;
}

void TreeListing::Pop() {
    if (hasCurrent_) {
        hasCurrent_ = false;
        ++frames_.back().next;
    }
}

bool TreeListing::IsKept(QStringView relativePath) const {
    if (kept_.isEmpty()) {
        return false;
    }
    qsizetype end = relativePath.lastIndexOf(kPathSeparator) + 1;
    const auto parent = kept_.constFind(relativePath.left(end));
    if (parent != kept_.constEnd()) {
        return true;
    }
    while (end > 0) {
        end = relativePath.left(end - 1).lastIndexOf(kPathSeparator) + 1;
        const auto found = kept_.constFind(relativePath.left(end));
        if (found != kept_.constEnd() && found.value()) {
            return true;
        }
    }
    return false;
}
