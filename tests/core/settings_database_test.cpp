/*
 * Runs SettingsDatabase against real SQLite files, from plain settings and folder rows to
 * transactions, the outbox of reports and the opening of damaged, old or write-protected files.
 * Tests on the fixture start from an open copy of the template; the opening tests first prepare a
 * file and then construct the database on it. Results are read back through the class and, where
 * the state on disk matters, through a separate Qt Sql connection. Failures are expected as
 * NumberedError, told apart by number or by helper predicates. A Transaction that ends without
 * Commit must leave no trace.
 */
#include "core/settings_database.h"
#include "core/numbered_error.h"
#include "core/outbox_report_writer.h"
#include "core/schema_history.h"
#include "support/schema_of.h"
#include "support/stored_rows.h"
#include "support/temp_folder.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <psapi.h>
#endif

namespace {

// The member order matters: the folder must exist before the template is copied into it, and the
// copy before db opens it. Destruction runs the other way, so db is gone before its folder.
class SettingsDatabaseTest : public testing::Test {
  protected:
    TempFolder folder;
    QString path = folder.CopyTemplate();
    SettingsDatabase db{path};
};

// Texts that would break a statement built by pasting, or a naive encoding.
const QStringList kAwkwardTexts = {
    "/tmp/it's here",
    "/tmp/\"quoted\" %percent% _under_",
    "/tmp/日本語 フォルダ",
    "/tmp/ leading and trailing ",
    "/tmp/a'; DROP TABLE t_file; --",
};

TEST_F(SettingsDatabaseTest, FreshTemplateHoldsNothing) {
    EXPECT_FALSE(db.ReadMailSettings());
    EXPECT_TRUE(db.ReadFoldersByPath().isEmpty());
    EXPECT_FALSE(db.ReadFilter());
}

TEST_F(SettingsDatabaseTest, MailSettingsFirstSaveCreatesRowOneLaterSavesChangeIt) {
    const MailSettings first{"smtp.example.jp", "", "to@example.jp", "", ""};
    db.SaveMailSettings(first);
    EXPECT_EQ(db.ReadMailSettings(), first);

    // Quotes, Japanese text and mixed \n and \r\n line ends must all come back unchanged, so
    // nothing on the way may normalise line ends.
    const MailSettings second{"mail.example.jp", "o'brien@example.jp", "宛先 <to@example.jp>",
                              "件名「テスト」", "一行目\n二行目\r\n\n三行目 'quoted' \"x\"\n"};
    db.SaveMailSettings(second);
    EXPECT_EQ(db.ReadMailSettings(), second);

    // Counts the rows behind the class's back, because reading through db could not show a surplus
    // second row.
    QSqlDatabase raw = QSqlDatabase::addDatabase("QSQLITE", "raw-check");
    {
        // The inner block destroys the query before the connection is released.
        raw.setDatabaseName(path);
        ASSERT_TRUE(raw.open());
        QSqlQuery count("SELECT COUNT(*), MIN(id) FROM t_mail", raw);
        ASSERT_TRUE(count.next());
        // One row whose smallest id is 1 means that the second save changed the first row instead
        // of adding another.
        EXPECT_EQ(count.value(0).toInt(), 1);
        EXPECT_EQ(count.value(1).toInt(), 1);
    }
    // Qt expects no handle to a connection to be in use when it is removed, so the last one is
    // emptied first.
    raw = QSqlDatabase();
    QSqlDatabase::removeDatabase("raw-check");
}

TEST_F(SettingsDatabaseTest, FoldersAreStoredFoundOrderedAndDeletedWhateverTheirText) {
    for (const QString& text : kAwkwardTexts) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_FALSE(db.HasFolder(text));
        db.AddFolder(text, "2026/01/05 09:00:00");
        EXPECT_TRUE(db.HasFolder(text));
    }
    QStringList sorted = kAwkwardTexts;
    // QStringList sorts by UTF-16 unit, which equals code point order as long as no text holds
    // surrogate pairs. The texts above have none; adding one with an emoji, for example, could
    // make the two orders differ.
    sorted.sort();
    // Binary order of the UTF-8 text, which is code point order.
    EXPECT_EQ(db.ReadFoldersByPath(), sorted);
    EXPECT_EQ(db.ReadFolders().size(), kAwkwardTexts.size());

    // The deleted text contains an apostrophe, and exactly one row may go. The text with DROP
    // TABLE stays stored as ordinary data.
    db.DeleteFolder(kAwkwardTexts[0]);
    EXPECT_FALSE(db.HasFolder(kAwkwardTexts[0]));
    EXPECT_EQ(db.ReadFolders().size(), kAwkwardTexts.size() - 1);
}

TEST_F(SettingsDatabaseTest, FilterTableKeepsWhatWasAddedAfterEmptying) {
    db.AddFilter(1, "csv");
    db.DeleteFilter();
    db.AddFilter(0, "it's");
    // Reading gives the second filter, so DeleteFilter really removed the first and the table
    // takes a row again afterwards.
    const auto row = db.ReadFilter();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->extflg, 0);
    EXPECT_EQ(row->ext, "it's");
}

// A filter stored from a row that was never there (no extension typed yet)
// must read back as text: a NULL would fail every later start with 94.
TEST_F(SettingsDatabaseTest, AFilterWithoutExtensionReadsBackAsEmptyText) {
    // QString() is a null string, not just an empty one. isEmpty() holds for both, so the real
    // check is that ReadFilter returns a row instead of throwing.
    db.AddFilter(0, QString());
    const auto row = db.ReadFilter();
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->ext.isEmpty());
}

TEST_F(SettingsDatabaseTest, BaselineRowsAreAddressedByFolderAndRow) {
    const QString a = "/watch/it's";
    const QString b = "/watch/other";
    db.AddFile(a, "one.txt", "s1");
    db.AddFile(a, " spaced name ", "s2");
    // The same file name in a second folder shows whether a later change to folder a reaches too
    // far.
    db.AddFile(b, "one.txt", "s3");

    std::vector<FileRow> rows = StoredFileRows(db, a);
    ASSERT_EQ(rows.size(), 2u);
    // Puts "one.txt" first whatever order the rows arrive in. Sorted by name, " spaced name "
    // would lead, because a space sorts before letters.
    if (rows[0].file != "one.txt") {
        std::swap(rows[0], rows[1]);
    }
    EXPECT_EQ(rows[1].file, " spaced name ");  // stored exactly, spaces and all

    // The row id alone addresses the row here; no folder or file name is passed to the update or
    // to the deletion.
    db.UpdateFileStamp(rows[0].rowId, "s1-new", 1700000000);
    db.DeleteFileRow(rows[1].rowId);
    rows = StoredFileRows(db, a);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].folder, a);
    EXPECT_EQ(rows[0].file, "one.txt");
    EXPECT_EQ(rows[0].timeStamp, "s1-new");

    // Removes the rows of one folder only; the row "one.txt" in b must survive.
    db.DeleteFolderFiles(a);
    EXPECT_TRUE(StoredFileRows(db, a).empty());
    EXPECT_EQ(StoredFileRows(db, b).size(), 1u);
}

TEST_F(SettingsDatabaseTest, NullColumnReadAsTextFailsWithInvalidUseOfNull) {
    {
        QSqlDatabase raw = QSqlDatabase::addDatabase("QSQLITE", "raw-null");
        raw.setDatabaseName(path);
        ASSERT_TRUE(raw.open());
        // A QSqlQuery built from a statement runs it at once, and this unnamed one is destroyed at
        // the semicolon, which leaves the connection free to close. The NULL goes into the "from"
        // column.
        QSqlQuery(R"(INSERT INTO t_mail (id, smtp, "from", "to", subject, message) )"
                  R"(VALUES (1, 'smtp', NULL, 'to', '', ''))",
                  raw);
        raw.close();
    }
    // Comes after the block, when the handle raw no longer exists.
    QSqlDatabase::removeDatabase("raw-null");
    try {
        db.ReadMailSettings();
        FAIL() << "no error";
    } catch (const NumberedError& error) {
        EXPECT_EQ(error.Number(), 94);
    }
}

TEST(SettingsDatabaseOpen, RefusesWhatIsNotATemplateDatabase) {
    TempFolder folder;
    struct Case {
        const char* name;
        QByteArray content;  // empty: the file is not created at all
        int number;
    };
    // The numbers are SQLite result codes: 26 is SQLITE_NOTADB, given when the file does not start
    // with a database header.
    const Case cases[] = {
        {"missing file", {}, 14},  // SQLITE_CANTOPEN, never an empty new file
        {"text file", "this is not a database, just text that is long enough........", 26},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder.Sub(QString("%1.qzt").arg(c.name));
        if (!c.content.isEmpty()) {
            folder.WriteFile(QString("%1.qzt").arg(c.name), c.content);
        }
        try {
            SettingsDatabase db(path);
            // ADD_FAILURE lets the loop go on to the next case, whereas FAIL would leave the whole
            // test.
            ADD_FAILURE() << "opened";
        } catch (const NumberedError& error) {
            EXPECT_EQ(error.Number(), c.number);
            EXPECT_FALSE(error.Description().isEmpty());
        }
        // Opening a missing file must not create it as a side effect, which is what SQLite does by
        // default.
        if (c.content.isEmpty()) {
            EXPECT_FALSE(QFile::exists(path));
        }
    }
}

TEST(SettingsDatabaseOpen, RefusesADatabaseWithoutTheTables) {
    TempFolder folder;
    const QString path = folder.Sub("empty.qzt");
    {
        QSqlDatabase raw = QSqlDatabase::addDatabase("QSQLITE", "raw-empty");
        raw.setDatabaseName(path);
        ASSERT_TRUE(raw.open());
        // Only t_folder is created, so the file is a valid database and the refusal has to come
        // from the check for tables. The message names t_file as the missing one.
        QSqlQuery("CREATE TABLE t_folder (folder TEXT, TimeStamp TEXT)", raw);
        raw.close();
    }
    QSqlDatabase::removeDatabase("raw-empty");
    try {
        SettingsDatabase db(path);
        FAIL() << "opened";
    } catch (const NumberedError& error) {
        EXPECT_EQ(error.Number(), 1);
        EXPECT_EQ(error.Description(), "no such table: t_file");
        // The error also has a type of its own, so callers can recognise it without comparing
        // texts. Catching by reference keeps that type for the cast.
        EXPECT_NE(dynamic_cast<const NotASettingsFile*>(&error), nullptr);
    }
}

// A second connection, as another program (a backup, sqlite3) would open the file.
class OtherConnection {
  public:
    // The connection name is fixed, so only one object of this class may be alive at a time; a
    // second would replace the first one's connection in Qt's registry.
    explicit OtherConnection(const QString& path) {
        db_ = QSqlDatabase::addDatabase("QSQLITE", name_);
        db_.setDatabaseName(path);
        EXPECT_TRUE(db_.open());
    }
    // Close, drop the handle, then remove: removing the name while db_ still refers to it would
    // make Qt warn that the connection is in use.
    ~OtherConnection() {
        db_.close();
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(name_);
    }
    // Reports failure to the caller instead of failing the test, so it can also probe whether a
    // lock is free.
    bool Exec(const QString& sql) {
        QSqlQuery query(db_);
        return query.exec(sql);
    }
    // Fails the test if the statement does not run. A statement without rows gives an invalid
    // QVariant.
    QVariant Value(const QString& sql) {
        QSqlQuery query(db_);
        EXPECT_TRUE(query.exec(sql)) << sql.toStdString();
        return query.next() ? query.value(0) : QVariant();
    }

  private:
    QString name_ = "other-connection";
    QSqlDatabase db_;
};

// Covers the rollback journal as well as the two files of WAL mode.
bool SideFilesExist(const QString& path) {
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        if (QFile::exists(path + suffix)) {
            return true;
        }
    }
    return false;
}

TEST_F(SettingsDatabaseTest, RollbackJournalWithFullSyncAsTheConnectionReportsThem) {
    // In this mode SQLite deletes the journal when a transaction ends, which is why the tests may
    // demand that no side file remains.
    EXPECT_EQ(db.JournalMode(), "delete");
    EXPECT_EQ(db.Synchronous(), 2);  // FULL
}

TEST_F(SettingsDatabaseTest, BetweenTransactionsNoLockAndNoFileBesideIt) {
    db.AddFolder("/watch/a", "s");
    {
        Transaction transaction(db);
        db.AddFile("/watch/a", "x", "s");
        transaction.Commit();
    }
    // A read is included because a statement left unfinished would keep a shared lock on the file.
    db.ReadFolders();
    EXPECT_FALSE(SideFilesExist(path));
    OtherConnection other(path);
    // BEGIN EXCLUSIVE succeeds only while no other connection holds even a read lock, so it shows
    // up a leftover of either kind.
    EXPECT_TRUE(other.Exec("BEGIN EXCLUSIVE")) << "the program still holds a lock";
    other.Exec("ROLLBACK");
}

// Whether this process maps the file into its memory.
#ifdef _WIN32
bool Mapped(const QString& path) {
    // The name of every mapped view's file, as the system tells it
    // ("\Device\HarddiskVolume1\...\Tessaline.qzt"), by the file's own name.
    const QString name = QStringLiteral("\\") + QFileInfo(path).fileName();
    MEMORY_BASIC_INFORMATION region{};
    // Walks the address space region by region: each step starts where the last region ends, and
    // the loop stops when VirtualQuery has nothing more to describe.
    for (auto* address = static_cast<char*>(nullptr);
         VirtualQuery(address, &region, sizeof region) == sizeof region;
         address = static_cast<char*>(region.BaseAddress) + region.RegionSize) {
        wchar_t file[MAX_PATH * 2] = {};
        // Only mapped views can belong to the file. The name is compared with its leading
        // backslash, so a file whose name merely ends in the same letters does not match.
        if (region.Type == MEM_MAPPED &&
            GetMappedFileNameW(GetCurrentProcess(), region.BaseAddress, file, MAX_PATH * 2) > 0 &&
            QString::fromWCharArray(file).endsWith(name, Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}
#else
// The kernel lists resolved paths, hence the canonical one. The file must exist: for a missing
// file the canonical path is empty, and an empty text is contained in anything.
bool Mapped(const QString& path) {
    QFile maps("/proc/self/maps");
    return maps.open(QIODevice::ReadOnly) &&
           maps.readAll().contains(QFile::encodeName(QFileInfo(path).canonicalFilePath()));
}
#endif

// A pass reads through a map of the file; an idle run keeps none of it.
TEST_F(SettingsDatabaseTest, ATransactionReadsThroughAMapThatEndsWithIt) {
    db.AddFolder("/watch/a", "s");
    db.AddFile("/watch/a", "x", "s");
    // Counts through the visitor itself, so the rows are read by the very path that is expected to
    // use the map.
    const auto readRows = [&] {
        int rows = 0;
        db.VisitFolderFiles("/watch/a", [&](qint64, QByteArrayView, QByteArrayView,
                                            std::optional<qint64>) { ++rows; });
        return rows;
    };
    // The map must end with the transaction either way; in the second round nothing is committed
    // and the destructor rolls back.
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        {
            Transaction transaction(db);
            EXPECT_EQ(readRows(), 1);
            EXPECT_TRUE(Mapped(path));
            if (commit) {
                transaction.Commit();
            }
        }
        EXPECT_FALSE(Mapped(path));
    }
    // Outside a transaction the same read still works but leaves no map behind.
    EXPECT_EQ(readRows(), 1);
    EXPECT_FALSE(Mapped(path));
}

TEST_F(SettingsDatabaseTest, ATransactionKeepsAllOrNothingAndCountsOneCommitWhenItWrote) {
    const qint64 before = db.Commits();
    {
        Transaction transaction(db);
        db.ReadFolders();
        transaction.Commit();
    }
    EXPECT_EQ(db.Commits(), before) << "a transaction that wrote nothing";
    {
        Transaction transaction(db);
        db.AddFolder("/watch/gone", "s");
        // The block ends without Commit, so both the folder and its file row have to disappear.
        db.AddFile("/watch/gone", "x", "s");
    }
    EXPECT_TRUE(db.ReadFolders().isEmpty());
    EXPECT_TRUE(StoredFileRows(db, "/watch/gone").empty());
    {
        Transaction transaction(db);
        db.AddFolder("/watch/kept", "s");
        db.AddFile("/watch/kept", "x", "s");
        transaction.Commit();
    }
    EXPECT_EQ(db.ReadFolders(), QStringList{"/watch/kept"});
    // Of the three transactions only the last one counts: the first wrote nothing and the second
    // was rolled back. Its two writes together make one commit.
    EXPECT_EQ(db.Commits(), before + 1);
}

TEST(SettingsDatabaseSchema, OpeningTakesTheMissingStepsOnceAndAReadOnlyFileAtItsFirstWrite) {
    TempFolder folder;
    folder.CopyTemplate("vorn.qzt");
    const QString path = folder.Sub("vorn.qzt");
    ASSERT_EQ(SchemaOf(path).userVersion, 0);
    const auto mode = QFile::permissions(path);
    // With the file read-only the schema steps cannot be written, yet opening must succeed and
    // leave the version at 0.
    QFile::setPermissions(path, QFile::ReadOwner);
    {
        SettingsDatabase readOnly(path);
        EXPECT_EQ(SchemaOf(path).userVersion, 0);
        // On the old schema these reads must answer with empty lists and defaults instead of
        // failing over what the steps have yet to add.
        EXPECT_TRUE(readOnly.ReadOutbox().empty());
        EXPECT_EQ(readOnly.ReadMailOptions(), MailOptions());
        EXPECT_FALSE(readOnly.WatchesSubfolders("/a"));
        EXPECT_TRUE(readOnly.ReadFoldersWithSubfolders().isEmpty());
        try {
            readOnly.AddOutboxReport("x\n");
            ADD_FAILURE() << "wrote";
        } catch (const NumberedError& error) {
            EXPECT_TRUE(IsReadOnlyFile(error)) << error.Text().toStdString();
        }
        // The permission changes while the connection stays open, so the object has to notice it
        // without being built again.
        QFile::setPermissions(path, mode);
        readOnly.AddOutboxReport("x\n");  // the file is writable again: steps, then the write
        EXPECT_EQ(readOnly.ReadOutbox().size(), 1u);
    }
    const FileSchema first = SchemaOf(path);
    EXPECT_EQ(first.userVersion, LatestSchemaVersion());
    { SettingsDatabase again(path); }
    // Opening an up-to-date file once more must not alter its schema: the statements are the same
    // as after the first upgrade.
    EXPECT_EQ(SchemaOf(path).statements, first.statements);
}

TEST_F(SettingsDatabaseTest, FolderOptionsAndMailOptionsAreKeptAndGoWithTheFolder) {
    db.AddFolder("/a", "s");
    db.AddFile("/a", "f", "s");
    db.SetWatchesSubfolders("/a", true);
    // "/b" was never added as a folder; switching the option off for it must be harmless and leave
    // it out of the set.
    db.SetWatchesSubfolders("/b", false);
    EXPECT_TRUE(db.WatchesSubfolders("/a"));
    EXPECT_FALSE(db.WatchesSubfolders("/b"));
    EXPECT_EQ(db.ReadFoldersWithSubfolders(), QSet<QString>{"/a"});
    // One call takes the folder, its file rows and its subfolder option, so nothing is left for a
    // folder of the same name added later.
    db.RemoveFolder("/a");
    EXPECT_TRUE(db.ReadFolders().isEmpty());
    EXPECT_TRUE(StoredFileRows(db, "/a").empty());
    EXPECT_FALSE(db.WatchesSubfolders("/a"));

    const MailOptions options{587, "starttls", "user@example.jp", "ab:cd", true, true};
    db.SaveMailOptions(options);
    EXPECT_EQ(db.ReadMailOptions(), options);
    // Saving defaults must overwrite every stored option, not just skip the ones that are unset.
    db.SaveMailOptions(MailOptions());
    EXPECT_EQ(db.ReadMailOptions(), MailOptions());
}

// Lines [first, first + count) of a stored report, and the pieces they came in.
QString StoredLines(SettingsDatabase& db, qint64 report, qint64 first = 0, qint64 count = -1,
                    int* pieces = nullptr) {
    // Pieces are collected as bytes and decoded once at the end, so a split inside a multi-byte
    // character could not spoil the text.
    QByteArray text;
    db.VisitOutboxLines(report, first, count, [&](QByteArrayView piece) {
        text += piece.toByteArray();
        if (pieces != nullptr) {
            ++*pieces;
        }
        return true;
    });
    return QString::fromUtf8(text);
}

TEST_F(SettingsDatabaseTest, TheOutboxKeepsReportsInOrderWithTheirProgress) {
    db.AddOutboxReport("追加：/a/1\n");
    db.AddOutboxReport("削除：/a/2\n");
    std::vector<OutboxRow> rows = db.ReadOutbox();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(StoredLines(db, rows[0].id), "追加：/a/1\n");
    EXPECT_EQ(rows[0].lines, 1);
    // The size is counted with \r\n line ends although the text is stored with \n. The first line
    // has 9 bytes of Japanese, 4 of path and 2 of line end, so 15 instead of the 14 stored.
    EXPECT_EQ(rows[0].bytes, QByteArray("追加：/a/1\r\n").size());
    EXPECT_LT(rows[0].id, rows[1].id);
    // Progress is kept as given: 3 lines sent is accepted although this report has only one.
    db.SetOutboxProgress(rows[1].id, 3, 1);
    db.DeleteOutboxRow(rows[0].id);
    rows = db.ReadOutbox();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].linesSent, 3);
    EXPECT_EQ(rows[0].partsSent, 1);
    // Ids never come back, even once the table was emptied.
    const qint64 last = rows[0].id;
    // With SQLite's ordinary row ids an emptied table would start from 1 again, and a remembered
    // id could then mean another report.
    db.DeleteOutboxRow(last);
    db.AddOutboxReport("x\n");
    EXPECT_GT(db.ReadOutbox().front().id, last);
}

// A big report goes in chunks of whole lines, its sections in their order
// whatever order they were written in; any range of lines reads back
// exactly, a range inside one chunk or across several; its lines go with it.
TEST_F(SettingsDatabaseTest, AReportIsStoredInChunksAndReadBackByLines) {
    QStringList lines;
    QString changes;
    for (int i = 0; i < 6000; ++i) {
        lines << QString("追加：/監視/フォルダ/file%1.txt\n").arg(i);
        changes += lines.back();
    }
    const QString head = "フォルダ /x を再び読み取れるようになりました。\n";
    qint64 id = 0;
    {
        Transaction transaction(db);
        // The 3 is how many leading lines the writer keeps for FirstLines, which the check after
        // the commit compares.
        OutboxReportWriter writer(db, 3);
        for (const QString& line : lines) {
            writer.Append(line, 2);
        }
        // The head is appended last but in section 1, so it must come out ahead of the 6000 lines
        // of section 2.
        writer.Append(head, 1);
        writer.Finish();
        transaction.Commit();
        EXPECT_EQ(writer.Lines(), 6001);
        EXPECT_EQ(writer.FirstLines(), head + lines[0] + lines[1]);
    }
    OtherConnection other(path);
    const int chunks = other.Value("SELECT count(*) FROM t_outbox_chunk").toInt();
    EXPECT_GT(chunks, 2) << "one bind for the whole report";
    // A report stored in chunks leaves the old text column empty.
    EXPECT_EQ(other.Value("SELECT report FROM t_outbox").toString(), "");
    const std::vector<OutboxRow> rows = db.ReadOutbox();
    ASSERT_EQ(rows.size(), 1u);
    id = rows[0].id;
    EXPECT_EQ(rows[0].lines, 6001);
    // The UTF-8 size already includes one \n for each line; the 6001 added are the \r of each line
    // end.
    EXPECT_EQ(rows[0].bytes, (head + changes).toUtf8().size() + 6001);
    int pieces = 0;
    EXPECT_EQ(StoredLines(db, id, 0, -1, &pieces), head + changes);
    // Reading the whole report hands over each chunk as one piece.
    EXPECT_EQ(pieces, chunks);

    // The last ranges test the end of the 6001 lines: {5990, -1} gives 11 lines, {5999, 5} only
    // the 2 that are left, and {6001, -1} starts past the last line and gives nothing.
    const struct {
        qint64 first, count;
    } ranges[] = {{0, 1}, {1, 5}, {1000, 1}, {1000, 3000}, {5990, -1}, {5999, 5}, {6001, -1}};
    for (const auto& range : ranges) {
        QString expected;
        for (qint64 i = range.first; i < 6001 && (range.count < 0 || i < range.first + range.count);
             ++i) {
            expected += i == 0 ? head : lines[i - 1];
        }
        EXPECT_EQ(StoredLines(db, id, range.first, range.count), expected)
            << range.first << "+" << range.count;
    }
    db.DeleteOutboxRow(id);
    EXPECT_EQ(other.Value("SELECT count(*) FROM t_outbox_chunk").toInt(), 0)
        << "the lines of a deleted report stay";
}

// A report an earlier build stored whole in t_outbox.report is read as one.
TEST_F(SettingsDatabaseTest, AReportStoredWholeByAnEarlierBuildIsStillRead) {
    db.AddFolder("/a", "s");  // takes the schema steps
    {
        OtherConnection other(path);
        ASSERT_TRUE(other.Exec(
            "INSERT INTO t_outbox (report) VALUES ('追加：/a/1\n削除：/a/2\n変更：/a/3\n')"));
    }
    const std::vector<OutboxRow> rows = db.ReadOutbox();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].lines, 3);
    // Line count and size have to be worked out from the whole text: three lines of 15 bytes each,
    // 45 in all with \r\n.
    EXPECT_EQ(rows[0].bytes, QByteArray("追加：/a/1\r\n削除：/a/2\r\n変更：/a/3\r\n").size());
    EXPECT_EQ(StoredLines(db, rows[0].id), "追加：/a/1\n削除：/a/2\n変更：/a/3\n");
    // Ranges work as they do for chunks: one line from index 1, then everything from index 2.
    EXPECT_EQ(StoredLines(db, rows[0].id, 1, 1), "削除：/a/2\n");
    EXPECT_EQ(StoredLines(db, rows[0].id, 2), "変更：/a/3\n");
}

// Chunks written in a transaction that ends without its commit (a pass
// killed between two chunks) leave neither the report nor any of them.
TEST_F(SettingsDatabaseTest, ChunksOfAReportRolledBackLeaveNothing) {
    {
        Transaction transaction(db);
        OutboxReportWriter writer(db);
        for (int i = 0; i < 5000; ++i) {
            writer.Append(QString("追加：/a/file%1\n").arg(i));
        }
        // Finish was never called, yet the report row is already there, seen by the connection
        // that wrote it. This makes sure there is something to roll back.
        EXPECT_EQ(db.CountOutboxReports(), 1) << "no chunk was written before the end";
    }
    EXPECT_TRUE(db.ReadOutbox().empty());
    EXPECT_EQ(db.CountOutboxReports(), 0);
    OtherConnection other(path);
    EXPECT_EQ(other.Value("SELECT count(*) FROM t_outbox_chunk").toInt(), 0);
}

TEST(SettingsDatabaseOpen, AFileLeftInWalModeIsConvertedWithNothingLost) {
    TempFolder folder;
    const QString path = folder.CopyTemplate();
    const QString crashed = folder.Sub("crashed.qzt");
    {
        // An earlier build: WAL, the commits still in the WAL when it was killed.
        OtherConnection earlier(path);
        ASSERT_EQ(earlier.Value("PRAGMA journal_mode=WAL").toString(), "wal");
        ASSERT_TRUE(earlier.Exec("INSERT INTO t_folder (folder, TimeStamp) VALUES ('/kept', 's')"));
        // The files are copied while the connection is open, because closing the last connection
        // would move the WAL into the database and delete it.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            ASSERT_TRUE(QFile::copy(path + suffix, crashed + suffix)) << suffix;
        }
    }
    // Without commits waiting in the WAL the test would prove nothing about converting it.
    ASSERT_GT(QFile(crashed + "-wal").size(), 0);
    SettingsDatabase db(crashed);
    EXPECT_EQ(db.ReadFolders(), QStringList{"/kept"});
    EXPECT_EQ(db.JournalMode(), "delete");
    EXPECT_FALSE(SideFilesExist(crashed));
}

TEST(SettingsDatabaseOpen, AReadOnlyFileRefusesWritesUntilItIsWritableAgain) {
    TempFolder folder;
    const QString path = folder.CopyTemplate();
    // The refusal depends on the file mode being enforced, so on Linux the test has to run as an
    // ordinary user; root may write regardless.
    QFile::setPermissions(path, QFile::ReadOwner);
    SettingsDatabase db(path);
    try {
        db.CheckWritable();
        FAIL() << "a read-only file took a write";
    } catch (const NumberedError& error) {
        EXPECT_TRUE(IsReadOnlyFile(error)) << error.Number();
    }
    EXPECT_THROW(db.AddFolder("/a", "s"), NumberedError);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    // The same object must take the write once the mode is back, so a refusal may not be
    // remembered for good.
    db.AddFolder("/a", "s");  // without a restart
    EXPECT_EQ(db.ReadFolders(), QStringList{"/a"});
}

#ifndef _WIN32
// (A folder's read-only attribute does not keep Windows from making files in
// it; only an access list does, which Wine does not enforce.)
TEST(SettingsDatabaseOpen, AFolderWhereNoJournalCanBeMadeIsToldApart) {
    TempFolder folder;
    const QString sub = folder.MakeFolder("locked");
    const QString path = folder.CopyTemplate("locked/Tessaline.qzt");
    // The file itself stays writable; only making new files beside it is forbidden, and the
    // rollback journal is such a file.
    QFile::setPermissions(sub, QFile::ReadOwner | QFile::ExeOwner);
    SettingsDatabase db(path);
    try {
        db.CheckWritable();
        // Does not leave the test, so the permissions below are restored in this case too.
        ADD_FAILURE() << "a journal was made in a write-protected folder";
    } catch (const NumberedError& error) {
        EXPECT_TRUE(IsReadOnlyFolder(error)) << error.Number();
        EXPECT_FALSE(IsReadOnlyFile(error));
    }
    // Write permission on the folder is needed for the next write and also for deleting the files
    // in it.
    QFile::setPermissions(sub, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    db.AddFolder("/a", "s");
    EXPECT_EQ(db.ReadFolders(), QStringList{"/a"});
}
#endif

// A backup copied back over the file of an earlier build, whose WAL is still
// beside it: the WAL is not the backup's and must not be applied.
TEST(SettingsDatabaseOpen, AStaleWalBesideARestoredFileIsNotApplied) {
    TempFolder folder;
    const QString path = folder.CopyTemplate();
    const QString backup = folder.Sub("backup.qzt");
    {
        SettingsDatabase db(path);
        // The block closes the database before the backup is copied.
        db.AddFolder("/in-the-backup", "s");
    }
    ASSERT_TRUE(QFile::copy(path, backup));
    {
        OtherConnection earlier(path);
        ASSERT_EQ(earlier.Value("PRAGMA journal_mode=WAL").toString(), "wal");
        // If the WAL were applied, it would show twice: the folder would be missing and 50 rows
        // would appear under "/x".
        ASSERT_TRUE(earlier.Exec("DELETE FROM t_folder"));
        for (int i = 0; i < 50; ++i) {
            ASSERT_TRUE(earlier.Exec(
                QString("INSERT INTO t_file (folder, file, TimeStamp) VALUES ('/x', 'f%1', 's')")
                    .arg(i)));
        }
        // The side files are saved under another name while they exist; closing this connection
        // removes the originals.
        for (const char* suffix : {"-wal", "-shm"}) {
            ASSERT_TRUE(QFile::copy(path + suffix, folder.Sub("stale") + suffix));
        }
    }
    // QFile::copy does not overwrite, so the old file must go before the backup takes its place.
    QFile::remove(path);
    ASSERT_TRUE(QFile::copy(backup, path));
    for (const char* suffix : {"-wal", "-shm"}) {
        ASSERT_TRUE(QFile::rename(folder.Sub("stale") + suffix, path + suffix));
    }
    SettingsDatabase db(path);
    EXPECT_EQ(db.ReadFolders(), QStringList{"/in-the-backup"});
    EXPECT_TRUE(StoredFileRows(db, "/x").empty());
    EXPECT_FALSE(SideFilesExist(path));
    OtherConnection check(path);
    // Checks the file's structure as well, since pages mixed from two databases could damage it
    // even where the rows above look right.
    EXPECT_EQ(check.Value("PRAGMA integrity_check").toString(), "ok");
}

}  // namespace

namespace {

TEST_F(SettingsDatabaseTest, TheDigestIsKeptWithTheMailOptionsAndStartsAtZero) {
    EXPECT_EQ(db.ReadMailOptions().digestMinutes, 0);
    MailOptions options;
    options.digestMinutes = 5;
    db.SaveMailOptions(options);
    EXPECT_EQ(db.ReadMailOptions().digestMinutes, 5);
    options.port = 587;
    // Going back to 0 while the port changes shows that a save replaces earlier values, including
    // with a default; the whole struct is then compared.
    options.digestMinutes = 0;
    db.SaveMailOptions(options);
    EXPECT_EQ(db.ReadMailOptions(), options);
}

}  // namespace
