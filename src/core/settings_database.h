#pragma once

#include "core/numbered_error.h"
#include "core/schema_history.h"
#include "core/transaction.h"
#include "platform/mail_options.h"

#include "core/sqlite_statement.h"

#include <QByteArrayView>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;

struct MailSettings {
    QString smtp;
    QString from;
    QString to;
    QString subject;
    QString message;

    bool operator==(const MailSettings&) const = default;
};

struct FilterRow {
    int16_t extflg = 0;
    QString ext;
};

// A stored report waiting for its mail; linesSent and partsSent count what of
// a report too big for one mail the server has already taken. Its lines are
// read with VisitOutboxLines; `lines` counts them and `bytes` their UTF-8
// with CR LF line ends.
struct OutboxRow {
    qint64 id = 0;
    qint64 linesSent = 0;
    qint64 partsSent = 0;
    qint64 lines = 0;
    qint64 bytes = 0;
};

// A mail of the outbox once it has been attempted: what it carries, its text
// and Message-ID stay as they were until a server takes it.
struct OutboxMail {
    qint64 id = 0;
    std::vector<qint64> reports;  // the reports it carries whole, in order
    qint64 partOf = 0;            // or the report it is a part of
    qint64 linesAfter = 0;        // that report's progress once this part is taken
    qint64 partsAfter = 0;
    bool lastPart = false;
    // -1: `text` is the mail's text (an earlier build stored it); 0 or more:
    // the text is the lines of `partOf` from here to linesAfter, or the
    // reports it carries whole.
    qint64 firstLine = -1;
    QString text;
    QString subjectSuffix;
    QString messageId;
    QStringList recipients;  // those still to get it; empty: every configured one
};

// A file that opens but is no settings file of this program: empty,
// overwritten, damaged or without the four tables.
class NotASettingsFile : public NumberedError {
  public:
    using NumberedError::NumberedError;
};

// The settings database: one SQLite connection, one method per request the
// program makes, each a prepared statement with bound values. The file keeps
// the rollback journal with synchronous=FULL, so between transactions it is
// whole on its own and holds no lock and no file beside it. Changes outside a
// Transaction are committed one by one.
//
// Every method throws NumberedError on failure: SQLite's (extended) result
// code and message for a database failure, 94 for a NULL read as text, 6 for
// an extflg outside the 16-bit range.
class SettingsDatabase {
  public:
    // Opens an existing database file (never creates one), converts a file
    // left in WAL mode to the rollback journal (its WAL checkpointed first),
    // checks that it holds the four tables (NotASettingsFile otherwise) and
    // takes the schema steps it lacks (schema_history.h) when it is writable.
    explicit SettingsDatabase(const QString& filePath);
    ~SettingsDatabase();
    SettingsDatabase(const SettingsDatabase&) = delete;
    SettingsDatabase& operator=(const SettingsDatabase&) = delete;

    // t_mail, row id 1.
    std::optional<MailSettings> ReadMailSettings();
    // Adds row id 1 when it is missing, then sets its five texts.
    void SaveMailSettings(const MailSettings& settings);

    // t_folder.
    QStringList ReadFoldersByPath();  // ascending by folder
    QStringList ReadFolders();        // in the order the database keeps them
    bool HasFolder(const QString& folder);
    void AddFolder(const QString& folder, const QString& timeStamp);
    void DeleteFolder(const QString& folder);
    // The folder, its baseline and its options, in one transaction.
    void RemoveFolder(const QString& folder);
    // t_folder_option: whether a folder is watched with its subfolders.
    bool WatchesSubfolders(const QString& folder);
    QSet<QString> ReadFoldersWithSubfolders();  // one read for every folder
    void SetWatchesSubfolders(const QString& folder, bool subfolders);

    // t_mail_option; the defaults when no row is stored.
    MailOptions ReadMailOptions();
    void SaveMailOptions(const MailOptions& options);

    // t_ext.
    std::optional<FilterRow> ReadFilter();  // the first row, if any
    void DeleteFilter();
    void AddFilter(int16_t extflg, const QString& ext);

    // t_exclude: the patterns that leave files out, in the order added, and
    // the removed ones whose files the next pass takes back in.
    QStringList ReadExcludePatterns();
    QStringList ReadGivenBackPatterns();
    // False when the pattern is there already (or not there to remove).
    bool AddExcludePattern(const QString& pattern);
    bool RemoveExcludePattern(const QString& pattern);
    // Adds and removes so that exactly `patterns` leave files out.
    void SetExcludePatterns(const QStringList& patterns);
    void ForgetGivenBackPatterns();

    // t_file.
    // The folder's rows (the row id addresses one for a later change or
    // delete), ascending by `file` (code point order: SQLite's BINARY
    // collation of the file's UTF-8), one at a time, without a copy: a pass
    // over a large folder reads every row. The
    // texts are valid during the call only; `visit` must not use this
    // connection. Both texts come as their UTF-8 bytes, as stored: a pass
    // compares them with what it listed without a conversion per row.
    // `modified` is the modification time (epoch seconds) the row's stamp
    // was made of, absent in a row an earlier build wrote (or changed) and in
    // a file that has not taken that schema step. With kOfRowsWithoutTime, a
    // row with its time comes without its text (empty).
    using FileRowVisitor =
        std::function<void(qint64 rowId, QByteArrayView file, QByteArrayView timeStamp,
                           std::optional<qint64> modified)>;
    enum class StampTexts { kOfEveryRow, kOfRowsWithoutTime };
    void VisitFolderFiles(const QString& folder, const FileRowVisitor& visit,
                          StampTexts texts = StampTexts::kOfEveryRow);
    // Moves whenever any row of the file may have changed since it was read:
    // a write of this connection (kept or rolled back), a commit of another,
    // a reopen. Equal versions: the rows are as they were.
    struct RowsVersion {
        qint64 opens = 0;
        qint64 rollbacks = 0;
        qint64 changes = 0;  // rows this connection changed
        qint64 others = 0;   // data_version: commits of other connections
        bool operator==(const RowsVersion&) const = default;
    };
    RowsVersion ReadRowsVersion();
    // The row of `file` in `folder`, when there is one.
    std::optional<qint64> FindFileRow(const QString& folder, QStringView file);
    // Whether rows can hold their modification time (the file took that step).
    bool StoresFileModified() const noexcept { return schemaVersion_ >= kFileModifiedVersion; }
    // Gives a file of an earlier build the index that covers a pass's
    // VisitFolderFiles (folder, file and the modification time; TimeStamp
    // where the file has no times), in place of its (folder, file) index, in
    // one transaction; does nothing (and writes nothing) when it is there.
    void CoverFileStamps();
    // Frees the pages SQLite keeps cached for this connection (a big pass
    // fills the whole cache); they are read again from the file when needed.
    void ReleaseCachedPages();
    // A row without its modification time: the stamp is not made of one.
    void AddFile(const QString& folder, const QString& file, const QString& timeStamp);
    // A row whose stamp is the text of `modified` (UTF-8, as stored).
    void AddFile(const QString& folder, QStringView file, QByteArrayView timeStamp,
                 qint64 modified);
    // kFilesPerInsert rows of one folder in one statement (a first pass adds
    // a row per file: a statement each costs more than the rest of the
    // insert). All of them or none.
    struct NewFileRow {
        QStringView file;
        QByteArrayView timeStamp;  // the text of `modified` (UTF-8, as stored)
        qint64 modified = 0;
    };
    static constexpr size_t kFilesPerInsert = 32;
    void AddFiles(const QString& folder, const NewFileRow (&rows)[kFilesPerInsert]);
    void UpdateFileStamp(qint64 rowId, QByteArrayView timeStamp, qint64 modified);
    void DeleteFileRow(qint64 rowId);
    void DeleteFolderFiles(const QString& folder);

    // The outbox, oldest report first.
    // A report of whole lines in one go (the pass writes through
    // OutboxReportWriter).
    void AddOutboxReport(const QString& report);
    // A new report's row, its lines to come as chunks; returns its id.
    qint64 AddOutboxReportRow();
    // One chunk of whole lines of `report`, `utf8` with bare line feeds.
    void AddOutboxChunk(qint64 report, qint64 seq, qint64 lines, qint64 bytes, QByteArrayView utf8);
    std::vector<OutboxRow> ReadOutbox();  // oldest first
    qint64 CountOutboxReports();          // without reading them
    // The UTF-8 of lines [first, first + count) of a report (count -1: to its
    // end), in pieces of whole lines with bare line feeds, in order; valid
    // during the call. Reads a chunk at a time; a report an earlier build
    // stored whole is read from its one text.
    // `visit` returns false to stop.
    void VisitOutboxLines(qint64 report, qint64 first, qint64 count,
                          const std::function<bool(QByteArrayView)>& visit);
    void DeleteOutboxRow(qint64 id);
    void SetOutboxProgress(qint64 id, qint64 linesSent, qint64 partsSent);
    // The attempted mails, oldest first; the id of the one added.
    qint64 AddOutboxMail(const OutboxMail& mail);
    std::vector<OutboxMail> ReadOutboxMails();
    void SetOutboxMailRecipients(qint64 id, const QStringList& recipients);
    void DeleteOutboxMail(qint64 id);

    // Writes and rolls back one change: throws what a real write would (8 for
    // a read-only file, 1544 when the folder allows no journal).
    void CheckWritable();

    // As the open connection reports them.
    QString JournalMode();
    int Synchronous();
    // Commits that wrote something since the open: transactions with a
    // change, and changes made outside a transaction.
    qint64 Commits() const noexcept { return commits_; }
    // SQLite's data_version: changes whenever another connection (another
    // process: `tessaline config`, the desktop) committed to the file.
    qint64 DataVersion();
    bool InTransaction() const noexcept { return inTransaction_; }
    // Whether the file was found deleted and written back from this
    // connection since the last call.
    bool TakeWrittenBack();

    void Begin();
    void Commit();
    void Rollback() noexcept;

  private:
    void Open();
    void Close() noexcept;
    void ConvertToRollbackJournal();
    void CheckTables();
    void ReopenWhenFoundReadOnly();
    // Reads through a memory map of the file, or through read calls.
    void MapReads(bool mapped) noexcept;
    bool HasTable(const char* table);
    int SchemaVersion();
    void TakeSchemaSteps();
    void TakeSchemaStepsIfWritable();
    SqliteStatement& Prepared(const char* sql);
    // For a change: reopens the file first when a write found it read-only.
    SqliteStatement& PreparedWrite(const char* sql);
    // Prepared for one use and not kept, for statements that carry a
    // report's text: a kept statement would hold its bound values and its
    // last row (megabytes for a big report) for the rest of the run.
    SqliteStatement PreparedOnce(const char* sql);
    SqliteStatement PreparedWriteOnce(const char* sql);
    QStringList ReadFolderColumn(const char* sql);
    // One step of the statement: true with a row. A failure resets it.
    bool Step(SqliteStatement& query);
    // Steps to the end, then resets.
    void Run(SqliteStatement& query);
    // Run, counted as a change.
    void Write(SqliteStatement& query);
    // Statements without values, one after another.
    void Execute(const QByteArray& sql);
    void NoteFailure(int code);
    void WriteBack();

    QString filePath_;
    sqlite3* db_ = nullptr;
    bool inTransaction_ = false;
    bool wroteInTransaction_ = false;
    bool reopenBeforeWrite_ = false;  // a write met a read-only file or folder, or it moved
    bool writtenBack_ = false;        // since TakeWrittenBack
    int schemaVersion_ = 0;           // the steps this connection has seen taken
    qint64 commits_ = 0;
    qint64 opens_ = 0;
    qint64 rollbacks_ = 0;
    std::unordered_map<std::string_view, SqliteStatement> statements_;  // by statement text
};

// The failure of a write that another program's lock on the file held up.
bool IsBusy(const NumberedError& error);
// The failures of a write to a read-only file, or into a folder where the
// journal cannot be made.
bool IsReadOnlyFile(const NumberedError& error);
bool IsReadOnlyFolder(const NumberedError& error);

// A failure of the settings file itself rather than of what was asked of it:
// the file or its folder not writable, the disk full, a lock held past the
// busy time-out, an I/O error. Trying again later may succeed.
enum class SettingsFileFault { kNone, kNotWritable, kDiskFull, kInUse, kInputOutput };
SettingsFileFault SettingsFileFaultOf(const NumberedError& error);

// The database file beside the executable, and the opening of the one shared
// connection to it.
inline const QString kDatabaseFileName = QStringLiteral("Tessaline.qzt");
inline const QString kTemplateFileName = QStringLiteral("vorn.qzt");
void OpenDatabase();

// Copies the settings file `from` to the new file `to` as one consistent
// snapshot (SQLite's backup), reading `from` only: nothing beside it is made
// or changed. Throws NumberedError.
void CopySettingsFile(const QString& from, const QString& to);
