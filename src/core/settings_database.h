#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3_stmt;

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

// One baseline row of t_file; rowId addresses it for a later change or delete.
struct FileRow {
    qint64 rowId = 0;
    QString folder;
    QString file;
    QString timeStamp;
};

// The settings database: one SQLite connection, one method per request the
// program makes, each a prepared statement with bound values. Every change is
// committed on its own (no transactions).
//
// Every method throws NumberedError on failure: SQLite's result code and
// message for a database failure, 94 for a NULL read as text, 6 for an
// extflg outside the 16-bit range.
class SettingsDatabase {
  public:
    // Opens an existing database file (never creates one) and checks that it
    // holds the four tables.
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

    // t_ext.
    std::optional<FilterRow> ReadFilter();  // the first row, if any
    void DeleteFilter();
    void AddFilter(int16_t extflg, const QString& ext);

    // t_file.
    std::vector<FileRow> ReadFolderFiles(const QString& folder);
    // The same rows as ReadFolderFiles, in the same order, one at a time,
    // straight from SQLite without Qt Sql values: a pass over a large folder
    // reads every row. The texts are valid during the call only; `visit`
    // must not use this connection.
    using FileRowVisitor =
        std::function<void(qint64 rowId, QStringView file, QStringView timeStamp)>;
    void VisitFolderFiles(const QString& folder, const FileRowVisitor& visit);
    // SQLite's page cache of this connection, in KiB (PRAGMA cache_size).
    void SetPageCacheSize(int kibibytes);
    void AddFile(const QString& folder, const QString& file, const QString& timeStamp);
    void UpdateFileStamp(qint64 rowId, const QString& timeStamp);
    void DeleteFileRow(qint64 rowId);
    void DeleteFolderFiles(const QString& folder);

  private:
    QSqlQuery& Prepared(const char* sql);
    QStringList ReadFolderColumn(const char* sql);
    void Exec(QSqlQuery& query);
    void Run(QSqlQuery& query);

    QString connectionName_;
    QSqlDatabase db_;
    std::unordered_map<std::string_view, QSqlQuery> statements_;  // by statement text
    sqlite3_stmt* folderFiles_ = nullptr;                         // of VisitFolderFiles
};

// The database file beside the executable, and the opening of the one shared
// connection to it.
inline const QString kDatabaseFileName = QStringLiteral("Tessaline.qzt");
inline const QString kTemplateFileName = QStringLiteral("vorn.qzt");
void OpenDatabase();
