/*
 * Changes real folder trees on disk and compares what the next pass reports with the expected
 * lines. The order of steps carries each test: files present when the baseline is taken are not
 * reported, later changes are, and a pass stores what it told, so the pass after it is silent.
 * Baseline rows, filter settings and change hints are state shared through the fixture and the
 * platform, which is why loops remove their folder again and tests that lend hints take them back
 * at the end.
 */
#include "core/shared_state.h"
#include "monitor/change_scan.h"
#include "monitor/file_probes.h"
#include "monitor/folder_baseline.h"
#include "monitor_fixture.h"
#include "platform/change_hints.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A folder watched with its sub-folders: a real tree in a temp folder.
class TreeScanTest : public MonitorTest {
  protected:
    // Makes the tree "t" holding `files` (relative paths) and watches it.
    QString WatchedTree(const QStringList& files) {
        const QString root = MakeWatched("t");
        for (const QString& file : files) {
            temp.WriteFile("t/" + file);
        }
        // The files are written first so that the baseline holds them. EXPECT is used because a
        // gtest ASSERT cannot stand in a function that returns a value.
        EXPECT_TRUE(AddFolderWithBaseline(root, root, true));
        return root;
    }

    // Sorted here and in Expected, so a test fixes which lines are told but not their order.
    // Skipping empty parts drops the piece after the last newline and makes an empty report an
    // empty list.
    QStringList Lines(const QString& report) {
        QStringList lines = report.split('\n', Qt::SkipEmptyParts);
        lines.sort();
        return lines;
    }

    // Puts the root between the kind and the path. Each kind word with its full-width colon is 3
    // UTF-16 units, so "追加：a/b" becomes "追加：", the root, then "/a/b"; a kind of another length
    // would be cut in the wrong place.
    QStringList Expected(const QString& root, const QStringList& kindAndPath) {
        QStringList lines;
        for (const QString& line : kindAndPath) {
            lines.append(line.left(3) + root + "/" + line.mid(3));
        }
        lines.sort();
        return lines;
    }

    // Deep(3, "new.txt") gives "d1/d2/d3/new.txt"; depth 0 would give the bare name.
    static QString Deep(int depth, const QString& name) {
        QString path;
        for (int level = 1; level <= depth; ++level) {
            path += QString("d%1/").arg(level);
        }
        return path + name;
    }
};

TEST_F(TreeScanTest, FilesAddedChangedAndRemovedAtEveryDepthAreOneLineEach) {
    for (int depth = 1; depth <= 5; ++depth) {
        SCOPED_TRACE(depth);
        const QString root = MakeWatched("t");
        const QString kept = Deep(depth, "kept.txt");
        const QString gone = Deep(depth, "gone.txt");
        temp.WriteFile("t/" + kept);
        temp.WriteFile("t/" + gone);
        ASSERT_TRUE(AddFolderWithBaseline(root, root, true));
        // A silent pass first shows that the baseline matches the disk, so the lines below come
        // from the three changes alone.
        EXPECT_EQ(Scan(), "");

        const QString added = Deep(depth, "new.txt");
        temp.WriteFile("t/" + added);
        ShiftModificationTime(temp.Sub("t/" + kept), 7);
        ASSERT_TRUE(QFile::remove(temp.Sub("t/" + gone)));
        EXPECT_EQ(Lines(Scan()),
                  Expected(root, {"追加：" + added, "変更：" + kept, "削除：" + gone}));
        EXPECT_EQ(Scan(), "");
        // The next depth uses the same root path. Its row has to go, or adding the folder again
        // would return false, and the files have to go, or they would enter the next baseline.
        Db().RemoveFolder(root);
        ASSERT_TRUE(QDir(root).removeRecursively());
    }
}

// One change to a tree and what it must report. Paths in `files` and `lines` are relative to the
// tree, while `change` gets the temp folder around it and so writes "t/" itself.
struct TreeCase {
    const char* what;
    QStringList files;  // the tree when its baseline is taken
    std::function<void(const TempFolder&)> change;
    QStringList lines;  // kind word and relative path
};

TEST_F(TreeScanTest, SubfoldersAddedRemovedRenamedOrReplacedAndLinksThatLeadOut) {
    const auto link = [](const TempFolder& temp, const QString& target, const QString& at) {
        ASSERT_EQ(symlink(QFile::encodeName(temp.Sub(target)).constData(),
                          QFile::encodeName(temp.Sub(at)).constData()),
                  0);
    };
    const std::vector<TreeCase> cases{
        {"subfolder added with files",
         {"a/x.txt"},
         [](const TempFolder& t) {
             t.WriteFile("t/a/new/y.txt");
             t.WriteFile("t/a/new/deeper/z.txt");
         },
         {"追加：a/new/deeper/z.txt", "追加：a/new/y.txt"}},
        {"subfolder removed",
         {"a/x.txt", "a/b/y.txt", "a/b/c/z.txt"},
         [](const TempFolder& t) { QDir(t.Sub("t/a/b")).removeRecursively(); },
         {"削除：a/b/c/z.txt", "削除：a/b/y.txt"}},
        {"subfolder renamed",
         {"a/b/y.txt"},
         [](const TempFolder& t) { QDir().rename(t.Sub("t/a/b"), t.Sub("t/a/renamed")); },
         {"削除：a/b/y.txt", "追加：a/renamed/y.txt"}},
        {"subfolder replaced by a file",
         {"a/b/y.txt"},
         [](const TempFolder& t) {
             // The folder has to be gone before a file can take its name. The path then changes
             // from a prefix of stored paths to a path of its own.
             QDir(t.Sub("t/a/b")).removeRecursively();
             t.WriteFile("t/a/b");
         },
         {"削除：a/b/y.txt", "追加：a/b"}},
        {"link to a parent folder is not followed",
         {"a/x.txt"},
         [&](const TempFolder& t) { link(t, "t", "t/a/up"); },
         {}},
        {"link to a folder outside is not followed",
         {"a/x.txt"},
         [&](const TempFolder& t) {
             // The target lies beside the tree, not in it, and is made before the link so that the
             // link leads to a real folder with a file that could be reported.
             t.WriteFile("outside/secret.txt");
             link(t, "outside", "t/a/out");
         },
         {}},
        {"link to a file is a file",
         {"a/x.txt"},
         [&](const TempFolder& t) { link(t, "t/a/x.txt", "t/a/b-link"); },
         {"追加：a/b-link"}},
        {"names sort around the separator and beyond the BMP",
         {"a.txt", "a0", "a/b.txt", "～/c.txt", "😀/d.txt", "ｚ.txt"},
         [](const TempFolder& t) {
             // In UTF-8 bytes "a.txt" < "a/b.txt" < "a0", since '.', '/' and '0' are neighbours,
             // and ～ (EF BD 9E) comes before 😀 (F0 9F 98 80). UTF-16 units put 😀 first, as its
             // surrogate D83D is below FF5E. Rows that did not change must stay silent under
             // either order.
             t.WriteFile("t/a/b0.txt");
             t.WriteFile("t/😀.txt");
             t.WriteFile("t/～～/e.txt");
         },
         {"追加：a/b0.txt", "追加：😀.txt", "追加：～～/e.txt"}},
    };
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(c.what);
        const QString root = WatchedTree(c.files);
        EXPECT_EQ(Scan(), "");
        c.change(temp);
        EXPECT_EQ(Lines(Scan()), Expected(root, c.lines));
        EXPECT_EQ(Scan(), "") << "each change is told once";
        Db().RemoveFolder(root);
        ASSERT_TRUE(QDir(root).removeRecursively());
        // Removing the tree leaves this folder behind, as it is outside it. For cases that never
        // made it the call does nothing.
        QDir(temp.Sub("outside")).removeRecursively();
    }
}

TEST_F(TreeScanTest, UnreadableSubfolderIsPassedOverWithItsRowsAndComparedWhenReadable) {
    const QString root = WatchedTree({"a/x.txt", "a/locked/y.txt", "a/locked/deep/z.txt"});
    const QString locked = temp.Sub("t/a/locked");
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::Permissions()));
    temp.WriteFile("t/a/new.txt");
    const PassReport pass = scan.ScanFolders();
    // Readable again before any check, since a failing ASSERT leaves the test at once and the
    // locked folder would hinder the clean-up.
    ASSERT_TRUE(QFile::setPermissions(
        locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    EXPECT_EQ(pass.report, "追加：" + root + "/a/new.txt\n");
    // Only the locked folder itself is named, not "deep" below it, which the pass never reached.
    // The 4 rows are the three from the baseline, two of them under the locked folder, and the new
    // file.
    ASSERT_EQ(pass.unlisted.size(), 1u);
    EXPECT_EQ(pass.unlisted[0].folder, locked);
    EXPECT_EQ(pass.unlisted[0].error.Number(), 70);
    EXPECT_EQ(Baseline(root).size(), 4);

    // The silence about deep/z.txt shows that its row was kept; a lost row would bring it back as
    // added.
    ASSERT_TRUE(QFile::remove(temp.Sub("t/a/locked/y.txt")));
    EXPECT_EQ(Scan(), "削除：" + root + "/a/locked/y.txt\n");
}

TEST_F(TreeScanTest, FilterAppliesAtEveryDepth) {
    const QString root = WatchedTree({"a/b/old.dat"});
    // Set after the baseline, so old.dat has a row although the filter now leaves it out. Its
    // removal is then not told, and the 2 rows at the end are old.dat and new.txt.
    State().gExtFlg = 1;
    State().gExt = "txt";
    temp.WriteFile("t/a/b/c/new.txt");
    temp.WriteFile("t/a/b/c/new.dat");
    ASSERT_TRUE(QFile::remove(temp.Sub("t/a/b/old.dat")));
    EXPECT_EQ(Scan(), "追加：" + root + "/a/b/c/new.txt\n");
    EXPECT_EQ(Baseline(root).size(), 2) << "the filtered-out row stays";
}

TEST_F(TreeScanTest, FolderWatchedWithoutSubfoldersNeverHasSubfolderRows) {
    const QString root = MakeWatched("t");
    temp.WriteFile("t/top.txt");
    temp.WriteFile("t/a/inner.txt");
    // Without the third argument the sub-folders are left out: top.txt is the one row, and files
    // below "a" are neither stored now nor told later.
    ASSERT_TRUE(AddFolderWithBaseline(root, root));
    EXPECT_EQ(Baseline(root).size(), 1);
    EXPECT_FALSE(Db().WatchesSubfolders(root));
    temp.WriteFile("t/a/b/more.txt");
    EXPECT_EQ(Scan(), "");
    EXPECT_EQ(Baseline(root).size(), 1);
}

// A failed ASSERT leaves only this helper; the caller goes on, and the mount that then fails is
// what shows in the child's answer.
void WriteProcFile(const char* path, const QByteArray& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path;
    ASSERT_EQ(file.write(text), text.size()) << path;
}

// A user namespace of its own (the same user mapped to itself) gives this test
// process the right to mount in a mount namespace of its own, where nothing
// it mounts is seen outside.
void EnterOwnMountNamespace() {
    // Read before unshare: in a new user namespace without a mapping both calls return the
    // overflow id.
    const QByteArray uid = QByteArray::number(getuid());
    const QByteArray gid = QByteArray::number(getgid());
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        return;  // the mount fails and the child says so
    }
    // The kernel refuses a gid_map from an unprivileged process until setgroups is denied, so this
    // comes first. Each map line reads inside id, outside id, length, here a single id.
    WriteProcFile("/proc/self/setgroups", "deny");
    WriteProcFile("/proc/self/uid_map", uid + " " + uid + " 1");
    WriteProcFile("/proc/self/gid_map", gid + " " + gid + " 1");
}

// Another file system (a tmpfs) mounted on a sub-folder of the tree. The
// mount is made in a child process, in namespaces of its own, so the rights it
// takes there never reach the other tests; the child tells what the pass
// reported through a pipe.
TEST_F(TreeScanTest, AnotherFileSystemMountedInsideTheTreeIsNotEntered) {
    const QString root = WatchedTree({"a/x.txt"});
    const QString mountPoint = temp.MakeFolder("t/a/mounted");
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(channel[0]);
        alarm(30);  // never outlives the test
        EnterOwnMountNamespace();
        // Stays the answer if the mount is refused, so the parent's comparison fails with the
        // reason in its text.
        QByteArray said = "no mount";
        // beside.txt lies in the same parent folder as the mount, so its line proves that the pass
        // got that far and left out only the mounted part.
        if (mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, nullptr) == 0) {
            temp.WriteFile("t/a/mounted/inside.txt");
            temp.WriteFile("t/a/beside.txt");
            said = Scan().toUtf8();
        }
        (void)!write(channel[1], said.constData(), static_cast<size_t>(said.size()));
        // Ends the child here, without teardown and without returning into gtest, which would run
        // the remaining tests a second time.
        _exit(0);
    }
    // The read loop ends only when no write end is open any more, so the parent's own copy must be
    // closed first.
    close(channel[1]);
    QByteArray said;
    char buffer[4096];
    for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;) {
        said.append(buffer, got);
    }
    close(channel[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The child exits with 0 whatever the pass said, so this catches a crash or the alarm; the
    // text is judged on the next line.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(QString::fromUtf8(said), "追加：" + root + "/a/beside.txt\n");
}

// The kernel's hints, for a sub-folder made after its parent's watch was set.
TEST_F(TreeScanTest, HintsWatchANewSubfolderWhoseFilesLandedBeforeItsWatch) {
    // The probe answers ext4 for every path, so the test does not depend on the file system that
    // holds the temp folder.
    const std::unique_ptr<ChangeHints> hints = MakeChangeHints([](const QByteArray&) {
        return 0xEF53L;  // ext4
    });
    ThePlatform().changeHints = hints.get();
    const QString root = WatchedTree({"a/x.txt"});
    scan.ForgetChangeHints();
    EXPECT_EQ(Scan(), "");
    EXPECT_EQ(Scan(), "");

    // Folder and file are made in one step between two passes, so no watch on "new" can have seen
    // the file arrive. The next write tests the folder once it is known, and "deeper" repeats the
    // case below a folder that was itself new.
    temp.WriteFile("t/a/new/at-once.txt");
    EXPECT_EQ(Scan(), "追加：" + root + "/a/new/at-once.txt\n");
    temp.WriteFile("t/a/new/later.txt");
    EXPECT_EQ(Scan(), "追加：" + root + "/a/new/later.txt\n");
    temp.WriteFile("t/a/new/deeper/z.txt");
    EXPECT_EQ(Scan(), "追加：" + root + "/a/new/deeper/z.txt\n");
    ShiftModificationTime(temp.Sub("t/a/new/deeper/z.txt"), 5);
    EXPECT_EQ(Scan(), "変更：" + root + "/a/new/deeper/z.txt\n");
    ASSERT_TRUE(QDir(temp.Sub("t/a/new")).removeRecursively());
    EXPECT_EQ(Lines(Scan()), Expected(root, {"削除：a/new/at-once.txt", "削除：a/new/later.txt",
                                             "削除：a/new/deeper/z.txt"}));
    EXPECT_EQ(Scan(), "");
    // The platform was lent a plain pointer, so it is cleared before the unique_ptr destroys the
    // hints.
    ThePlatform().changeHints = nullptr;
}

// Adding a watched folder again the other way mid-run: the hints never keep
// trusting what they saw of it before.
TEST_F(TreeScanTest, HintsFollowAFolderAddedAgainWithOrWithoutItsSubfolders) {
    const std::unique_ptr<ChangeHints> hints = MakeChangeHints([](const QByteArray&) {
        return 0xEF53L;  // ext4
    });
    ThePlatform().changeHints = hints.get();
    const QString root = MakeWatched("t");
    temp.WriteFile("t/a/x.txt");
    ASSERT_TRUE(AddFolderWithBaseline(root, root));
    scan.ForgetChangeHints();
    EXPECT_EQ(Scan(), "");
    EXPECT_EQ(Scan(), "");

    // False means that the folder was watched already, yet the call still switches the mode and
    // takes in what is there: a/x.txt is not told as added, only the file written afterwards.
    ASSERT_FALSE(AddFolderWithBaseline(root, root, true));
    temp.WriteFile("t/a/new.txt");
    EXPECT_EQ(Scan(), "追加：" + root + "/a/new.txt\n");
    EXPECT_EQ(Scan(), "");

    // Switching back drops the sub-folder files without telling them as removed. The silent pass
    // could also come from dead hints, so top.txt then proves that the root is still followed.
    ASSERT_FALSE(AddFolderWithBaseline(root, root, false));
    temp.WriteFile("t/a/more.txt");
    EXPECT_EQ(Scan(), "");
    temp.WriteFile("t/top.txt");
    EXPECT_EQ(Scan(), "追加：" + root + "/top.txt\n");
    ThePlatform().changeHints = nullptr;
}

}  // namespace
