#include "core/startup.h"
#include "core/numbered_error.h"
#include "core/settings_database.h"
#include "core/shared_state.h"
#include "support/fake_platform.h"
#include "support/temp_folder.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <gtest/gtest.h>

namespace {

const QString kMailMissing = "メール設定がされていません！必ずメール設定を行ってください！";

class StartupTest : public testing::Test {
  protected:
    TempFolder app;
    FakePlatform platform{app.Path()};
    int windowsShown = 0;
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
        return platform.end.calls == 0;
    }

    void StoreMail(const char* smtp, const char* from, const char* to) {
        SettingsDatabase db(LivePath());
        db.SaveMailSettings(MailSettings{smtp, from, to, "", ""});
    }
};

TEST_F(StartupTest, FirstStartCopiesTemplateWarnsAboutMailThenShowsWindow) {
    app.CopyTemplate("vorn.qzt");
    ASSERT_TRUE(RunMain());

    QFile live(LivePath()), tmpl(app.Sub("vorn.qzt"));
    ASSERT_TRUE(live.open(QIODevice::ReadOnly));
    ASSERT_TRUE(tmpl.open(QIODevice::ReadOnly));
    EXPECT_EQ(live.readAll(), tmpl.readAll());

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
    EXPECT_FALSE(QFile::exists(LivePath()));
    EXPECT_EQ(windowsShown, 0);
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
    const Case cases[] = {
        {"   ", "to@example.jp", true},
        {"smtp.example.jp", " ", true},
        {"", "", true},
        {" smtp.example.jp ", "to@example.jp", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.smtp) + "|" + c.to);
        TempFolder folder;
        FakePlatform fakes(folder.Path());
        folder.CopyTemplate("Tessaline.qzt");
        {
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
        QString expectedStart;
        bool failInLoad = false;
    };
    const std::vector<Case> cases = {
        {"both files missing", [](TempFolder&) {}, "53:"},
        {"live name is a folder",
         [](TempFolder& f) {
             f.CopyTemplate("vorn.qzt");
             f.MakeFolder("Tessaline.qzt");
         },
         "70:"},
        {"not a database",
         [](TempFolder& f) { f.WriteFile("Tessaline.qzt", QByteArray(4096, 'x')); }, "26:"},
        {"null mail column",
         [](TempFolder& f) {
             f.CopyTemplate("Tessaline.qzt");
             QSqlDatabase raw = QSqlDatabase::addDatabase("QSQLITE", "raw-startup");
             raw.setDatabaseName(f.Sub("Tessaline.qzt"));
             ASSERT_TRUE(raw.open());
             QSqlQuery(R"(INSERT INTO t_mail (id, smtp, "from", "to", subject, message) )"
                       R"(VALUES (1, 's', 'f', 't', 'x', NULL))",
                       raw);
             raw.close();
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
        const ShownBox& box = fakes.boxes.shown.back();
        EXPECT_TRUE(box.prompt.startsWith(c.expectedStart)) << box.prompt.toStdString();
        EXPECT_GT(box.prompt.size(), c.expectedStart.size());
        EXPECT_EQ(box.style, 16);
        EXPECT_EQ(box.title, "エラー");
    }
}

}  // namespace
