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

#include <csignal>
#include <ctime>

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

TEST(FileInstanceLockTest, ALiveHolderRefusesAStartAndReleaseRemovesItsFile) {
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

TEST(FileInstanceLockTest, NoLiveHolderNeverRefuses) {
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
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FileInstanceLock held(path);
        const char answer = held.TryLock() ? 'y' : 'n';
        (void)!write(ready[1], &answer, 1);
        pause();
        _exit(0);
    }
    char answer = 0;
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');
    FileInstanceLock whileAlive(path);
    EXPECT_FALSE(whileAlive.TryLock());
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(whileAlive.TryLock());
    close(ready[0]);
    close(ready[1]);

    // No lock file can be made here; that is no second copy.
    FileInstanceLock nowhere(folder.Sub("missing/folder/Tessaline.lock"));
    EXPECT_TRUE(nowhere.TryLock());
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
