#include "core/schema_history.h"

namespace {

// Append only: a step once released never changes, since files out there
// already took it.
const std::vector<SchemaStep> kSteps = {
    // Reports kept until a server accepted their mail. The ids never come
    // back (AUTOINCREMENT): a mail's Message-ID is made from them. A file of
    // an earlier build may hold the table already.
    {1,
     "CREATE TABLE IF NOT EXISTS t_outbox (id INTEGER PRIMARY KEY AUTOINCREMENT, "
     "report TEXT NOT NULL, linesSent INTEGER NOT NULL DEFAULT 0, "
     "partsSent INTEGER NOT NULL DEFAULT 0)"},
    // Sending options beyond the server's name: port, security
    // ('none', 'starttls', 'tls'), login name, a certificate's SHA-256
    // fingerprint to trust, a login allowed without TLS, and whether the
    // password lives in a user-only file instead of the secret store. The
    // password itself is never stored here.
    {2,
     "CREATE TABLE t_mail_option (id INTEGER PRIMARY KEY, "
     "port INTEGER NOT NULL DEFAULT 25, security TEXT NOT NULL DEFAULT 'none', "
     "user TEXT NOT NULL DEFAULT '', fingerprint TEXT NOT NULL DEFAULT '', "
     "plainLogin INTEGER NOT NULL DEFAULT 0, passwordFile INTEGER NOT NULL DEFAULT 0)"},
    // Folders watched with their subfolders; a folder without a row is
    // watched alone.
    {3,
     "CREATE TABLE t_folder_option (folder TEXT PRIMARY KEY, "
     "subfolders INTEGER NOT NULL DEFAULT 0)"},
    // Mails of the outbox once attempted, so that a mail sent again keeps its
    // text and Message-ID (the server may have stored it without answering in
    // time) and newer reports go in a later mail. `reports` lists the t_outbox
    // ids it carries whole ("3,4"), or `partOf` names the report it is a part
    // of; `recipients` the envelope addresses still to get it, empty for all.
    {4,
     "CREATE TABLE t_outbox_mail (id INTEGER PRIMARY KEY AUTOINCREMENT, "
     "reports TEXT NOT NULL DEFAULT '', partOf INTEGER NOT NULL DEFAULT 0, "
     "linesAfter INTEGER NOT NULL DEFAULT 0, partsAfter INTEGER NOT NULL DEFAULT 0, "
     "lastPart INTEGER NOT NULL DEFAULT 0, text TEXT NOT NULL, "
     "subjectSuffix TEXT NOT NULL DEFAULT '', messageId TEXT NOT NULL, "
     "recipients TEXT NOT NULL DEFAULT '')"},
    // Glob patterns of files left out of every watched folder, in the order
    // they were added. A removed pattern stays with `removed` 1 until a pass
    // has taken the files it gave back into the baseline without a report.
    {5,
     "CREATE TABLE t_exclude (pattern TEXT PRIMARY KEY, "
     "removed INTEGER NOT NULL DEFAULT 0)"},
    // Minutes a digest gathers reports before their mail (row id 1); no row
    // or 0 mails every pass that found changes.
    {6,
     "CREATE TABLE t_mail_digest (id INTEGER PRIMARY KEY, "
     "minutes INTEGER NOT NULL DEFAULT 0)"},
    // The modification time (epoch seconds) each file's stamp text was made
    // of, so that a pass compares numbers; NULL in rows of earlier builds.
    // The index covers a pass's read with it in place of the text. An
    // earlier build that changes a row's stamp leaves the number alone: the
    // trigger clears it, so the row falls back to its text.
    {kFileModifiedVersion,
     "ALTER TABLE t_file ADD COLUMN modified INTEGER;"
     "DROP INDEX IF EXISTS t_file_folder_file_stamp;"
     "CREATE INDEX t_file_folder_file_stamp ON t_file (folder, file, modified);"
     "CREATE TRIGGER t_file_stamp_without_modified AFTER UPDATE OF TimeStamp ON t_file "
     "WHEN NEW.modified IS OLD.modified BEGIN "
     "UPDATE t_file SET modified=NULL WHERE rowid=NEW.rowid; END"},
    // A report's lines in chunks of whole lines, written as a pass finds
    // them, so that no layer holds a big report whole: `seq` orders them,
    // `lines` counts their lines and `bytes` their UTF-8 bytes with CR LF
    // line ends. A t_outbox row whose `report` is empty has its lines here;
    // one of an earlier build holds them whole in `report`. A mail attempted
    // by this build stores no text: `firstLine` 0 or more says it is the
    // lines from there to `linesAfter` of `partOf`, or the reports it
    // carries whole; -1 (an earlier build's) that `text` holds it.
    {kOutboxChunkVersion,
     "CREATE TABLE t_outbox_chunk (report INTEGER NOT NULL, seq INTEGER NOT NULL, "
     "lines INTEGER NOT NULL, bytes INTEGER NOT NULL, text TEXT NOT NULL, "
     "PRIMARY KEY (report, seq));"
     "ALTER TABLE t_outbox_mail ADD COLUMN firstLine INTEGER NOT NULL DEFAULT -1"},
};

}  // namespace

const std::vector<SchemaStep>& SchemaSteps() {
    return kSteps;
}

int LatestSchemaVersion() {
    return kSteps.back().version;
}
