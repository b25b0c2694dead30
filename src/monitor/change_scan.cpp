#include "monitor/change_scan.h"

#include "core/settings_database.h"
#include "core/shared_state.h"
#include "monitor/file_probes.h"
#include "monitor/name_table.h"

#include <QHash>

#include <utility>

ScanFailed::ScanFailed(const NumberedError& cause, QString partialReport)
    : NumberedError(cause.Number(), cause.Description()),
      partialReport_(std::move(partialReport)) {}

namespace {

const QString kModified = QStringLiteral("変更：");
const QString kDeleted = QStringLiteral("削除：");
const QString kAdded = QStringLiteral("追加：");

// With the filter on, only names whose last n characters, lower-cased, equal
// the extension as typed (so a capital in it matches nothing).
bool PassesFilter(const QString& name) {
    const SharedState& state = State();
    if (state.gExtFlg != 1) {
        return true;
    }
    return name.right(state.gExt.size()).toLower() == state.gExt;
}

void AppendLine(QString& report, const QString& kind, const QString& folder, const QString& name) {
    report.append(kind).append(JoinPath(folder, name)).append(QLatin1Char('\n'));
}

// How often each name occurs in entries 0 to gFileMax of the name table. A
// search of the table for a name visits exactly this many matching entries,
// so counting them once replaces a linear search per stored row.
QHash<QString, int> CountListedNames(const NameTable& table) {
    QHash<QString, int> counts;
    if (table.mFileCount >= 1) {
        counts.reserve(table.gFileMax + 1);
        for (int32_t index = 0; index <= table.gFileMax; ++index) {
            ++counts[table.gFileNames[index]];
        }
    }
    return counts;
}

// First pass, over the folder's stored rows: modified and deleted files.
// Returns how many rows of each name remain stored.
QHash<QString, int> CompareStoredRows(SettingsDatabase& db, const QString& folder,
                                      const QHash<QString, int>& listed, QString& report) {
    QHash<QString, int> stored;
    for (const FileRow& row : db.ReadFolderFiles(folder)) {
        ++stored[row.file];
        if (!PassesFilter(row.file)) {
            continue;
        }
        const QString path = JoinPath(row.folder, row.file);
        const int matches = listed.value(row.file);
        for (int match = 0; match < matches; ++match) {
            if (GetFileStamp(path) != row.timeStamp) {
                db.UpdateFileStamp(row.rowId, GetFileStamp(path));
                AppendLine(report, kModified, row.folder, row.file);
                break;
            }
        }
        if (matches == 0) {
            db.DeleteFileRow(row.rowId);
            --stored[row.file];
            AppendLine(report, kDeleted, row.folder, row.file);
        }
    }
    return stored;
}

// Second pass, over the listing: files without a stored row. The rows left
// by the first pass are all the folder's rows (nothing else writes during a
// pass), so looking a name up among them answers what a query per name would.
void AddUnstoredFiles(SettingsDatabase& db, const QString& folder, QHash<QString, int>& stored,
                      QString& report) {
    NameTable& table = TheNameTable();
    if (table.mFileCount < 1) {
        return;
    }
    const int32_t last = table.gFileMax;
    for (table.gIdx = 0; table.gIdx <= last; ++table.gIdx) {
        const QString& name = table.gFileNames[table.gIdx];
        if (!PassesFilter(name) || stored.value(name) > 0) {
            continue;
        }
        db.AddFile(folder, name, GetFileStamp(JoinPath(folder, name)));
        ++stored[name];
        AppendLine(report, kAdded, folder, name);
    }
}

void ScanFolder(SettingsDatabase& db, const QString& folder, QString& report) {
    ListFolderFiles(GetFolder(folder));
    const QHash<QString, int> listed = CountListedNames(TheNameTable());
    QHash<QString, int> stored = CompareStoredRows(db, folder, listed, report);
    AddUnstoredFiles(db, folder, stored, report);
}

}  // namespace

// Each report line is appended once its change is stored, so the report of a
// failed pass holds exactly the changes the baseline already took in.
QString ScanFolders() {
    SettingsDatabase& db = *State().gCn;
    QString report;
    try {
        for (const QString& folder : db.ReadFolders()) {
            ScanFolder(db, folder, report);
        }
    } catch (const NumberedError& error) {
        throw ScanFailed(error, report);
    }
    return report;
}
