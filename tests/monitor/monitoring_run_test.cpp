#include "monitor/monitoring_run.h"
#include "core/settings_database.h"
#include "core/shared_state.h"
#include "mail/smtp_mail_sender.h"
#include "support/fake_platform.h"
#include "support/smtp_sink.h"
#include "support/temp_folder.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

const QString kMailMissing = "メール設定がされていません！必ずメール設定を行ってください！";
const QString kFolderMissing =
    "存在しないフォルダが設定されている可能性があります。\r再度確認の上、実行してください。";

// The main window as the run sees it, recording what the run does to it.
class FakeRunWindow final : public RunWindow {
  public:
    bool IsAllFilesOptionSelected() const override { return allFiles; }
    QString ExtensionText() const override { return extension; }
    void HideWindow() override {
        visible = false;
        log.push_back("hide");
    }
    void ShowWindow() override {
        visible = true;
        log.push_back("show");
    }
    void SetWindowStateNormal() override { log.push_back("normal"); }
    QString Caption() const override { return "Tessaline"; }

    bool allFiles = true;
    QString extension;
    bool visible = true;
    std::vector<std::string> log;
};

class MonitoringRunTest : public testing::Test {
  protected:
    void SetUp() override {
        State().gCn = std::make_unique<SettingsDatabase>(app.CopyTemplate());
        // The mail sender records each report: the moment a pass ended with one.
        State().gSmtp = "127.0.0.77";
        State().gTo = "to@example.jp";
        State().gNid.cbSize = 88;
        State().gNid.uID = 1;
        State().gNid.szTip = MakeTipField("Tessaline");
        platform.clock.Set(QDate(2026, 3, 2), 9 * 3600.0);
        platform.pump.onEvents = [this] {
            if (++turns > 100000) {
                throw std::runtime_error("the run never ended");
            }
            if (onTurn) {
                onTurn();
            }
        };
        platform.mail.onSend = [this](const OutgoingMail& mail) {
            passEnds.push_back(platform.clock.Timer());
            passDates.push_back(platform.clock.Today());
            if (onMail) {
                onMail(mail);
            }
        };
        platform.boxes.onShow = [this](const ShownBox& box) {
            if (onBox) {
                onBox(box);
            }
        };
    }

    QString Watch(const QString& name) {
        const QString folder = app.MakeFolder(name);
        State().gCn->AddFolder(folder, "stamp");
        return folder;
    }

    void Run() { RunMonitoring(window); }

    // A watched folder that is not on the disk: the first pass ends the run.
    void WatchMissingFolder() { State().gCn->AddFolder(app.Sub("not-there"), "stamp"); }

    std::vector<QString> BoxTexts(int style) const {
        std::vector<QString> texts;
        for (const ShownBox& box : platform.boxes.shown) {
            if (box.style == style) {
                texts.push_back(box.prompt);
            }
        }
        return texts;
    }

    TempFolder app;
    FakePlatform platform{app.Path()};
    FakeRunWindow window;
    long turns = 0;
    std::function<void()> onTurn;
    std::function<void(const ShownBox&)> onBox;
    std::function<void(const OutgoingMail&)> onMail;
    std::vector<double> passEnds;
    std::vector<QDate> passDates;
};

TEST_F(MonitoringRunTest, WithoutMailSettingsOnlyTheMessageIsShown) {
    State().gMailUnset = 1;
    State().gCn->AddFilter(1, "old");
    window.allFiles = false;
    window.extension = "csv";
    Run();

    ASSERT_EQ(platform.boxes.shown.size(), 1u);
    EXPECT_EQ(platform.boxes.shown[0].prompt, kMailMissing);
    EXPECT_EQ(platform.boxes.shown[0].style, 16);
    EXPECT_EQ(platform.boxes.shown[0].title, "エラー");
    EXPECT_EQ(State().gCn->ReadFilter()->ext, "old");
    EXPECT_TRUE(window.visible);
    EXPECT_TRUE(platform.tray.requests.empty());
    EXPECT_EQ(platform.pump.calls, 0);
}

TEST_F(MonitoringRunTest, EachStartStoresTheFilterAsTheOneRow) {
    WatchMissingFolder();
    struct Case {
        bool allFiles;
        QString typed;
        int16_t extflg;
        QString ext;
    };
    const Case cases[] = {
        {false, "  csv ", 1, "csv"},
        {true, " txt", 0, "txt"},  // stored, though every file counts
        {false, "   ", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        window.allFiles = c.allFiles;
        window.extension = c.typed;
        Run();
        const std::optional<FilterRow> row = State().gCn->ReadFilter();
        ASSERT_TRUE(row);
        EXPECT_EQ(row->extflg, c.extflg);
        EXPECT_EQ(row->ext, c.ext);
        EXPECT_EQ(State().gExtFlg, c.extflg);
        EXPECT_EQ(State().gExt, c.ext);
        State().gCn->DeleteFilter();
        EXPECT_FALSE(State().gCn->ReadFilter()) << "more than one row was stored";
        State().gCn->AddFilter(c.extflg, c.ext);
    }
}

TEST_F(MonitoringRunTest, MissingFolderEndsTheRunWithBoxThenIconGoneThenWindowBack) {
    WatchMissingFolder();
    const double start = platform.clock.Timer();
    size_t requestsWhileBoxOpen = 0;
    bool hiddenWhileBoxOpen = false;
    onBox = [&](const ShownBox&) {
        requestsWhileBoxOpen = platform.tray.requests.size();
        hiddenWhileBoxOpen = !window.visible;
    };
    Run();

    ASSERT_EQ(platform.boxes.shown.size(), 1u);
    EXPECT_EQ(platform.boxes.shown[0].prompt, kFolderMissing);
    EXPECT_EQ(platform.boxes.shown[0].style, 16);
    EXPECT_EQ(platform.boxes.shown[0].title, "Tessaline");
    EXPECT_GE(platform.clock.Timer() - start, 10.0);
    EXPECT_LT(platform.clock.Timer() - start, 11.0);

    EXPECT_EQ(requestsWhileBoxOpen, 1u);
    EXPECT_TRUE(hiddenWhileBoxOpen);
    ASSERT_EQ(platform.tray.requests.size(), 2u);
    EXPECT_EQ(platform.tray.requests[0].message, NIM_ADD);
    EXPECT_EQ(platform.tray.requests[1].message, NIM_DELETE);
    EXPECT_EQ(platform.tray.requests[0].data, State().gNid);
    EXPECT_EQ(platform.tray.requests[1].data, State().gNid);
    EXPECT_EQ(window.log, (std::vector<std::string>{"hide", "show", "normal"}));
}

TEST_F(MonitoringRunTest, OtherFailuresShowNumberFullWidthColonDescription) {
    // A folder that cannot be listed: the tests run as a user without rights.
    const QString folder = Watch("locked");
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::Permissions()));
    Run();
    ASSERT_TRUE(QFile::setPermissions(
        folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    ASSERT_EQ(platform.boxes.shown.size(), 1u);
    EXPECT_TRUE(platform.boxes.shown[0].prompt.startsWith("13："))
        << platform.boxes.shown[0].prompt;
    EXPECT_GT(platform.boxes.shown[0].prompt.size(), 2);
    EXPECT_EQ(platform.boxes.shown[0].title, "Tessaline");
}

TEST_F(MonitoringRunTest, PassesRunTenSecondsAfterThePreviousPassAndItsMailEnded) {
    const QString folder = Watch("w");
    app.WriteFile("w/first");
    const double start = platform.clock.Timer();
    onMail = [&](const OutgoingMail&) {
        if (passEnds.size() == 2) {
            platform.clock.Advance(5.0);  // this mail takes 5 s to go out
        }
        if (passEnds.size() < 4) {
            app.WriteFile(QString("w/after-pass-%1").arg(passEnds.size()));
        } else {
            QDir(folder).removeRecursively();
        }
    };
    Run();

    ASSERT_EQ(passEnds.size(), 4u);
    const double expected[] = {start + 10, start + 20, start + 35, start + 45};
    for (size_t i = 0; i < passEnds.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(passEnds[i], expected[i], 0.05);
    }
    EXPECT_EQ(BoxTexts(16), std::vector<QString>{kFolderMissing});
}

TEST_F(MonitoringRunTest, AcrossMidnightPassesResumeTenSecondsAfterTheDateChanged) {
    const QString folder = Watch("w");
    platform.clock.Set(QDate(2026, 3, 2), 86400.0 - 8.0);
    app.WriteFile("w/before-midnight");
    onMail = [&](const OutgoingMail&) { QDir(folder).removeRecursively(); };
    Run();

    // The due time 23:59:52 + 10 lies beyond the day's end and is never reached.
    ASSERT_EQ(passEnds.size(), 1u);
    EXPECT_EQ(passDates[0], QDate(2026, 3, 3));
    EXPECT_GE(passEnds[0], 10.0);
    EXPECT_LT(passEnds[0], 11.1);
}

TEST_F(MonitoringRunTest, DateSetBackResetsTheDueTime) {
    const QString folder = Watch("w");
    app.WriteFile("w/one");
    const double start = platform.clock.Timer();
    bool setBack = false;
    onTurn = [&] {
        if (!setBack && passEnds.size() == 1 && platform.clock.Timer() >= start + 15) {
            platform.clock.Set(platform.clock.Today().addDays(-1), platform.clock.Timer());
            setBack = true;
        }
    };
    onMail = [&](const OutgoingMail&) {
        if (passEnds.size() == 1) {
            app.WriteFile("w/two");
        } else {
            QDir(folder).removeRecursively();
        }
    };
    Run();

    ASSERT_EQ(passEnds.size(), 2u);
    EXPECT_NEAR(passEnds[0], start + 10, 0.05);
    // Due at start + 20 without the change; the change at start + 15, noticed at
    // the end of that turn, moves it to 10 s after then.
    EXPECT_GE(passEnds[1], start + 25);
    EXPECT_LE(passEnds[1], start + 26.05);
}

TEST_F(MonitoringRunTest, FailingPassStillMailsTheChangesItHadWrittenBeforeTheErrorBox) {
    const QString first = Watch("first");
    app.WriteFile("first/new.txt");
    WatchMissingFolder();
    size_t boxesBeforeMail = 99;
    onMail = [&](const OutgoingMail&) { boxesBeforeMail = platform.boxes.shown.size(); };
    Run();

    ASSERT_EQ(platform.mail.sent.size(), 1u);
    EXPECT_EQ(boxesBeforeMail, 0u) << "the partial report's mail comes first";
    EXPECT_EQ(BoxTexts(16), std::vector<QString>{kFolderMissing});
    EXPECT_EQ(State().gCn->ReadFolderFiles(first).size(), 1u);
}

TEST_F(MonitoringRunTest, PartialReportOfAFailingPassArrivesAsAMail) {
    // The program's own sender, to port 25; the tests run in a network of their own.
    SmtpSink sink(25, "127.0.0.42");
    ASSERT_TRUE(sink.IsRunning()) << sink.Error().toStdString();
    SmtpMailSender realSender;
    ThePlatform().mailSender = &realSender;
    State().gSmtp = "127.0.0.42";
    State().gFrom = "tessaline@example.jp";
    State().gMessage = "本文";
    const QString first = Watch("first");
    app.WriteFile("first/new.txt");
    WatchMissingFolder();
    Run();

    const std::vector<ReceivedMail> mails = sink.Messages();
    ASSERT_EQ(mails.size(), 1u);
    const QString body = mails[0].parsed["text"].toObject()["body"].toString();
    EXPECT_EQ(body, "本文\r\n\r\n追加：" + first + "/new.txt\r\n");
    EXPECT_EQ(BoxTexts(16), std::vector<QString>{kFolderMissing});
}

TEST_F(MonitoringRunTest, NestedRunsEachEndOnTheMissingFolderInnerFirst) {
    const QString folder = Watch("w");
    int depth = 0;
    int nestedStarts = 0;
    onTurn = [&] {
        if (nestedStarts == 0) {
            ++nestedStarts;
            ++depth;
            window.extension = "inner";
            window.allFiles = false;
            Run();  // the second click on the start button, inside the event step
            --depth;
        }
    };
    std::vector<int> depthAtError;
    onBox = [&](const ShownBox& box) {
        if (box.prompt == kFolderMissing) {
            depthAtError.push_back(depth);
        }
    };
    QDir(folder).removeRecursively();
    Run();

    EXPECT_EQ(depthAtError, (std::vector<int>{1, 0}));
    // The inner run's filter applies to the outer run's later passes too.
    EXPECT_EQ(State().gExt, "inner");
    EXPECT_EQ(State().gExtFlg, 1);
    ASSERT_EQ(platform.tray.requests.size(), 4u);
    EXPECT_EQ(platform.tray.requests[0].message, NIM_ADD);
    EXPECT_EQ(platform.tray.requests[1].message, NIM_ADD);
    EXPECT_EQ(platform.tray.requests[2].message, NIM_DELETE);
    EXPECT_EQ(platform.tray.requests[3].message, NIM_DELETE);
    EXPECT_FALSE(platform.tray.iconShown);
    EXPECT_TRUE(window.visible);
}

TEST_F(MonitoringRunTest, WithoutNotificationAreaTheWindowStaysShown) {
    platform.tray.available = false;
    WatchMissingFolder();
    bool visibleDuringRun = false;
    onTurn = [&] { visibleDuringRun = window.visible; };
    Run();
    EXPECT_TRUE(visibleDuringRun);
    EXPECT_EQ(BoxTexts(16), std::vector<QString>{kFolderMissing});
}

TEST_F(MonitoringRunTest, WaitingSleepsInTheEventPumpInsteadOfSpinning) {
    WatchMissingFolder();
    Run();
    // Ten seconds of waiting in at most 1 s steps: about ten turns, not millions.
    EXPECT_LE(platform.pump.calls, 12);
    EXPECT_GE(platform.pump.waitedMilliseconds, 10000);
}

}  // namespace
