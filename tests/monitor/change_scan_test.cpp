#include "monitor/change_scan.h"

#include "core/shared_state.h"
#include "monitor/file_probes.h"
#include "monitor/folder_baseline.h"
#include "monitor_fixture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <optional>

namespace {

class ChangeScanTest : public MonitorTest {
  protected:
    // A watched folder with its baseline taken.
    QString WatchedFolder(const QString& name, const QStringList& files = {}) {
        const QString folder = MakeWatched(name);
        for (const QString& file : files) {
            temp.WriteFile(name + "/" + file);
        }
        Watch(folder);
        SnapshotFolder(GetFolder(folder));
        return folder;
    }

    static void SetFilter(int16_t extflg, const QString& ext) {
        State().gExtFlg = extflg;
        State().gExt = ext;
    }

    // The failure of a pass that was expected to fail.
    static std::optional<ScanFailed> FailedScan() {
        try {
            ScanFolders();
        } catch (const ScanFailed& failure) {
            return failure;
        }
        ADD_FAILURE() << "the pass did not fail";
        return std::nullopt;
    }
};

QString Line(const QString& kind, const QString& path) {
    return kind + path + "\n";
}

TEST_F(ChangeScanTest, FilterDecidesWhichListedNamesCount) {
    const QString folder = MakeWatched("w");
    const QStringList names = {"a.txt", "b.TXT", "atxt", "a.log", "tx", "c.Txt"};
    for (const QString& name : names) {
        temp.WriteFile("w/" + name);
    }
    Watch(folder);

    struct Case {
        int16_t extflg;
        QString ext;
        QStringList passing;
    };
    const Case cases[] = {
        {0, "txt", names},
        {2, "txt", names},
        {1, "", names},
        {1, "txt", {"a.txt", "b.TXT", "atxt", "c.Txt"}},
        {1, ".txt", {"a.txt", "b.TXT", "c.Txt"}},
        {1, "TXT", {}},
        {1, ".Txt", {}},
        {1, "atxt", {"atxt"}},
        {1, "xatxt", {}},  // longer than "atxt": the whole name is compared
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ext.toStdString() + " flag " + std::to_string(c.extflg));
        Db().DeleteFolderFiles(folder);
        SetFilter(c.extflg, c.ext);
        QStringList added = ScanFolders().split('\n', Qt::SkipEmptyParts);
        added.sort();
        QStringList expected;
        for (const QString& name : c.passing) {
            expected.append("追加：" + JoinPath(folder, name));
        }
        expected.sort();
        EXPECT_EQ(added, expected);
        EXPECT_EQ(Baseline(folder).size(), c.passing.size());
    }
}

TEST_F(ChangeScanTest, EachChangeIsReportedOnceAndTakenIntoTheBaseline) {
    const QString folder = WatchedFolder("w", {"a.txt", "b.txt", "c.txt", "Case.txt"});
    const QString a = temp.Sub("w/a.txt");

    ShiftModificationTime(a, 7);
    EXPECT_EQ(ScanFolders(), Line("変更：", folder + "/a.txt"));
    EXPECT_TRUE(Baseline(folder).contains("a.txt=" + GetFileStamp(a)));
    EXPECT_EQ(ScanFolders(), "");

    ASSERT_TRUE(QFile::remove(temp.Sub("w/b.txt")));
    EXPECT_EQ(ScanFolders(), Line("削除：", folder + "/b.txt"));
    EXPECT_EQ(ScanFolders(), "");

    const QString d = temp.WriteFile("w/d.txt");
    EXPECT_EQ(ScanFolders(), Line("追加：", folder + "/d.txt"));
    EXPECT_TRUE(Baseline(folder).contains("d.txt=" + GetFileStamp(d)));
    EXPECT_EQ(ScanFolders(), "");

    ASSERT_TRUE(QFile::rename(temp.Sub("w/c.txt"), temp.Sub("w/renamed.txt")));
    EXPECT_EQ(ScanFolders(),
              Line("削除：", folder + "/c.txt") + Line("追加：", folder + "/renamed.txt"));

    ASSERT_TRUE(QFile::rename(temp.Sub("w/Case.txt"), temp.Sub("w/case.txt")));
    EXPECT_EQ(ScanFolders(),
              Line("削除：", folder + "/Case.txt") + Line("追加：", folder + "/case.txt"));
    EXPECT_EQ(ScanFolders(), "");
}

TEST_F(ChangeScanTest, ChangedAndDeletedComeInRowOrderThenAddedInListingOrder) {
    const QString folder = WatchedFolder("w", {"a.txt", "b.txt", "c.txt"});
    QStringList stored;
    for (const FileRow& row : Db().ReadFolderFiles(folder)) {
        stored.append(row.file);
    }
    ShiftModificationTime(temp.Sub("w/" + stored[0]), 3);
    ASSERT_TRUE(QFile::remove(temp.Sub("w/" + stored[1])));
    ShiftModificationTime(temp.Sub("w/" + stored[2]), 3);
    temp.WriteFile("w/x.txt");
    temp.WriteFile("w/y.txt");
    QString added;
    for (const QString& name : ListFiles(GetFolder(folder))) {
        if (name == "x.txt" || name == "y.txt") {
            added += Line("追加：", folder + "/" + name);
        }
    }
    EXPECT_EQ(ScanFolders(), Line("変更：", folder + "/" + stored[0]) +
                                 Line("削除：", folder + "/" + stored[1]) +
                                 Line("変更：", folder + "/" + stored[2]) + added);
}

TEST_F(ChangeScanTest, NothingChangedReportsAndWritesNothing) {
    WatchedFolder("one", {"a.txt", "b.txt"});
    WatchedFolder("two", {"c.txt"});
    const QString empty = WatchedFolder("empty");
    const int before = DataVersion();
    EXPECT_EQ(ScanFolders(), "");
    EXPECT_EQ(ScanFolders(), "");
    EXPECT_EQ(DataVersion(), before);
    EXPECT_TRUE(Baseline(empty).isEmpty());
}

TEST_F(ChangeScanTest, EmptiedFolderDeletesEveryRowAndAddsNothing) {
    const QString folder = WatchedFolder("w", {"a.txt", "b.txt"});
    ASSERT_TRUE(QFile::remove(temp.Sub("w/a.txt")));
    ASSERT_TRUE(QFile::remove(temp.Sub("w/b.txt")));
    const QStringList lines = ScanFolders().split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.contains("削除：" + folder + "/a.txt"));
    EXPECT_TRUE(lines.contains("削除：" + folder + "/b.txt"));
    EXPECT_TRUE(Baseline(folder).isEmpty());
}

TEST_F(ChangeScanTest, RowsTheFilterSkipsStayUntilTheFilterLetsThemThrough) {
    const QString folder = WatchedFolder("w", {"a.txt", "b.log", "d.log"});
    const QStringList baseline = Baseline(folder);
    SetFilter(1, ".txt");
    ShiftModificationTime(temp.Sub("w/b.log"), 4);
    ASSERT_TRUE(QFile::remove(temp.Sub("w/d.log")));
    temp.WriteFile("w/c.log");
    EXPECT_EQ(ScanFolders(), "");
    EXPECT_EQ(Baseline(folder), baseline);

    SetFilter(0, ".txt");
    const QStringList lines = ScanFolders().split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines.contains("変更：" + folder + "/b.log"));
    EXPECT_TRUE(lines.contains("削除：" + folder + "/d.log"));
    EXPECT_EQ(lines.last(), "追加：" + folder + "/c.log");
    EXPECT_EQ(ScanFolders(), "");
}

TEST_F(ChangeScanTest, NamesWithSurroundingSpacesAreWatchedLikeAnyOther) {
    const QString folder = WatchedFolder("w", {" a.txt"});
    temp.WriteFile("w/b.txt ");
    EXPECT_EQ(ScanFolders(), Line("追加：", folder + "/b.txt "));
    ShiftModificationTime(temp.Sub("w/ a.txt"), 2);
    EXPECT_EQ(ScanFolders(), Line("変更：", folder + "/ a.txt"));
    ASSERT_TRUE(QFile::remove(temp.Sub("w/ a.txt")));
    EXPECT_EQ(ScanFolders(), Line("削除：", folder + "/ a.txt"));
    EXPECT_EQ(Baseline(folder), QStringList({"b.txt =" + GetFileStamp(temp.Sub("w/b.txt "))}));
}

TEST_F(ChangeScanTest, FolderStoredWithTrailingSeparatorGivesTwoInEveryLine) {
    // As a root ("/") does.
    const QString folder = MakeWatched("w");
    Db().AddFolder(folder + "/", "");
    temp.WriteFile("w/a.txt");
    EXPECT_EQ(ScanFolders(), Line("追加：", folder + "//a.txt"));
    ShiftModificationTime(temp.Sub("w/a.txt"), 2);
    EXPECT_EQ(ScanFolders(), Line("変更：", folder + "//a.txt"));
    EXPECT_EQ(Baseline(folder + "/").size(), 1);
}

TEST_F(ChangeScanTest, DuplicateRowsAreEachComparedAndNoNameIsAddedTwice) {
    const QString folder = WatchedFolder("w", {"a.txt"});
    const QString stamp = GetFileStamp(temp.Sub("w/a.txt"));
    Db().AddFile(folder, "a.txt", "stale");
    EXPECT_EQ(ScanFolders(), Line("変更：", folder + "/a.txt"));
    EXPECT_EQ(Baseline(folder), QStringList({"a.txt=" + stamp, "a.txt=" + stamp}));

    ASSERT_TRUE(QFile::remove(temp.Sub("w/a.txt")));
    EXPECT_EQ(ScanFolders(), Line("削除：", folder + "/a.txt") + Line("削除：", folder + "/a.txt"));
    temp.WriteFile("w/a.txt");
    EXPECT_EQ(ScanFolders(), Line("追加：", folder + "/a.txt"));
}

TEST_F(ChangeScanTest, VanishedFolderEndsThePassWith76AndKeepsWhatWasWritten) {
    const QString one = WatchedFolder("one", {"a.txt"});
    const QString two = WatchedFolder("two", {"b.txt"});
    const QString three = WatchedFolder("three", {"c.txt"});
    ShiftModificationTime(temp.Sub("one/a.txt"), 9);
    temp.WriteFile("one/new.txt");
    temp.WriteFile("three/new.txt");
    ASSERT_TRUE(QDir(two).removeRecursively());

    const std::optional<ScanFailed> failure = FailedScan();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->Number(), 76);
    EXPECT_EQ(failure->Description(), "パスが見つかりません。");
    EXPECT_EQ(failure->PartialReport(),
              Line("変更：", one + "/a.txt") + Line("追加：", one + "/new.txt"));
    EXPECT_EQ(Baseline(one).size(), 2);
    EXPECT_TRUE(Baseline(one).contains("a.txt=" + GetFileStamp(temp.Sub("one/a.txt"))));
    EXPECT_EQ(Baseline(two).size(), 1);
    EXPECT_EQ(Baseline(three).size(), 1);
}

TEST_F(ChangeScanTest, NameThatIsNoValidTextIsPassedOverNotFailedOn) {
    // Its decoded text would name no file: watching it would fail every pass.
    const QString one = WatchedFolder("one");
    const QString two = WatchedFolder("two");
    temp.WriteFile("one/a.txt");
    WriteRawNamedFile(two, "\xff.txt");
    temp.WriteFile("two/b.txt");
    EXPECT_EQ(ScanFolders(), Line("追加：", one + "/a.txt") + Line("追加：", two + "/b.txt"));
    EXPECT_EQ(ScanFolders(), "");
    EXPECT_EQ(Baseline(two).size(), 1);
}

TEST_F(ChangeScanTest, FolderOfMoreThan501FilesEndsThePassWith9) {
    const QString folder = WatchedFolder("w");
    WriteNumberedFiles(folder, 502);
    const std::optional<ScanFailed> failure = FailedScan();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->Number(), 9);
    EXPECT_EQ(failure->PartialReport(), "");
    EXPECT_TRUE(Baseline(folder).isEmpty());
}

}  // namespace
