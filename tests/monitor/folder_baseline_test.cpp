/*
 * Checks how a folder's files are recorded in the settings database. SnapshotFolder lists the
 * folder, stamps its files and replaces that folder's rows; AddFolderWithBaseline stores the
 * folder's own row together with such a baseline. The tests change files around these calls and
 * read the rows back through Baseline, which returns sorted "file=TimeStamp" texts. MakeWatched
 * only creates the folder on the disk, so t_folder gets no row from it.
 */
#include "monitor/folder_baseline.h"

#include "core/numbered_error.h"
#include "core/shared_state.h"
#include "monitor_fixture.h"

#include <QFile>

#include <gtest/gtest.h>

#include <utime.h>

namespace {

using FolderBaselineTest = MonitorTest;

TEST_F(FolderBaselineTest, RowsDescribeTheFilesNowInTheFolderWhateverTheFilter) {
    const ScopedTimeZone zone(kJapanTime);
    const QString folder = MakeWatched("w");
    const QString a = temp.WriteFile("w/a.txt");
    const QString b = temp.WriteFile("w/b.log");
    temp.WriteFile("w/sub/inner.txt");
    SetModificationTime(a, kMorning);
    SetModificationTime(b, kEvening);
    State().gExtFlg = 1;
    State().gExt = ".txt";

    // GetFolder drops the trailing separator, so the rows are stored under the same text that
    // Baseline(folder) asks for. b.log gets its row although the filter above is set to .txt.
    SnapshotFolder(GetFolder(folder + "/"));
    EXPECT_EQ(Baseline(folder),
              QStringList({"a.txt=2026/12/22 08:47:20", "b.log=2026/12/22 18:48:21"}));
    const QStringList first = Baseline(folder);

    // A second snapshot starts over: gone files lose their rows, no row doubles.
    ASSERT_TRUE(QFile::remove(a));
    const QString c = temp.WriteFile("w/c.txt");
    // b.log stays but its time moves, so its row must carry the new stamp, not the one from the
    // first snapshot.
    SetModificationTime(b, kMorning);
    SetModificationTime(c, kEvening);
    SnapshotFolder(GetFolder(folder));
    EXPECT_EQ(Baseline(folder),
              QStringList({"b.log=2026/12/22 08:47:20", "c.txt=2026/12/22 18:48:21"}));

    ASSERT_TRUE(QFile::remove(b));
    ASSERT_TRUE(QFile::remove(c));
    SnapshotFolder(GetFolder(folder));
    EXPECT_TRUE(Baseline(folder).isEmpty());
}

TEST_F(FolderBaselineTest, OtherFoldersKeepTheirRows) {
    const QString one = MakeWatched("one");
    const QString two = MakeWatched("two");
    temp.WriteFile("one/a.txt");
    temp.WriteFile("two/b.txt");
    SnapshotFolder(GetFolder(one));
    SnapshotFolder(GetFolder(two));
    ASSERT_TRUE(QFile::remove(temp.Sub("one/a.txt")));
    SnapshotFolder(GetFolder(one));
    EXPECT_TRUE(Baseline(one).isEmpty());
    EXPECT_EQ(Baseline(two).size(), 1);
}

TEST_F(FolderBaselineTest, AwkwardNamesAreStoredExactlyAndStampedThroughTheirRealPath) {
    const ScopedTimeZone zone(kJapanTime);
    const QString folder = MakeWatched("w");
    // Quotes could break SQL text put together by hand, % and _ are wildcards in LIKE, and outer
    // spaces are lost if a name is trimmed anywhere on the way.
    const QStringList names = {
        "it's.txt",  "\"quoted\".txt", "100%_done.txt", "日本語のファイル.txt",
        " lead.txt", "trail.txt ",     "in between.txt"};
    QStringList expected;
    for (const QString& name : names) {
        SetModificationTime(temp.WriteFile("w/" + name), kMorning);
        expected.append(name + "=2026/12/22 08:47:20");
    }
    // Baseline sorts whole "name=stamp" texts, so the expected ones are sorted after the stamp is
    // appended.
    expected.sort();
    SnapshotFolder(GetFolder(folder));
    EXPECT_EQ(Baseline(folder), expected);
}

TEST_F(FolderBaselineTest, FolderTextEndingInASeparatorGivesTwoInTheStampPath) {
    // As for a root ("/"), whose folder text keeps its separator.
    const ScopedTimeZone zone(kJapanTime);
    const QString folder = MakeWatched("w");
    SetModificationTime(temp.WriteFile("w/a.txt"), kMorning);
    // The object is made by hand because GetFolder would drop the separator.
    SnapshotFolder(FolderObject{folder + "/"});
    EXPECT_EQ(Baseline(folder + "/"), QStringList({"a.txt=2026/12/22 08:47:20"}));
    EXPECT_EQ(JoinPath(folder + "/", "a.txt"), folder + "//a.txt");
}

TEST_F(FolderBaselineTest, FolderTextIsTrimmedForRowsAndStampPaths) {
    // The folder "w " is listed; its rows and stamp paths use the trimmed text "w".
    const ScopedTimeZone zone(kJapanTime);
    const QString spaced = MakeWatched("w ");
    const QString trimmed = MakeWatched("w");
    temp.WriteFile("w /a.txt");
    // Both folders hold an a.txt, but only this one is given the morning time; a stamp read from
    // "w /a.txt" would show when that file was written.
    const QString stamped = temp.WriteFile("w/a.txt");
    SetModificationTime(stamped, kMorning);
    SnapshotFolder(GetFolder(spaced));
    EXPECT_EQ(Baseline(trimmed), QStringList({"a.txt=2026/12/22 08:47:20"}));
    EXPECT_TRUE(Baseline(spaced).isEmpty());
}

TEST_F(FolderBaselineTest, NameThatIsNoValidTextGetsARowInItsEscapedForm) {
    const ScopedTimeZone zone(kJapanTime);
    const QString folder = MakeWatched("w");
    // A row for a file that is not on the disk; the snapshot must remove it.
    Db().AddFile(folder, "old.txt", "x");
    WriteRawNamedFile(folder, "\xff.txt");
    const utimbuf morning{kMorning, kMorning};
    ASSERT_EQ(utime((QFile::encodeName(folder) + "/\xff.txt").constData(), &morning), 0);
    SnapshotFolder(GetFolder(folder));
    EXPECT_EQ(Baseline(folder), QStringList({"\\xFF.txt=2026/12/22 08:47:20"}));
}

// The listing comes first: a folder that cannot be listed any more leaves its
// old rows, and adding it stores neither its row nor a baseline.
TEST_F(FolderBaselineTest, AFailedListingLeavesTheOldBaselineAndStoresNothing) {
    const QString folder = MakeWatched("w");
    temp.WriteFile("w/a.txt");
    SnapshotFolder(GetFolder(folder));
    const QStringList before = Baseline(folder);
    ASSERT_EQ(before.size(), 1);
    QFile::setPermissions(folder, QFile::WriteOwner);  // no read, no search
    // Building the object directly leaves out GetFolder, so the error comes from SnapshotFolder
    // itself.
    EXPECT_THROW(SnapshotFolder(FolderObject{folder}), NumberedError);
    EXPECT_THROW(AddFolderWithBaseline(folder, folder), NumberedError);
    // The rights come back before the checks, so the folder can be deleted even when one of them
    // fails.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(Baseline(folder), before);
    EXPECT_TRUE(Db().ReadFolders().isEmpty());
}

TEST_F(FolderBaselineTest, AddingAFolderStoresItsRowAndWholeBaselineInOneCommit) {
    const QString folder = MakeWatched("w");
    WriteNumberedFiles(folder, 50);
    const qint64 before = Db().Commits();
    EXPECT_TRUE(AddFolderWithBaseline(folder, folder));
    // One folder row and 50 file rows are stored, yet the counter moves by one.
    EXPECT_EQ(Db().Commits(), before + 1);
    EXPECT_EQ(Db().ReadFolders(), QStringList{folder});
    EXPECT_EQ(Baseline(folder).size(), 50);
    EXPECT_FALSE(AddFolderWithBaseline(folder, folder)) << "a second row";
    EXPECT_EQ(Db().ReadFolders(), QStringList{folder});
}

}  // namespace
