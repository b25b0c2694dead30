#include "platform/change_hints.h"

#include "core/shared_state.h"
#include "monitor/change_scan.h"
#include "monitor/file_probes.h"
#include "monitor/folder_baseline.h"
#include "monitor/folder_hints.h"
#include "monitor_fixture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <utility>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// FileSystemTypesThatAreRemoteOrUnknown lists the same two values: 0xEF53 counts as local, 0x6969
// as remote.
constexpr long kExt4 = 0xEF53;
constexpr long kNfs = 0x6969;

// The real inotify hints, with the file-system type given by the test.
class ChangeHintsTest : public MonitorTest {
  protected:
    // The callback reads fileSystemType when it is called, so a test can still change the type
    // before its first pass. The platform gets only a plain pointer; hints_ stays the owner. The
    // scan then forgets what it knew, so that it starts with these hints.
    ChangeHintsTest() {
        hints_ = MakeChangeHints([this](const QByteArray&) { return fileSystemType; });
        ThePlatform().changeHints = hints_.get();
        scan.ForgetChangeHints();
    }

    // Drops the folder's baseline behind the scan's back: no file-system
    // event, so only a listing of the folder shows it (as additions).
    void ForgetBaselineQuietly(const QString& folder) { Db().DeleteFolderFiles(folder); }

    static QString Added(const QString& folder, const QStringList& names) {
        QString lines;
        for (const QString& name : names) {
            lines += "追加：" + folder + "/" + name + "\n";
        }
        return lines;
    }

    // Listing order is the file system's: compare the lines as a set.
    static QStringList Sorted(const QString& report) {
        // Each report line ends in a line feed, so splitting leaves an empty last piece, which is
        // skipped.
        QStringList lines = report.split('\n', Qt::SkipEmptyParts);
        lines.sort();
        return lines;
    }

    // Declared before hints_ and so destroyed after it: the callback inside the hints reads this
    // member.
    long fileSystemType = kExt4;

  private:
    std::unique_ptr<ChangeHints> hints_;
};

TEST_F(ChangeHintsTest, QuietFolderIsNotListedAgainUntilAnEventOrTheFullPass) {
    const QString folder = WatchedFolder("w", {"a.txt"});
    EXPECT_EQ(Scan(), "");  // the first pass lists every folder
    ForgetBaselineQuietly(folder);
    EXPECT_EQ(Scan(), "");
    // Tests the edge of the interval: one unit short of it the folder is still skipped, and one
    // unit more brings the full pass. That pass stores the row again, so the one after it is
    // silent.
    platform.clock.Advance(FolderHints::kFullPassInterval - 1);
    EXPECT_EQ(Scan(), "");
    platform.clock.Advance(1);
    EXPECT_EQ(Scan(), Added(folder, {"a.txt"}));
    EXPECT_EQ(Scan(), "");

    ForgetBaselineQuietly(folder);
    // The event concerns b.txt only, yet a.txt is reported as well: an event causes the whole
    // folder to be listed.
    temp.WriteFile("w/b.txt");  // an event
    EXPECT_EQ(Sorted(Scan()), Sorted(Added(folder, {"a.txt", "b.txt"})));

    ForgetBaselineQuietly(folder);
    scan.ForgetChangeHints();  // a new run
    EXPECT_EQ(Sorted(Scan()), Sorted(Added(folder, {"a.txt", "b.txt"})));
}

TEST_F(ChangeHintsTest, QueueOverflowPutsEveryFolderInDoubt) {
    const QString quiet = WatchedFolder("quiet", {"a.txt"});
    const QString busy = WatchedFolder("busy", {"x", "y"});
    EXPECT_EQ(Scan(), "");
    ForgetBaselineQuietly(quiet);
    // Alternating files: identical events in a row would be merged.
    QFile limit("/proc/sys/fs/inotify/max_queued_events");
    ASSERT_TRUE(limit.open(QIODevice::ReadOnly));
    // The limit is read from the running kernel and exceeded by 100, so the queue overflows
    // whatever the setting; a limit of 16384 gives 16484 changes.
    const int events = limit.readAll().trimmed().toInt() + 100;
    for (int i = 0; i < events; ++i) {
        SetModificationTime(temp.Sub(i % 2 ? "busy/x" : "busy/y"), 1767225600 + i);
    }
    const QStringList lines = Sorted(Scan());
    // Nothing happened in the quiet folder, so this line can come only from the overflow, after
    // which it is unknown whose events were lost.
    EXPECT_TRUE(lines.contains("追加：" + quiet + "/a.txt"));
    EXPECT_EQ(lines.size(), 3);  // and x, y modified
    EXPECT_EQ(Scan(), "");
}

TEST_F(ChangeHintsTest, FolderReplacedUnderItsNameIsListed) {
    const QString folder = WatchedFolder("w", {"a.txt"});
    temp.WriteFile("other/b.txt");
    EXPECT_EQ(Scan(), "");
    // An inotify watch follows the directory itself, not its name. After the two renames the old
    // watch belongs to w.old, while the path names a directory that had no watch.
    ASSERT_TRUE(QDir().rename(folder, temp.Sub("w.old")));
    ASSERT_TRUE(QDir().rename(temp.Sub("other"), folder));
    EXPECT_EQ(Scan(), "削除：" + folder + "/a.txt\n" + Added(folder, {"b.txt"}));
    // The new folder is watched in turn.
    ForgetBaselineQuietly(folder);
    // Silence despite the missing row proves that the new folder is now skipped on the strength of
    // its own watch. Its b.txt shows up only after the next event.
    EXPECT_EQ(Scan(), "");
    temp.WriteFile("w/c.txt");
    EXPECT_EQ(Sorted(Scan()), Sorted(Added(folder, {"b.txt", "c.txt"})));
}

// No inotify instance at the start (fs.inotify.max_user_instances used up;
// here no descriptor free): once one is free, the next listing sets the
// watch, and from then on a quiet folder is not listed again.
TEST_F(ChangeHintsTest, HintsComeBackOnceAnInstanceIsFree) {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowestFree = dup(0);
    ASSERT_GE(lowestFree, 0);
    close(lowestFree);
    rlimit none = saved;
    none.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    std::unique_ptr<ChangeHints> late = MakeChangeHints([](const QByteArray&) { return kExt4; });
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    ThePlatform().changeHints = late.get();
    scan.ForgetChangeHints();

    const QString folder = WatchedFolder("w", {"a.txt"});
    EXPECT_EQ(Scan(), "");  // a full pass: listed, and watched now
    ForgetBaselineQuietly(folder);
    EXPECT_EQ(Scan(), "") << "listed again: no hints";
    temp.WriteFile("w/b.txt");
    EXPECT_EQ(Sorted(Scan()), Sorted(Added(folder, {"a.txt", "b.txt"})));
}

TEST_F(ChangeHintsTest, NetworkFileSystemIsListedOnEveryPass) {
    fileSystemType = kNfs;
    const QString folder = WatchedFolder("w", {"a.txt"});
    EXPECT_EQ(Scan(), "");
    // There is no event and the clock stands still between the passes, so only the file-system
    // type can cause these listings.
    for (int pass = 0; pass < 2; ++pass) {
        ForgetBaselineQuietly(folder);
        EXPECT_EQ(Scan(), Added(folder, {"a.txt"}));
    }
}

TEST_F(ChangeHintsTest, FileSystemTypesThatAreRemoteOrUnknown) {
    // -1 stands among the remote types: a type that is not known is treated as remote, which costs
    // a listing on each pass but misses no change.
    for (const long remote : {0x6969L, 0x517BL, 0xFF534D42L, 0xFE534D42L, 0x65735546L, -1L}) {
        SCOPED_TRACE(remote);
        EXPECT_TRUE(IsRemoteFileSystem(remote));
    }
    for (const long local : {0xEF53L, 0x01021994L, 0x58465342L, 0x9123683EL}) {
        SCOPED_TRACE(local);
        EXPECT_FALSE(IsRemoteFileSystem(local));
    }
}

TEST_F(ChangeHintsTest, FolderHoldingALinkIsListedOnEveryPass) {
    // The link's target changes outside the folder: no event here.
    const QString folder = WatchedFolder("w");
    const QString target = temp.WriteFile("target.txt");
    ASSERT_EQ(symlink(QFile::encodeName(target).constData(),
                      QFile::encodeName(temp.Sub("w/link")).constData()),
              0);
    // The folder's baseline was empty, so the link itself is reported as added first.
    EXPECT_EQ(Scan(), Added(folder, {"link"}));
    // The time compared for a link is its target's, so this shows as a change of w/link although
    // nothing in w was touched.
    ShiftModificationTime(target, 5);
    EXPECT_EQ(Scan(), "変更：" + folder + "/link\n");
}

TEST_F(ChangeHintsTest, ChurnGivesTheSameReportsWithAndWithoutHints) {
    // Two databases watch the same folders: one scanned with hints, one
    // without; every pass must report the same lines in the same order.
    const QStringList names = {"a", "b", "c", "d", "e", "f"};
    QStringList folders;
    for (const char* name : {"one", "two", "three"}) {
        folders.append(WatchedFolder(name, {"a", "b"}));
    }
    // Exchanging the connection in the shared state makes Watch and SnapshotFolder fill the second
    // database. The second swap puts the first one back, leaving both with the same folders and
    // the same baseline.
    std::unique_ptr<SettingsDatabase> plain =
        std::make_unique<SettingsDatabase>(temp.CopyTemplate("plain.qzt"));
    std::swap(State().gCn, plain);
    for (const QString& folder : folders) {
        Watch(folder);
        SnapshotFolder(GetFolder(folder));
    }
    std::swap(State().gCn, plain);

    ChangeHints* hints = ThePlatform().changeHints;
    // The fixed seed gives the same series of changes on every run, so a failing pass number can
    // be reproduced.
    std::mt19937 random(12);
    int changedPasses = 0;
    for (int pass = 0; pass < 60; ++pass) {
        SCOPED_TRACE(pass);
        const int changes = static_cast<int>(random() % 4);  // some passes change nothing
        for (int i = 0; i < changes; ++i) {
            const QString folder = folders[static_cast<int>(random() % folders.size())];
            const QString path = folder + "/" + names[static_cast<int>(random() % names.size())];
            switch (random() % 4) {
                case 0:
                    temp.WriteFile(QDir(temp.Path()).relativeFilePath(path));
                    break;
                case 1:
                    if (QFile::exists(path)) {
                        // Seven seconds forward or back: an older time must count as a change just
                        // as a newer one does.
                        ShiftModificationTime(path, static_cast<int>(random() % 2) ? 7 : -7);
                    }
                    break;
                case 2:
                    QFile::remove(path);
                    break;
                case 3:
                    // QFile::rename fails if the source is missing or the new name is taken, so
                    // such a draw changes nothing; both scans still see the same files.
                    QFile::rename(path,
                                  folder + "/" + names[static_cast<int>(random() % names.size())]);
                    break;
            }
        }
        platform.clock.Advance(10);
        const QString hinted = Scan();
        // The second scan needs both exchanges, the other database and no hints, so that it lists
        // every folder. Both are undone before the next round; otherwise the baselines of the two
        // databases would be mixed up.
        std::swap(State().gCn, plain);
        ThePlatform().changeHints = nullptr;
        const QString listed = Scan();
        ThePlatform().changeHints = hints;
        std::swap(State().gCn, plain);
        EXPECT_EQ(hinted.split('\n'), listed.split('\n'));
        changedPasses += listed.isEmpty() ? 0 : 1;
    }
    // Guards against a run in which hardly anything changed, where equal reports would prove
    // little.
    EXPECT_GT(changedPasses, 20);
}

}  // namespace
