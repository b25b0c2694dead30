#include "monitor/change_scan.h"

#include "core/settings_database.h"
#include "core/shared_state.h"
#include "monitor/busy_pump.h"
#include "monitor/file_probes.h"
#include "monitor/folder_hints.h"
#include "monitor/name_table.h"
#include "monitor/stamp_text.h"
#include "platform/platform.h"

#include <QHash>

#include <cerrno>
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

// With the filter on, only names whose last n characters, lower-cased, equal
// the extension as typed (so a capital in it matches nothing).
bool PassesFilter(QStringView name) {
    const SharedState& state = State();
    if (state.gExtFlg != 1) {
        return true;
    }
    return name.right(state.gExt.size()).toString().toLower() == state.gExt;
}

void AppendLine(QString& report, const QString& kind, const QString& folder, QStringView name) {
    report.append(kind)
        .append(folder)
        .append(kPathSeparator)
        .append(name)
        .append(QLatin1Char('\n'));
}

// Entries 0 to gFileMax of the name table by name. A directory holds each
// name once, and the text form keeps names apart, so one index per name.
QHash<QStringView, int64_t> IndexListedNames(const NameTable& table) {
    QHash<QStringView, int64_t> index;
    if (table.mFileCount >= 1) {
        index.reserve(table.gFileMax + 1);
        for (int64_t i = 0; i <= table.gFileMax; ++i) {
            index.insert(table.gFileNames[i], i);
        }
    }
    return index;
}

// What the first pass found of one stored row, to be stored once the row
// read has ended (SQLite leaves a read undefined when its table changes
// under it).
struct RowChange {
    enum Kind { kStamp, kRewrite, kDelete } kind;
    qint64 rowId;
    QString file;
    QString timeStamp;  // kStamp and kRewrite
};

// First pass, over the folder's stored rows: a row whose name is listed is
// compared with the listed time ("differs", never "later": a time set back is
// a change too); one whose name is not listed was deleted. Marks the listed
// entries that have a row.
std::vector<RowChange> CompareStoredRows(SettingsDatabase& db, const QString& folder,
                                         const QHash<QStringView, int64_t>& listed,
                                         std::vector<bool>& hasRow) {
    const NameTable& table = TheNameTable();
    std::vector<RowChange> changes;
    db.VisitFolderFiles(folder, [&](qint64 rowId, QStringView file, QStringView timeStamp) {
        StayResponsive();
        if (!PassesFilter(file)) {
            return;
        }
        const auto found = listed.constFind(file);
        if (found == listed.constEnd()) {
            changes.push_back({RowChange::kDelete, rowId, file.toString(), {}});
            return;
        }
        hasRow[static_cast<size_t>(found.value())] = true;
        const int64_t modified = table.gFileTimes[static_cast<size_t>(found.value())];
        if (StampEquals(timeStamp, modified)) {
            return;
        }
        // A stamp an earlier build wrote in the locale's form is the same time.
        const RowChange::Kind kind =
            timeStamp == LocaleStampText(modified) ? RowChange::kRewrite : RowChange::kStamp;
        changes.push_back({kind, rowId, file.toString(), StampText(modified)});
    });
    return changes;
}

// Stores each change, then appends its line: the report of a failed pass
// holds exactly the changes the baseline already took in.
void StoreRowChanges(SettingsDatabase& db, const QString& folder,
                     const std::vector<RowChange>& changes, QString& report) {
    for (const RowChange& change : changes) {
        switch (change.kind) {
            case RowChange::kStamp:
                db.UpdateFileStamp(change.rowId, change.timeStamp);
                AppendLine(report, kModified, folder, change.file);
                break;
            case RowChange::kRewrite:
                db.UpdateFileStamp(change.rowId, change.timeStamp);
                break;
            case RowChange::kDelete:
                db.DeleteFileRow(change.rowId);
                AppendLine(report, kDeleted, folder, change.file);
                break;
        }
    }
}

// Second pass, over the listing: files without a stored row, stamped with
// the time the listing read.
void AddUnstoredFiles(SettingsDatabase& db, const QString& folder, const std::vector<bool>& hasRow,
                      QString& report) {
    NameTable& table = TheNameTable();
    if (table.mFileCount < 1) {
        return;
    }
    const int64_t last = table.gFileMax;
    for (table.gIdx = 0; table.gIdx <= last; ++table.gIdx) {
        const auto index = static_cast<size_t>(table.gIdx);
        StayResponsive();
        const QString& name = table.gFileNames[index];
        if (hasRow[index] || !PassesFilter(name)) {
            continue;
        }
        db.AddFile(folder, name, StampText(table.gFileTimes[index]));
        AppendLine(report, kAdded, folder, name);
    }
}

// Compares the listing now in the name table with the folder's stored rows
// and stores every difference.
void CompareFolder(SettingsDatabase& db, const QString& folder, QString& report) {
    const NameTable& table = TheNameTable();
    std::vector<bool> hasRow(table.mFileCount >= 1 ? static_cast<size_t>(table.gFileMax + 1) : 0);
    std::vector<RowChange> changes;
    {
        const QHash<QStringView, int64_t> listed = IndexListedNames(table);
        changes = CompareStoredRows(db, folder, listed, hasRow);
    }
    StoreRowChanges(db, folder, changes, report);
    AddUnstoredFiles(db, folder, hasRow, report);
}

FolderHints& TheFolderHints() {
    static FolderHints hints;
    return hints;
}

// The failure of a listing in the user's words: the system's text only as a
// detail.
NumberedError UnlistedError(const NumberedError& error) {
    switch (error.Number()) {
        case ErrorNumber::kPathNotFound:
            return NumberedError(error.Number(), QStringLiteral("フォルダがありません。"));
        case EACCES:
        case EPERM:
            return NumberedError(ErrorNumber::kPermissionDenied,
                                 QStringLiteral("フォルダを読み取る権限がありません。"));
        default:
            return NumberedError(error.Number(), QStringLiteral("フォルダを読み取れません。（") +
                                                     error.Description() + QStringLiteral("）"));
    }
}

// Lists and compares the folder unless the hints tell it is unchanged.
// Returns the folder's path as GetFolder gives it, or nothing when the folder
// could not be listed: then its rows stay as they are and, left out of the
// scanned folders, it loses its hints and is listed whole when back.
std::optional<QString> ScanFolder(SettingsDatabase& db, const QString& folderText,
                                  ChangeHints* hints, PassReport& pass) {
    const SharedState& state = State();
    FolderHints& book = TheFolderHints();
    FolderObject object;
    try {
        object = GetFolder(folderText);
        if (hints) {
            if (!book.MustList(object, state.gExtFlg, state.gExt)) {
                return object.path;
            }
            book.PrepareListing(*hints, object);
        }
        ListFolderFiles(object);
    } catch (const NumberedError& error) {
        pass.unlisted.push_back(UnlistedFolder{folderText, UnlistedError(error)});
        return std::nullopt;
    }
    CompareFolder(db, folderText, pass.report);
    if (hints) {
        book.Listed(object, TheNameTable().linkListed, state.gExtFlg, state.gExt);
    }
    return object.path;
}

}  // namespace

PassReport ScanFolders() {
    SettingsDatabase& db = *State().gCn;
    ChangeHints* hints = ThePlatform().changeHints;
    if (hints) {
        TheFolderHints().BeginPass(*hints, ThePlatform().clock->Monotonic());
    }
    PassReport pass;
    try {
        QStringList scanned;
        for (const QString& folder : db.ReadFolders()) {
            if (const std::optional<QString> path = ScanFolder(db, folder, hints, pass)) {
                scanned.append(*path);
            }
        }
        if (hints) {
            TheFolderHints().KeepOnly(*hints, scanned);
        }
    } catch (const NumberedError& error) {
        throw ScanFailed(error, pass.report);
    }
    return pass;
}

void ForgetChangeHints() {
    TheFolderHints().Forget();
}
