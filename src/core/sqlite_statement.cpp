/*
 * Takes one SQLite statement through its cycle: prepare, bind, step through the rows, read the
 * columns, reset for the next round. A failed prepare, bind or step goes to RaiseSqliteError,
 * which reads code and message from the connection, so it has to run before another call there
 * replaces them. Column readers look at the row the last Step reached.
 */
#include "core/sqlite_statement.h"

#include "core/numbered_error.h"

#include <utility>

#include <sqlite3.h>

void RaiseSqliteError(sqlite3* db) {
    int code = sqlite3_extended_errcode(db);
    // The caller has seen a failure even when the connection records none, and 0 would not read as
    // an error.
    if (code == SQLITE_OK) {
        code = ErrorNumber::kSqliteError;
    }
    throw NumberedError(code, QString::fromUtf8(sqlite3_errmsg(db)));
}

SqliteStatement::SqliteStatement(sqlite3* db, const char* sql, bool persistent) : db_(db) {
    // Length -1 reads `sql` up to its terminating zero. On failure SQLite leaves the statement
    // null, so nothing leaks although the destructor does not run after a throwing constructor.
    if (sqlite3_prepare_v3(db, sql, -1, persistent ? SQLITE_PREPARE_PERSISTENT : 0, &statement_,
                           nullptr) != SQLITE_OK) {
        RaiseSqliteError(db);
    }
}

SqliteStatement::~SqliteStatement() {
    // Finalizing null does nothing, which a moved-from object relies on.
    sqlite3_finalize(statement_);
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(other.db_), statement_(std::exchange(other.statement_, nullptr)) {}

void SqliteStatement::Bind(int index, const QString& text) {
    // SQLite counts parameters from 1, so index 0 binds the first `?`. The length is in bytes, two
    // per UTF-16 unit, and SQLITE_TRANSIENT makes SQLite copy the text, so `text` may go away
    // before Step.
    const int result =
        text.isNull() ? sqlite3_bind_null(statement_, index + 1)
                      : sqlite3_bind_text16(statement_, index + 1, text.utf16(),
                                            static_cast<int>(text.size() * 2), SQLITE_TRANSIENT);
    if (result != SQLITE_OK) {
        RaiseSqliteError(db_);
    }
}

void SqliteStatement::Bind(int index, qint64 number) {
    if (sqlite3_bind_int64(statement_, index + 1, number) != SQLITE_OK) {
        RaiseSqliteError(db_);
    }
}

bool SqliteStatement::Step() {
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) {
        return true;
    }
    if (result == SQLITE_DONE) {
        return false;
    }
    RaiseSqliteError(db_);
}

void SqliteStatement::Reset() noexcept {
    // The result only repeats a failure Step has already thrown. Resetting alone would keep the
    // old bindings.
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

bool SqliteStatement::IsNull(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

QString SqliteStatement::Text(int column) const {
    if (IsNull(column)) {
        RaiseInvalidUseOfNull();
    }
    return TextOrEmpty(column);
}

QString SqliteStatement::TextOrEmpty(int column) const {
    // The text call comes first because it may convert the value to UTF-16, and the byte count has
    // to be that of the converted text.
    const void* text = sqlite3_column_text16(statement_, column);
    if (text == nullptr) {
        return QString();
    }
    return QString(static_cast<const QChar*>(text), sqlite3_column_bytes16(statement_, column) / 2);
}

qint64 SqliteStatement::Int64(int column) const {
    // NULL reads as 0; callers that must tell them apart ask IsNull.
    return sqlite3_column_int64(statement_, column);
}

QByteArrayView SqliteStatement::Utf8(int column) const {
    const unsigned char* text = sqlite3_column_text(statement_, column);
    if (text == nullptr) {
        RaiseInvalidUseOfNull();
    }
    return QByteArrayView(reinterpret_cast<const char*>(text),
                          sqlite3_column_bytes(statement_, column));
}
