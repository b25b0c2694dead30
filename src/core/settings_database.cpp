#include "core/settings_database.h"

#include "core/numbered_error.h"
#include "core/schema_history.h"
#include "core/shared_state.h"
#include "platform/platform.h"

#include <QAtomicInt>
#include <QFile>
#include <QSqlDriver>
#include <QSqlError>
#include <QUrl>
#include <QVariant>

#include <limits>
#include <utility>

#include <sqlite3.h>

namespace {

int Primary(int code) {
    return code & 0xff;  // an extended result code's low byte
}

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

// A null QString binds as NULL; the program stores the empty text instead.
QString Stored(const QString& text) {
    return text.isNull() ? QStringLiteral("") : text;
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

QString NextConnectionName() {
    static QAtomicInt counter;
    return QStringLiteral("tessaline-%1").arg(counter.fetchAndAddRelaxed(1));
}

}  // namespace

SettingsDatabase::SettingsDatabase(const QString& filePath)
    : filePath_(filePath), connectionName_(NextConnectionName()) {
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
    db_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName_);
    // mode=rw: a missing file is an error, never silently created empty.
    QUrl uri = QUrl::fromLocalFile(filePath_);
    uri.setQuery(QStringLiteral("mode=rw"));
    // A pass held up by another program's lock gives up after this and is
    // tried again at the next pass.
    db_.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=2000"));
    db_.setDatabaseName(uri.toString(QUrl::FullyEncoded));
    if (!db_.open()) {
        const QSqlError error = db_.lastError();
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(connectionName_);
        RaiseSqlError(error);
    }
    // Every commit reaches the disk before it counts as done.
    Run(Prepared("PRAGMA synchronous=FULL"));
}

void SettingsDatabase::Close() noexcept {
    // Made on the connection being closed: a reopened one prepares it anew.
    sqlite3_finalize(folderFiles_);
    folderFiles_ = nullptr;
    statements_.clear();
    db_.close();
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(connectionName_);
    inTransaction_ = false;
}

// The rollback journal leaves the file whole on its own between transactions.
// Leaving WAL mode checkpoints the WAL into the file and removes -wal and -shm.
void SettingsDatabase::ConvertToRollbackJournal() {
    if (JournalMode() == QLatin1String("delete")) {
        return;
    }
    QSqlQuery& query = Prepared("PRAGMA journal_mode=DELETE");
    Exec(query);
    const QString mode = query.next() ? query.value(0).toString() : QString();
    query.finish();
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
// write was refused, the next one reopens the file, which may be writable again.
void SettingsDatabase::ReopenWhenFoundReadOnly() {
    if (!reopenBeforeWrite_ || inTransaction_) {
        return;
    }
    Close();
    Open();
    reopenBeforeWrite_ = false;
    TakeSchemaStepsIfWritable();
}

int SettingsDatabase::SchemaVersion() {
    QSqlQuery& query = Prepared("PRAGMA user_version");
    Exec(query);
    const int version = query.next() ? query.value(0).toInt() : 0;
    query.finish();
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
            for (const QString& statement :
                 QString::fromUtf8(step.sql).split(u';', Qt::SkipEmptyParts)) {
                QSqlQuery query(db_);
                if (!query.exec(statement)) {
                    const QSqlError error = query.lastError();
                    NoteFailure(error);
                    RaiseSqlError(error);
                }
            }
            QSqlQuery raise(db_);
            if (!raise.exec(QStringLiteral("PRAGMA user_version=%1").arg(step.version))) {
                RaiseSqlError(raise.lastError());
            }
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
    QSqlQuery& query = Prepared("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?");
    query.bindValue(0, QString::fromLatin1(table));
    Exec(query);
    const bool found = query.next();
    query.finish();
    return found;
}

QString SettingsDatabase::JournalMode() {
    QSqlQuery& query = Prepared("PRAGMA journal_mode");
    Exec(query);
    const QString mode = query.next() ? query.value(0).toString().toLower() : QString();
    query.finish();
    return mode;
}

int SettingsDatabase::Synchronous() {
    QSqlQuery& query = Prepared("PRAGMA synchronous");
    Exec(query);
    const int level = query.next() ? query.value(0).toInt() : -1;
    query.finish();
    return level;
}

qint64 SettingsDatabase::DataVersion() {
    QSqlQuery& query = Prepared("PRAGMA data_version");
    Exec(query);
    const qint64 version = query.next() ? query.value(0).toLongLong() : -1;
    query.finish();
    return version;
}

void SettingsDatabase::Begin() {
    ReopenWhenFoundReadOnly();
    // Deferred: a pass that finds nothing takes no write lock and writes nothing.
    Run(Prepared("BEGIN"));
    inTransaction_ = true;
}

void SettingsDatabase::Commit() {
    Run(Prepared("COMMIT"));  // a refused commit leaves the transaction open
    inTransaction_ = false;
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
    QSqlQuery query(db_);
    query.exec(QStringLiteral("ROLLBACK"));  // fails only when SQLite already rolled back
}

void SettingsDatabase::CheckWritable() {
    ReopenWhenFoundReadOnly();
    Transaction transaction(*this);
    QSqlQuery& read = Prepared("PRAGMA user_version");
    Exec(read);
    const qlonglong version = read.next() ? read.value(0).toLongLong() : 0;
    read.finish();
    // Writing the same value changes nothing but needs the journal and the file.
    QSqlQuery write(db_);
    if (!write.exec(QStringLiteral("PRAGMA user_version=%1").arg(version))) {
        const QSqlError error = write.lastError();
        write.finish();
        NoteFailure(error);
        RaiseSqlError(error);
    }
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

QSqlQuery& SettingsDatabase::PreparedWrite(const char* sql) {
    ReopenWhenFoundReadOnly();
    if (schemaVersion_ < LatestSchemaVersion()) {
        TakeSchemaSteps();
    }
    return Prepared(sql);
}

QSqlQuery SettingsDatabase::PreparedOnce(const char* sql) {
    QSqlQuery query(db_);
    query.setForwardOnly(true);
    if (!query.prepare(QString::fromUtf8(sql))) {
        RaiseSqlError(query.lastError());
    }
    return query;
}

QSqlQuery SettingsDatabase::PreparedWriteOnce(const char* sql) {
    ReopenWhenFoundReadOnly();
    if (schemaVersion_ < LatestSchemaVersion()) {
        TakeSchemaSteps();
    }
    return PreparedOnce(sql);
}

void SettingsDatabase::Exec(QSqlQuery& query) {
    if (!query.exec()) {
        const QSqlError error = query.lastError();
        query.finish();
        NoteFailure(error);
        RaiseSqlError(error);
    }
}

void SettingsDatabase::NoteFailure(const QSqlError& error) {
    const int code = error.nativeErrorCode().toInt();
    if (Primary(code) == SQLITE_READONLY) {
        reopenBeforeWrite_ = true;
    }
}

void SettingsDatabase::Run(QSqlQuery& query) {
    Exec(query);
    query.finish();  // a statement left unfinished would hold its read lock
}

void SettingsDatabase::Write(QSqlQuery& query) {
    Run(query);
    if (inTransaction_) {
        wroteInTransaction_ = true;
    } else {
        ++commits_;
    }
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
    QSqlQuery& query = PreparedWrite(
        R"(INSERT INTO t_mail (id, smtp, "from", "to", subject, message) VALUES (1, ?, ?, ?, ?, ?) )"
        R"(ON CONFLICT (id) DO UPDATE SET smtp=excluded.smtp, "from"=excluded."from", )"
        R"("to"=excluded."to", subject=excluded.subject, message=excluded.message)");
    query.bindValue(0, Stored(settings.smtp));
    query.bindValue(1, Stored(settings.from));
    query.bindValue(2, Stored(settings.to));
    query.bindValue(3, Stored(settings.subject));
    query.bindValue(4, Stored(settings.message));
    Write(query);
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
    QSqlQuery& query = PreparedWrite("INSERT INTO t_folder (folder, TimeStamp) VALUES (?, ?)");
    query.bindValue(0, folder);
    query.bindValue(1, timeStamp);
    Write(query);
}

void SettingsDatabase::DeleteFolder(const QString& folder) {
    QSqlQuery& query = PreparedWrite("DELETE FROM t_folder WHERE folder=?");
    query.bindValue(0, folder);
    Write(query);
}

void SettingsDatabase::RemoveFolder(const QString& folder) {
    Transaction transaction(*this);
    DeleteFolder(folder);
    DeleteFolderFiles(folder);
    QSqlQuery& option = PreparedWrite("DELETE FROM t_folder_option WHERE folder=?");
    option.bindValue(0, folder);
    Write(option);
    transaction.Commit();
}

bool SettingsDatabase::WatchesSubfolders(const QString& folder) {
    if (!HasTable("t_folder_option")) {
        return false;
    }
    QSqlQuery& query = Prepared("SELECT subfolders FROM t_folder_option WHERE folder=?");
    query.bindValue(0, folder);
    Exec(query);
    const bool subfolders = query.next() && query.value(0).toLongLong() != 0;
    query.finish();
    return subfolders;
}

void SettingsDatabase::SetWatchesSubfolders(const QString& folder, bool subfolders) {
    QSqlQuery& query = PreparedWrite(
        "INSERT INTO t_folder_option (folder, subfolders) VALUES (?, ?) "
        "ON CONFLICT (folder) DO UPDATE SET subfolders=excluded.subfolders");
    query.bindValue(0, folder);
    query.bindValue(1, subfolders ? 1 : 0);
    Write(query);
}

MailOptions SettingsDatabase::ReadMailOptions() {
    MailOptions options;
    if (!HasTable("t_mail_option")) {
        return options;
    }
    QSqlQuery& query = Prepared(
        "SELECT port, security, user, fingerprint, plainLogin, passwordFile "
        "FROM t_mail_option WHERE id=1");
    Exec(query);
    if (query.next()) {
        options.port = query.value(0).toInt();
        options.security = query.value(1).toString();
        options.user = query.value(2).toString();
        options.fingerprint = query.value(3).toString();
        options.plainLogin = query.value(4).toLongLong() != 0;
        options.passwordFile = query.value(5).toLongLong() != 0;
    }
    query.finish();
    return options;
}

void SettingsDatabase::SaveMailOptions(const MailOptions& options) {
    QSqlQuery& query = PreparedWrite(
        "INSERT INTO t_mail_option (id, port, security, user, fingerprint, plainLogin, "
        "passwordFile) VALUES (1, ?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO UPDATE SET "
        "port=excluded.port, security=excluded.security, user=excluded.user, "
        "fingerprint=excluded.fingerprint, plainLogin=excluded.plainLogin, "
        "passwordFile=excluded.passwordFile");
    query.bindValue(0, options.port);
    query.bindValue(1, Stored(options.security));
    query.bindValue(2, Stored(options.user));
    query.bindValue(3, Stored(options.fingerprint));
    query.bindValue(4, options.plainLogin ? 1 : 0);
    query.bindValue(5, options.passwordFile ? 1 : 0);
    Write(query);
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
    Write(PreparedWrite("DELETE FROM t_ext"));
}

void SettingsDatabase::AddFilter(int16_t extflg, const QString& ext) {
    QSqlQuery& query = PreparedWrite("INSERT INTO t_ext (extflg, ext) VALUES (?, ?)");
    query.bindValue(0, extflg);
    query.bindValue(1, Stored(ext));
    Write(query);
}

namespace {

[[noreturn]] void RaiseSqliteError(sqlite3* handle) {
    throw NumberedError(sqlite3_errcode(handle), QString::fromUtf8(sqlite3_errmsg(handle)));
}

QByteArrayView ColumnBytes(sqlite3_stmt* statement, int column) {
    const unsigned char* text = sqlite3_column_text(statement, column);
    if (text == nullptr) {
        throw NumberedError(ErrorNumber::kInvalidUseOfNull,
                            QStringLiteral("Null の使い方が不正です。"));
    }
    return QByteArrayView(reinterpret_cast<const char*>(text),
                          sqlite3_column_bytes(statement, column));
}

}  // namespace

void SettingsDatabase::VisitFolderFiles(const QString& folder, const FileRowVisitor& visit) {
    sqlite3* handle = *static_cast<sqlite3* const*>(db_.driver()->handle().constData());
    if (folderFiles_ == nullptr &&
        sqlite3_prepare_v3(handle,
                           "SELECT rowid, file, TimeStamp FROM t_file WHERE folder=? ORDER BY file",
                           -1, SQLITE_PREPARE_PERSISTENT, &folderFiles_, nullptr) != SQLITE_OK) {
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
        visit(sqlite3_column_int64(folderFiles_, 0), ColumnBytes(folderFiles_, 1),
              ColumnBytes(folderFiles_, 2));
    }
}

void SettingsDatabase::CoverFileStamps() {
    ReopenWhenFoundReadOnly();
    QSqlQuery& query = Prepared(
        "SELECT 1 FROM sqlite_master WHERE type='index' AND name='t_file_folder_file_stamp'");
    Exec(query);
    const bool covered = query.next();
    query.finish();
    if (covered) {
        return;
    }
    Transaction transaction(*this);
    Write(Prepared("CREATE INDEX t_file_folder_file_stamp ON t_file (folder, file, TimeStamp)"));
    Write(Prepared("DROP INDEX IF EXISTS t_file_folder_file"));
    transaction.Commit();
}

void SettingsDatabase::ReleaseCachedPages() {
    sqlite3_db_release_memory(*static_cast<sqlite3* const*>(db_.driver()->handle().constData()));
}

void SettingsDatabase::AddFile(const QString& folder, const QString& file,
                               const QString& timeStamp) {
    QSqlQuery& query =
        PreparedWrite("INSERT INTO t_file (folder, file, TimeStamp) VALUES (?, ?, ?)");
    query.bindValue(0, folder);
    query.bindValue(1, file);
    query.bindValue(2, timeStamp);
    Write(query);
}

void SettingsDatabase::UpdateFileStamp(qint64 rowId, const QString& timeStamp) {
    QSqlQuery& query = PreparedWrite("UPDATE t_file SET TimeStamp=? WHERE rowid=?");
    query.bindValue(0, timeStamp);
    query.bindValue(1, rowId);
    Write(query);
}

void SettingsDatabase::DeleteFileRow(qint64 rowId) {
    QSqlQuery& query = PreparedWrite("DELETE FROM t_file WHERE rowid=?");
    query.bindValue(0, rowId);
    Write(query);
}

void SettingsDatabase::DeleteFolderFiles(const QString& folder) {
    QSqlQuery& query = PreparedWrite("DELETE FROM t_file WHERE folder=?");
    query.bindValue(0, folder);
    Write(query);
}

void SettingsDatabase::AddOutboxReport(const QString& report) {
    QSqlQuery query = PreparedWriteOnce("INSERT INTO t_outbox (report) VALUES (?)");
    query.bindValue(0, report);
    Write(query);
}

std::vector<OutboxRow> SettingsDatabase::ReadOutbox() {
    std::vector<OutboxRow> rows;
    if (!HasTable("t_outbox")) {
        return rows;
    }
    QSqlQuery query =
        PreparedOnce("SELECT id, report, linesSent, partsSent FROM t_outbox ORDER BY id");
    Exec(query);
    while (query.next()) {
        rows.push_back(OutboxRow{query.value(0).toLongLong(), ReadText(query, 1),
                                 query.value(2).toLongLong(), query.value(3).toLongLong()});
    }
    query.finish();
    return rows;
}

void SettingsDatabase::DeleteOutboxRow(qint64 id) {
    QSqlQuery& query = PreparedWrite("DELETE FROM t_outbox WHERE id=?");
    query.bindValue(0, id);
    Write(query);
}

void SettingsDatabase::SetOutboxProgress(qint64 id, qint64 linesSent, qint64 partsSent) {
    QSqlQuery& query = PreparedWrite("UPDATE t_outbox SET linesSent=?, partsSent=? WHERE id=?");
    query.bindValue(0, linesSent);
    query.bindValue(1, partsSent);
    query.bindValue(2, id);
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
    QSqlQuery query = PreparedWriteOnce(
        "INSERT INTO t_outbox_mail (reports, partOf, linesAfter, partsAfter, lastPart, text, "
        "subjectSuffix, messageId, recipients) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    query.bindValue(0, NotNull(JoinedIds(mail.reports)));
    query.bindValue(1, mail.partOf);
    query.bindValue(2, mail.linesAfter);
    query.bindValue(3, mail.partsAfter);
    query.bindValue(4, mail.lastPart ? 1 : 0);
    query.bindValue(5, NotNull(mail.text));
    query.bindValue(6, NotNull(mail.subjectSuffix));
    query.bindValue(7, NotNull(mail.messageId));
    query.bindValue(8, NotNull(mail.recipients.join(u',')));
    Write(query);
    QSqlQuery& id = Prepared("SELECT last_insert_rowid()");
    Exec(id);
    const qint64 rowId = id.next() ? id.value(0).toLongLong() : 0;
    id.finish();
    return rowId;
}

std::vector<OutboxMail> SettingsDatabase::ReadOutboxMails() {
    std::vector<OutboxMail> mails;
    if (!HasTable("t_outbox_mail")) {
        return mails;
    }
    QSqlQuery query = PreparedOnce(
        "SELECT id, reports, partOf, linesAfter, partsAfter, lastPart, text, "
        "subjectSuffix, messageId, recipients FROM t_outbox_mail ORDER BY id");
    Exec(query);
    while (query.next()) {
        OutboxMail mail;
        mail.id = query.value(0).toLongLong();
        mail.reports = SplitIds(ReadText(query, 1));
        mail.partOf = query.value(2).toLongLong();
        mail.linesAfter = query.value(3).toLongLong();
        mail.partsAfter = query.value(4).toLongLong();
        mail.lastPart = query.value(5).toInt() != 0;
        mail.text = ReadText(query, 6);
        mail.subjectSuffix = ReadText(query, 7);
        mail.messageId = ReadText(query, 8);
        mail.recipients = ReadText(query, 9).split(u',', Qt::SkipEmptyParts);
        mails.push_back(std::move(mail));
    }
    query.finish();
    return mails;
}

void SettingsDatabase::SetOutboxMailRecipients(qint64 id, const QStringList& recipients) {
    QSqlQuery& query = PreparedWrite("UPDATE t_outbox_mail SET recipients=? WHERE id=?");
    query.bindValue(0, NotNull(recipients.join(u',')));
    query.bindValue(1, id);
    Write(query);
}

void SettingsDatabase::DeleteOutboxMail(qint64 id) {
    QSqlQuery& query = PreparedWrite("DELETE FROM t_outbox_mail WHERE id=?");
    query.bindValue(0, id);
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

void OpenDatabase() {
    SharedState& state = State();
    state.gConnStr = ThePlatform().settingsFolder + kPathSeparator + kDatabaseFileName;
    state.gCn = std::make_unique<SettingsDatabase>(state.gConnStr);
}
