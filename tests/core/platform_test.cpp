#include "platform/platform.h"
#include "platform/file_instance_lock.h"
#include "platform/qt_platform_core.h"
#include "support/fake_platform.h"
#include "support/temp_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <csignal>
#include <ctime>
#include <thread>

#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

TEST(TipField, TextThenNulThenSpacesCutAtSixtyFour) {
    struct Case {
        QString text;
        QString shown;  // what the shell shows
    };
    const QString long63(63, 'a');
    const QString long64(64, 'b');
    const QString long70(70, 'c');
    const Case cases[] = {
        {"Tessaline", "Tessaline"},
        {"タスクトレイのサンプル", "タスクトレイのサンプル"},
        {"", ""},
        {long63, long63},
        {long64, long64},
        {long70, long70.left(64)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const QString field = MakeTipField(c.text);
        EXPECT_EQ(field.size(), 64);
        EXPECT_EQ(TipFieldText(field), c.shown);
        if (c.text.size() < 64) {
            EXPECT_EQ(field.at(c.text.size()), QChar(u'\0'));
            EXPECT_EQ(field.mid(c.text.size() + 1), QString(63 - c.text.size(), ' '));
        }
    }
}

TEST(MsgBox, BoxWithoutTitleCarriesTheApplicationTitle) {
    FakePlatform platform(QDir::tempPath());
    MsgBox("a", 48);
    MsgBox("b", 64, QString("メール設定"));
    ASSERT_EQ(platform.boxes.shown.size(), 2u);
    EXPECT_EQ(platform.boxes.shown[0].title, "Tessaline");
    EXPECT_EQ(platform.boxes.shown[1].title, "メール設定");
}

}  // namespace

namespace {

// Holds the lock in a forked child. The child dies with the test process, and
// the tear-down kills it even when an assertion ended the test early: a paused
// child keeps ctest's output pipe open and ctest would wait for it forever.
class FileInstanceLockTest : public testing::Test {
  protected:
    void TearDown() override { KillHolder(); }

    // Returns whether the child took the lock; it then waits to be killed.
    bool ForkHolder(const QString& path) {
        int ready[2];
        if (pipe(ready) != 0) {
            return false;
        }
        holder_ = fork();
        if (holder_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            FileInstanceLock held(path);
            const char answer = held.TryLock() ? 'y' : 'n';
            (void)!write(ready[1], &answer, 1);
            for (;;) {
                pause();
            }
        }
        close(ready[1]);
        char answer = 0;
        const bool took = holder_ > 0 && read(ready[0], &answer, 1) == 1 && answer == 'y';
        close(ready[0]);
        return took;
    }

    // A holder killed with SIGKILL: what a crash or `kill -9` leaves.
    void KillHolder() {
        if (holder_ > 0) {
            kill(holder_, SIGKILL);
            waitpid(holder_, nullptr, 0);
        }
        holder_ = -1;
    }

  private:
    pid_t holder_ = -1;
};

TEST_F(FileInstanceLockTest, ALiveHolderRefusesAStartAndReleaseRemovesItsFile) {
    TempFolder folder;
    const QString path = folder.Sub("Tessaline.lock");
    FileInstanceLock first(path);
    FileInstanceLock second(path);
    ASSERT_TRUE(first.TryLock());
    EXPECT_FALSE(second.TryLock());
    second.Release();  // not held: must leave the holder's file alone
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_FALSE(second.TryLock());

    first.Release();
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(second.TryLock());
}

TEST_F(FileInstanceLockTest, NoLiveHolderNeverRefuses) {
    TempFolder folder;
    const QString path = folder.Sub("Tessaline.lock");
    {
        // A lock file carried over from another machine or left by a crash.
        QFile stale(path);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write("4242\nother-host\nTessaline\n");
    }
    FileInstanceLock afterCopy(path);
    EXPECT_TRUE(afterCopy.TryLock());
    afterCopy.Release();

    // A holder killed with SIGKILL: the system drops its lock with it.
    ASSERT_TRUE(ForkHolder(path));
    FileInstanceLock whileAlive(path);
    EXPECT_FALSE(whileAlive.TryLock());
    KillHolder();
    EXPECT_TRUE(whileAlive.TryLock());

    // No lock file can be made here; that is no second copy.
    FileInstanceLock nowhere(folder.Sub("missing/folder/Tessaline.lock"));
    EXPECT_TRUE(nowhere.TryLock());
}

// What `tessaline status` asks, polled while a run starts: the query makes
// no file and the start is never taken for a second copy.
TEST_F(FileInstanceLockTest, AQueryNeitherMakesAFileNorRefusesAStart) {
    TempFolder folder;
    const QString path = folder.Sub("Tessaline.lock");
    FileInstanceLock query(path);
    EXPECT_FALSE(query.HeldElsewhere());
    EXPECT_FALSE(QFileInfo::exists(path));

    // A query's shared lock, held at the moment of a start.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(flock(file.handle(), LOCK_SH | LOCK_NB), 0);
    std::thread ends([&file] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        flock(file.handle(), LOCK_UN);
    });
    FileInstanceLock start(path);
    EXPECT_TRUE(start.TryLock());
    ends.join();
    EXPECT_TRUE(query.HeldElsewhere());
    start.Release();
    EXPECT_FALSE(query.HeldElsewhere());

    ASSERT_TRUE(ForkHolder(path));
    EXPECT_TRUE(query.HeldElsewhere());
    KillHolder();
    EXPECT_FALSE(query.HeldElsewhere());
}

TEST(EndProgramTest, GivesUpTheLockThenEnds) {
    FakePlatform platform(QDir::tempPath());
    ASSERT_TRUE(platform.lock.TryLock());
    EndProgram(3);
    EXPECT_FALSE(platform.lock.held);
    EXPECT_EQ(platform.end.calls, 1);
    EXPECT_EQ(platform.end.exitCode, 3);
}

double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Between passes the run waits in the pump: it must sleep there, not spin.
TEST(QtEventPumpTest, AWaitWithoutEventsSleepsForItsWholeLength) {
    QtEventPump pump;
    QCoreApplication::processEvents();  // what earlier tests left pending
    QElapsedTimer wall;
    const double cpuBefore = CpuSeconds();
    wall.start();
    pump.WaitForEvents(400);
    const double wallSeconds = static_cast<double>(wall.elapsed()) / 1000.0;
    const double cpuSeconds = CpuSeconds() - cpuBefore;
    EXPECT_GE(wallSeconds, 0.35);
    EXPECT_LT(cpuSeconds, 0.25 * wallSeconds) << "the wait spun on the processor";
}

}  // namespace
