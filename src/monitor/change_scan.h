#pragma once

#include "core/numbered_error.h"
#include "core/settings_database.h"
#include "monitor/file_filter.h"
#include "monitor/folder_hints.h"
#include "monitor/name_table.h"
#include "monitor/tree_listing.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class SettingsDatabase;

// A pass that failed: the number and description of the failure, and the
// report of the changes the pass had already written into the baseline.
class ScanFailed : public NumberedError {
  public:
    ScanFailed(const NumberedError& cause, QString partialReport);
    const QString& PartialReport() const noexcept { return partialReport_; }

  private:
    QString partialReport_;
};

// A watched folder (as stored) or a sub-folder of one (its full path) that a
// pass could not list: gone, replaced by a file, unreadable (76, 70, or the
// system's errno and text).
struct UnlistedFolder {
    QString folder;
    NumberedError error;
};

// What one pass found: the report, one "変更：", "削除：" or "追加：" line per
// change, each ending in a bare line feed (empty when nothing changed), and
// the folders it could not list. `folder` of an unlisted folder is the
// watched folder as stored, or a sub-folder's full path.
struct PassReport {
    QString report;
    std::vector<UnlistedFolder> unlisted;
};

// Where a pass's report lines go as it finds them: whole lines, in order.
using ReportSink = std::function<void(QStringView lines)>;

// What a pass left out, folder by folder, for a dry run: the full paths of
// the files a pattern leaves out and of those the ending does not take, and
// where the folder's lines begin in the pass's report.
struct ScanDetails {
    struct Folder {
        QString folder;
        qsizetype reportStart = 0;
        qsizetype reportEnd = 0;
        QStringList leftOut;
        QStringList notTaken;
    };
    std::vector<Folder> folders;
};

// The names a listing gave, in order, as their count and a hash (seeded per
// process, so names cannot be chosen to give another listing's hash).
struct CachedNames {
    size_t count = 0;
    size_t hash = 0;
    void Add(const TreeListing::File& file);
    bool operator==(const CachedNames&) const = default;
};

// What a pass left of one watched folder's rows: the listed names and, for
// each listed file, the time its one row holds (kNotCompared for a file
// the ending does not take).
struct RowCache {
    bool filled = false;
    CachedNames names;
    std::vector<int64_t> times;
};

// The change scan of one run: its name table and its change hints.
class ChangeScan {
  public:
    // One change-detection pass over every monitored folder: compares each
    // folder (with its sub-folders at every depth when it is watched so)
    // with its baseline and brings the baseline up to date. Files the
    // exclude patterns leave out are as if they were not there: their rows
    // are dropped without a line, and files a removed pattern gave back are
    // taken in without one. A folder or
    // sub-folder that cannot be listed is passed over: its baseline rows stay
    // as they are, it is in `unlisted`, and it is listed whole once it can be
    // again. Only a database failure ends the pass: ScanFailed, with the
    // report of what the baseline already took in.
    //
    // With the platform's change hints, a folder that nothing puts in doubt is
    // not listed again (see FolderHints); its report is empty, as a listing's
    // would be.
    //
    // With a sink, the lines go there as they are found (the report and a
    // failure's partial report are then empty); a big report is never held.
    PassReport ScanFolders(const ReportSink& sink = {});

    // Puts every folder in doubt, so the next pass lists them all: at the start
    // of a run, and after a pass whose changes were not kept (rolled back).
    void ForgetChangeHints();

    // Passes from now on note what they leave out in `details` (null: not).
    void NoteDetailsIn(ScanDetails* details) { details_ = details; }

  private:
    struct PassFilter {
        FileFilter files;
        bool givesBack = false;
        QString key;  // differs whenever the filter does
    };
    static PassFilter ReadPassFilter(SettingsDatabase& db);
    void ScanFolder(SettingsDatabase& db, const QString& folderText, bool subfolders,
                    const PassFilter& filter, PassReport& pass, QStringList& walked);
    // Hands the lines gathered so far to the sink: once they are many, or
    // `all` of them.
    void PassOnLines(PassReport& pass, bool all = false);

    // Without change hints, a folder whose rows did not change since the
    // last pass (no write of this connection, no commit of another) and
    // whose listing gives the same names is compared with the times the
    // last pass left, 8 bytes per file, instead of reading its rows again.
    struct CachedFolder {
        QString key;  // the filter and whether sub-folders are watched
        RowCache rows;
    };
    QHash<QString, CachedFolder> caches_;
    std::optional<SettingsDatabase::RowsVersion> cachedAt_;

    // The name tables of the listings, one per depth of a tree.
    std::vector<TreeListing::Level> levels_;
    FolderHints hints_;
    size_t changedRows_ = 0;  // by the pass in progress
    ScanDetails* details_ = nullptr;
    ReportSink sink_;  // during a pass
};
