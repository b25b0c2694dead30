/*
 * Runs Main, the program's start, against a fake platform and a temporary folder, then checks
 * which message boxes came up, whether the window callback was reached, whether the program was
 * ended and what lies on disk. A test first puts a template (vorn.qzt), a live settings file
 * (Tessaline.qzt), both or neither into the folder, since Main looks for them as it runs. Results
 * are read from the fakes and from State(), which holds the settings and the open database that
 * Main leaves behind.
 */
#include "core/startup.h"
#include "core/numbered_error.h"
#include "core/schema_history.h"
#include "core/settings_database.h"
#include "core/shared_state.h"
#include "support/fake_platform.h"
#include "support/schema_of.h"
#include "support/temp_folder.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <gtest/gtest.h>

namespace {

const QString kMailMissing = "メール設定がされていません！必ずメール設定を行ってください！";

// The order of the members matters: platform is built from app.Path(), so app has to be declared
// before it, and is then also destroyed after it.
class StartupTest : public testing::Test {
  protected:
    TempFolder app;
    FakePlatform platform{app.Path()};
    // Raised at the end of the callback, so it counts only callbacks that ran through.
    int windowsShown = 0;
    // Tells a box shown before the window from one shown after it; stays 0 when the callback is
    // not reached.
    size_t boxesBeforeWindow = 0;

    QString LivePath() const { return app.Sub("Tessaline.qzt"); }

    // Runs Main; true when it returned normally, false when the program ended.
    bool RunMain(const std::function<void()>& load = {}) {
        Main([&] {
            boxesBeforeWindow = platform.boxes.shown.size();
            if (load) {
                load();
            }
            ++windowsShown;
        });
        // Nothing here sets the count back, so a second run within one test is judged together
        // with the runs before it.
        return platform.end.calls == 0;
    }

    // Call it once the live file is in place and before RunMain, which loads these settings. The
    // last two fields are stored as empty text; a NULL in the table would be another matter and
    // fails the start with 94, as a case further down shows.
    void StoreMail(const char* smtp, const char* from, const char* to) {
        SettingsDatabase db(LivePath());
        db.SaveMailSettings(MailSettings{smtp, from, to, "", ""});
    }
};

TEST_F(StartupTest, FirstStartCopiesTemplateWarnsAboutMailThenShowsWindow) {
    app.CopyTemplate("vorn.qzt");
    ASSERT_TRUE(RunMain());

    // The copy holds the template's tables, then the later ones opening added;
    // t_file and its index gained the modification time.
    const FileSchema live = SchemaOf(LivePath());
    const FileSchema tmpl = SchemaOf(app.Sub("vorn.qzt"));
    // The template must stay at version 0: only the copy is upgraded.
    EXPECT_EQ(tmpl.userVersion, 0);
    EXPECT_EQ(live.userVersion, LatestSchemaVersion());
    // Tables are compared by the exact text of their CREATE statements. Those that mention t_file
    // are passed over, as the upgrade changes both that table and its index; the checks after the
    // loop cover them.
    for (const QString& statement : tmpl.statements) {
        if (statement.contains(QLatin1String("t_file"))) {
            continue;
        }
        EXPECT_TRUE(live.statements.contains(statement)) << statement.toStdString();
    }
    EXPECT_TRUE(live.statements.contains(
        "CREATE INDEX t_file_folder_file_stamp ON t_file (folder, file, modified)"));
    // Matches the table's statement alone: in the index the column is followed by a bracket, not
    // by its type.
    EXPECT_EQ(live.statements.filter(QLatin1String(", modified INTEGER")).size(), 1);
    EXPECT_EQ(tmpl.statements.size(), 5);
    // Holds while the schema steps together add as many statements as there are steps. A new step
    // that only adds a column, or creates two tables, changes the sum and this line with it.
    EXPECT_EQ(live.statements.size(), 5 + static_cast<qsizetype>(SchemaSteps().size()));

    ASSERT_EQ(platform.boxes.shown.size(), 1u);
    EXPECT_EQ(platform.boxes.shown[0].prompt, kMailMissing);
    EXPECT_EQ(platform.boxes.shown[0].style, 16);
    EXPECT_EQ(platform.boxes.shown[0].title, "エラー");
    EXPECT_EQ(boxesBeforeWindow, 1u);
    EXPECT_EQ(windowsShown, 1);
    EXPECT_EQ(State().gMailUnset, 1);
    EXPECT_EQ(State().gConnStr, LivePath());
    ASSERT_TRUE(State().gCn);
}

TEST_F(StartupTest, SecondCopyIsRefusedAndEndsBeforeTouchingAnything) {
    platform.lock.otherCopyRunning = true;
    app.CopyTemplate("vorn.qzt");
    EXPECT_FALSE(RunMain());

    ASSERT_EQ(platform.boxes.shown.size(), 1u);
    EXPECT_EQ(platform.boxes.shown[0].prompt, "このシステムを複数起動することはできません。");
    EXPECT_EQ(platform.boxes.shown[0].style, 16);
    EXPECT_EQ(platform.boxes.shown[0].title, "エラー");
    // The template is there to be copied, so a start that copied before asking for the lock would
    // leave a live file behind.
    EXPECT_FALSE(QFile::exists(LivePath()));
    EXPECT_EQ(windowsShown, 0);
}

// The running copy is asked for its window before the refusal is shown; a
// copy that has no window to show (no one answers) changes nothing.
TEST_F(StartupTest, SecondCopyAsksTheRunningCopyForItsWindowBeforeRefusing) {
    // Notes at each call how many boxes were already up. The expected {0} therefore says two
    // things: it was asked once, and before the refusal was shown.
    struct RecordingRunningCopy final : RunningCopy {
        bool AskToShowWindow() override {
            boxesBefore.push_back(boxes->shown.size());
            return answers;
        }
        const FakeMessageBoxes* boxes = nullptr;
        bool answers = true;
        std::vector<size_t> boxesBefore;
    };
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "a copy with a window" : "no one answers");
        RecordingRunningCopy running;
        running.boxes = &platform.boxes;
        running.answers = answers;
        ThePlatform().runningCopy = &running;
        // The fixture's boxes outlast a pass. Without this the second pass would note 1 instead of
        // 0 and find two boxes.
        platform.boxes.shown.clear();
        platform.lock.otherCopyRunning = true;
        EXPECT_FALSE(RunMain());
        EXPECT_EQ(running.boxesBefore, std::vector<size_t>{0});
        ASSERT_EQ(platform.boxes.shown.size(), 1u);
        EXPECT_EQ(platform.boxes.shown[0].prompt, "このシステムを複数起動することはできません。");
        // running ends with this pass, so the platform must not keep a pointer to it.
        ThePlatform().runningCopy = nullptr;
    }
    // The copy that takes the lock asks no one.
    RecordingRunningCopy running;
    running.boxes = &platform.boxes;
    ThePlatform().runningCopy = &running;
    platform.lock.otherCopyRunning = false;
    app.CopyTemplate("vorn.qzt");
    // The result tells nothing here, because the ends of the two refused runs above still count.
    RunMain();
    EXPECT_TRUE(running.boxesBefore.empty());
    ThePlatform().runningCopy = nullptr;
}

TEST_F(StartupTest, LiveFileWithoutTemplateStartsAndLoadsMailSettings) {
    app.CopyTemplate("Tessaline.qzt");
    StoreMail("smtp.example.jp", "", "to@example.jp");
    ASSERT_TRUE(RunMain());

    EXPECT_TRUE(platform.boxes.shown.empty());
    EXPECT_EQ(State().gMailUnset, 0);
    EXPECT_EQ(State().gSmtp, "smtp.example.jp");
    EXPECT_EQ(State().gTo, "to@example.jp");
    EXPECT_EQ(State().gFrom, "");
    EXPECT_EQ(windowsShown, 1);
}

TEST_F(StartupTest, IncompleteMailSettingsAreWarnedAbout) {
    struct Case {
        const char* smtp;
        const char* to;
        bool warned;
    };
    // A server or recipient made of spaces counts as missing, while spaces around a real name do
    // not: " smtp.example.jp " gives no box and leaves gMailUnset at 0. The sender is empty in
    // every row, which alone brings no warning.
    const Case cases[] = {
        {"   ", "to@example.jp", true},
        {"smtp.example.jp", " ", true},
        {"", "", true},
        {" smtp.example.jp ", "to@example.jp", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.smtp) + "|" + c.to);
        TempFolder folder;
        // Takes the place of the fixture's platform for this pass, so the checks read fakes and
        // not platform.
        FakePlatform fakes(folder.Path());
        folder.CopyTemplate("Tessaline.qzt");
        {
            // The block destroys this object before Main opens the same file.
            SettingsDatabase db(folder.Sub("Tessaline.qzt"));
            db.SaveMailSettings(MailSettings{c.smtp, "", c.to, "", ""});
        }
        Main([] {});
        EXPECT_EQ(fakes.boxes.shown.size(), c.warned ? 1u : 0u);
        EXPECT_EQ(State().gMailUnset, c.warned ? 1 : 0);
        // The loaded values themselves are not trimmed.
        EXPECT_EQ(State().gSmtp, c.smtp);
    }
}

// Every failure of start-up: "number:description" titled "エラー", then the end.
TEST_F(StartupTest, FailuresReachTheStartupTrapAndEndWithoutWindow) {
    struct Case {
        const char* name;
        std::function<void(TempFolder&)> prepare;
        // The number with its colon, as the prompt must begin.
        QString expectedStart;
        bool failInLoad = false;
    };
    // The first three fail inside Main before it reaches the callback. In the last the callback
    // itself throws, and NumberedError(340, ...) must come out as "340:" and its description.
    const std::vector<Case> cases = {
        {"both files missing", [](TempFolder&) {}, "53:"},
        {"live name is a folder",
         [](TempFolder& f) {
             f.CopyTemplate("vorn.qzt");
             f.MakeFolder("Tessaline.qzt");
         },
         "70:"},
        {"null mail column",
         [](TempFolder& f) {
             f.CopyTemplate("Tessaline.qzt");
             QSqlDatabase raw = QSqlDatabase::addDatabase("QSQLITE", "raw-startup");
             raw.setDatabaseName(f.Sub("Tessaline.qzt"));
             ASSERT_TRUE(raw.open());
             // Given a statement, the constructor runs it at once, and the temporary is gone by
             // the semicolon, so no query still holds the connection when it is removed.
             QSqlQuery(R"(INSERT INTO t_mail (id, smtp, "from", "to", subject, message) )"
                       R"(VALUES (1, 's', 'f', 't', 'x', NULL))",
                       raw);
             raw.close();
             // Qt wants no handle left on a connection when removeDatabase is called, hence the
             // empty one assigned first.
             raw = QSqlDatabase();
             QSqlDatabase::removeDatabase("raw-startup");
         },
         "94:"},
        {"failure inside the window's Load", [](TempFolder& f) { f.CopyTemplate("vorn.qzt"); },
         "340:", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        FakePlatform fakes(folder.Path());
        c.prepare(folder);
        int shown = 0;
        Main([&] {
            if (c.failInLoad) {
                throw NumberedError(340, "コントロール配列の要素 '2' は存在しません。");
            }
            ++shown;
        });
        EXPECT_EQ(fakes.end.calls, 1);
        EXPECT_EQ(fakes.end.exitCode, 1);
        EXPECT_EQ(shown, 0);
        ASSERT_FALSE(fakes.boxes.shown.empty());
        // The last box, not the first: a start from the bare template has already warned about
        // mail when the callback throws 340.
        const ShownBox& box = fakes.boxes.shown.back();
        EXPECT_TRUE(box.prompt.startsWith(c.expectedStart)) << box.prompt.toStdString();
        // Something has to follow the colon; a bare number is not enough.
        EXPECT_GT(box.prompt.size(), c.expectedStart.size());
        EXPECT_EQ(box.style, 16);
        EXPECT_EQ(box.title, "エラー");
    }
}

// Looks for the files SQLite keeps beside a database: the rollback journal, the write-ahead log
// and the log's shared-memory index. One of them is enough for true.
bool SideFileExists(const QString& live) {
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        if (QFile::exists(live + suffix)) {
            return true;
        }
    }
    return false;
}

// Gives an empty array for an empty file and also for one that cannot be opened.
QByteArray ReadBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Deleting the file to start afresh must not bring the old settings back
// through a WAL (or journal) left beside it.
TEST_F(StartupTest, FirstStartRemovesWhatAMissingFileLeftBesideIt) {
    app.CopyTemplate("vorn.qzt");
    const QString live = app.CopyTemplate("Tessaline.qzt");
    {
        QSqlDatabase raw = QSqlDatabase::addDatabase("QSQLITE", "raw-stale");
        raw.setDatabaseName(live);
        ASSERT_TRUE(raw.open());
        // In WAL mode the new row goes to the -wal file first and reaches the database at a
        // checkpoint.
        QSqlQuery(raw).exec("PRAGMA journal_mode=WAL");
        QSqlQuery(raw).exec("INSERT INTO t_folder (folder, TimeStamp) VALUES ('/old', 's')");
        // Copied while the connection is open, because closing the last one writes the log back
        // into the database and deletes both files.
        for (const char* suffix : {"-wal", "-shm"}) {
            ASSERT_TRUE(QFile::copy(live + suffix, app.Sub("stale") + suffix));
        }
        raw.close();
        raw = QSqlDatabase();
        QSqlDatabase::removeDatabase("raw-stale");
    }
    QFile::remove(live);
    for (const char* suffix : {"-wal", "-shm"}) {
        ASSERT_TRUE(QFile::rename(app.Sub("stale") + suffix, live + suffix));
    }
    app.WriteFile("Tessaline.qzt-journal", QByteArray(512, 'j'));
    ASSERT_TRUE(RunMain());

    EXPECT_TRUE(State().gCn->ReadFolders().isEmpty()) << "the old settings came back";
    // gCn is still open, so this also asks that it holds no journal or log of its own at this
    // point.
    EXPECT_FALSE(SideFileExists(live));
}

TEST_F(StartupTest, AReadOnlyTemplateGivesACopyItsOwnerCanWrite) {
    const QString source = app.CopyTemplate("vorn.qzt");
    // A copy that took over the template's permissions would lack the write bit as well.
    QFile::setPermissions(source, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    ASSERT_TRUE(RunMain());
    EXPECT_TRUE(QFile::permissions(LivePath()) & QFile::WriteOwner);
    EXPECT_TRUE(QFile::permissions(LivePath()) & QFile::ReadOwner);
    ASSERT_EQ(platform.boxes.shown.size(), 1u) << "only the mail settings warning";
    State().gCn->AddFolder("/a", "s");
}

// Said at once, naming what to fix; the start goes on, and once it is fixed
// the next write works without a restart.
TEST_F(StartupTest, AFileOrFolderThatCannotBeWrittenIsSaidAtOnce) {
    struct Case {
        const char* name;
        bool protectFolder;
        QString named;  // relative to the app folder, "" for the folder itself
    };
    const Case cases[] = {
        {"read-only file", false, "Tessaline.qzt"},
#ifndef _WIN32  // a folder's read-only attribute does not stop Windows making files
        {"write-protected folder", true, ""},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        FakePlatform fakes(folder.Path());
        const QString live = folder.CopyTemplate("Tessaline.qzt");
        {
            // Complete mail settings keep the mail warning away, so the one box counted below is
            // about writing.
            SettingsDatabase db(live);
            db.SaveMailSettings(MailSettings{"smtp", "", "to@example.jp", "", ""});
        }
        const QString target = c.protectFolder ? folder.Path() : live;
        // Kept whole, to be put back once the box has been checked.
        const QFile::Permissions writable = QFile::permissions(target);
        QFile::setPermissions(target, writable & ~(QFile::WriteOwner | QFile::WriteUser |
                                                   QFile::WriteGroup | QFile::WriteOther));
        int shown = 0;
        Main([&] { ++shown; });
        ASSERT_EQ(fakes.boxes.shown.size(), 1u);
        const ShownBox& box = fakes.boxes.shown[0];
        EXPECT_TRUE(box.prompt.contains(
            "「" + (c.named.isEmpty() ? folder.Path() : folder.Sub(c.named)) + "」"))
            << box.prompt.toStdString();
        EXPECT_TRUE(box.prompt.contains("書き込め")) << box.prompt.toStdString();
        EXPECT_EQ(box.style, 48);
        EXPECT_EQ(shown, 1);
        EXPECT_EQ(fakes.end.calls, 0);

        QFile::setPermissions(target, writable);
        // Still the connection Main opened while the target was protected.
        State().gCn->AddFolder("/a", "s");
        EXPECT_EQ(State().gCn->ReadFolders(), QStringList{"/a"});
    }
}

// Nothing is deleted or overwritten: the message says how to start afresh.
TEST_F(StartupTest, AFileThatIsNoSettingsFileEndsTheStartNamingIt) {
    struct Case {
        const char* name;
        std::function<void(const QString&)> make;
    };
    // Opening alone cannot sort these out: to SQLite an empty file is a valid database without
    // tables, and the third is a real one with t_folder only. Just the second is no database at
    // all.
    const Case cases[] = {
        {"empty",
         [](const QString& p) {
             QFile f(p);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         }},
        {"overwritten",
         [](const QString& p) {
             QFile f(p);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write(QByteArray(8192, 'x'));
         }},
        {"missing tables",
         [](const QString& p) {
             QSqlDatabase raw = QSqlDatabase::addDatabase("QSQLITE", "raw-tables");
             raw.setDatabaseName(p);
             ASSERT_TRUE(raw.open());
             QSqlQuery(raw).exec("CREATE TABLE t_folder (folder TEXT, TimeStamp TEXT)");
             raw.close();
             raw = QSqlDatabase();
             QSqlDatabase::removeDatabase("raw-tables");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        FakePlatform fakes(folder.Path());
        // With a template at hand, a start that replaced the bad file by a fresh copy could do so,
        // and the comparison of bytes would show it.
        folder.CopyTemplate("vorn.qzt");
        const QString live = folder.Sub("Tessaline.qzt");
        c.make(live);
        const QByteArray before = ReadBytes(live);
        int shown = 0;
        Main([&] { ++shown; });
        ASSERT_EQ(fakes.boxes.shown.size(), 1u);
        const ShownBox& box = fakes.boxes.shown[0];
        EXPECT_TRUE(box.prompt.contains("「" + live + "」")) << box.prompt.toStdString();
        EXPECT_TRUE(box.prompt.contains("壊れているか、Tessaline の設定ファイルではありません"));
        EXPECT_TRUE(box.prompt.contains("別の場所へ移すか名前を変えて"));
        EXPECT_EQ(box.style, 16);
        EXPECT_EQ(box.title, "エラー");
        EXPECT_EQ(shown, 0);
        EXPECT_EQ(fakes.end.exitCode, 1);
        EXPECT_EQ(ReadBytes(live), before) << "the file was changed";
        EXPECT_FALSE(SideFileExists(live));
    }
}

}  // namespace
