#include "core/settings_database.h"

#include "core/numbered_error.h"
#include "core/shared_state.h"
#include "platform/platform.h"

#include <QAtomicInt>
#include <QSqlDriver>
#include <QSqlError>
#include <QUrl>
#include <QVariant>

#include <limits>

#include <sqlite3.h>

namespace {

[[noreturn]] void RaiseSqlError(const QSqlError& error) {
    bool ok = false;
    int code = error.nativeErrorCode().toInt(&ok);
    if (!ok || code == 0) {
        code = ErrorNumber::kSqliteError;  // Qt reported a failure without an engine code
    }
    QString text = error.databaseText();
    if (text.isEmpty()) {
        text = error.driverText();
    }
    throw NumberedError(code, text);
}

QString ReadText(const QSqlQuery& query, int column) {
    const QVariant value = query.value(column);
    if (value.isNull()) {
        throw NumberedError(ErrorNumber::kInvalidUseOfNull,
                            QStringLiteral("Null の使い方が不正です。"));
    }
    return value.toString();
}

int16_t ReadInt16(const QSqlQuery& query, int column) {
    const QVariant value = query.value(column);
    if (value.isNull()) {
        throw NumberedError(ErrorNumber::kInvalidUseOfNull,
                            QStringLiteral("Null の使い方が不正です。"));
    }
    const qlonglong number = value.toLongLong();
    if (number < std::numeric_limits<int16_t>::min() ||
        number > std::numeric_limits<int16_t>::max()) {
        throw NumberedError(ErrorNumber::kOverflow, QStringLiteral("オーバーフローしました。"));
    }
    return static_cast<int16_t>(number);
}

QString NextConnectionName() {
    static QAtomicInt counter;
    return QStringLiteral("tessaline-%1").arg(counter.fetchAndAddRelaxed(1));
}

}  // namespace

SettingsDatabase::SettingsDatabase(const QString& filePath)
    : connectionName_(NextConnectionName()) {
    db_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName_);
    // mode=rw: a missing file is an error, never silently created empty.
    QUrl uri = QUrl::fromLocalFile(filePath);
    uri.setQuery(QStringLiteral("mode=rw"));
    db_.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI"));
    db_.setDatabaseName(uri.toString(QUrl::FullyEncoded));
    if (!db_.open()) {
        const QSqlError error = db_.lastError();
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(connectionName_);
        RaiseSqlError(error);
    }
    try {
        // WAL with synchronous=NORMAL: a commit survives a crash of the program
        // and costs a fraction of the rollback journal's fsyncs.
        Run(Prepared("PRAGMA journal_mode=WAL"));
        Run(Prepared("PRAGMA synchronous=NORMAL"));
        for (const char* table : {"t_folder", "t_file", "t_ext", "t_mail"}) {
            QSqlQuery& query =
                Prepared("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?");
            query.bindValue(0, QString::fromLatin1(table));
            Exec(query);
            if (!query.next()) {
                throw NumberedError(ErrorNumber::kSqliteError,
                                    QStringLiteral("no such table: %1").arg(QLatin1String(table)));
            }
            query.finish();
        }
    } catch (...) {
        statements_.clear();
        db_.close();
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(connectionName_);
        throw;
    }
}

SettingsDatabase::~SettingsDatabase() {
    sqlite3_finalize(folderFiles_);
    statements_.clear();
    db_.close();
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(connectionName_);
}

// Statements are string literals, so the text they point at lives as long
// as the program and can key the cache.
QSqlQuery& SettingsDatabase::Prepared(const char* sql) {
    const std::string_view text(sql);
    if (const auto found = statements_.find(text); found != statements_.end()) {
        return found->second;
    }
    QSqlQuery query(db_);
    query.setForwardOnly(true);
    if (!query.prepare(QString::fromUtf8(sql))) {
        RaiseSqlError(query.lastError());
    }
    return statements_.emplace(text, std::move(query)).first->second;
}

void SettingsDatabase::Exec(QSqlQuery& query) {
    if (!query.exec()) {
        const QSqlError error = query.lastError();
        query.finish();
        RaiseSqlError(error);
    }
}

void SettingsDatabase::Run(QSqlQuery& query) {
    Exec(query);
    query.finish();  // a statement left unfinished would hold its read lock
}

std::optional<MailSettings> SettingsDatabase::ReadMailSettings() {
    QSqlQuery& query =
        Prepared(R"(SELECT smtp, "from", "to", subject, message FROM t_mail WHERE id=1)");
    Exec(query);
    std::optional<MailSettings> settings;
    if (query.next()) {
        settings = MailSettings{ReadText(query, 0), ReadText(query, 1), ReadText(query, 2),
                                ReadText(query, 3), ReadText(query, 4)};
    }
    query.finish();
    return settings;
}

void SettingsDatabase::SaveMailSettings(const MailSettings& settings) {
    // One statement: row id 1 is created by the first save and changed by every later one.
    QSqlQuery& query = Prepared(
        R"(INSERT INTO t_mail (id, smtp, "from", "to", subject, message) VALUES (1, ?, ?, ?, ?, ?) )"
        R"(ON CONFLICT (id) DO UPDATE SET smtp=excluded.smtp, "from"=excluded."from", )"
        R"("to"=excluded."to", subject=excluded.subject, message=excluded.message)");
    query.bindValue(0, settings.smtp);
    query.bindValue(1, settings.from);
    query.bindValue(2, settings.to);
    query.bindValue(3, settings.subject);
    query.bindValue(4, settings.message);
    Run(query);
}

QStringList SettingsDatabase::ReadFoldersByPath() {
    return ReadFolderColumn("SELECT folder FROM t_folder ORDER BY folder");
}

QStringList SettingsDatabase::ReadFolders() {
    return ReadFolderColumn("SELECT folder FROM t_folder");
}

QStringList SettingsDatabase::ReadFolderColumn(const char* sql) {
    QSqlQuery& query = Prepared(sql);
    Exec(query);
    QStringList folders;
    while (query.next()) {
        folders.append(ReadText(query, 0));
    }
    query.finish();
    return folders;
}

bool SettingsDatabase::HasFolder(const QString& folder) {
    QSqlQuery& query = Prepared("SELECT 1 FROM t_folder WHERE folder=? LIMIT 1");
    query.bindValue(0, folder);
    Exec(query);
    const bool found = query.next();
    query.finish();
    return found;
}

void SettingsDatabase::AddFolder(const QString& folder, const QString& timeStamp) {
    QSqlQuery& query = Prepared("INSERT INTO t_folder (folder, TimeStamp) VALUES (?, ?)");
    query.bindValue(0, folder);
    query.bindValue(1, timeStamp);
    Run(query);
}

void SettingsDatabase::DeleteFolder(const QString& folder) {
    QSqlQuery& query = Prepared("DELETE FROM t_folder WHERE folder=?");
    query.bindValue(0, folder);
    Run(query);
}

std::optional<FilterRow> SettingsDatabase::ReadFilter() {
    QSqlQuery& query = Prepared("SELECT extflg, ext FROM t_ext ORDER BY rowid LIMIT 1");
    Exec(query);
    std::optional<FilterRow> row;
    if (query.next()) {
        row = FilterRow{ReadInt16(query, 0), ReadText(query, 1)};
    }
    query.finish();
    return row;
}

void SettingsDatabase::DeleteFilter() {
    Run(Prepared("DELETE FROM t_ext"));
}

void SettingsDatabase::AddFilter(int16_t extflg, const QString& ext) {
    QSqlQuery& query = Prepared("INSERT INTO t_ext (extflg, ext) VALUES (?, ?)");
    query.bindValue(0, extflg);
    query.bindValue(1, ext);
    Run(query);
}

std::vector<FileRow> SettingsDatabase::ReadFolderFiles(const QString& folder) {
    QSqlQuery& query = Prepared("SELECT rowid, folder, file, TimeStamp FROM t_file WHERE folder=?");
    query.bindValue(0, folder);
    Exec(query);
    std::vector<FileRow> rows;
    while (query.next()) {
        rows.push_back(FileRow{query.value(0).toLongLong(), ReadText(query, 1), ReadText(query, 2),
                               ReadText(query, 3)});
    }
    query.finish();
    return rows;
}

namespace {

[[noreturn]] void RaiseSqliteError(sqlite3* handle) {
    throw NumberedError(sqlite3_errcode(handle), QString::fromUtf8(sqlite3_errmsg(handle)));
}

QStringView ColumnText(sqlite3_stmt* statement, int column) {
    const void* text = sqlite3_column_text16(statement, column);
    if (text == nullptr) {
        throw NumberedError(ErrorNumber::kInvalidUseOfNull,
                            QStringLiteral("Null の使い方が不正です。"));
    }
    return QStringView(static_cast<const char16_t*>(text),
                       sqlite3_column_bytes16(statement, column) / 2);
}

}  // namespace

void SettingsDatabase::VisitFolderFiles(const QString& folder, const FileRowVisitor& visit) {
    sqlite3* handle = *static_cast<sqlite3* const*>(db_.driver()->handle().constData());
    if (folderFiles_ == nullptr &&
        sqlite3_prepare_v3(handle, "SELECT rowid, file, TimeStamp FROM t_file WHERE folder=?", -1,
                           SQLITE_PREPARE_PERSISTENT, &folderFiles_, nullptr) != SQLITE_OK) {
        RaiseSqliteError(handle);
    }
    // Reset on every way out, so no read lock outlives the call.
    struct Reset {
        sqlite3_stmt* statement;
        ~Reset() {
            sqlite3_reset(statement);
            sqlite3_clear_bindings(statement);
        }
    } reset{folderFiles_};
    sqlite3_bind_text16(folderFiles_, 1, folder.utf16(), static_cast<int>(folder.size() * 2),
                        SQLITE_STATIC);
    for (;;) {
        const int step = sqlite3_step(folderFiles_);
        if (step == SQLITE_DONE) {
            return;
        }
        if (step != SQLITE_ROW) {
            RaiseSqliteError(handle);
        }
        visit(sqlite3_column_int64(folderFiles_, 0), ColumnText(folderFiles_, 1),
              ColumnText(folderFiles_, 2));
    }
}

void SettingsDatabase::SetPageCacheSize(int kibibytes) {
    QSqlQuery set(db_);  // a number, not outside text: nothing to bind
    if (!set.exec(QStringLiteral("PRAGMA cache_size=-%1").arg(kibibytes))) {
        RaiseSqlError(set.lastError());
    }
}

void SettingsDatabase::AddFile(const QString& folder, const QString& file,
                               const QString& timeStamp) {
    QSqlQuery& query = Prepared("INSERT INTO t_file (folder, file, TimeStamp) VALUES (?, ?, ?)");
    query.bindValue(0, folder);
    query.bindValue(1, file);
    query.bindValue(2, timeStamp);
    Run(query);
}

void SettingsDatabase::UpdateFileStamp(qint64 rowId, const QString& timeStamp) {
    QSqlQuery& query = Prepared("UPDATE t_file SET TimeStamp=? WHERE rowid=?");
    query.bindValue(0, timeStamp);
    query.bindValue(1, rowId);
    Run(query);
}

void SettingsDatabase::DeleteFileRow(qint64 rowId) {
    QSqlQuery& query = Prepared("DELETE FROM t_file WHERE rowid=?");
    query.bindValue(0, rowId);
    Run(query);
}

void SettingsDatabase::DeleteFolderFiles(const QString& folder) {
    QSqlQuery& query = Prepared("DELETE FROM t_file WHERE folder=?");
    query.bindValue(0, folder);
    Run(query);
}

void OpenDatabase() {
    SharedState& state = State();
    state.gConnStr = ThePlatform().appPath + kPathSeparator + kDatabaseFileName;
    state.gCn = std::make_unique<SettingsDatabase>(state.gConnStr);
}
