#include "core/settings_database.h"

#include "core/numbered_error.h"
#include "core/outbox_report_writer.h"
#include "core/schema_history.h"
#include "core/shared_state.h"
#include "core/sqlite_statement.h"
#include "platform/file_system.h"
#include "platform/platform.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include <sqlite3.h>

namespace {

int Primary(int code) {
    return code & 0xff;  // an extended result code's low byte
}

// A null QString binds as NULL; the program stores the empty text instead.
QString Stored(const QString& text) {
    return text.isNull() ? QStringLiteral("") : text;
}

int16_t ReadInt16(const SqliteStatement& query, int column) {
    if (query.IsNull(column)) {
        RaiseInvalidUseOfNull();
    }
    const qint64 number = query.Int64(column);
    if (number < std::numeric_limits<int16_t>::min() ||
        number > std::numeric_limits<int16_t>::max()) {
        throw NumberedError(ErrorNumber::kOverflow, QStringLiteral("オーバーフローしました。"));
    }
    return static_cast<int16_t>(number);
}

// SQLite applies a WAL found beside a file even when the file's header says it
// keeps the rollback journal. Such a file has left WAL mode, which checkpoints
// and removes its own WAL, so a WAL beside it is another copy's: an earlier
// build's, left when a backup was copied back over its file. Applied, it
// would damage the restored file.
void RemoveForeignWal(const QString& path) {
    const QString wal = path + QStringLiteral("-wal");
    QFile file(path);
    if (!QFile::exists(wal) || !file.open(QIODevice::ReadOnly)) {
        return;
    }
    const QByteArray header = file.read(100);
    const bool rollbackJournal = header.size() == 100 &&
                                 header.startsWith(QByteArray("SQLite format 3\0", 16)) &&
                                 header[18] == 1 && header[19] == 1;
    if (rollbackJournal) {
        QFile::remove(wal);
        QFile::remove(path + QStringLiteral("-shm"));
    }
}

// Whether the file at `path` opens as a database holding the four tables;
// opened read-only, so nothing is written into it.
bool HoldsSettingsTables(const QString& path) {
    sqlite3* db = nullptr;
    bool holds = false;
    if (sqlite3_open_v2(SqliteFileName(path).constData(), &db,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
        sqlite3_stmt* query = nullptr;
        if (sqlite3_prepare_v2(db,
                               "SELECT count(*) FROM sqlite_master WHERE type='table' AND "
                               "name IN ('t_folder','t_file','t_ext','t_mail')",
                               -1, &query, nullptr) == SQLITE_OK &&
            sqlite3_step(query) == SQLITE_ROW) {
            holds = sqlite3_column_int(query, 0) == 4;
        }
        sqlite3_finalize(query);
    }
    sqlite3_close(db);
    return holds;
}

}  // namespace

SettingsDatabase::SettingsDatabase(const QString& filePath) : filePath_(filePath) {
    try {
        RemoveForeignWal(filePath_);
        Open();
        ConvertToRollbackJournal();
        CheckTables();
        TakeSchemaStepsIfWritable();
    } catch (const NumberedError& error) {
        Close();
        const int primary = Primary(error.Number());
        if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT) {
            throw NotASettingsFile(error.Number(), error.Description());
        }
        throw;
    }
}

SettingsDatabase::~SettingsDatabase() {
    Close();
}

void SettingsDatabase::Open() {
    // No count of SQLite's memory: nothing reads it, and it takes a lock at
    // every allocation (a first pass makes millions). Refused, harmlessly,
    // once SQLite has started.
    static const int memoryStatus = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    (void)memoryStatus;
    // Read and write, never create: a missing file is an error, never
    // silently made empty. A write-protected file opens read-only. Only the
    // thread that opened it uses a connection (a mail's thread gets the
    // mail, never the database), so SQLite need not lock it at every call.
    const QByteArray path = SqliteFileName(filePath_);
    if (sqlite3_open_v2(path.constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        const int code = db_ != nullptr ? sqlite3_extended_errcode(db_) : SQLITE_NOMEM;
        const QString text = SqliteCodeText(code) + QStringLiteral("（%1）").arg(filePath_);
        sqlite3_close(db_);
        db_ = nullptr;
        throw NumberedError(code, text);
    }
    ++opens_;
    sqlite3_extended_result_codes(db_, 1);
    // A pass held up by another program's lock gives up after this and is
    // tried again at the next pass.
    sqlite3_busy_timeout(db_, 2000);
    // Every commit reaches the disk before it counts as done.
    Run(Prepared("PRAGMA synchronous=FULL"));
}

void SettingsDatabase::Close() noexcept {
    // Made on the connection being closed: a reopened one prepares them anew.
    statements_.clear();
    sqlite3_close(db_);
    db_ = nullptr;
    inTransaction_ = false;
}

// The rollback journal leaves the file whole on its own between transactions.
// Leaving WAL mode checkpoints the WAL into the file and removes -wal and -shm.
void SettingsDatabase::ConvertToRollbackJournal() {
    if (JournalMode() == QLatin1String("delete")) {
        return;
    }
    SqliteStatement& query = Prepared("PRAGMA journal_mode=DELETE");
    const QString mode = Step(query) ? query.TextOrEmpty(0) : QString();
    query.Reset();
    if (mode.compare(QLatin1String("delete"), Qt::CaseInsensitive) != 0) {
        throw NumberedError(SQLITE_BUSY,
                            QStringLiteral("設定ファイルを別のプログラムが使っているため、"
                                           "ジャーナルを切り替えられません：%1")
                                .arg(filePath_));
    }
}

void SettingsDatabase::CheckTables() {
    for (const char* table : {"t_folder", "t_file", "t_ext", "t_mail"}) {
        if (!HasTable(table)) {
            throw NotASettingsFile(ErrorNumber::kSqliteError,
                                   QStringLiteral("no such table: %1").arg(QLatin1String(table)));
        }
    }
}

// SQLite opens a write-protected file read-only and keeps it so: once a
// write was refused, the next one reopens the file, which may be writable
// again. A file deleted meanwhile is first written back from this
// connection, which still holds all of it; a file put in its place that is
// no settings file is left as it is and refused.
void SettingsDatabase::ReopenWhenFoundReadOnly() {
    if (!reopenBeforeWrite_ || inTransaction_) {
        return;
    }
    if (!QFileInfo::exists(filePath_) && !QFileInfo(filePath_).isSymLink()) {
        WriteBack();
        writtenBack_ = true;
    }
    if (!HoldsSettingsTables(filePath_)) {
        throw NotASettingsFile(
            SQLITE_NOTADB,
            QStringLiteral("設定ファイル「%1」が、Tessaline の設定ファイルではないファイル"
                           "（空のファイルなど）に置き換えられています。このファイルには"
                           "書き込みません。元の設定ファイルを戻してください。")
                .arg(filePath_));
    }
    Close();
    Open();
    reopenBeforeWrite_ = false;
    TakeSchemaStepsIfWritable();
}

// Through a copy beside it, renamed into place once whole: an end of the
// program meanwhile leaves no half file under the settings file's name.
void SettingsDatabase::WriteBack() {
    const QString copyPath = filePath_ + QStringLiteral(".restore");
    QFile::remove(copyPath);
    sqlite3* copy = nullptr;
    int code =
        sqlite3_open_v2(SqliteFileName(copyPath).constData(), &copy,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (code == SQLITE_OK) {
        sqlite3_backup* backup = sqlite3_backup_init(copy, "main", db_, "main");
        code = backup != nullptr ? sqlite3_backup_step(backup, -1) : sqlite3_extended_errcode(copy);
        if (backup != nullptr) {
            const int finished = sqlite3_backup_finish(backup);
            code = code == SQLITE_DONE ? finished : code;
        }
    }
    sqlite3_close(copy);
    if (code != SQLITE_OK || !QFile::rename(copyPath, filePath_)) {
        QFile::remove(copyPath);
        throw NumberedError(
            code != SQLITE_OK ? code : SQLITE_CANTOPEN,
            QStringLiteral("設定ファイル「%1」が削除されたため書き戻そうとしましたが、"
                           "書き込めませんでした（%2）。")
                .arg(filePath_, SqliteCodeText(code != SQLITE_OK ? code : SQLITE_CANTOPEN)));
    }
}

bool SettingsDatabase::TakeWrittenBack() {
    return std::exchange(writtenBack_, false);
}

int SettingsDatabase::SchemaVersion() {
    SqliteStatement& query = Prepared("PRAGMA user_version");
    const int version = Step(query) ? static_cast<int>(query.Int64(0)) : 0;
    query.Reset();
    return version;
}

// Each step and its version in one transaction, or inside the caller's.
void SettingsDatabase::TakeSchemaSteps() {
    int version = SchemaVersion();
    for (const SchemaStep& step : SchemaSteps()) {
        if (step.version <= version) {
            continue;
        }
        const bool own = !inTransaction_;
        if (own) {
            Begin();
        }
        try {
            Execute(step.sql);
            Execute(QStringLiteral("PRAGMA user_version=%1").arg(step.version).toUtf8());
            wroteInTransaction_ = true;
            if (own) {
                Commit();
            }
        } catch (...) {
            if (own) {
                Rollback();
            }
            throw;
        }
        version = step.version;
    }
    schemaVersion_ = version;
}

// At open: a file that cannot be written now takes its steps at its next
// write, which then fails with the file's own fault.
void SettingsDatabase::TakeSchemaStepsIfWritable() {
    try {
        TakeSchemaSteps();
    } catch (const NumberedError& error) {
        if (!IsReadOnlyFile(error) && !IsReadOnlyFolder(error) && !IsBusy(error)) {
            throw;
        }
    }
}

bool SettingsDatabase::HasTable(const char* table) {
    SqliteStatement& query = Prepared("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?");
    query.Bind(0, QString::fromLatin1(table));
    const bool found = Step(query);
    query.Reset();
    return found;
}

QString SettingsDatabase::JournalMode() {
    SqliteStatement& query = Prepared("PRAGMA journal_mode");
    const QString mode = Step(query) ? query.TextOrEmpty(0).toLower() : QString();
    query.Reset();
    return mode;
}

int SettingsDatabase::Synchronous() {
    SqliteStatement& query = Prepared("PRAGMA synchronous");
    const int level = Step(query) ? static_cast<int>(query.Int64(0)) : -1;
    query.Reset();
    return level;
}

qint64 SettingsDatabase::DataVersion() {
    SqliteStatement& query = Prepared("PRAGMA data_version");
    const qint64 version = Step(query) ? query.Int64(0) : -1;
    query.Reset();
    return version;
}

// A pass reads every row of its folders, often more than the 2 MiB page
// cache holds: read through a map of the file, the no-change pass over a
// million rows costs a quarter less. The map lives only as long as the
// transaction, under its lock, so an idle run keeps none of the file
// resident. (SQLite takes the new size only while no page of the map is in
// use, which holds between transactions; it caps the size at its build's
// limit.)
void SettingsDatabase::MapReads(bool mapped) noexcept {
    sqlite3_exec(db_, mapped ? "PRAGMA mmap_size=1099511627776" : "PRAGMA mmap_size=0", nullptr,
                 nullptr, nullptr);
}

void SettingsDatabase::Begin() {
    // Deleted or replaced since it was opened: its writes would all fail.
    int moved = 0;
    if (!reopenBeforeWrite_ && !inTransaction_ &&
        sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved) {
        reopenBeforeWrite_ = true;
    }
    ReopenWhenFoundReadOnly();
    MapReads(true);
    // Deferred: a pass that finds nothing takes no write lock and writes nothing.
    try {
        Run(Prepared("BEGIN"));
    } catch (const NumberedError&) {
        MapReads(false);
        throw;
    }
    inTransaction_ = true;
}

void SettingsDatabase::Commit() {
    Run(Prepared("COMMIT"));  // a refused commit leaves the transaction open
    inTransaction_ = false;
    MapReads(false);
    if (std::exchange(wroteInTransaction_, false)) {
        ++commits_;
    }
}

void SettingsDatabase::Rollback() noexcept {
    if (!inTransaction_) {
        return;
    }
    inTransaction_ = false;
    wroteInTransaction_ = false;
    ++rollbacks_;
    // Fails only when SQLite already rolled back.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    MapReads(false);
    // A step taken inside the transaction went with it.
    try {
        schemaVersion_ = SchemaVersion();
    } catch (...) {
        // Left as it was: the next write finds out.
    }
}

void SettingsDatabase::CheckWritable() {
    ReopenWhenFoundReadOnly();
    Transaction transaction(*this);
    SqliteStatement& read = Prepared("PRAGMA user_version");
    const qlonglong version = Step(read) ? read.Int64(0) : 0;
    read.Reset();
    // Writing the same value changes nothing but needs the journal and the file.
    Execute(QStringLiteral("PRAGMA user_version=%1").arg(version).toUtf8());
}

// Statements are string literals, so the text they point at lives as long
// as the program and can key the cache.
SqliteStatement& SettingsDatabase::Prepared(const char* sql) {
    const std::string_view text(sql);
    if (const auto found = statements_.find(text); found != statements_.end()) {
        return found->second;
    }
    return statements_.emplace(text, SqliteStatement(db_, sql, true)).first->second;
}

SqliteStatement& SettingsDatabase::PreparedWrite(const char* sql) {
    ReopenWhenFoundReadOnly();
    if (schemaVersion_ < LatestSchemaVersion()) {
        TakeSchemaSteps();
    }
    return Prepared(sql);
}

SqliteStatement SettingsDatabase::PreparedOnce(const char* sql) {
    return SqliteStatement(db_, sql, false);
}

SqliteStatement SettingsDatabase::PreparedWriteOnce(const char* sql) {
    ReopenWhenFoundReadOnly();
    if (schemaVersion_ < LatestSchemaVersion()) {
        TakeSchemaSteps();
    }
    return PreparedOnce(sql);
}

bool SettingsDatabase::Step(SqliteStatement& query) {
    try {
        return query.Step();
    } catch (const NumberedError& error) {
        query.Reset();
        NoteFailure(error.Number());
        throw;
    }
}

void SettingsDatabase::Execute(const QByteArray& sql) {
    if (sqlite3_exec(db_, sql.constData(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        NoteFailure(sqlite3_extended_errcode(db_));
        RaiseSqliteError(db_);
    }
}

void SettingsDatabase::NoteFailure(int code) {
    if (Primary(code) == SQLITE_READONLY) {
        reopenBeforeWrite_ = true;
    }
}

void SettingsDatabase::Run(SqliteStatement& query) {
    while (Step(query)) {
    }
    query.Reset();  // a statement left unfinished would hold its read lock
}

void SettingsDatabase::Write(SqliteStatement& query) {
    Run(query);
    if (inTransaction_) {
        wroteInTransaction_ = true;
    } else {
        ++commits_;
    }
}

std::optional<MailSettings> SettingsDatabase::ReadMailSettings() {
    SqliteStatement& query =
        Prepared(R"(SELECT smtp, "from", "to", subject, message FROM t_mail WHERE id=1)");
    std::optional<MailSettings> settings;
    if (Step(query)) {
        settings =
            MailSettings{query.Text(0), query.Text(1), query.Text(2), query.Text(3), query.Text(4)};
    }
    query.Reset();
    return settings;
}

void SettingsDatabase::SaveMailSettings(const MailSettings& settings) {
    // One statement: row id 1 is created by the first save and changed by every later one.
    SqliteStatement& query = PreparedWrite(
        R"(INSERT INTO t_mail (id, smtp, "from", "to", subject, message) VALUES (1, ?, ?, ?, ?, ?) )"
        R"(ON CONFLICT (id) DO UPDATE SET smtp=excluded.smtp, "from"=excluded."from", )"
        R"("to"=excluded."to", subject=excluded.subject, message=excluded.message)");
    query.Bind(0, Stored(settings.smtp));
    query.Bind(1, Stored(settings.from));
    query.Bind(2, Stored(settings.to));
    query.Bind(3, Stored(settings.subject));
    query.Bind(4, Stored(settings.message));
    Write(query);
}

QStringList SettingsDatabase::ReadFoldersByPath() {
    return ReadFolderColumn("SELECT folder FROM t_folder ORDER BY folder");
}

QStringList SettingsDatabase::ReadFolders() {
    return ReadFolderColumn("SELECT folder FROM t_folder");
}

QStringList SettingsDatabase::ReadFolderColumn(const char* sql) {
    SqliteStatement& query = Prepared(sql);
    QStringList folders;
    while (Step(query)) {
        folders.append(query.Text(0));
    }
    query.Reset();
    return folders;
}

bool SettingsDatabase::HasFolder(const QString& folder) {
    SqliteStatement& query = Prepared("SELECT 1 FROM t_folder WHERE folder=? LIMIT 1");
    query.Bind(0, folder);
    const bool found = Step(query);
    query.Reset();
    return found;
}

void SettingsDatabase::AddFolder(const QString& folder, const QString& timeStamp) {
    SqliteStatement& query =
        PreparedWrite("INSERT INTO t_folder (folder, TimeStamp) VALUES (?, ?)");
    query.Bind(0, folder);
    query.Bind(1, timeStamp);
    Write(query);
}

void SettingsDatabase::DeleteFolder(const QString& folder) {
    SqliteStatement& query = PreparedWrite("DELETE FROM t_folder WHERE folder=?");
    query.Bind(0, folder);
    Write(query);
}

void SettingsDatabase::RemoveFolder(const QString& folder) {
    Transaction transaction(*this);
    DeleteFolder(folder);
    DeleteFolderFiles(folder);
    SqliteStatement& option = PreparedWrite("DELETE FROM t_folder_option WHERE folder=?");
    option.Bind(0, folder);
    Write(option);
    transaction.Commit();
}

bool SettingsDatabase::WatchesSubfolders(const QString& folder) {
    if (!HasTable("t_folder_option")) {
        return false;
    }
    SqliteStatement& query = Prepared("SELECT subfolders FROM t_folder_option WHERE folder=?");
    query.Bind(0, folder);
    const bool subfolders = Step(query) && query.Int64(0) != 0;
    query.Reset();
    return subfolders;
}

QSet<QString> SettingsDatabase::ReadFoldersWithSubfolders() {
    if (!HasTable("t_folder_option")) {
        return {};
    }
    const QStringList folders =
        ReadFolderColumn("SELECT folder FROM t_folder_option WHERE subfolders<>0");
    return QSet<QString>(folders.begin(), folders.end());
}

void SettingsDatabase::SetWatchesSubfolders(const QString& folder, bool subfolders) {
    SqliteStatement& query = PreparedWrite(
        "INSERT INTO t_folder_option (folder, subfolders) VALUES (?, ?) "
        "ON CONFLICT (folder) DO UPDATE SET subfolders=excluded.subfolders");
    query.Bind(0, folder);
    query.Bind(1, subfolders ? 1 : 0);
    Write(query);
}

MailOptions SettingsDatabase::ReadMailOptions() {
    MailOptions options;
    if (!HasTable("t_mail_option")) {
        return options;
    }
    SqliteStatement& query = Prepared(
        "SELECT port, security, user, fingerprint, plainLogin, passwordFile "
        "FROM t_mail_option WHERE id=1");
    if (Step(query)) {
        options.port = static_cast<int>(query.Int64(0));
        options.security = query.TextOrEmpty(1);
        options.user = query.TextOrEmpty(2);
        options.fingerprint = query.TextOrEmpty(3);
        options.plainLogin = query.Int64(4) != 0;
        options.passwordFile = query.Int64(5) != 0;
    }
    query.Reset();
    if (HasTable("t_mail_digest")) {
        SqliteStatement& digest = Prepared("SELECT minutes FROM t_mail_digest WHERE id=1");
        if (Step(digest)) {
            options.digestMinutes = static_cast<int>(digest.Int64(0));
        }
        digest.Reset();
    }
    return options;
}

void SettingsDatabase::SaveMailOptions(const MailOptions& options) {
    // Both rows or neither.
    const bool own = !inTransaction_;
    if (own) {
        Begin();
    }
    try {
        SqliteStatement& query = PreparedWrite(
            "INSERT INTO t_mail_option (id, port, security, user, fingerprint, plainLogin, "
            "passwordFile) VALUES (1, ?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO UPDATE SET "
            "port=excluded.port, security=excluded.security, user=excluded.user, "
            "fingerprint=excluded.fingerprint, plainLogin=excluded.plainLogin, "
            "passwordFile=excluded.passwordFile");
        query.Bind(0, options.port);
        query.Bind(1, Stored(options.security));
        query.Bind(2, Stored(options.user));
        query.Bind(3, Stored(options.fingerprint));
        query.Bind(4, options.plainLogin ? 1 : 0);
        query.Bind(5, options.passwordFile ? 1 : 0);
        Write(query);
        SqliteStatement& digest = PreparedWrite(
            "INSERT INTO t_mail_digest (id, minutes) VALUES (1, ?) "
            "ON CONFLICT (id) DO UPDATE SET minutes=excluded.minutes");
        digest.Bind(0, options.digestMinutes);
        Write(digest);
        if (own) {
            Commit();
        }
    } catch (...) {
        if (own) {
            Rollback();
        }
        throw;
    }
}

std::optional<FilterRow> SettingsDatabase::ReadFilter() {
    SqliteStatement& query = Prepared("SELECT extflg, ext FROM t_ext ORDER BY rowid LIMIT 1");
    std::optional<FilterRow> row;
    if (Step(query)) {
        row = FilterRow{ReadInt16(query, 0), query.Text(1)};
    }
    query.Reset();
    return row;
}

void SettingsDatabase::DeleteFilter() {
    Write(PreparedWrite("DELETE FROM t_ext"));
}

void SettingsDatabase::AddFilter(int16_t extflg, const QString& ext) {
    SqliteStatement& query = PreparedWrite("INSERT INTO t_ext (extflg, ext) VALUES (?, ?)");
    query.Bind(0, extflg);
    query.Bind(1, Stored(ext));
    Write(query);
}

QStringList SettingsDatabase::ReadExcludePatterns() {
    if (!HasTable("t_exclude")) {
        return {};
    }
    return ReadFolderColumn("SELECT pattern FROM t_exclude WHERE removed=0 ORDER BY rowid");
}

QStringList SettingsDatabase::ReadGivenBackPatterns() {
    if (!HasTable("t_exclude")) {
        return {};
    }
    return ReadFolderColumn("SELECT pattern FROM t_exclude WHERE removed<>0 ORDER BY rowid");
}

bool SettingsDatabase::AddExcludePattern(const QString& pattern) {
    SqliteStatement& query = PreparedWrite(
        "INSERT INTO t_exclude (pattern, removed) VALUES (?, 0) "
        "ON CONFLICT (pattern) DO UPDATE SET removed=0 WHERE removed<>0");
    query.Bind(0, Stored(pattern));
    Write(query);
    return sqlite3_changes(db_) > 0;
}

bool SettingsDatabase::RemoveExcludePattern(const QString& pattern) {
    SqliteStatement& query =
        PreparedWrite("UPDATE t_exclude SET removed=1 WHERE pattern=? AND removed=0");
    query.Bind(0, Stored(pattern));
    Write(query);
    return sqlite3_changes(db_) > 0;
}

void SettingsDatabase::SetExcludePatterns(const QStringList& patterns) {
    Transaction transaction(*this);
    for (const QString& stored : ReadExcludePatterns()) {
        if (!patterns.contains(stored)) {
            RemoveExcludePattern(stored);
        }
    }
    for (const QString& pattern : patterns) {
        AddExcludePattern(pattern);
    }
    transaction.Commit();
}

void SettingsDatabase::ForgetGivenBackPatterns() {
    Write(PreparedWrite("DELETE FROM t_exclude WHERE removed<>0"));
}

void SettingsDatabase::VisitFolderFiles(const QString& folder, const FileRowVisitor& visit,
                                        StampTexts texts) {
    // A file that has not taken the step has no `modified` column. A pass
    // reads the texts of the rows without a time alone, one by one: the rows
    // with one then come from the index without them, which is smaller.
    const bool withModified = schemaVersion_ >= kFileModifiedVersion;
    const bool textsOfAll = !withModified || texts == StampTexts::kOfEveryRow;
    SqliteStatement& rows = !withModified ? Prepared(
                                                "SELECT rowid, file, TimeStamp FROM t_file "
                                                "WHERE folder=? ORDER BY file")
                            : textsOfAll
                                ? Prepared(
                                      "SELECT rowid, file, modified, TimeStamp FROM t_file "
                                      "WHERE folder=? ORDER BY file")
                                : Prepared(
                                      "SELECT rowid, file, modified FROM t_file "
                                      "WHERE folder=? ORDER BY file");
    // Reset on every way out, so no read lock outlives the call.
    struct Reset {
        SqliteStatement& statement;
        ~Reset() { statement.Reset(); }
    } reset{rows};
    rows.Bind(0, folder);
    while (rows.Step()) {
        std::optional<qint64> modified;
        if (withModified && !rows.IsNull(2)) {
            modified = rows.Int64(2);
        }
        if (textsOfAll) {
            visit(rows.Int64(0), rows.Utf8(1), rows.Utf8(withModified ? 3 : 2), modified);
        } else if (modified) {
            visit(rows.Int64(0), rows.Utf8(1), QByteArrayView(), modified);
        } else {
            SqliteStatement& stamp = Prepared("SELECT TimeStamp FROM t_file WHERE rowid=?");
            Reset resetStamp{stamp};
            stamp.Bind(0, rows.Int64(0));
            if (!stamp.Step()) {
                RaiseInvalidUseOfNull();  // the row is being read: it is there
            }
            visit(rows.Int64(0), rows.Utf8(1), stamp.Utf8(0), modified);
        }
    }
}

SettingsDatabase::RowsVersion SettingsDatabase::ReadRowsVersion() {
    SqliteStatement& query = Prepared("PRAGMA data_version");
    const qint64 others = Step(query) ? query.Int64(0) : -1;
    query.Reset();
    return RowsVersion{opens_, rollbacks_, sqlite3_total_changes64(db_), others};
}

std::optional<qint64> SettingsDatabase::FindFileRow(const QString& folder, QStringView file) {
    SqliteStatement& query = Prepared("SELECT rowid FROM t_file WHERE folder=? AND file=?");
    query.Bind(0, folder);
    query.Bind(1, file);
    std::optional<qint64> row;
    if (Step(query)) {
        row = query.Int64(0);
    }
    query.Reset();
    return row;
}

void SettingsDatabase::CoverFileStamps() {
    ReopenWhenFoundReadOnly();
    SqliteStatement& query = Prepared(
        "SELECT sql FROM sqlite_master WHERE type='index' AND name='t_file_folder_file_stamp'");
    const bool withModified = schemaVersion_ >= kFileModifiedVersion;
    const bool covered =
        Step(query) && (!withModified || query.TextOrEmpty(0).contains(QLatin1String("modified")));
    query.Reset();
    if (covered) {
        return;
    }
    Transaction transaction(*this);
    Write(Prepared("DROP INDEX IF EXISTS t_file_folder_file_stamp"));
    Write(Prepared(withModified ? "CREATE INDEX t_file_folder_file_stamp ON t_file "
                                  "(folder, file, modified)"
                                : "CREATE INDEX t_file_folder_file_stamp ON t_file "
                                  "(folder, file, TimeStamp)"));
    Write(Prepared("DROP INDEX IF EXISTS t_file_folder_file"));
    transaction.Commit();
}

void SettingsDatabase::ReleaseCachedPages() {
    sqlite3_db_release_memory(db_);
}

void SettingsDatabase::AddFile(const QString& folder, const QString& file,
                               const QString& timeStamp) {
    SqliteStatement& query =
        PreparedWrite("INSERT INTO t_file (folder, file, TimeStamp) VALUES (?, ?, ?)");
    query.Bind(0, folder);
    query.Bind(1, file);
    query.Bind(2, timeStamp);
    Write(query);
}

void SettingsDatabase::AddFile(const QString& folder, QStringView file, QByteArrayView timeStamp,
                               qint64 modified) {
    SqliteStatement& query =
        PreparedWrite("INSERT INTO t_file (folder, file, TimeStamp, modified) VALUES (?, ?, ?, ?)");
    query.Bind(0, folder);
    query.Bind(1, file);
    query.BindUtf8(2, timeStamp);
    query.Bind(3, modified);
    Write(query);
}

namespace {

// "INSERT ... VALUES (?1, ?, ?, ?), (?1, ?, ?, ?), ...": the folder bound once.
const char* ManyFilesInsert() {
    static const std::string sql = [] {
        std::string text = "INSERT INTO t_file (folder, file, TimeStamp, modified) VALUES ";
        for (size_t i = 0; i < SettingsDatabase::kFilesPerInsert; ++i) {
            const std::string at = std::to_string(2 + 3 * i);
            text += i == 0 ? "" : ", ";
            text += "(?1, ?" + at + ", ?" + std::to_string(3 + 3 * i) + ", ?" +
                    std::to_string(4 + 3 * i) + ")";
        }
        return text;
    }();
    return sql.c_str();  // lives as long as the program, as a statement's text must
}

}  // namespace

void SettingsDatabase::AddFiles(const QString& folder, const NewFileRow (&rows)[kFilesPerInsert]) {
    SqliteStatement& query = PreparedWrite(ManyFilesInsert());
    query.Bind(0, folder);
    for (size_t i = 0; i < kFilesPerInsert; ++i) {
        const int at = static_cast<int>(1 + 3 * i);
        query.Bind(at, rows[i].file);
        query.BindUtf8(at + 1, rows[i].timeStamp);
        query.Bind(at + 2, rows[i].modified);
    }
    Write(query);
}

void SettingsDatabase::UpdateFileStamp(qint64 rowId, QByteArrayView timeStamp, qint64 modified) {
    SqliteStatement& query =
        PreparedWrite("UPDATE t_file SET TimeStamp=?, modified=? WHERE rowid=?");
    query.BindUtf8(0, timeStamp);
    query.Bind(1, modified);
    query.Bind(2, rowId);
    Write(query);
}

void SettingsDatabase::DeleteFileRow(qint64 rowId) {
    SqliteStatement& query = PreparedWrite("DELETE FROM t_file WHERE rowid=?");
    query.Bind(0, rowId);
    Write(query);
}

void SettingsDatabase::DeleteFolderFiles(const QString& folder) {
    SqliteStatement& query = PreparedWrite("DELETE FROM t_file WHERE folder=?");
    query.Bind(0, folder);
    Write(query);
}

namespace {

// Where line `line` of `text` (lines ending in a line feed) begins; its size
// past the last line.
qsizetype OffsetOfLine(QByteArrayView text, qint64 line) {
    qsizetype at = 0;
    for (qint64 i = 0; i < line && at < text.size(); ++i) {
        const void* feed =
            std::memchr(text.data() + at, '\n', static_cast<size_t>(text.size() - at));
        at = feed == nullptr ? text.size() : static_cast<const char*>(feed) - text.data() + 1;
    }
    return at;
}

qint64 LinesOf(QByteArrayView text) {
    const qint64 feeds = std::count(text.begin(), text.end(), '\n');
    return feeds + (!text.isEmpty() && !text.endsWith('\n') ? 1 : 0);
}

// The part of `text` from line `first` on, `count` lines (-1: all).
QByteArrayView LinesIn(QByteArrayView text, qint64 first, qint64 count) {
    const qsizetype begin = OffsetOfLine(text, first);
    const QByteArrayView rest = text.sliced(begin);
    return count < 0 ? rest : rest.first(OffsetOfLine(rest, count));
}

}  // namespace

void SettingsDatabase::AddOutboxReport(const QString& report) {
    OutboxReportWriter writer(*this);
    writer.Append(report);
    writer.Finish();
}

qint64 SettingsDatabase::AddOutboxReportRow() {
    Write(PreparedWrite("INSERT INTO t_outbox (report) VALUES ('')"));
    return sqlite3_last_insert_rowid(db_);
}

void SettingsDatabase::AddOutboxChunk(qint64 report, qint64 seq, qint64 lines, qint64 bytes,
                                      QByteArrayView utf8) {
    SqliteStatement& query = PreparedWrite(
        "INSERT INTO t_outbox_chunk (report, seq, lines, bytes, text) VALUES (?, ?, ?, ?, ?)");
    query.Bind(0, report);
    query.Bind(1, seq);
    query.Bind(2, lines);
    query.Bind(3, bytes);
    query.BindUtf8(4, utf8);
    Write(query);
}

std::vector<OutboxRow> SettingsDatabase::ReadOutbox() {
    std::vector<OutboxRow> rows;
    if (!HasTable("t_outbox")) {
        return rows;
    }
    const bool chunks = HasTable("t_outbox_chunk");
    SqliteStatement query = PreparedOnce(
        chunks ? "SELECT id, linesSent, partsSent, report, "
                 "(SELECT total(lines) FROM t_outbox_chunk WHERE report=t_outbox.id), "
                 "(SELECT total(bytes) FROM t_outbox_chunk WHERE report=t_outbox.id) "
                 "FROM t_outbox ORDER BY id"
               : "SELECT id, linesSent, partsSent, report, 0, 0 FROM t_outbox ORDER BY id");
    while (Step(query)) {
        OutboxRow row{query.Int64(0), query.Int64(1), query.Int64(2), 0, 0};
        const QByteArrayView whole = query.Utf8(3);
        if (!whole.isEmpty()) {
            row.lines = LinesOf(whole);
            row.bytes = whole.size() + std::count(whole.begin(), whole.end(), '\n');
        } else {
            row.lines = query.Int64(4);
            row.bytes = query.Int64(5);
        }
        rows.push_back(row);
    }
    query.Reset();
    return rows;
}

qint64 SettingsDatabase::CountOutboxReports() {
    if (!HasTable("t_outbox")) {
        return 0;
    }
    SqliteStatement& query = Prepared("SELECT count(*) FROM t_outbox");
    const qint64 count = Step(query) ? query.Int64(0) : 0;
    query.Reset();
    return count;
}

void SettingsDatabase::VisitOutboxLines(qint64 report, qint64 first, qint64 count,
                                        const std::function<bool(QByteArrayView)>& visit) {
    if (count == 0) {
        return;
    }
    {
        SqliteStatement whole = PreparedOnce("SELECT report FROM t_outbox WHERE id=?");
        whole.Bind(0, report);
        if (Step(whole) && !whole.Utf8(0).isEmpty()) {
            const QByteArrayView lines = LinesIn(whole.Utf8(0), first, count);
            if (!lines.isEmpty()) {
                visit(lines);
            }
            whole.Reset();
            return;
        }
        whole.Reset();
    }
    if (!HasTable("t_outbox_chunk")) {
        return;
    }
    SqliteStatement& query =
        Prepared("SELECT lines, text FROM t_outbox_chunk WHERE report=? ORDER BY seq");
    struct Reset {
        SqliteStatement& statement;
        ~Reset() { statement.Reset(); }
    } reset{query};
    query.Bind(0, report);
    const qint64 end = count < 0 ? std::numeric_limits<qint64>::max() : first + count;
    qint64 at = 0;  // the chunk's first line
    while (at < end && Step(query)) {
        const qint64 lines = query.Int64(0);
        if (at + lines > first) {
            // The text is read only for the chunks that hold wanted lines.
            const qint64 skip = std::max<qint64>(0, first - at);
            const QByteArrayView piece =
                LinesIn(query.Utf8(1), skip, end - at >= lines ? -1 : end - at - skip);
            if (!piece.isEmpty() && !visit(piece)) {
                return;
            }
        }
        at += lines;
    }
}

void SettingsDatabase::DeleteOutboxRow(qint64 id) {
    SqliteStatement& query = PreparedWrite("DELETE FROM t_outbox WHERE id=?");
    query.Bind(0, id);
    Write(query);
    // Its lines with it (the steps above are taken: the table is there).
    SqliteStatement& chunks = PreparedWrite("DELETE FROM t_outbox_chunk WHERE report=?");
    chunks.Bind(0, id);
    Write(chunks);
}

void SettingsDatabase::SetOutboxProgress(qint64 id, qint64 linesSent, qint64 partsSent) {
    SqliteStatement& query =
        PreparedWrite("UPDATE t_outbox SET linesSent=?, partsSent=? WHERE id=?");
    query.Bind(0, linesSent);
    query.Bind(1, partsSent);
    query.Bind(2, id);
    Write(query);
}

namespace {

QString JoinedIds(const std::vector<qint64>& ids) {
    QStringList texts;
    for (const qint64 id : ids) {
        texts.append(QString::number(id));
    }
    return texts.join(u',');
}

// A null QString binds as NULL; these columns hold text, empty or not.
QString NotNull(const QString& text) {
    return text.isNull() ? QStringLiteral("") : text;
}

std::vector<qint64> SplitIds(const QString& text) {
    std::vector<qint64> ids;
    for (const QString& part : text.split(u',', Qt::SkipEmptyParts)) {
        ids.push_back(part.toLongLong());
    }
    return ids;
}

}  // namespace

qint64 SettingsDatabase::AddOutboxMail(const OutboxMail& mail) {
    SqliteStatement query = PreparedWriteOnce(
        "INSERT INTO t_outbox_mail (reports, partOf, linesAfter, partsAfter, lastPart, text, "
        "subjectSuffix, messageId, recipients, firstLine) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    query.Bind(0, NotNull(JoinedIds(mail.reports)));
    query.Bind(1, mail.partOf);
    query.Bind(2, mail.linesAfter);
    query.Bind(3, mail.partsAfter);
    query.Bind(4, mail.lastPart ? 1 : 0);
    query.Bind(5, NotNull(mail.text));
    query.Bind(6, NotNull(mail.subjectSuffix));
    query.Bind(7, NotNull(mail.messageId));
    query.Bind(8, NotNull(mail.recipients.join(u',')));
    query.Bind(9, mail.firstLine);
    Write(query);
    SqliteStatement& id = Prepared("SELECT last_insert_rowid()");
    const qint64 rowId = Step(id) ? id.Int64(0) : 0;
    id.Reset();
    return rowId;
}

std::vector<OutboxMail> SettingsDatabase::ReadOutboxMails() {
    std::vector<OutboxMail> mails;
    if (!HasTable("t_outbox_mail")) {
        return mails;
    }
    // A file not yet written by this build (read-only) has no firstLine.
    const bool firstLines = SchemaVersion() >= kOutboxChunkVersion;
    SqliteStatement query = PreparedOnce(
        firstLines
            ? "SELECT id, reports, partOf, linesAfter, partsAfter, lastPart, text, "
              "subjectSuffix, messageId, recipients, firstLine FROM t_outbox_mail ORDER BY id"
            : "SELECT id, reports, partOf, linesAfter, partsAfter, lastPart, text, "
              "subjectSuffix, messageId, recipients, -1 FROM t_outbox_mail ORDER BY id");
    while (Step(query)) {
        OutboxMail mail;
        mail.id = query.Int64(0);
        mail.reports = SplitIds(query.Text(1));
        mail.partOf = query.Int64(2);
        mail.linesAfter = query.Int64(3);
        mail.partsAfter = query.Int64(4);
        mail.lastPart = static_cast<int>(query.Int64(5)) != 0;
        mail.text = query.Text(6);
        mail.subjectSuffix = query.Text(7);
        mail.messageId = query.Text(8);
        mail.recipients = query.Text(9).split(u',', Qt::SkipEmptyParts);
        mail.firstLine = query.Int64(10);
        mails.push_back(std::move(mail));
    }
    query.Reset();
    return mails;
}

void SettingsDatabase::SetOutboxMailRecipients(qint64 id, const QStringList& recipients) {
    SqliteStatement& query = PreparedWrite("UPDATE t_outbox_mail SET recipients=? WHERE id=?");
    query.Bind(0, NotNull(recipients.join(u',')));
    query.Bind(1, id);
    Write(query);
}

void SettingsDatabase::DeleteOutboxMail(qint64 id) {
    SqliteStatement& query = PreparedWrite("DELETE FROM t_outbox_mail WHERE id=?");
    query.Bind(0, id);
    Write(query);
}

bool IsBusy(const NumberedError& error) {
    return Primary(error.Number()) == SQLITE_BUSY;
}

bool IsReadOnlyFile(const NumberedError& error) {
    return Primary(error.Number()) == SQLITE_READONLY && !IsReadOnlyFolder(error);
}

bool IsReadOnlyFolder(const NumberedError& error) {
    return error.Number() == SQLITE_READONLY_DIRECTORY ||
           Primary(error.Number()) == SQLITE_CANTOPEN;
}

SettingsFileFault SettingsFileFaultOf(const NumberedError& error) {
    if (error.Number() == ErrorNumber::kOverflow) {
        return SettingsFileFault::kNone;  // our own 6, no lock
    }
    switch (Primary(error.Number())) {
        case SQLITE_READONLY:
        case SQLITE_CANTOPEN:
            return SettingsFileFault::kNotWritable;
        case SQLITE_FULL:
            return SettingsFileFault::kDiskFull;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return SettingsFileFault::kInUse;
        case SQLITE_IOERR:
            return SettingsFileFault::kInputOutput;
        default:
            return SettingsFileFault::kNone;
    }
}

void CopySettingsFile(const QString& from, const QString& to) {
    sqlite3* source = nullptr;
    sqlite3* target = nullptr;
    struct Close {
        sqlite3*& db;
        ~Close() { sqlite3_close(db); }
    } closeSource{source}, closeTarget{target};
    const auto fail = [](sqlite3* db) {
        const int code = db ? sqlite3_extended_errcode(db) : SQLITE_NOMEM;
        throw NumberedError(code,
                            QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(code)));
    };
    if (sqlite3_open_v2(SqliteFileName(from).constData(), &source, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        fail(source);
    }
    sqlite3_busy_timeout(source, 2000);
    if (sqlite3_open_v2(SqliteFileName(to).constData(), &target,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        fail(target);
    }
    sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
    if (!backup) {
        fail(target);
    }
    const int stepped = sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
    if (stepped != SQLITE_DONE) {
        throw NumberedError(stepped, QString::fromUtf8(sqlite3_errstr(stepped)));
    }
}

void OpenDatabase() {
    SharedState& state = State();
    state.gConnStr = ThePlatform().settingsFolder + kPathSeparator + kDatabaseFileName;
    state.gCn = std::make_unique<SettingsDatabase>(state.gConnStr);
}
