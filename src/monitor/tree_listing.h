#pragma once

#include "core/numbered_error.h"
#include "monitor/file_probes.h"
#include "monitor/folder_hints.h"
#include "monitor/mapped_allocator.h"
#include "monitor/name_table.h"

#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <vector>

class ChangeHints;

// A sub-folder (by its full path) that a walk could not list.
struct UnreadFolder {
    QString folder;
    NumberedError error;
};

// One watched folder listed in the order of its relative paths, one folder
// listing at a time: the folder's files, and with `subfolders` the files of
// its tree, each as the relative path from the watched folder (sub-folder
// names joined by the separator), in code point order (the order SQLite's
// BINARY collation gives UTF-8 text), so it merges with the stored rows read
// in `file` order. Sub-folders are listed as the walk reaches them.
//
// A sub-folder that cannot be listed is passed over and its stored rows are
// kept (IsKept); so are the rows directly inside a folder that the change
// hints trust, which is then not listed. With hints, each listed folder has
// its watch (re)set before its listing.
class TreeListing {
  public:
    // One depth of the tree: its folder's listing and the listing's order,
    // kept from pass to pass so that a folder listed again as before is not
    // sorted again.
    struct Level {
        NameTable names;
        std::vector<QString> folderKeys;  // each sub-folder's name and the separator
        std::vector<uint32_t> order;      // files, then sub-folders (from the count of files)
        // The files' names and times again, laid out in `order` for the walk
        // of one listing: a big folder's walk then reads memory in sequence,
        // not all over the heap. Entry i's name is text[start of i, start of
        // i + 1); a sub-folder's is empty; one more entry marks the end.
        struct OrderedFile {
            size_t start = 0;
            int64_t modified = 0;
        };
        MappedVector<char16_t> text;
        MappedVector<OrderedFile> ordered;
    };

    struct Options {
        bool subfolders = false;
        FolderHints* book = nullptr;  // with `hints`: which folders to trust
        ChangeHints* hints = nullptr;
        int16_t extFlg = 0;
        QString ext;
    };
    // Lists the top folder, or trusts it: throws NumberedError when it
    // cannot be listed. `levels` grows to the tree's depth.
    TreeListing(const FolderObject& root, std::vector<Level>& levels, Options options);
    ~TreeListing();
    TreeListing(const TreeListing&) = delete;
    TreeListing& operator=(const TreeListing&) = delete;

    struct File {
        QStringView relativeFolder;  // "" or "a/b/" (with the trailing separator)
        QStringView name;
        int64_t modified = 0;
    };
    // The next listed file, or nullptr at the end.
    const File* Peek();
    void Pop();

    // Whether a stored row (its relative path) lies in a folder that was
    // trusted or could not be listed: it is left as it is.
    bool IsKept(QStringView relativePath) const;

    // Every folder of the tree the walk reached, listed or trusted.
    const QStringList& Walked() const noexcept { return walked_; }
    std::vector<UnreadFolder>& Unread() noexcept { return unread_; }

  private:
    struct Frame {
        QString relative;
        QString path;
        size_t depth = 0;
        // A trusted folder is not listed: only its sub-folders, as last seen.
        bool trusted = false;
        std::vector<FolderHints::Subfolder> trustedFolders;
        size_t next = 0;
        size_t count = 0;
    };

    void Enter(const FolderObject& folder, const QString& relative, size_t depth);
    bool Trusts(const FolderObject& folder, const QString& relative, size_t depth);
    void List(const FolderObject& folder, size_t depth);
    void Keep(const QString& relative, bool wholeTree);

    std::vector<Level>& levels_;
    Options options_;
    std::vector<Frame> frames_;
    File current_;
    bool hasCurrent_ = false;
    QStringList walked_;
    std::vector<UnreadFolder> unread_;
    std::vector<QString> keptFolders_;  // owns the texts `kept_` views
    QHash<QStringView, bool> kept_;     // relative folder -> its whole tree is kept
};

// a < b (< 0), a == b (0) or a > b (> 0), in code point order.
int CompareCodePoints(QStringView a, QStringView b);
// The same for the text `prefix` + `name` against `other`.
int CompareJoined(QStringView prefix, QStringView name, QStringView other);
// The same against text in UTF-8 (as SQLite stores it), without converting it.
int CompareJoined(QStringView prefix, QStringView name, QByteArrayView otherUtf8);
