/*
 * Checks where the settings file, its lock and its first copy are placed for a portable and for an
 * installed program. The first tests compare computed paths; the start-up tests run Main on
 * temporary program and home folders. The environment must be set before SettingsFolder reads it,
 * and the result has to be in ThePlatform() before Main runs. The last tests cover the lock for
 * each folder and the folder where the chooser opens.
 */
#include "core/settings_location.h"
#include "core/schema_history.h"
#include "support/schema_of.h"

#include "core/numbered_error.h"
#include "core/shared_state.h"
#include "core/startup.h"
#include "platform/file_instance_lock.h"
#include "support/fake_platform.h"
#include "support/scoped_environment.h"
#include "support/temp_folder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

unsigned ModeOf(const QString& path) {
    struct stat info {};
    EXPECT_EQ(stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    // Keeps the permission bits with setuid, setgid and sticky, and drops the file type. After a
    // failed stat the result is 0, since info starts zeroed.
    return info.st_mode & 07777;
}

QStringList Entries(const QString& folder) {
    // QDir leaves out hidden and system entries unless asked, and a stray dot file would then go
    // unnoticed.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

TEST(SettingsLocationTest, FolderFollowsInstallationAndXdgDataHome) {
    struct Case {
        const char* name;
        Installation installation;
        QString xdgDataHome;
        QString expected;
    };
    // A trailing slash must not end up doubled, so /data/ and /data give the same folder. A
    // relative value counts as unset, as the XDG rules require.
    const Case cases[] = {
        {"portable, no XDG", Installation::kPortable, "", "/opt/app"},
        {"portable ignores XDG", Installation::kPortable, "/data", "/opt/app"},
        {"installed, XDG unset", Installation::kInstalled, "", "/home/u/.local/share/Tessaline"},
        {"installed, XDG set", Installation::kInstalled, "/data", "/data/Tessaline"},
        {"installed, XDG with a trailing slash", Installation::kInstalled, "/data/",
         "/data/Tessaline"},
        {"installed, relative XDG is ignored", Installation::kInstalled, "data",
         "/home/u/.local/share/Tessaline"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SettingsFolderFor(c.installation, "/opt/app", c.xdgDataHome, "/home/u"),
                  c.expected);
    }
}

TEST(SettingsLocationTest, FolderReadsThisProcessEnvironment) {
    TempFolder home;
    ScopedEnvironment environment;
    environment.Set("HOME", QFile::encodeName(home.Path()));
    // The machine running the test may have the variable set, so it is removed and not just
    // assumed absent.
    environment.Unset("XDG_DATA_HOME");
    EXPECT_EQ(SettingsFolder(Installation::kInstalled, "/opt/app"),
              home.Sub(".local/share/Tessaline"));
    environment.Set("XDG_DATA_HOME", "/srv/data");
    EXPECT_EQ(SettingsFolder(Installation::kInstalled, "/opt/app"), "/srv/data/Tessaline");
    EXPECT_EQ(SettingsFolder(Installation::kPortable, "/opt/app"), "/opt/app");
}

// Start-up with the real lock: where the settings file, its lock and its first
// copy go, and that an installed program folder never receives a file, whether
// or not it could be written (root may write anywhere).
TEST(SettingsLocationTest, StartupKeepsTheSettingsInTheSettingsFolder) {
    struct Case {
        const char* name;
        Installation installation;
        bool xdgDataHomeSet;
        bool programFolderWritable;
    };
    const Case cases[] = {
        {"build copy", Installation::kPortable, false, true},
        {"installed, XDG_DATA_HOME unset", Installation::kInstalled, false, true},
        {"installed, XDG_DATA_HOME set", Installation::kInstalled, true, true},
        {"installed, program folder read-only", Installation::kInstalled, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New folders for each case, so files made by one start cannot satisfy the checks of the
        // next.
        TempFolder program;
        TempFolder home;
        program.CopyTemplate("vorn.qzt");
        program.WriteFile("Tessaline", "an executable");
        ScopedEnvironment environment;
        environment.Set("HOME", QFile::encodeName(home.Path()));
        if (c.xdgDataHomeSet) {
            environment.Set("XDG_DATA_HOME", QFile::encodeName(home.Sub("data")));
        } else {
            environment.Unset("XDG_DATA_HOME");
        }
        const QString expected = c.installation == Installation::kPortable ? program.Path()
                                 : c.xdgDataHomeSet ? home.Sub("data/Tessaline")
                                                    : home.Sub(".local/share/Tessaline");
        const QStringList programEntries = Entries(program.Path());
        // A folder's time changes whenever an entry is added or removed, so this also catches a
        // file that was created and deleted again, which the list of entries would miss. Changing
        // permissions does not affect it.
        const QDateTime programChanged = QFileInfo(program.Path()).lastModified();
        const auto programMode = QFile::permissions(program.Path());
        if (!c.programFolderWritable) {
            QFile::setPermissions(program.Path(), QFile::ReadOwner | QFile::ExeOwner);
        }
        {
            FakePlatform fakes(program.Path());
            ThePlatform().settingsFolder = SettingsFolder(c.installation, program.Path());
            FileInstanceLock lock(LockFilePath(ThePlatform().settingsFolder));
            // ThePlatform() keeps only the address of this local lock, so Main has to run inside
            // this block.
            ThePlatform().instanceLock = &lock;
            int shown = 0;
            Main([&] { ++shown; });

            EXPECT_EQ(shown, 1);
            EXPECT_EQ(fakes.end.calls, 0);
            EXPECT_EQ(ThePlatform().settingsFolder, expected);
            EXPECT_EQ(State().gConnStr, expected + "/Tessaline.qzt");
            // The template starts at version 0, so the latest version shows that the copy was
            // opened and brought up to date.
            EXPECT_EQ(SchemaOf(expected + "/Tessaline.qzt").userVersion, LatestSchemaVersion());
            EXPECT_TRUE(QFileInfo::exists(expected + "/Tessaline.lock"));
            // A portable program keeps its settings in the program folder, which therefore does
            // gain files. Only an installed one must stay untouched, with its settings folder open
            // to the owner alone.
            if (c.installation == Installation::kInstalled) {
                EXPECT_EQ(Entries(program.Path()), programEntries);
                EXPECT_EQ(QFileInfo(program.Path()).lastModified(), programChanged);
                EXPECT_EQ(ModeOf(expected), 0700u);
            }
        }
        // Write permission is needed again before the temporary folder can be emptied.
        QFile::setPermissions(program.Path(), programMode);
    }
}

TEST(SettingsLocationTest, AFolderThatCannotBeMadeEndsStartupWith76) {
    TempFolder program;
    TempFolder home;
    program.CopyTemplate("vorn.qzt");
    // A plain file takes the name of the parent folder, so creating data/Tessaline must fail,
    // whatever the permissions are.
    home.WriteFile("data", "a file where the data folder should be");
    ScopedEnvironment environment;
    environment.Set("XDG_DATA_HOME", QFile::encodeName(home.Sub("data")));
    FakePlatform fakes(program.Path());
    ThePlatform().settingsFolder = SettingsFolder(Installation::kInstalled, program.Path());

    int shown = 0;
    Main([&] { ++shown; });
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(fakes.end.calls, 1);
    EXPECT_EQ(fakes.end.exitCode, 1);
    ASSERT_EQ(fakes.boxes.shown.size(), 1u);
    EXPECT_TRUE(fakes.boxes.shown[0].prompt.startsWith("76:")) << fakes.boxes.shown[0].prompt;
    EXPECT_EQ(fakes.boxes.shown[0].title, "エラー");
    // Start-up must not fall back to the program folder when the settings folder cannot be made.
    EXPECT_EQ(Entries(program.Path()), QStringList{"vorn.qzt"});
}

// Two users of one machine each run their own copy.
TEST(SettingsLocationTest, OneCopyRunsPerSettingsFolder) {
    TempFolder first;
    TempFolder second;
    FileInstanceLock running(LockFilePath(first.Path()));
    // Both locks belong to one process, so the refusal must come from separate lock objects and
    // not only from separate processes. POSIX record locks, for example, would let the second one
    // through.
    FileInstanceLock sameFolder(LockFilePath(first.Path()));
    FileInstanceLock otherFolder(LockFilePath(second.Path()));
    ASSERT_TRUE(running.TryLock());
    EXPECT_FALSE(sameFolder.TryLock());
    EXPECT_TRUE(otherFolder.TryLock());
}

TEST(SettingsLocationTest, ChooserOpensAtTheProgramFolderOnlyWhenTheSettingsLiveThere) {
    EXPECT_EQ(ChooserStartFolder("/opt/app", "/opt/app"), "/opt/app");
    // The settings are elsewhere here, so the real home folder is expected and neither of the two
    // paths passed in.
    EXPECT_EQ(ChooserStartFolder("/usr/lib/tessaline", "/home/u/.local/share/Tessaline"),
              QDir::homePath());
}

}  // namespace
