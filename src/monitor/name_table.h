#pragma once

#include <QString>

#include <cstdint>
#include <vector>

// A folder directly inside a listed folder, on the same file system (so a
// mount inside a tree is never entered), reached without a symbolic link.
struct ListedSubfolder {
    QString name;  // text form
    uint64_t device = 0;
    uint64_t inode = 0;
};

// The name table of one folder listing, reused by every listing of its owner
// and never cleared: it grows to the largest listing so far, and entries past
// a shorter listing keep what they held. Names are in their text form
// (FileNameText). Counts and indexes are 64-bit: a listing may hold any
// number of names. See ListFolderFiles.
struct NameTable {
    std::vector<QString> gFileNames;
    std::vector<int64_t> gFileTimes;  // each entry's modification time as listed (epoch seconds)
    int64_t gIdx = 0;                 // running index; after a listing, the number of names written
    int64_t gFileMax = 0;             // highest index written by the last listing that found a file
    int64_t mFileCount = 0;   // names written by the last completed listing; 0 after a failure
    bool linkListed = false;  // the last completed listing met a symbolic link
    // The last listing's subfolders, when it was asked for them; else empty.
    std::vector<ListedSubfolder> gSubfolders;
    // The last listing gave the same names, in the same order, as the one
    // before it (sub-folders aside).
    bool sameNames = false;
};
