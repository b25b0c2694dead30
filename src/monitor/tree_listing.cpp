/*
 * Walks a folder tree and hands out its files one at a time, in code point order of their relative
 * paths. Peek drives the walk over a stack of frames: the top frame's next entry is either a file,
 * which becomes the current one, or a sub-folder, which Enter takes up; Pop moves past the current
 * file. Enter either trusts the hint book and takes just the sub-folders from it, or lists the
 * folder into the level of its depth. Folders whose files are not handed out are noted by Keep,
 * and IsKept answers from those notes.
 */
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
    // The two upper ranges trade places: U+E000 becomes 0xD800 and U+FFFF becomes 0xF7FF, while
    // the surrogate 0xD800 becomes 0xF800.
    return unit >= 0xE000 ? unit - 0x800u : unit + 0x2000u;
}

// The code point at `at` of UTF-16 text, and the units it takes.
char32_t Utf16CodePoint(QStringView text, qsizetype& at) {
    const char16_t* units = text.utf16();
    const char16_t unit = units[at++];
    // Only a high surrogate followed by a low one makes a pair: 0xD83D 0xDE00 gives 0x10000 +
    // 0xF400 + 0x200 = 0x1F600. A lone surrogate is returned as it is.
    if (unit >= 0xD800 && unit < 0xDC00 && at < text.size() && units[at] >= 0xDC00 &&
        units[at] < 0xE000) {
        return 0x10000 + ((unit - 0xD800u) << 10) + (units[at++] - 0xDC00u);
    }
    return unit;
}

// The code point at `at` of UTF-8 text, and the bytes it takes.
char32_t Utf8CodePoint(QByteArrayView text, qsizetype& at) {
    const auto lead = static_cast<unsigned char>(text[at++]);
    // The lead byte tells how many bytes follow, and the mask below keeps its payload bits: 0xE3
    // takes 2 more, and 0x3F >> 2 = 0x0F leaves 3. Text cut short ends the loop early instead of
    // being read past its end.
    const int more = lead >= 0xF0 ? 3 : (lead >= 0xE0 ? 2 : (lead >= 0xC0 ? 1 : 0));
    char32_t point = more == 0 ? lead : lead & (0x3F >> more);
    for (int i = 0; i < more && at < text.size(); ++i) {
        point = (point << 6) | (static_cast<unsigned char>(text[at++]) & 0x3F);
    }
    return point;
}

// Compares `part` with `other` from byte `at` on, as far as `part` goes;
// on a tie `at` is past the part's text.
int ComparePartUtf8(QStringView part, QByteArrayView other, qsizetype& at) {
    qsizetype i = 0;
    while (i < part.size()) {
        if (at == other.size()) {
            return 1;
        }
        const char16_t unit = part.utf16()[i];
        const auto byte = static_cast<unsigned char>(other[at]);
        if (unit < 0x80 && byte < 0x80) {  // ASCII on both sides: most names
            if (unit != byte) {
                return unit < byte ? -1 : 1;
            }
            ++i;
            ++at;
            continue;
        }
        // The encodings take different numbers of units for one character, so both sides are
        // decoded whole and `i` and `at` advance separately.
        const char32_t mine = Utf16CodePoint(part, i);
        const char32_t theirs = Utf8CodePoint(other, at);
        if (mine != theirs) {
            return mine < theirs ? -1 : 1;
        }
    }
    return 0;
}

// Lays the files' names and times out in the level's order, in room of
// exactly their size, so the text is never moved while it is filled.
void LayOutInOrder(TreeListing::Level& level, uint32_t files) {
    size_t units = 0;
    for (uint32_t i = 0; i < files; ++i) {
        units += static_cast<size_t>(level.names.gFileNames[i].size());
    }
    MappedVector<char16_t> text(units);
    MappedVector<TreeListing::Level::OrderedFile> ordered;
    ordered.reserve(level.order.size() + 1);
    size_t at = 0;
    for (const uint32_t index : level.order) {
        // Sub-folders get an entry of no length, so `ordered` has the same indices as `order`.
        // File "a", a sub-folder and file "bc" start at 0, 1 and 1, and the closing entry 3 marks
        // where the last name ends.
        ordered.push_back({at, 0});
        if (index < files) {
            const QStringView name = level.names.gFileNames[index];
            std::copy_n(name.utf16(), name.size(), text.data() + at);
            at += static_cast<size_t>(name.size());
            ordered.back().modified = level.names.gFileTimes[index];
        }
    }
    ordered.push_back({at, 0});
    level.text = std::move(text);
    level.ordered = std::move(ordered);
}

}  // namespace

int CompareCodePoints(QStringView a, QStringView b) {
    const char16_t* p = a.utf16();
    const char16_t* q = b.utf16();
    const qsizetype common = std::min(a.size(), b.size());
    qsizetype i = 0;
    while (i < common && p[i] == q[i]) {
        ++i;
    }
    if (i < common) {
        // The first differing unit decides, ranked by code point: U+FF5E comes before U+10000,
        // whose first unit is 0xD800.
        return CodePointOrder(p[i]) < CodePointOrder(q[i]) ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Compares prefix + name with `other` without building the joined string. When `other` ends inside
// the prefix and matches so far, the joined text is the longer one and sorts after it.
int CompareJoined(QStringView prefix, QStringView name, QStringView other) {
    if (other.size() < prefix.size()) {
        const int head = CompareCodePoints(prefix.left(other.size()), other);
        return head != 0 ? head : 1;
    }
    const int head = CompareCodePoints(prefix, other.left(prefix.size()));
    return head != 0 ? head : CompareCodePoints(name, other.mid(prefix.size()));
}

int CompareJoined(QStringView prefix, QStringView name, QByteArrayView otherUtf8) {
    qsizetype at = 0;
    const int head = ComparePartUtf8(prefix, otherUtf8, at);
    if (head != 0) {
        return head;
    }
    const int tail = ComparePartUtf8(name, otherUtf8, at);
    if (tail != 0) {
        return tail;
    }
    // Both parts matched; bytes left over make `other` the longer text.
    return at < otherUtf8.size() ? -1 : 0;
}

// The root is entered at once, so a root that cannot be listed throws from here.
TreeListing::TreeListing(const FolderObject& root, std::vector<Level>& levels, Options options)
    : levels_(levels), options_(std::move(options)) {
    Enter(root, QString(), 0);
}

// The laid-out copies serve one walk: between passes a run keeps only the
// listings, not a second copy of its biggest folder's names (a big copy has
// a mapping of its own, handed back here).
TreeListing::~TreeListing() {
    for (Level& level : levels_) {
        level.text = MappedVector<char16_t>();
        level.ordered = MappedVector<Level::OrderedFile>();
    }
}

// When the book does not ask for a listing, pushes a frame that holds sub-folders only, and
// returns true. The folder's own files then never come out of Peek.
bool TreeListing::Trusts(const FolderObject& folder, const QString& relative, size_t depth) {
    if (!options_.book || !options_.hints ||
        options_.book->MustList(folder, options_.extFlg, options_.ext, options_.subfolders)) {
        return false;
    }
    Frame frame{relative, folder.path, depth, true, options_.book->Subfolders(folder.path), 0, 0};
    // Sub-folder names end in the separator when sorted, as in the listing.
    std::sort(frame.trustedFolders.begin(), frame.trustedFolders.end(),
              [](const FolderHints::Subfolder& a, const FolderHints::Subfolder& b) {
                  return CompareJoined(a.name, QString(kPathSeparator), b.name + kPathSeparator) <
                         0;
              });
    frame.count = frame.trustedFolders.size();
    // False, because only the files directly in this folder go unread; its sub-folders are still
    // entered and judged one by one.
    Keep(relative, false);
    frames_.push_back(std::move(frame));
    return true;
}

// Lists the folder into its level, in path order: files by name, sub-folders
// by name and separator, so a sub-folder's files sort where its rows do.
void TreeListing::List(const FolderObject& folder, size_t depth) {
    if (levels_.size() <= depth) {
        levels_.resize(depth + 1);
    }
    Level& level = levels_[depth];
    NameTable& names = level.names;
    ListFolderFiles(folder, names, options_.subfolders);
    const auto files = static_cast<uint32_t>(names.mFileCount);
    level.folderKeys.clear();
    for (const ListedSubfolder& sub : names.gSubfolders) {
        // The separator can change the order: with '/', "a-b/" sorts before "a/", although "a"
        // sorts before "a-b".
        level.folderKeys.push_back(sub.name + kPathSeparator);
    }
    const size_t count = files + names.gSubfolders.size();
    // The old order can serve only for equal names, an equal count and no sub-folders. The layout
    // is still redone, since times may differ and the end of the last walk emptied it.
    if (names.sameNames && names.gSubfolders.empty() && level.order.size() == count) {
        LayOutInOrder(level, files);  // listed as before: the order stands
        return;
    }
    level.order.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        level.order[i] = i;
    }
    // Indices below `files` mean files, the rest sub-folders: with 3 files, index 4 is
    // folderKeys[1].
    const auto key = [&](uint32_t i) -> QStringView {
        return i < files ? QStringView(names.gFileNames[i])
                         : QStringView(level.folderKeys[i - files]);
    };
    std::sort(level.order.begin(), level.order.end(),
              [&](uint32_t a, uint32_t b) { return CompareCodePoints(key(a), key(b)) < 0; });
    LayOutInOrder(level, files);
}

void TreeListing::Enter(const FolderObject& folder, const QString& relative, size_t depth) {
    walked_.append(folder.path);
    if (Trusts(folder, relative, depth)) {
        return;
    }
    if (options_.book && options_.hints) {
        options_.book->PrepareListing(*options_.hints, folder);
    }
    try {
        List(folder, depth);
    } catch (const NumberedError& error) {
        // The relative path is empty only for the root, whose failure ends the walk. A sub-folder
        // that fails is noted with its error, its whole tree is kept, and the walk goes on beside
        // it.
        if (relative.isEmpty()) {
            throw;
        }
        unread_.push_back(UnreadFolder{folder.path, error});
        Keep(relative, true);
        return;
    }
    // Taken only after List, which may resize levels_ and so move the levels.
    const NameTable& names = levels_[depth].names;
    if (options_.book && options_.hints) {
        std::vector<FolderHints::Subfolder> subfolders;
        for (const ListedSubfolder& sub : names.gSubfolders) {
            subfolders.push_back(FolderHints::Subfolder{sub.name, sub.device, sub.inode});
        }
        // Reached only after a successful listing, so the book is never told of a folder that
        // failed.
        options_.book->Listed(folder, names.linkListed, options_.extFlg, options_.ext,
                              std::move(subfolders), options_.subfolders);
    }
    frames_.push_back(
        Frame{relative, folder.path, depth, false, {}, 0, levels_[depth].order.size()});
}

void TreeListing::Keep(const QString& relative, bool wholeTree) {
    keptFolders_.push_back(relative);
    // The map's keys are views of the strings in keptFolders_, so those strings must stay
    // unchanged for as long as kept_ is used.
    kept_.insert(QStringView(keptFolders_.back()), wholeTree);
}

// Returns the same file until Pop is called, and null once the frames run out. The file's name is
// a view of its level's text, so it lasts at most until another folder is listed at that depth.
const TreeListing::File* TreeListing::Peek() {
    while (!hasCurrent_ && !frames_.empty()) {
        Frame& frame = frames_.back();
        // A finished folder leaves the stack, and its parent goes on where it stopped. The
        // parent's level is intact, since sub-folders are listed into deeper levels.
        if (frame.next == frame.count) {
            frames_.pop_back();
            continue;
        }
        StayResponsive();
        QString name;
        FolderObject sub;
        if (frame.trusted) {
            const FolderHints::Subfolder& folder = frame.trustedFolders[frame.next];
            name = folder.name;
            sub = FolderObject{JoinPath(frame.path, name), folder.device, folder.inode};
        } else {
            const Level& level = levels_[frame.depth];
            const uint32_t index = level.order[frame.next];
            const auto files = static_cast<uint32_t>(level.names.mFileCount);
            if (index < files) {
                const Level::OrderedFile& file = level.ordered[frame.next];
                const size_t end = level.ordered[frame.next + 1].start;
                current_ = File{frame.relative,
                                QStringView(level.text.data() + file.start,
                                            static_cast<qsizetype>(end - file.start)),
                                file.modified};
                // The frame does not advance here; Pop does that, which is why repeated calls find
                // the same entry.
                hasCurrent_ = true;
                break;
            }
            const ListedSubfolder& folder = level.names.gSubfolders[index - files];
            name = folder.name;
            sub = FolderObject{JoinPath(frame.path, name), folder.device, folder.inode};
        }
        // Advanced before entering, so the parent resumes behind this sub-folder once the
        // sub-folder's frame is gone.
        ++frame.next;
        const QString relative = frame.relative + name + kPathSeparator;
        const size_t depth = frame.depth + 1;
        // May grow frames_: `frame` is not used after this.
        Enter(sub, relative, depth);
    }
    return hasCurrent_ ? &current_ : nullptr;
}
void TreeListing::Pop() {
    if (hasCurrent_) {
        hasCurrent_ = false;
        // The top frame is still the one the file came from, since Peek stops as soon as it has a
        // file.
        ++frames_.back().next;
    }
}

bool TreeListing::IsKept(QStringView relativePath) const {
    if (kept_.isEmpty()) {
        return false;
    }
    // Without a separator lastIndexOf gives -1, so `end` is 0 and the key is the root's empty
    // path.
    qsizetype end = relativePath.lastIndexOf(kPathSeparator) + 1;
    const auto parent = kept_.constFind(relativePath.left(end));
    // For the folder that directly holds the path, either kind of entry will do.
    if (parent != kept_.constEnd()) {
        return true;
    }
    // Folders further up count only if their whole tree was kept. For "a/b/c" with '/', "a/b/" was
    // tried above, and the loop tries "a/" and then the root; taking end - 1 characters drops the
    // trailing separator, so each search moves up one folder.
    while (end > 0) {
        end = relativePath.left(end - 1).lastIndexOf(kPathSeparator) + 1;
        const auto found = kept_.constFind(relativePath.left(end));
        if (found != kept_.constEnd() && found.value()) {
            return true;
        }
    }
    return false;
}
