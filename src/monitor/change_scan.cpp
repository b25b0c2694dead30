#include "monitor/change_scan.h"

#include "core/settings_database.h"
#include "core/shared_state.h"
#include "core/text.h"
#include "monitor/busy_pump.h"
#include "monitor/file_filter.h"
#include "monitor/file_probes.h"
#include "monitor/heap_release.h"
#include "monitor/stamp_matcher.h"
#include "monitor/stamp_text.h"
#include "platform/platform.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

ScanFailed::ScanFailed(const NumberedError& cause, QString partialReport)
    : NumberedError(cause.Number(), cause.Description()),
      partialReport_(std::move(partialReport)) {}

namespace {

const QString kModified = QStringLiteral("変更：");
const QString kDeleted = QStringLiteral("削除：");
const QString kAdded = QStringLiteral("追加：");

// A pass that changed this many rows gives its memory back to the system.
constexpr size_t kBigPassRows = 10000;

// The files listed after a folder's last row are stored and reported this
// many at a time, so that a flood of new files is never held whole.
constexpr size_t kAddedBatch = 4096;

// The report's lines go to the pass's sink in pieces of about this many
// characters.
constexpr qsizetype kSinkChars = 32 * 1024;

void AppendLine(QString& report, const QString& kind, const QString& folder, QStringView name) {
    // Names come from whoever writes into the folder: one line per change
    // however they are spelt.
    report.append(kind);
    AppendShownText(report, folder, LineBreaks::kEscaped);
    report.append(kPathSeparator);
    AppendShownText(report, name, LineBreaks::kEscaped);
    report.append(QLatin1Char('\n'));
}

// What the comparison found of one stored row, to be stored once the row
// read has ended (SQLite leaves a read undefined when its table changes
// under it).
struct RowChange {
    // kRewrite: the same stamp, stored again with its time (a row of an
    // earlier build), without a line. kDrop: a row a pattern now leaves out,
    // gone without a line.
    enum Kind { kStamp, kRewrite, kDelete, kDrop } kind;
    qint64 rowId;
    QString file;
    int64_t modified = 0;  // kStamp and kRewrite: stored with its stamp text
};

struct AddedFile {
    qsizetype start;  // of its relative path in FolderChanges::addedPaths
    qsizetype length;
    int64_t modified;
    bool silent;  // given back by a removed pattern: a row, no line
};

// The added files' paths share one text: a first pass adds a file per row,
// and as many small texts living through the pass would leave the heap
// fragmented around what outlives it.
struct FolderChanges {
    std::vector<RowChange> rows;
    std::vector<AddedFile> added;
    QString addedPaths;

    void Clear() {
        rows.clear();
        added.clear();
        addedPaths.resize(0);
    }

    void Add(const TreeListing::File& file, bool silent = false) {
        added.push_back({addedPaths.size(), file.relativeFolder.size() + file.name.size(),
                         file.modified, silent});
        addedPaths.append(file.relativeFolder).append(file.name);
    }
    QStringView PathOf(const AddedFile& file) const {
        return QStringView(addedPaths).mid(file.start, file.length);
    }
};

// Files whose row is left alone (the ending does not take them).
constexpr int64_t kNotCompared = std::numeric_limits<int64_t>::min();

// What a merge learns for the next pass's cache: every listed file's name
// and the time its one row holds from now on, while the merge leaves one row
// per listed file that passes the filter.
struct CacheRecorder {
    bool cacheable = true;
    CachedNames names;
    std::vector<int64_t> times;
    void Note(const TreeListing::File& file, int64_t time) {
        if (cacheable) {
            names.Add(file);
            times.push_back(time);
        }
    }
};

// A stored row against the listed time ("differs", never "later": a time
// set back is a change too). A row that holds the time its stamp was made of
// is compared by that number alone: a file is unchanged while its time is,
// whatever the time zone made of it as text (a zone changed since leaves
// the row's text as it was). A row of an earlier build has only its text:
// compared as such, then stored with its time where the file can hold it.
std::optional<RowChange> CompareStamp(StampMatcher& stamps, bool canStoreTime, qint64 rowId,
                                      QByteArrayView file, QByteArrayView timeStamp,
                                      std::optional<qint64> stored, int64_t modified) {
    if (stored) {
        if (*stored == modified) {
            return std::nullopt;
        }
        return RowChange{RowChange::kStamp, rowId, QString::fromUtf8(file), modified};
    }
    // A stamp an earlier build wrote in the locale's form is the same time.
    if (stamps.Equals(timeStamp, modified)) {
        if (!canStoreTime) {
            return std::nullopt;
        }
        return RowChange{RowChange::kRewrite, rowId, QString::fromUtf8(file), modified};
    }
    const bool same = QString::fromUtf8(timeStamp) == LocaleStampText(modified);
    return RowChange{same ? RowChange::kRewrite : RowChange::kStamp, rowId, QString::fromUtf8(file),
                     modified};
}

// A listed file: left out, given back by a removed pattern, reported as
// added, or (not passing the ending) left alone.
void TakeListed(const FileFilter& filter, const TreeListing::File& file, FolderChanges& changes,
                ScanDetails::Folder* details) {
    if (filter.HasPatterns()) {
        if (filter.IsLeftOut(file.relativeFolder, file.name)) {
            if (details) {
                details->leftOut.append(
                    JoinPath(details->folder, file.relativeFolder.toString().append(file.name)));
            }
            return;
        }
        if (filter.IsGivenBack(file.relativeFolder, file.name)) {
            changes.Add(file, true);
            return;
        }
    }
    if (filter.PassesEnding(file.name)) {
        changes.Add(file);
    } else if (details) {
        details->notTaken.append(
            JoinPath(details->folder, file.relativeFolder.toString().append(file.name)));
    }
}

// Merges the stored rows, read in `file` order, with the listing in the same
// order, up to the last row (the files after it are all added): a row with a listed file is
// compared, one without was deleted (unless its folder was trusted or could not be listed), a
// listed file without a row was added. Rows and files the ending does not let through are left
// alone; those a pattern leaves out are as if they were not there, and a row of one is dropped
// without a line.
// `recorder` notes what the next pass's cache needs.
FolderChanges MergeWithRows(SettingsDatabase& db, const QString& folderText, TreeListing& listing,
                            const FileFilter& filter, ScanDetails::Folder* details,
                            CacheRecorder* recorder) {
    FolderChanges changes;
    StampMatcher stamps;
    const bool canStoreTime = db.StoresFileModified();
    CacheRecorder& record = *recorder;
    if (!canStoreTime || filter.HasPatterns()) {
        record.cacheable = false;
    }
    const auto takeListed = [&](const TreeListing::File& file) {
        const size_t added = changes.added.size();
        TakeListed(filter, file, changes, details);
        if (changes.added.size() != added) {
            record.cacheable = false;
        }
        record.Note(file, kNotCompared);
    };
    // Two rows of one name are both compared with its file.
    QString lastFile;
    int64_t lastModified = 0;
    bool hasLast = false;
    const auto takeFile = [&](const TreeListing::File& file) {
        lastFile.resize(0);  // keeps its room: no allocation per file
        lastFile.append(file.relativeFolder).append(file.name);
        lastModified = file.modified;
        hasLast = true;
        listing.Pop();
    };
    const auto visitRow = [&](qint64 rowId, QByteArrayView file, QByteArrayView timeStamp,
                              std::optional<qint64> stored) {
        StayResponsive();
        const TreeListing::File* listed = listing.Peek();
        int order = listed ? CompareJoined(listed->relativeFolder, listed->name, file) : 1;
        while (order < 0) {
            takeListed(*listed);
            listing.Pop();
            listed = listing.Peek();
            order = listed ? CompareJoined(listed->relativeFolder, listed->name, file) : 1;
        }
        const bool isListed = order == 0;
        if (isListed) {
            takeFile(*listed);
        }
        // Decoded only when a filter is on.
        if (filter.HasPatterns() || filter.ByEnding()) {
            QString text = QString::fromUtf8(file);
            if (filter.IsLeftOut(text)) {
                if (details && isListed) {
                    details->leftOut.append(JoinPath(folderText, text));
                }
                changes.rows.push_back({RowChange::kDrop, rowId, std::move(text)});
                record.cacheable = false;
                return;
            }
            if (!filter.PassesEnding(text)) {
                if (details && isListed) {
                    details->notTaken.append(JoinPath(folderText, text));
                }
                if (isListed) {
                    record.Note(*listed, kNotCompared);
                }
                return;
            }
        }
        if (isListed) {
            record.Note(*listed, listed->modified);
        } else if (hasLast && CompareJoined(QStringView(), lastFile, file) == 0) {
            record.cacheable = false;  // a second row of the name
        }
        if (isListed || (hasLast && CompareJoined(QStringView(), lastFile, file) == 0)) {
            if (auto change = CompareStamp(stamps, canStoreTime, rowId, file, timeStamp, stored,
                                           lastModified)) {
                changes.rows.push_back(std::move(*change));
            }
            return;
        }
        QString text = QString::fromUtf8(file);
        if (!listing.IsKept(text)) {
            changes.rows.push_back({RowChange::kDelete, rowId, std::move(text)});
        }
        record.cacheable = false;
    };
    db.VisitFolderFiles(folderText, visitRow, SettingsDatabase::StampTexts::kOfRowsWithoutTime);
    return changes;
}

// The pass over a folder whose rows are as the last pass left them: the
// listed names, in order, are compared with the cache's, the times with its
// times, and only rows whose time differs are read. Empty when the names are
// not those of the cache (the listing is then used up).
std::optional<FolderChanges> CompareWithCache(SettingsDatabase& db, const QString& folderText,
                                              TreeListing& listing, RowCache& cache) {
    struct Changed {
        size_t index;
        int64_t modified;
        QString path;
    };
    std::vector<Changed> changed;
    CachedNames names;
    size_t index = 0;
    for (const TreeListing::File* listed = listing.Peek(); listed; listed = listing.Peek()) {
        StayResponsive();
        names.Add(*listed);
        if (index < cache.times.size() && cache.times[index] != kNotCompared &&
            cache.times[index] != listed->modified) {
            changed.push_back(Changed{index, listed->modified,
                                      listed->relativeFolder.toString().append(listed->name)});
        }
        ++index;
        listing.Pop();
    }
    if (!(names == cache.names) || index != cache.times.size() || !listing.Unread().empty()) {
        return std::nullopt;
    }
    FolderChanges changes;
    for (Changed& change : changed) {
        const std::optional<qint64> row = db.FindFileRow(folderText, change.path);
        if (!row) {
            return std::nullopt;
        }
        cache.times[change.index] = change.modified;
        changes.rows.push_back(
            RowChange{RowChange::kStamp, *row, std::move(change.path), change.modified});
    }
    return changes;
}

// Stores each change, then appends its line: the report of a failed pass
// holds exactly the changes the baseline already took in. Changed and
// deleted rows first, then the added files in path order.
void StoreChanges(SettingsDatabase& db, const QString& folder, const FolderChanges& changes,
                  QString& report) {
    char stamp[kStampLength];
    const auto stampOf = [&](int64_t modified) {
        FormatStamp(modified, stamp);
        return QByteArrayView(stamp, kStampLength);
    };
    for (const RowChange& change : changes.rows) {
        switch (change.kind) {
            case RowChange::kStamp:
                db.UpdateFileStamp(change.rowId, stampOf(change.modified), change.modified);
                AppendLine(report, kModified, folder, change.file);
                break;
            case RowChange::kRewrite:
                db.UpdateFileStamp(change.rowId, stampOf(change.modified), change.modified);
                break;
            case RowChange::kDelete:
                db.DeleteFileRow(change.rowId);
                AppendLine(report, kDeleted, folder, change.file);
                break;
            case RowChange::kDrop:
                db.DeleteFileRow(change.rowId);
                break;
        }
    }
    // Added files go in batches of one statement each, the rest one by one;
    // lines follow the store of their rows.
    constexpr size_t kBatch = SettingsDatabase::kFilesPerInsert;
    char stamps[kBatch][kStampLength];
    SettingsDatabase::NewFileRow rows[kBatch];
    size_t first = 0;
    for (; first + kBatch <= changes.added.size(); first += kBatch) {
        for (size_t i = 0; i < kBatch; ++i) {
            StayResponsive();
            const AddedFile& file = changes.added[first + i];
            FormatStamp(file.modified, stamps[i]);
            rows[i] = {changes.PathOf(file), QByteArrayView(stamps[i], kStampLength),
                       file.modified};
        }
        db.AddFiles(folder, rows);
        for (size_t i = 0; i < kBatch; ++i) {
            const AddedFile& file = changes.added[first + i];
            if (!file.silent) {
                AppendLine(report, kAdded, folder, changes.PathOf(file));
            }
        }
    }
    for (; first < changes.added.size(); ++first) {
        StayResponsive();
        const AddedFile& file = changes.added[first];
        const QStringView path = changes.PathOf(file);
        db.AddFile(folder, path, stampOf(file.modified), file.modified);
        if (!file.silent) {
            AppendLine(report, kAdded, folder, path);
        }
    }
}

// The failure of a listing in the user's words: the system's text only as a
// detail.
NumberedError UnlistedError(const NumberedError& error) {
    switch (error.Number()) {
        case ErrorNumber::kPathNotFound:
            return NumberedError(error.Number(), QStringLiteral("フォルダがありません。"));
        case ErrorNumber::kPermissionDenied:
            return NumberedError(error.Number(),
                                 QStringLiteral("フォルダを読み取る権限がありません。"));
        default:
            return NumberedError(error.Number(), QStringLiteral("フォルダを読み取れません。（") +
                                                     error.Description() + QStringLiteral("）"));
    }
}

}  // namespace

// The filter of one pass: the ending as the run stored it, the patterns as
// the settings file holds them now. The key tells the change hints when the
// filter changed, so that every folder is listed again.
ChangeScan::PassFilter ChangeScan::ReadPassFilter(SettingsDatabase& db) {
    const SharedState& state = State();
    const QStringList leftOut = db.ReadExcludePatterns();
    const QStringList givenBack = db.ReadGivenBackPatterns();
    PassFilter filter;
    filter.files =
        FileFilter(state.gExtFlg, state.gExt, NamePatterns(leftOut), NamePatterns(givenBack));
    filter.givesBack = !givenBack.isEmpty();
    filter.key = state.gExt;
    if (!leftOut.isEmpty() || !givenBack.isEmpty()) {
        filter.key +=
            QChar(u'\0') + leftOut.join(QChar(u'\0')) + QChar(u'\n') + givenBack.join(QChar(u'\0'));
    }
    return filter;
}

void ChangeScan::ScanFolder(SettingsDatabase& db, const QString& folderText, bool subfolders,
                            const PassFilter& filter, PassReport& pass, QStringList& walked) {
    ChangeHints* hints = ThePlatform().changeHints;
    const SharedState& state = State();
    const auto list = [&](std::optional<TreeListing>& listing) {
        try {
            const FolderObject root = GetFolder(folderText);
            if (hints && hints_.TrustsTree(root, state.gExtFlg, filter.key, subfolders, walked)) {
                return false;
            }
            listing.emplace(root, levels_,
                            TreeListing::Options{subfolders, hints ? &hints_ : nullptr, hints,
                                                 state.gExtFlg, filter.key});
            return true;
        } catch (const NumberedError& error) {
            // Its rows stay as they are until it can be listed again.
            pass.unlisted.push_back(UnlistedFolder{folderText, UnlistedError(error)});
            return false;
        }
    };
    std::optional<TreeListing> listing;
    if (!list(listing)) {
        return;
    }
    RowCache* cache = nullptr;
    if (!hints && !details_) {
        const QString key =
            QString::number(state.gExtFlg) + QChar(subfolders ? u'+' : u'-') + filter.key;
        CachedFolder& cached = caches_[folderText];
        if (cached.key != key) {
            cached = CachedFolder{key, {}};
        }
        cache = &cached.rows;
    }
    if (cache && cache->filled) {
        if (std::optional<FolderChanges> changes =
                CompareWithCache(db, folderText, *listing, *cache)) {
            walked.append(listing->Walked());
            listing.reset();
            StoreChanges(db, folderText, *changes, pass.report);
            changedRows_ += changes->rows.size();
            PassOnLines(pass);
            return;
        }
        // Other names than the last pass's: listed again, compared row by row.
        *cache = RowCache{};
        listing.reset();
        if (!list(listing)) {
            return;
        }
    }
    ScanDetails::Folder* details = nullptr;
    if (details_) {
        details_->folders.push_back(ScanDetails::Folder{folderText, pass.report.size(), 0, {}, {}});
        details = &details_->folders.back();
    }
    CacheRecorder recorder{cache != nullptr, {}, {}};
    FolderChanges changes =
        MergeWithRows(db, folderText, *listing, filter.files, details, &recorder);
    const auto store = [&] {
        StoreChanges(db, folderText, changes, pass.report);
        changedRows_ += changes.rows.size() + changes.added.size();
        changes.Clear();
        PassOnLines(pass);
    };
    store();
    // No row is read any more: the rest are added files, stored as they come.
    for (const TreeListing::File* listed = listing->Peek(); listed; listed = listing->Peek()) {
        const size_t added = changes.added.size();
        TakeListed(filter.files, *listed, changes, details);
        if (changes.added.size() != added) {
            recorder.cacheable = false;
        }
        recorder.Note(*listed, kNotCompared);
        listing->Pop();
        if (changes.added.size() >= kAddedBatch) {
            store();
        }
    }
    walked.append(listing->Walked());
    for (UnreadFolder& unread : listing->Unread()) {
        pass.unlisted.push_back(
            UnlistedFolder{std::move(unread.folder), UnlistedError(unread.error)});
    }
    if (cache) {
        *cache = RowCache{};
        if (recorder.cacheable && listing->Unread().empty()) {
            cache->filled = true;
            cache->names = recorder.names;
            cache->times = std::move(recorder.times);
        }
    }
    listing.reset();
    store();
    if (details) {
        details->reportEnd = pass.report.size();
    }
}

void ChangeScan::PassOnLines(PassReport& pass, bool all) {
    if (sink_ && !pass.report.isEmpty() && (all || pass.report.size() >= kSinkChars)) {
        sink_(pass.report);
        pass.report.resize(0);
    }
}

PassReport ChangeScan::ScanFolders(const ReportSink& sink) {
    sink_ = sink;
    struct Unset {
        ReportSink& sink;
        ~Unset() { sink = nullptr; }
    } unset{sink_};
    SettingsDatabase& db = *State().gCn;
    ChangeHints* hints = ThePlatform().changeHints;
    if (hints) {
        hints_.BeginPass(*hints, ThePlatform().clock->Monotonic());
    }
    PassReport pass;
    changedRows_ = 0;
    try {
        // The rows changed since the last pass's end: no cache holds.
        if (hints || !cachedAt_ || !(*cachedAt_ == db.ReadRowsVersion())) {
            caches_.clear();
        }
        cachedAt_.reset();
        QStringList walked;
        const PassFilter filter = ReadPassFilter(db);
        const QSet<QString> withSubfolders = db.ReadFoldersWithSubfolders();
        const QStringList folders = db.ReadFolders();
        for (const QString& folder : folders) {
            ScanFolder(db, folder, withSubfolders.contains(folder), filter, pass, walked);
        }
        if (hints) {
            hints_.KeepOnly(*hints, walked);
        }
        // Once every folder was listed, what the removed patterns gave back is
        // in the baseline; a folder passed over takes its files in as added.
        if (filter.givesBack && pass.unlisted.empty()) {
            db.ForgetGivenBackPatterns();
        }
        PassOnLines(pass, true);
        if (!caches_.isEmpty()) {
            const QSet<QString> watched(folders.begin(), folders.end());
            for (auto cached = caches_.begin(); cached != caches_.end();) {
                cached = watched.contains(cached.key()) ? std::next(cached) : caches_.erase(cached);
            }
            cachedAt_ = db.ReadRowsVersion();
        }
    } catch (const NumberedError& error) {
        caches_.clear();
        // What the baseline took in is reported, however far it got.
        PassOnLines(pass, true);
        throw ScanFailed(error, pass.report);
    }
    if (changedRows_ >= kBigPassRows) {
        // A first pass over a big tree leaves its listing's memory in the
        // heap's free lists; a run lives long.
        HandBackFreeMemory();
    }
    return pass;
}

void CachedNames::Add(const TreeListing::File& file) {
    ++count;
    hash = qHashMulti(QHashSeed::globalSeed(), hash, file.relativeFolder, file.name);
}

void ChangeScan::ForgetChangeHints() {
    caches_.clear();
    cachedAt_.reset();
    hints_.Forget();
}
