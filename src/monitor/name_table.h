#pragma once

#include <QString>

#include <array>
#include <cstdint>

// The name table of one folder listing: 501 entries (indices 0 to 500),
// reused by every listing and never cleared. See ListFolderFiles.
inline constexpr int kNameTableSize = 501;

struct NameTable {
    std::array<QString, kNameTableSize> gFileNames;
    int32_t gIdx = 0;        // running index; after a listing, the number of names written
    int32_t gFileMax = 0;    // highest index written by the last listing that found a file
    int16_t mFileCount = 0;  // names written by the last completed listing; 0 after a failure
};

NameTable& TheNameTable();
void ResetNameTable();
