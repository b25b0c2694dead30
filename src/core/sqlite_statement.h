#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

struct sqlite3;
struct sqlite3_stmt;

// One prepared SQLite statement, owned: finalized with the object. Failures
// throw NumberedError with SQLite's extended result code and message.
class SqliteStatement {
  public:
    // `persistent`: kept for the connection's life, so SQLite plans for reuse.
    SqliteStatement(sqlite3* db, const char* sql, bool persistent);
    ~SqliteStatement();
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&&) = delete;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // `index` counts the statement's `?` from 0. A null QString binds NULL.
    // Texts are bound as UTF-8, the file's encoding: SQLite's own conversion
    // of UTF-16 costs more than the rest of a first pass's insert.
    void Bind(int index, const QString& text);
    void Bind(int index, QStringView text);
    // Text already in UTF-8.
    void BindUtf8(int index, QByteArrayView text);
    void Bind(int index, qint64 number);

    // The next row: true when there is one, false when the statement is done.
    bool Step();
    // Back to before the first row, bindings cleared: a statement left
    // mid-way would hold its read lock.
    void Reset() noexcept;

    // Of the current row. Text throws 94 for NULL; TextOrEmpty reads it as "".
    QString Text(int column) const;
    QString TextOrEmpty(int column) const;
    qint64 Int64(int column) const;
    bool IsNull(int column) const;
    // The column's UTF-8 bytes as stored, valid until the next Step or Reset.
    QByteArrayView Utf8(int column) const;

  private:
    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
    QByteArray utf8_;  // reused by every bind: SQLite copies what it is given
};

// What an SQLite result code means, in Japanese.
QString SqliteCodeText(int code);

// Throws the connection's last failure: the code's text, and SQLite's own
// message where it says more.
[[noreturn]] void RaiseSqliteError(sqlite3* db);
