-- The empty template of the settings database. Every text column accepts the
-- empty text; the program never writes NULL.

-- The live copy keeps the rollback journal; the template starts in it, so the copy is exact.
PRAGMA journal_mode = DELETE;
CREATE TABLE t_folder (
    folder    TEXT,
    TimeStamp TEXT
);

CREATE TABLE t_file (
    folder    TEXT,
    file      TEXT,
    TimeStamp TEXT
);
-- Covers the scan's read of a folder's rows: a pass reads the index alone.
CREATE INDEX t_file_folder_file_stamp ON t_file (folder, file, TimeStamp);

CREATE TABLE t_ext (
    extflg INTEGER,
    ext    TEXT
);

CREATE TABLE t_mail (
    id      INTEGER PRIMARY KEY,
    smtp    TEXT,
    "from"  TEXT,
    "to"    TEXT,
    subject TEXT,
    message TEXT
);
