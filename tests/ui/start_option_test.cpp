/*
 * Runs start-up against a fake platform and a temporary settings folder, then reads what the fakes
 * recorded: tray requests, boxes, pump calls and chooser calls. A test stores its settings first,
 * then calls StartUp, which builds the window from them and, with --start, asks for monitoring to
 * begin. That request takes effect only in the event loop, so the tests call processEvents()
 * before they look at the outcome. A separate table test checks which Qt platform is preferred for
 * a given desktop session.
 */
#include "core/command_line.h"
#include "core/settings_database.h"
#include "core/shared_state.h"
#include "core/startup.h"
#include "monitor/monitor.h"
#include "support/fake_platform.h"
#include "support/temp_folder.h"
#include "ui/application.h"
#include "ui/frm_tessaline.h"

#include <QCoreApplication>
#include <QDir>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString kMailMissing = "メール設定がされていません！必ずメール設定を行ってください！";
const QString kFolderMissing =
    "存在しないフォルダが設定されている可能性があります。\r再度確認の上、実行してください。";

// Start-up as the program runs it, with the options of its command line.
class StartOptionTest : public testing::Test {
  protected:
    // The members are already built when this body runs, so the address of the monitor's outbox is
    // valid here.
    StartOptionTest() { platform.pump.outbox = &monitor.outbox; }

    ~StartOptionTest() override {
        // The window refers to monitor, so it and its deferred deletions are dealt with while the
        // members still exist.
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void StoreSettings(const char* smtp, const QString& watchedFolder) {
        app.CopyTemplate("Tessaline.qzt");
        SettingsDatabase db(app.Sub("Tessaline.qzt"));
        db.SaveMailSettings(MailSettings{smtp, "from@example.jp", "to@example.jp", "件名", ""});
        db.AddFolder(watchedFolder, "2026/01/05 09:00:00");
    }

    void StartUp(const QStringList& arguments) {
        const CommandLine commandLine = ParseCommandLine(arguments);
        ASSERT_EQ(commandLine.action, CommandLineAction::kRun);
        Main([&] {
            window = std::make_unique<frmTessaline>(monitor);
            window->Load();
            window->show();
        });
        if (commandLine.startMonitoring) {
            StartMonitoringOnceRunning(*window);
        }
    }

    TempFolder app;
    FakePlatform platform{app.Path()};
    Monitor monitor;
    std::unique_ptr<frmTessaline> window;
};

// The run begins once the event loop runs: hidden into the tray, passes every
// 10 seconds; here its first pass finds the watched folder gone, tells it
// without waiting and goes on, until the window is closed.
TEST_F(StartOptionTest, StartBeginsTheRunAsTheStartButtonWould) {
    StoreSettings("smtp.example.jp", app.Sub("gone"));
    StartUp({"--start"});
    // No tray request yet and the window still visible: StartUp alone has not begun the run.
    EXPECT_TRUE(platform.tray.requests.empty());
    EXPECT_TRUE(window->isVisible());

    bool hiddenDuringRun = false;
    platform.pump.onEvents = [&] {
        // Overwritten on each call and read before close(), so it ends up holding the window's
        // state at the last pump call.
        hiddenDuringRun = !window->isVisible();
        if (platform.pump.calls == 3) {
            window->close();
        }
    };
    // The whole run takes place inside this one call, which comes back after the window was closed
    // on the third pump call.
    QCoreApplication::processEvents();

    ASSERT_EQ(platform.tray.requests.size(), 1u);
    EXPECT_EQ(platform.tray.requests[0].message, NIM_ADD);
    EXPECT_TRUE(hiddenDuringRun);
    // Two waits of 10 seconds between passes make 20 000 milliseconds.
    EXPECT_GE(platform.pump.waitedMilliseconds, 20000);
    // The folder is missing in later passes too, yet one box is expected for the whole run.
    ASSERT_EQ(platform.boxes.shown.size(), 1u);
    EXPECT_EQ(platform.boxes.shown[0].prompt, kFolderMissing);
    EXPECT_FALSE(platform.boxes.shown[0].waited);
    EXPECT_EQ(platform.end.calls, 1);
}

TEST_F(StartOptionTest, StartWithIncompleteMailSettingsWarnsAgainInsteadOfRunning) {
    // The watched folder exists here, so the empty server name is what holds the run back.
    StoreSettings("", app.Path());
    StartUp({"--start"});
    QCoreApplication::processEvents();

    ASSERT_EQ(platform.boxes.shown.size(), 2u);  // start-up's warning, then the button's
    EXPECT_EQ(platform.boxes.shown[1].prompt, kMailMissing);
    EXPECT_EQ(platform.boxes.shown[1].title, "エラー");
    EXPECT_TRUE(platform.tray.requests.empty());
    EXPECT_TRUE(window->isVisible());
}

// Same settings as in the first test, so the missing option alone accounts for the difference.
TEST_F(StartOptionTest, WithoutOptionsNothingStarts) {
    StoreSettings("smtp.example.jp", app.Sub("gone"));
    StartUp({});
    QCoreApplication::processEvents();
    EXPECT_TRUE(platform.tray.requests.empty());
    EXPECT_TRUE(platform.boxes.shown.empty());
    EXPECT_EQ(platform.pump.calls, 0);
}

TEST_F(StartOptionTest, FolderChooserOpensWhereTheSettingsLive) {
    StoreSettings("smtp.example.jp", app.Path());
    StartUp({});
    auto* addFolder = window->findChild<QPushButton*>("Command1");
    ASSERT_NE(addFolder, nullptr);
    addFolder->click();
    // This folder is never created, so the second click is expected to fall back to the home
    // folder. The window is not rebuilt in between: the folder is read at each click.
    ThePlatform().settingsFolder = app.Sub("elsewhere");
    addFolder->click();
    ASSERT_EQ(platform.chooser.calls.size(), 2u);
    EXPECT_EQ(platform.chooser.calls[0].initialFolder, app.Path());
    EXPECT_EQ(platform.chooser.calls[1].initialFolder, QDir::homePath());
}

// XWayland on GNOME's Wayland session only, and never over the user's choice.
TEST(PreferredQpaPlatformTest, XWaylandOnGnomeOnWaylandUnlessChosenOtherwise) {
    struct Case {
        const char* what;
        SessionEnvironment session;
        QString platform;
    };
    // An empty result means no preference. "ubuntu:GNOME" is a list separated by colons, in which
    // GNOME need only be one of the entries.
    const Case cases[] = {
        {"GNOME on Wayland", {"", ":0", "wayland-0", "wayland", "GNOME"}, "xcb"},
        {"Ubuntu's GNOME", {"", ":0", "wayland-0", "wayland", "ubuntu:GNOME"}, "xcb"},
        {"without XDG_SESSION_TYPE", {"", ":0", "wayland-0", "", "GNOME"}, "xcb"},
        {"the user's choice", {"wayland", ":0", "wayland-0", "wayland", "GNOME"}, ""},
        {"no XWayland", {"", "", "wayland-0", "wayland", "GNOME"}, ""},
        {"GNOME on X11", {"", ":0", "", "x11", "GNOME"}, ""},
        {"KDE on Wayland", {"", ":0", "wayland-0", "wayland", "KDE"}, ""},
        {"sway", {"", ":0", "wayland-1", "wayland", "sway"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PreferredQpaPlatform(c.session), c.platform);
    }
}

}  // namespace
