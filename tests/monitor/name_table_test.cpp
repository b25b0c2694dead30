#include "monitor/name_table.h"

#include "core/numbered_error.h"
#include "monitor/file_probes.h"
#include "monitor_fixture.h"

#include <QDir>
#include <QSet>

#include <gtest/gtest.h>

namespace {

using NameTableTest = MonitorTest;

QSet<QString> Entries(int from, int to) {
    QSet<QString> names;
    for (int i = from; i <= to; ++i) {
        names.insert(TheNameTable().gFileNames[i]);
    }
    return names;
}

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
    NameTable& table = TheNameTable();

    ListFolderFiles(GetFolder(ten));
    EXPECT_EQ(table.mFileCount, 10);
    EXPECT_EQ(table.gFileMax, 9);
    EXPECT_EQ(table.gIdx, 10);
    const QSet<QString> oldTail = Entries(3, 9);

    ListFolderFiles(GetFolder(three));
    EXPECT_EQ(table.mFileCount, 3);
    EXPECT_EQ(table.gFileMax, 2);
    EXPECT_EQ(Entries(0, 2), Numbered("s", 3));
    EXPECT_EQ(Entries(3, 9), oldTail);

    ListFolderFiles(GetFolder(empty));
    EXPECT_EQ(table.mFileCount, 0);
    EXPECT_EQ(table.gIdx, 0);
    EXPECT_EQ(table.gFileMax, 2);
    EXPECT_EQ(Entries(0, 2), Numbered("s", 3));
}

TEST_F(NameTableTest, FiveHundredAndOneNamesFillTheTable) {
    const QString folder = MakeWatched("w");
    WriteNumberedFiles(folder, 501);
    ListFolderFiles(GetFolder(folder));
    EXPECT_EQ(TheNameTable().mFileCount, 501);
    EXPECT_EQ(TheNameTable().gFileMax, 500);
    EXPECT_EQ(Entries(0, 500), Numbered("f", 501));
}

TEST_F(NameTableTest, FiveHundredAndTwoFilesFailWith9AfterFiveHundredAndOneNames) {
    const QString small = MakeWatched("small");
    const QString big = MakeWatched("big");
    WriteNumberedFiles(small, 4);
    WriteNumberedFiles(big, 502, "b");
    ListFolderFiles(GetFolder(small));

    try {
        ListFolderFiles(GetFolder(big));
        FAIL() << "no failure";
    } catch (const NumberedError& error) {
        EXPECT_EQ(error.Number(), 9);
    }
    const NameTable& table = TheNameTable();
    EXPECT_EQ(table.mFileCount, 0);
    EXPECT_EQ(table.gIdx, 501);
    EXPECT_EQ(table.gFileMax, 3);
    const QSet<QString> written = Entries(0, 500);
    EXPECT_EQ(written.size(), 501);
    EXPECT_TRUE(Numbered("b", 502).contains(written));
}

TEST_F(NameTableTest, NamesAreKeptUntrimmed) {
    const QString folder = MakeWatched("w");
    temp.WriteFile("w/ a.txt");
    ListFolderFiles(GetFolder(folder));
    ASSERT_EQ(TheNameTable().mFileCount, 1);
    EXPECT_EQ(TheNameTable().gFileNames[0], " a.txt");
}

}  // namespace
