// The settings database's reads and upkeep for the change scan.
#include "core/numbered_error.h"
#include "core/settings_database.h"
#include "support/stored_rows.h"
#include "support/temp_folder.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Pairs the database under test with a second Qt Sql connection to the same file, which plants
// rows the class would not write and reads back what SQLite itself sees.
class FolderRowsTest : public testing::Test {
  protected:
    // A destructor body runs before the members are destroyed, so the connection is dropped while
    // the file's folder still exists. If no test step opened it, removing the unknown name does
    // nothing.
    ~FolderRowsTest() override { QSqlDatabase::removeDatabase("folder-rows-second"); }

    // Runs one statement on a second connection; returns the first value.
    QVariant Second(const QString& sql) {
        // The connection is registered on first use and found again by its name afterwards, since
        // adding the same name twice would replace it.
        QSqlDatabase second = QSqlDatabase::contains("folder-rows-second")
                                  ? QSqlDatabase::database("folder-rows-second")
                                  : QSqlDatabase::addDatabase("QSQLITE", "folder-rows-second");
        second.setDatabaseName(path);
        EXPECT_TRUE(second.open());
        QSqlQuery query(second);
        EXPECT_TRUE(query.exec(sql)) << sql.toStdString();
        // Statements without a result row, such as INSERT or DROP, give an invalid QVariant.
        return query.next() ? query.value(0) : QVariant();
    }

    static std::vector<FileRow> Visited(SettingsDatabase& db, const QString& folder) {
        return StoredFileRows(db, folder);
    }

    // The same rows through a second connection and Qt Sql, as SQLite lists
    // them for the scan's statement.
    std::vector<FileRow> ReadOnSecond(const QString& folder) {
        // Makes sure the connection is registered and open before it is fetched by name on the
        // next line.
        Second("SELECT 1");
        QSqlQuery query(QSqlDatabase::database("folder-rows-second"));
        // Rows with equal names tie under ORDER BY file, so the expected order is taken from
        // SQLite instead of being written out in the test.
        query.prepare("SELECT rowid, file, TimeStamp FROM t_file WHERE folder=? ORDER BY file");
        query.addBindValue(folder);
        EXPECT_TRUE(query.exec());
        std::vector<FileRow> rows;
        while (query.next()) {
            rows.push_back(FileRow{query.value(0).toLongLong(),
                                   folder,
                                   query.value(1).toString(),
                                   query.value(2).toString(),
                                   {}});
        }
        return rows;
    }

    TempFolder temp;
    QString path = temp.CopyTemplate();
    SettingsDatabase db{path};
};

// Compares the four fields that ReadOnSecond fills; the last member, which it leaves at its
// default, is not compared.
bool SameRows(const std::vector<FileRow>& a, const std::vector<FileRow>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].rowId != b[i].rowId || a[i].folder != b[i].folder || a[i].file != b[i].file ||
            a[i].timeStamp != b[i].timeStamp) {
            return false;
        }
    }
    return true;
}

TEST_F(FolderRowsTest, VisitGivesTheFoldersRowsInTheOrderSqliteListsThem) {
    for (const char* file : {"b.txt", "日本語.csv", "a.txt", "\\\\xFF", ""}) {
        db.AddFile("/w", file, "2026/12/22 08:47:20");
    }
    db.AddFile("/w", "a.txt", "duplicate");
    db.AddFile("/other", "c.txt", "x");
    db.AddFile("/w/", "d.txt", "x");  // another folder text
    EXPECT_TRUE(SameRows(Visited(db, "/w"), ReadOnSecond("/w")));
    // Five names plus the second "a.txt" make six. The folder is matched as plain text, so the row
    // under "/w/" does not belong to "/w".
    EXPECT_EQ(Visited(db, "/w").size(), 6u);
    EXPECT_TRUE(Visited(db, "/none").empty());
}

TEST_F(FolderRowsTest, VisitFailsOnANullTextWith94AndCanBeUsedAgain) {
    db.AddFile("/w", "a.txt", "x");
    // The NULL row sits in its own folder, so that "/w" stays readable and can show that the
    // failure did not spoil later visits.
    Second("INSERT INTO t_file (folder, file, TimeStamp) VALUES ('/n', 'a', NULL)");
    try {
        Visited(db, "/n");
        FAIL() << "no failure";
    } catch (const NumberedError& error) {
        EXPECT_EQ(error.Number(), 94);
    }
    // The same kind of read has to work straight after one that was broken off by an exception.
    EXPECT_EQ(Visited(db, "/w").size(), 1u);
    // No read lock outlives the failed visit: another connection can write.
    Second("INSERT INTO t_file (folder, file, TimeStamp) VALUES ('/w', 'b', 'y')");
    EXPECT_EQ(Visited(db, "/w").size(), 2u);
}

TEST_F(FolderRowsTest, FileOfAnEarlierBuildGetsTheCoveringIndexOnce) {
    const QString indexes =
        "SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE type='index' AND "
        "tbl_name='t_file' ORDER BY name)";
    EXPECT_EQ(Second(indexes).toString(), "t_file_folder_file_stamp");  // the template's
    // Rebuilds the index layout of the older file: the covering index goes, and one without the
    // stamp takes its place.
    Second("DROP INDEX t_file_folder_file_stamp");
    Second("CREATE INDEX t_file_folder_file ON t_file (folder, file)");
    db.AddFile("/w", "a.txt", "x");

    db.CoverFileStamps();
    // The query joins all index names of the table, so this also proves that the old index was
    // removed and not merely joined by the new one.
    EXPECT_EQ(Second(indexes).toString(), "t_file_folder_file_stamp");
    const int version = Second("PRAGMA data_version").toInt();
    db.CoverFileStamps();
    EXPECT_EQ(Second("PRAGMA data_version").toInt(), version) << "wrote when nothing was to do";
    EXPECT_EQ(Visited(db, "/w").size(), 1u);
    EXPECT_EQ(
        Second("EXPLAIN QUERY PLAN SELECT rowid, file, TimeStamp FROM t_file WHERE folder='/w'")
            .isValid(),
        true);
    // A pass reads the index alone.
    QSqlQuery plan(QSqlDatabase::database("folder-rows-second"));
    // The query selects the modified column too, so the plan is covering only if the index holds
    // that column besides folder and file.
    ASSERT_TRUE(
        plan.exec("EXPLAIN QUERY PLAN SELECT rowid, file, modified FROM t_file "
                  "WHERE folder='/w' ORDER BY file"));
    ASSERT_TRUE(plan.next());
    // Column 3 of EXPLAIN QUERY PLAN is the readable detail text. "COVERING INDEX" there means
    // that SQLite answers from the index without visiting the table.
    EXPECT_TRUE(plan.value(3).toString().contains("COVERING INDEX t_file_folder_file_stamp"))
        << plan.value(3).toString().toStdString();
}

}  // namespace
