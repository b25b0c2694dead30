/*
 * Checks what ListFolderFiles leaves in a NameTable when one table is reused for several listings.
 * A test creates files in a watched folder, lists it, then compares the counters and names with
 * what was written. Names are compared as sets, so listing order is not checked. Googletest builds
 * a new fixture for each test, so entries carry over between listings of one test but not between
 * tests.
 */
#include "monitor/name_table.h"

#include "monitor/file_probes.h"
#include "monitor_fixture.h"

#include <QDir>
#include <QSet>

#include <gtest/gtest.h>

namespace {

class NameTableTest : public MonitorTest {
  protected:
    // Both ends are included, and a repeated name collapses into one, so a duplicate entry makes
    // the set smaller than Numbered's.
    QSet<QString> Entries(int from, int to) const {
        QSet<QString> names;
        for (int i = from; i <= to; ++i) {
            names.insert(table.gFileNames[i]);
        }
        return names;
    }

    NameTable table;
};

QSet<QString> Numbered(const QString& prefix, int count) {
    QSet<QString> names;
    for (int i = 0; i < count; ++i) {
        names.insert(prefix + QString::number(i));
    }
    return names;
}

TEST_F(NameTableTest, ShorterListingKeepsOldEntriesEmptyOneKeepsFileMax) {
    const QString ten = MakeWatched("ten");
    const QString three = MakeWatched("three");
    const QString empty = MakeWatched("empty");
    WriteNumberedFiles(ten, 10, "t");
    WriteNumberedFiles(three, 3, "s");

    ListFolderFiles(GetFolder(ten), table);
    EXPECT_EQ(table.mFileCount, 10);
    EXPECT_EQ(table.gFileMax, 9);
    EXPECT_EQ(table.gIdx, 10);
    // Copied before the three-file listing, which replaces only entries 0 to 2.
    const QSet<QString> oldTail = Entries(3, 9);

    ListFolderFiles(GetFolder(three), table);
    EXPECT_EQ(table.mFileCount, 3);
    EXPECT_EQ(table.gFileMax, 2);
    EXPECT_EQ(Entries(0, 2), Numbered("s", 3));
    EXPECT_EQ(Entries(3, 9), oldTail);

    ListFolderFiles(GetFolder(empty), table);
    EXPECT_EQ(table.mFileCount, 0);
    EXPECT_EQ(table.gIdx, 0);
    // Still 2 from the three-file listing, so gFileMax + 1 is not the count after an empty one.
    EXPECT_EQ(table.gFileMax, 2);
    EXPECT_EQ(Entries(0, 2), Numbered("s", 3));
}

TEST_F(NameTableTest, TableGrowsToAnyListingAroundTheOldLimitAndBeyond16Bits) {
    // 501 was the old fixed size; 32 768 the end of a 16-bit count.
    const QString folder = MakeWatched("w");
#ifdef _WIN32
    // Wine looks every name up in the whole folder (Linux's names are not
    // case-blind): thousands of files there take minutes to make.
    const int sizes[] = {500, 501, 502};
#else
    const int sizes[] = {500, 501, 502, 5000, 40000};
#endif
    // Nothing here empties the folder between rounds, so the sizes must ascend.
    for (const int size : sizes) {
        SCOPED_TRACE(size);
        WriteNumberedFiles(folder, size);
        ListFolderFiles(GetFolder(folder), table);
        EXPECT_EQ(table.mFileCount, size);
        EXPECT_EQ(table.gIdx, size);
        EXPECT_EQ(table.gFileMax, size - 1);
        EXPECT_EQ(Entries(0, size - 1), Numbered("f", size));
        EXPECT_EQ(table.gFileTimes.size(), table.gFileNames.size());
    }
}

TEST_F(NameTableTest, NamesAreKeptUntrimmed) {
    const QString folder = MakeWatched("w");
    temp.WriteFile("w/ a.txt");
    ListFolderFiles(GetFolder(folder), table);
    // Stops the test before entry 0 is read from an empty listing.
    ASSERT_EQ(table.mFileCount, 1);
    EXPECT_EQ(table.gFileNames[0], " a.txt");
}

}  // namespace
