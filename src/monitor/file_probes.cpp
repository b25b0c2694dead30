#include "monitor/file_probes.h"

#include "core/numbered_error.h"
#include "core/text.h"
#include "monitor/busy_pump.h"
#include "monitor/file_name_text.h"
#include "monitor/name_table.h"
#include "monitor/stamp_text.h"
#include "platform/file_system.h"
#include "platform/platform.h"

#include <utility>

namespace {

[[noreturn]] void RaiseSystemError(const SystemError& error) {
    throw NumberedError(error.number, error.text);
}

// The status of an existing folder; 76 when the path names no folder.
FileStatus StatFolder(const QString& path) {
    FileStatus info;
    SystemError error;
    if (!StatPath(FolderPathBytes(path), info, error)) {
        if (error.missing) {
            RaisePathNotFound();
        }
        RaiseSystemError(error);
    }
    if (!info.isFolder) {
        RaisePathNotFound();
    }
    return info;
}

// The path without trailing separators; a root keeps its one.
QString WithoutTrailingSeparators(const QString& path) {
    qsizetype end = path.size();
    const qsizetype root = RootLength(path);
    while (end > root && path.at(end - 1) == kPathSeparator) {
        --end;
    }
    return path.left(end);
}

// The bytes of a file path whose last part is a name in text form; the
// folder part is an ordinary path.
QByteArray FilePathBytes(const QString& path) {
    const qsizetype slash = path.lastIndexOf(kPathSeparator);
    if (slash < 0) {
        return FileNameBytes(path);
    }
    return FolderPathBytes(path.left(slash + 1)) + FileNameBytes(QStringView(path).mid(slash + 1));
}

using Entry = FolderEntry;

// Why a folder cannot be listed, as a numbered error: 76 when it is gone or
// no folder any more, 70 when the user may not read it, else the system's.
[[noreturn]] void RaiseListingError(const SystemError& error) {
    if (error.missing) {
        RaisePathNotFound();
    }
    if (error.denied) {
        throw NumberedError(ErrorNumber::kPermissionDenied,
                            QStringLiteral("フォルダを読み取れません。（%1）").arg(error.text));
    }
    RaiseSystemError(error);
}

// Calls visit(nameBytes, entry) for every regular file of the folder (and,
// with `withFolders`, every real sub-folder), in the order the file system
// lists them. Returns whether the folder holds a symbolic link, followed or
// passed over: its target can change without an event in this folder. A
// folder object that carries its identity must still be that folder: a
// sub-folder replaced by a link or another folder since its parent was
// listed is not read through.
template <typename Visit>
bool VisitFiles(const FolderObject& folder, Visit visit, bool withFolders = false) {
    FolderReader reader;
    SystemError error;
    if (!reader.Open(FolderPathBytes(folder.path), folder.device, folder.inode, error)) {
        RaiseListingError(error);
    }
    bool linkSeen = false;
    Entry entry;
    for (;;) {
        const FolderReader::Step step = reader.Next(withFolders, entry, error);
        if (step == FolderReader::Step::kEnd) {
            break;
        }
        if (step == FolderReader::Step::kFailed) {
            RaiseSystemError(error);
        }
        StayResponsive();
        linkSeen = linkSeen || entry.isLink;
        if (entry.isFile || entry.isFolder) {
            visit(entry.name, entry);
        }
    }
    return linkSeen;
}

}  // namespace

FolderObject GetFolder(const QString& path) {
    const FileStatus info = StatFolder(path);
    return FolderObject{WithoutTrailingSeparators(path), info.device, info.inode};
}

std::vector<ListedFile> ListFilesWithTimes(const FolderObject& folder) {
    std::vector<ListedFile> files;
    VisitFiles(folder, [&](QByteArrayView name, const Entry& entry) {
        files.push_back(ListedFile{FileNameText(name), entry.modified});
    });
    return files;
}

std::vector<ListedFile> ListTreeFilesWithTimes(const FolderObject& root) {
    std::vector<ListedFile> files;
    std::vector<std::pair<QString, FolderObject>> pending{{QString(), root}};
    while (!pending.empty()) {
        const auto [relative, folder] = std::move(pending.back());
        pending.pop_back();
        const auto visit = [&](QByteArrayView name, const Entry& entry) {
            const QString text = relative + FileNameText(name);
            if (entry.isFile) {
                files.push_back(ListedFile{text, entry.modified});
            } else if (entry.device == root.device) {
                pending.emplace_back(text + kPathSeparator,
                                     FolderObject{JoinPath(folder.path, FileNameText(name)),
                                                  entry.device, entry.inode});
            }
        };
        try {
            VisitFiles(folder, visit, true);
        } catch (const NumberedError&) {
            // Only the tree's own top fails the listing; a sub-folder that
            // cannot be read is passed over (its files count once it can).
            if (relative.isEmpty()) {
                throw;
            }
        }
    }
    return files;
}

QString GetFileStamp(const QString& path) {
    FileStatus info;
    SystemError error;
    if (!StatPath(FilePathBytes(path), info, error)) {
        if (error.missing) {
            RaiseFileNotFound();
        }
        RaiseSystemError(error);
    }
    if (!info.isFile) {
        RaiseFileNotFound();
    }
    return StampText(info.modified);
}

QString GetFolderStamp(const QString& path) {
    const QString trimmed = TrimSpaces(path);
    // A path that ends in a separator is opened as given, surrounding spaces and all.
    const QString toOpen = trimmed.endsWith(kPathSeparator) ? path : trimmed + kPathSeparator;
    return StampText(StatFolder(toOpen).modified);
}

void ListFolderFiles(const FolderObject& folder, NameTable& table, bool subfolders) {
    const int64_t before = table.mFileCount;
    table.mFileCount = 0;
    table.gIdx = 0;
    table.gSubfolders.clear();
    bool changed = false;
    // Names are kept exactly as listed: a name with surrounding spaces names
    // its file only untrimmed.
    const auto visit = [&](QByteArrayView name, const Entry& entry) {
        if (entry.isFolder) {
            if (entry.device == folder.device) {
                table.gSubfolders.push_back({FileNameText(name), entry.device, entry.inode});
            }
            return;
        }
        const auto index = static_cast<size_t>(table.gIdx);
        if (index == table.gFileNames.size()) {
            table.gFileNames.emplace_back();
            table.gFileTimes.emplace_back();
        }
        changed = AssignFileNameText(table.gFileNames[index], name) || changed;
        table.gFileTimes[index] = entry.modified;
        ++table.gIdx;
    };
    const bool linkListed = VisitFiles(folder, visit, subfolders);
    if (table.gIdx != 0) {
        table.gFileMax = table.gIdx - 1;
    }
    table.linkListed = linkListed;
    table.sameNames = !changed && table.gIdx == before;
    table.mFileCount = table.gIdx;
}

QString JoinPath(const QString& folder, const QString& name) {
    return folder + kPathSeparator + name;
}
