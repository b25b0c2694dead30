/*
 * Wraps one prepared SQLite statement: values are bound, Step moves to a row, the column readers
 * take from that row, and Reset makes the statement ready for its next use. Parameter indexes
 * count from 0 here and are shifted to SQLite's 1-based ones, while column indexes are passed on
 * as they are. Failed prepare, bind and step calls go through RaiseSqliteError, which turns the
 * connection's last error into a NumberedError.
 */
#include "core/sqlite_statement.h"

#include "core/numbered_error.h"

#include <QStringEncoder>

#include <cstring>
#include <utility>

#include <sqlite3.h>

QString SqliteCodeText(int code) {
    // The low byte of an extended code is its primary code: 1544 & 0xff is 8, SQLITE_READONLY. The
    // default text shows the whole code instead.
    switch (code & 0xff) {
        case SQLITE_ERROR:
            return QStringLiteral("設定ファイルの操作でエラーが発生しました。");
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return QStringLiteral("設定ファイルへのアクセスが許可されていません。");
        case SQLITE_ABORT:
        case SQLITE_INTERRUPT:
            return QStringLiteral("設定ファイルの操作が中断されました。");
        case SQLITE_BUSY:
            return QStringLiteral("設定ファイルを別のプログラムが使用中です。");
        case SQLITE_LOCKED:
            return QStringLiteral("設定ファイルがロックされています。");
        case SQLITE_NOMEM:
            return QStringLiteral("メモリが足りません。");
        case SQLITE_READONLY:
            return QStringLiteral("設定ファイルに書き込めません（読み取り専用）。");
        case SQLITE_IOERR:
            return QStringLiteral("設定ファイルの読み書きでディスクのエラーが発生しました。");
        case SQLITE_CORRUPT:
            return QStringLiteral("設定ファイルが壊れています。");
        case SQLITE_FULL:
            return QStringLiteral("ディスクがいっぱいです。");
        case SQLITE_CANTOPEN:
            return QStringLiteral("設定ファイルを開けません。");
        case SQLITE_TOOBIG:
            return QStringLiteral("設定ファイルに書き込むデータが大きすぎます。");
        case SQLITE_CONSTRAINT:
            return QStringLiteral("設定ファイルのデータの制約に反します。");
        case SQLITE_NOTADB:
            return QStringLiteral("データベースのファイルではありません。");
        default:
            return QStringLiteral(
                       "設定ファイルの操作でエラーが発生しました（SQLite のコード %1）。")
                .arg(code);
    }
}

// SQLite's own words only where they say more than its code: "no such
// table: t_folder", not "disk I/O error".
void RaiseSqliteError(sqlite3* db) {
    // The error belongs to the connection, not the statement, so it has to be read before another
    // call on the same connection replaces it.
    int code = sqlite3_extended_errcode(db);
    if (code == SQLITE_OK) {
        code = ErrorNumber::kSqliteError;
    }
    const char* message = sqlite3_errmsg(db);
    QString text = SqliteCodeText(code);
    if (std::strcmp(message, sqlite3_errstr(code)) != 0) {
        text += QStringLiteral("（%1）").arg(QString::fromUtf8(message));
    }
    throw NumberedError(code, text);
}

namespace {
// A conversion buffer up to this capacity stays with the statement, so repeated binds of short
// texts reuse its memory.
constexpr qsizetype kKeptBindBytes = 64 * 1024;
}  // namespace

SqliteStatement::SqliteStatement(sqlite3* db, const char* sql, bool persistent) : db_(db) {
    // When this fails SQLite leaves statement_ null, so nothing is left to finalize although the
    // destructor does not run after a throw here.
    if (sqlite3_prepare_v3(db, sql, -1, persistent ? SQLITE_PREPARE_PERSISTENT : 0, &statement_,
                           nullptr) != SQLITE_OK) {
        RaiseSqliteError(db);
    }
}

SqliteStatement::~SqliteStatement() {
    // Does nothing for the null pointer a moved-from statement holds.
    sqlite3_finalize(statement_);
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(other.db_), statement_(std::exchange(other.statement_, nullptr)) {}

void SqliteStatement::Bind(int index, const QString& text) {
    // A null QString is stored as NULL, an empty one as empty text; the QStringView overload makes
    // no such difference.
    if (text.isNull()) {
        if (sqlite3_bind_null(statement_, index + 1) != SQLITE_OK) {
            RaiseSqliteError(db_);
        }
        return;
    }
    Bind(index, QStringView(text));
}

void SqliteStatement::Bind(int index, QStringView text) {
    QStringEncoder encoder(QStringEncoder::Utf8);
    // requiredSpace is an upper bound, so the length comes from where the encoder stopped: "abc"
    // gives 3 bytes however large the buffer is.
    utf8_.resize(encoder.requiredSpace(text.size()));
    const char* end = encoder.appendToBuffer(utf8_.data(), text);
    if (!encoder.hasError()) {
        BindUtf8(index, QByteArrayView(utf8_.constData(), end - utf8_.constData()));
        return;
    }
    // A lone surrogate (a Windows name may hold one): SQLite keeps it, and
    // gives it back as it was.
    if (sqlite3_bind_text16(statement_, index + 1, text.utf16(), static_cast<int>(text.size() * 2),
                            SQLITE_TRANSIENT) != SQLITE_OK) {
        RaiseSqliteError(db_);
    }
}

void SqliteStatement::BindUtf8(int index, QByteArrayView text) {
    // Never NULL, even for an empty view without data.
    const char* data = text.data() != nullptr ? text.data() : "";
    // SQLITE_TRANSIENT makes SQLite copy the bytes before it returns, so utf8_ can serve the next
    // parameter and a caller's view may end right after the call.
    const int result = sqlite3_bind_text(statement_, index + 1, data, static_cast<int>(text.size()),
                                         SQLITE_TRANSIENT);
    // SQLite took its copy: a big text's room is not kept for the statement's life.
    if (utf8_.capacity() > kKeptBindBytes) {
        utf8_ = QByteArray();
    }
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
    // The result is ignored because sqlite3_reset only repeats the failure of the last step, which
    // Step has already thrown.
    sqlite3_reset(statement_);
    // A reset alone keeps the bound values; clearing them releases large texts and leaves a
    // parameter that is not bound again as NULL.
    sqlite3_clear_bindings(statement_);
}

bool SqliteStatement::IsNull(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

QString SqliteStatement::Text(int column) const {
    // Asked before the text is fetched, because the column type is undefined once SQLite has
    // converted the value.
    if (IsNull(column)) {
        RaiseInvalidUseOfNull();
    }
    return TextOrEmpty(column);
}

QString SqliteStatement::TextOrEmpty(int column) const {
    const void* text = sqlite3_column_text16(statement_, column);
    if (text == nullptr) {
        return QString();
    }
    // The byte count is taken after sqlite3_column_text16, so it measures the UTF-16 form: "abc"
    // is 6 bytes, 3 characters. The QString is a copy and outlives the row.
    return QString(static_cast<const QChar*>(text), sqlite3_column_bytes16(statement_, column) / 2);
}

qint64 SqliteStatement::Int64(int column) const {
    // NULL reads as 0 here; only IsNull tells the two apart.
    return sqlite3_column_int64(statement_, column);
}

QByteArrayView SqliteStatement::Utf8(int column) const {
    const unsigned char* text = sqlite3_column_text(statement_, column);
    if (text == nullptr) {
        RaiseInvalidUseOfNull();
    }
    // The view points into SQLite's own memory: the next Step or Reset ends it, and so can reading
    // the same column as UTF-16.
    return QByteArrayView(reinterpret_cast<const char*>(text),
                          sqlite3_column_bytes(statement_, column));
}
