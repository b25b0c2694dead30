#include "monitor/monitoring_run.h"
#include "core/settings_database.h"
#include "core/shared_state.h"
#include "mail/mail_error.h"
#include "mail/send_mail.h"
#include "mail/send_outcome.h"
#include "mail/smtp_mail_sender.h"
#include "monitor/file_filter.h"
#include "monitor/heap_release.h"
#include "monitor/monitor.h"
#include "platform/change_hints.h"
#include "support/fake_platform.h"
#include "support/smtp_sink.h"
#include "support/stored_rows.h"
#include "support/temp_folder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <sqlite3.h>
#include <sys/resource.h>

namespace {

const QString kMailMissing = "メール設定がされていません！必ずメール設定を行ってください！";
const QString kFolderMissing =
    "存在しないフォルダが設定されている可能性があります。\r再度確認の上、実行してください。";

// Thrown by the event pump to end a run that would otherwise poll for ever.
struct StopRun {};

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
    void PassEnded(const PassSummary&) override { ++passes; }

    bool allFiles = true;
    int passes = 0;
    QString extension;
    bool visible = true;
    std::vector<std::string> log;
};

// Far beyond what any test's runs take, and reached in a second.
constexpr long kStuckAfterEvents = 5000;
constexpr double kStuckAfterSeconds = 2 * 3600.0;

// The body's report lines of a recorded mail.
QStringList ReportLines(const OutgoingMail& mail) {
    const QString report = mail.body.mid(mail.body.indexOf("\n\n") + 2);
    return report.split('\n', Qt::SkipEmptyParts);
}

class MonitoringRunTest : public testing::Test {
  protected:
    void SetUp() override {
        platform.pump.outbox = &monitor.outbox;
        State().gConnStr = app.CopyTemplate();
        State().gCn = std::make_unique<SettingsDatabase>(State().gConnStr);
        // The mail sender records each report: the moment a pass ended with one.
        State().gSmtp = "127.0.0.77";
        State().gTo = "to@example.jp";
        State().gNid.cbSize = 88;
        State().gNid.uID = 1;
        State().gNid.szTip = MakeTipField("Tessaline");
        const double start = platform.clock.Monotonic();
        platform.pump.onEvents = [this, start] {
            // A run that never ends fails the test within a second: no test
            // here needs more than a few minutes of the fake clock or a few
            // hundred calls of the pump.
            if (++events > kStuckAfterEvents ||
                platform.clock.Monotonic() - start > kStuckAfterSeconds) {
                throw std::runtime_error("the run never ended");
            }
            // A wait for a pass's mail is no turn of the event step between passes.
            if (platform.pump.waitedForMail) {
                if (onMailWait) {
                    onMailWait();
                }
                return;
            }
            ++turns;
            if (onTurn) {
                onTurn();
            }
            if (turns == stopAtTurn || std::exchange(stopping, false)) {
                throw StopRun{};
            }
        };
        platform.mail.onSend = [this](const OutgoingMail& mail) {
            passEnds.push_back(platform.clock.Monotonic());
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

    // The start button's click; returns once the test stopped the run (or
    // when the run ended by itself).
    void Run() {
        try {
            RunMonitoring(window, monitor);
        } catch (const StopRun&) {
        }
    }
    // Ends the run at the next turn of the event step (after this one's
    // events when called from onTurn).
    void Stop() { stopping = true; }
    void StopAfterTurns(long count) { stopAtTurn = turns + count; }

    // The one mail of a pass that failed on a poisoned row: exactly the lines
    // of the rows it stored, then the failure's line.
    void ExpectMailed(const QString& folder, int files) {
        ASSERT_EQ(platform.mail.sent.size(), 1u);
        QStringList mailed = ReportLines(platform.mail.sent[0]);
        ASSERT_FALSE(mailed.isEmpty());
        EXPECT_TRUE(mailed.takeLast().startsWith("監視中のエラー："));
        QStringList stored;
        for (const FileRow& row : StoredFileRows(*State().gCn, folder)) {
            stored.append("追加：" + folder + "/" + row.file);
        }
        mailed.sort();
        stored.sort();
        EXPECT_EQ(mailed, stored);
        EXPECT_GT(stored.size(), 0);
        EXPECT_LT(stored.size(), files);
        ASSERT_EQ(platform.boxes.shown.size(), 1u);
        EXPECT_TRUE(platform.boxes.shown[0].prompt.contains("poisoned row"));
    }

    // A watched folder that is not on the disk.
    QString WatchMissingFolder() {
        const QString folder = app.Sub("not-there");
        State().gCn->AddFolder(folder, "stamp");
        return folder;
    }

    // The texts of the boxes opened, and of those put into an open box.
    std::vector<QString> BoxTexts(int style) const {
        std::vector<QString> texts;
        for (const auto* boxes : {&platform.boxes.shown, &platform.boxes.updated}) {
            for (const ShownBox& box : *boxes) {
                if (box.style == style) {
                    texts.push_back(box.prompt);
                }
            }
        }
        return texts;
    }

    TempFolder app;
    FakePlatform platform{app.Path()};
    FakeRunWindow window;
    Monitor monitor;
    long turns = 0;   // waits between passes
    long events = 0;  // every call of the event pump
    long stopAtTurn = -1;
    bool stopping = false;
    std::function<void()> onTurn;
    std::function<void()> onMailWait;  // while a pass's mail is in flight
    std::function<void(const ShownBox&)> onBox;
    std::function<void(const OutgoingMail&)> onMail;
    std::vector<double> passEnds;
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

// A run of no folder says so once, in a box that does not wait, and goes on:
// a folder added while it runs is watched from the next pass.
TEST_F(MonitoringRunTest, ARunOfNoFolderSaysSoOnceAndGoesOn) {
    QString added;
    onTurn = [&] {
        if (turns == 2) {
            added = Watch("later");
        }
        if (turns == 4) {
            app.WriteFile("later/new.txt");
        }
    };
    StopAfterTurns(8);
    Run();

    ASSERT_EQ(platform.boxes.shown.size(), 1u);
    EXPECT_EQ(platform.boxes.shown[0].prompt, kNoFolderWarning);
    EXPECT_EQ(platform.boxes.shown[0].style, 48);
    EXPECT_EQ(platform.boxes.shown[0].title, "Tessaline");
    EXPECT_FALSE(platform.boxes.shown[0].waited);
    EXPECT_TRUE(platform.boxes.updated.empty());
    EXPECT_FALSE(window.visible);
    ASSERT_EQ(platform.mail.sent.size(), 1u);
    EXPECT_EQ(ReportLines(platform.mail.sent[0]), QStringList{"追加：" + added + "/new.txt"});

    // With a folder watched, nothing is said.
    platform.boxes = FakeMessageBoxes();
    onTurn = {};
    StopAfterTurns(2);
    Run();
    EXPECT_TRUE(platform.boxes.shown.empty());
}

TEST_F(MonitoringRunTest, EachStartStoresTheFilterAsTheOneRow) {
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
        StopAfterTurns(1);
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

// A folder gone, or one that cannot be read: told once in a box that does
// not wait and in a line of that pass's mail; the run goes on, the window stays
// hidden, and a change in another folder is mailed at the next pass.
TEST_F(MonitoringRunTest, AFolderThatCannotBeListedIsToldOnceAndTheRunGoesOn) {
    struct Case {
        const char* name;
        bool unreadable;
        QString box;   // its start
        QString line;  // the reason in the report line
    };
    const Case cases[] = {
        {"gone", false, kFolderMissing, "76：フォルダがありません。"},
        {"unreadable", true, "70：フォルダを読み取る権限がありません。",
         "70：フォルダを読み取る権限がありません。"},
    };
    const QString good = Watch("good");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString bad = c.unreadable ? Watch("locked") : WatchMissingFolder();
        if (c.unreadable) {
            ASSERT_TRUE(QFile::setPermissions(bad, QFileDevice::Permissions()));
        }
        monitor = Monitor();
        platform.boxes = FakeMessageBoxes();
        platform.mail.sent.clear();
        platform.tray.requests.clear();
        const long start = turns;
        onTurn = [&] {
            if (turns == start + 2) {
                app.WriteFile("good/" + QString(c.name));
            }
        };
        StopAfterTurns(5);
        Run();

        ASSERT_EQ(platform.boxes.shown.size(), 1u);
        const ShownBox& box = platform.boxes.shown[0];
        EXPECT_FALSE(box.waited);
        EXPECT_TRUE(box.prompt.startsWith(c.box)) << box.prompt.toStdString();
        if (c.unreadable) {
            EXPECT_TRUE(box.prompt.contains(bad)) << box.prompt.toStdString();
        }
        EXPECT_EQ(box.style, 16);
        EXPECT_EQ(box.title, "Tessaline");
        EXPECT_TRUE(platform.boxes.updated.empty()) << "told again in the same episode";
        ASSERT_EQ(platform.mail.sent.size(), 2u);
        EXPECT_EQ(ReportLines(platform.mail.sent[0]),
                  QStringList{"監視できません：" + bad + "（" + c.line + "）"});
        EXPECT_EQ(ReportLines(platform.mail.sent[1]),
                  QStringList{"追加：" + good + "/" + QString(c.name)});
        EXPECT_FALSE(window.visible);
        ASSERT_EQ(platform.tray.requests.size(), 1u);
        EXPECT_EQ(platform.tray.requests[0].message, NIM_ADD);
        if (c.unreadable) {
            ASSERT_TRUE(QFile::setPermissions(
                bad, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        }
        State().gCn->RemoveFolder(bad);
        onTurn = {};
    }
}

// The box stays open while the passes and the mails go on; a new fault while
// it is open puts its text into it; after it is closed, the same fault shows
// nothing until it has ended, and an episode ended and begun again is told
// again. The folder back gets one line, and no flood of 削除.
TEST_F(MonitoringRunTest, OneBoxPerEpisodeOpenWhilePassesGoOnAndTheFolderBackGetsOneLine) {
    const QString a = Watch("a");
    const QString b = Watch("b");
    app.WriteFile("a/kept.txt");
    std::vector<bool> boxOpenAtMail;
    onMail = [&](const OutgoingMail&) { boxOpenAtMail.push_back(platform.boxes.boxOpen); };
    onTurn = [&] {
        switch (turns) {
            case 2:
                ASSERT_TRUE(QDir().rename(a, a + ".away"));
                break;
            case 3:
                app.WriteFile("b/while-open.txt");
                break;
            case 4:
                ASSERT_TRUE(QDir().rename(b, b + ".away"));
                break;
            case 6:
                platform.boxes.CloseBoxWithoutWaiting();
                break;
            case 8:
                ASSERT_TRUE(QDir().rename(a + ".away", a));
                app.WriteFile("a/meanwhile.txt");
                break;
            case 10:
                ASSERT_TRUE(QDir().rename(a, a + ".away"));
                break;
        }
    };
    StopAfterTurns(12);
    Run();

    ASSERT_EQ(platform.boxes.shown.size(), 2u);
    EXPECT_EQ(platform.boxes.shown[0].prompt, kFolderMissing);
    EXPECT_EQ(platform.boxes.updated.size(), 1u) << "b's fault went into the open box";
    EXPECT_EQ(platform.boxes.shown[1].prompt, kFolderMissing) << "a's second episode";
    std::vector<QStringList> mails;
    for (const OutgoingMail& mail : platform.mail.sent) {
        mails.push_back(ReportLines(mail));
    }
    const QString gone = "監視できません：%1（76：フォルダがありません。）";
    const std::vector<QStringList> expected = {
        {"追加：" + a + "/kept.txt"},
        {gone.arg(a)},
        {"追加：" + b + "/while-open.txt"},
        {gone.arg(b)},
        {"監視を再開しました：" + a, "追加：" + a + "/meanwhile.txt"},
        {gone.arg(a)},
    };
    EXPECT_EQ(mails, expected);
    // A pass's mail goes before its box.
    EXPECT_EQ(boxOpenAtMail, (std::vector<bool>{false, false, true, true, false, false}));
    EXPECT_EQ(StoredFileRows(*State().gCn, b).size(), 1u) << "the rows of b are kept";
}

TEST_F(MonitoringRunTest, PassesRunTenSecondsAfterThePreviousPassAndItsMailEnded) {
    Watch("w");
    app.WriteFile("w/first");
    const double start = platform.clock.Monotonic();
    onMail = [&](const OutgoingMail&) {
        if (passEnds.size() == 2) {
            platform.clock.Advance(5.0);  // this mail takes 5 s to go out
        }
        if (passEnds.size() < 4) {
            app.WriteFile(QString("w/after-pass-%1").arg(passEnds.size()));
        } else {
            Stop();
        }
    };
    Run();

    ASSERT_EQ(passEnds.size(), 4u);
    const double expected[] = {start + 10, start + 20, start + 35, start + 45};
    for (size_t i = 0; i < passEnds.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(passEnds[i], expected[i], 0.05);
    }
    EXPECT_TRUE(platform.boxes.shown.empty());
}

// Refuses every row of t_file named `file`, from a second connection.
void PoisonFileRows(const QString& database, const QString& file) {
    QSqlDatabase raw = QSqlDatabase::addDatabase("QSQLITE", "run-trigger");
    raw.setDatabaseName(database);
    ASSERT_TRUE(raw.open());
    ASSERT_TRUE(QSqlQuery(raw).exec(
        QString("CREATE TRIGGER poison BEFORE INSERT ON t_file WHEN NEW.file = '%1' "
                "BEGIN SELECT RAISE(ABORT, 'poisoned row'); END")
            .arg(file)));
    raw.close();
    raw = QSqlDatabase();
    QSqlDatabase::removeDatabase("run-trigger");
}

TEST_F(MonitoringRunTest, FailingPassStillMailsTheChangesItHadWrittenBeforeTheErrorBox) {
    const QString first = Watch("first");
    app.WriteFile("first/new.txt");
    Watch("second");
    app.WriteFile("second/poison");
    PoisonFileRows(State().gConnStr, "poison");
    size_t boxesBeforeMail = 99;
    onMail = [&](const OutgoingMail&) { boxesBeforeMail = platform.boxes.shown.size(); };
    StopAfterTurns(3);
    Run();

    ASSERT_EQ(platform.mail.sent.size(), 1u);
    EXPECT_EQ(boxesBeforeMail, 0u) << "the partial report's mail comes first";
    const QStringList lines = ReportLines(platform.mail.sent[0]);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "追加：" + first + "/new.txt");
    EXPECT_TRUE(lines[1].startsWith("監視中のエラー：")) << lines[1].toStdString();
    ASSERT_EQ(BoxTexts(16).size(), 1u) << "once for the episode";
    EXPECT_TRUE(BoxTexts(16)[0].contains("監視中にエラーが発生しました"))
        << BoxTexts(16)[0].toStdString();
    EXPECT_EQ(StoredFileRows(*State().gCn, first).size(), 1u);
}

TEST_F(MonitoringRunTest, TheLineOfAMissingFolderArrivesInARealMail) {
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
    const QString missing = WatchMissingFolder();
    StopAfterTurns(2);
    Run();

    const std::vector<ReceivedMail> mails = sink.Messages();
    ASSERT_EQ(mails.size(), 1u);
    const QString body = mails[0].parsed["text"].toObject()["body"].toString();
    EXPECT_EQ(body, "本文\r\n\r\n監視できません：" + missing +
                        "（76：フォルダがありません。）\r\n追加：" + first + "/new.txt\r\n");
    EXPECT_EQ(BoxTexts(16), std::vector<QString>{kFolderMissing});
}

// A second click nests a run: its filter applies to every later pass, and the
// runs share what was told, so a fault is told once whichever run meets it.
TEST_F(MonitoringRunTest, ANestedRunTakesTheNewFilterAndSharesWhatWasTold) {
    Watch("w");
    WatchMissingFolder();
    int nestedStarts = 0;
    onTurn = [&] {
        if (turns == 2 && nestedStarts == 0) {
            ++nestedStarts;
            window.extension = "inner";
            window.allFiles = false;
            Run();  // the second click on the start button, inside the event step
        }
    };
    StopAfterTurns(5);
    Run();

    EXPECT_EQ(nestedStarts, 1);
    EXPECT_EQ(State().gExt, "inner");
    EXPECT_EQ(State().gExtFlg, 1);
    EXPECT_EQ(BoxTexts(16), std::vector<QString>{kFolderMissing});
    ASSERT_EQ(platform.tray.requests.size(), 2u);
    EXPECT_EQ(platform.tray.requests[0].message, NIM_ADD);
    EXPECT_EQ(platform.tray.requests[1].message, NIM_ADD);
}

// A nested run that ends at once (no mail settings, or the filter cannot be
// stored) leaves the outer run going: its next pass still mails.
TEST_F(MonitoringRunTest, TheOuterRunCarriesOnAfterANestedRunEnds) {
    Watch("w");
    onTurn = [&] {
        if (turns == 2) {
            State().gMailUnset = 1;
            Run();
            State().gMailUnset = 0;
            app.WriteFile("w/after-inner");
        }
    };
    onMail = [&](const OutgoingMail&) { Stop(); };
    StopAfterTurns(6);
    Run();
    EXPECT_EQ(BoxTexts(16), std::vector<QString>{kMailMissing});
    ASSERT_EQ(platform.mail.sent.size(), 1u);
    EXPECT_EQ(ReportLines(platform.mail.sent[0]).size(), 1);
}

TEST_F(MonitoringRunTest, WithoutNotificationAreaTheWindowStaysShown) {
    platform.tray.available = false;
    bool visibleDuringRun = false;
    onTurn = [&] { visibleDuringRun = window.visible; };
    StopAfterTurns(2);
    Run();
    EXPECT_TRUE(visibleDuringRun);
}

TEST_F(MonitoringRunTest, WaitingSleepsUntilThePassIsDueWakingOncePerPass) {
    Watch("w");
    int passes = 0;
    onMail = [&](const OutgoingMail&) {
        if (++passes < 3) {
            app.WriteFile(QString("w/f%1").arg(passes));
        } else {
            Stop();
        }
    };
    app.WriteFile("w/f0");
    Run();
    // Three passes, one wait each, 10 s long, no spinning, and one short wait
    // for each pass's mail; the fourth wait between passes ends the test.
    EXPECT_EQ(platform.pump.calls, 7);
    EXPECT_NEAR(platform.pump.waitedMilliseconds, 30000, 500);
}

const SendOutcome kTemporaryFailure =
    FailedMail(SendOutcome::Kind::kTemporaryFailure, MailError::kConnectFailed,
               "SMTP サーバーに接続できません。");

QStringList ReportLines(const ReceivedMail& mail) {
    const QString body = mail.parsed["text"].toObject()["body"].toString();
    return body.mid(body.indexOf("\r\n\r\n") + 4).split("\r\n", Qt::SkipEmptyParts);
}

// A pass's baseline changes and its report are one commit; a pass that finds
// nothing writes nothing. The mail's attempt is stored before it goes, and
// the accepted mail's delete is the third commit.
TEST_F(MonitoringRunTest, AChangingPassCommitsOnceAndANoChangePassWritesNothing) {
    const QString folder = Watch("w");
    app.WriteFile("w/a");
    std::vector<qint64> commitsAtTurn;
    onTurn = [&] { commitsAtTurn.push_back(State().gCn->Commits()); };
    std::vector<size_t> outboxAtMail;
    onMail = [&](const OutgoingMail&) {
        outboxAtMail.push_back(State().gCn->ReadOutbox().size());
        EXPECT_EQ(StoredFileRows(*State().gCn, folder).size(), 1u);
    };
    int turnsBeforeRemoval = 0;
    onTurn = [&] {
        commitsAtTurn.push_back(State().gCn->Commits());
        if (++turnsBeforeRemoval == 3) {
            Stop();
        }
    };
    Run();
    ASSERT_EQ(commitsAtTurn.size(), 3u);
    EXPECT_EQ(commitsAtTurn[1] - commitsAtTurn[0], 3)
        << "the pass, the mail's attempt, then the sent report's delete";
    EXPECT_EQ(commitsAtTurn[2], commitsAtTurn[1]) << "a pass without change wrote";
    EXPECT_EQ(outboxAtMail, std::vector<size_t>{1u}) << "the report is stored while it is sent";
    EXPECT_TRUE(State().gCn->ReadOutbox().empty());
}

// As after a kill between the commit of a pass and its mail.
TEST_F(MonitoringRunTest, AStoredReportNotYetSentGoesWhenTheNextRunStarts) {
    State().gCn->AddOutboxReport("追加：/w/left-over\n");
    StopAfterTurns(1);
    const double start = platform.clock.Monotonic();
    std::vector<double> sentAt;
    onMail = [&](const OutgoingMail&) { sentAt.push_back(platform.clock.Monotonic()); };
    Run();
    ASSERT_EQ(platform.mail.sent.size(), 1u);
    EXPECT_EQ(sentAt[0], start) << "sent at the start, before the first pass";
    EXPECT_EQ(ReportLines(platform.mail.sent[0]), QStringList{"追加：/w/left-over"});
    EXPECT_TRUE(State().gCn->ReadOutbox().empty());
}

// A mail once attempted goes again as it was, under the same Message-ID (the
// server may have stored it without answering in time); a report found
// meanwhile goes in a later mail. One outage, one box.
TEST_F(MonitoringRunTest, AMailSentAgainKeepsItsReportsAndIdANewerReportGoesInALaterMail) {
    const QString folder = Watch("w");
    app.WriteFile("w/a");
    platform.mail.QueueOutcome(kTemporaryFailure);
    platform.mail.QueueOutcome(kTemporaryFailure);
    onMail = [&](const OutgoingMail&) {
        if (platform.mail.sent.size() == 1) {
            app.WriteFile("w/b");  // a new report while the first is pending
        }
        if (platform.mail.sent.size() == 4) {
            Stop();
        }
    };
    Run();
    ASSERT_EQ(platform.mail.sent.size(), 4u);
    const std::vector<OutgoingMail>& sent = platform.mail.sent;
    const QStringList a{"追加：" + folder + "/a"};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ReportLines(sent[i]), a);
        EXPECT_EQ(sent[i].messageId, sent[0].messageId);
    }
    EXPECT_FALSE(sent[0].messageId.isEmpty());
    EXPECT_EQ(ReportLines(sent[3]), QStringList{"追加：" + folder + "/b"});
    EXPECT_NE(sent[3].messageId, sent[0].messageId);
    EXPECT_EQ(BoxTexts(0).size(), 1u);
    EXPECT_FALSE(platform.boxes.shown[0].waited) << "the box held the run";
}

// A run started while a pass's mail is in flight leaves that mail to the
// outbox: the report goes once, and the outer run goes on after the nested one.
// A mail that hangs (a stopped helper, a silent server) does not stop the
// watching: passes go on every 10 seconds, what they find waits in the
// outbox behind the one mail in flight, and goes once that mail has ended.
TEST_F(MonitoringRunTest, PassesGoOnWhileAMailHangsAndTheirReportsFollowIt) {
    struct Holding final : MailSender {
        std::vector<OutgoingMail> sent;
        std::vector<Done> done;
        void Start(const OutgoingMail& mail, Done then) override {
            sent.push_back(mail);
            done.push_back(std::move(then));
        }
        qint64 AnnouncedSizeLimit(const QString&) const override { return 0; }
    } holding;
    ThePlatform().mailSender = &holding;
    platform.pump.outbox = nullptr;  // the fake clock alone: the held mail never answers by itself
    const QString folder = Watch("w");
    app.WriteFile("w/a");
    std::optional<double> hungSince;
    std::optional<double> laterStoredAt;
    onTurn = [&] {
        const double now = platform.clock.Monotonic();
        if (holding.sent.size() == 1 && !hungSince) {
            hungSince = now;
            app.WriteFile("w/b");
        }
        if (hungSince && !laterStoredAt && State().gCn->ReadOutbox().size() == 2) {
            laterStoredAt = now;
        }
        if (hungSince && holding.done.size() == 1 && now - *hungSince >= 180) {
            EXPECT_TRUE(monitor.outbox.InFlight());
            EXPECT_TRUE(monitor.outbox.InFlightSince());
            holding.done[0](SendOutcome{});  // the helper goes on: delivered
        }
        if (holding.done.size() == 2) {
            holding.done[1](SendOutcome{});
            Stop();
        }
    };
    Run();
    ASSERT_TRUE(laterStoredAt);
    EXPECT_LE(*laterStoredAt - *hungSince, 10.5) << "no pass while the mail hung";
    ASSERT_EQ(holding.sent.size(), 2u) << "one mail in flight at a time";
    EXPECT_EQ(ReportLines(holding.sent[0]), QStringList{"追加：" + folder + "/a"});
    EXPECT_EQ(ReportLines(holding.sent[1]), QStringList{"追加：" + folder + "/b"});
    EXPECT_TRUE(State().gCn->ReadOutbox().empty());
    EXPECT_FALSE(monitor.outbox.InFlightSince());
}

TEST_F(MonitoringRunTest, ANestedRunStartedWhileAMailIsInFlightDoesNotSendItAgain) {
    struct HeldSender final : MailSender {
        void Start(const OutgoingMail& mail, Done done) override {
            sent.push_back(mail);
            held.push_back(std::move(done));
        }
        qint64 AnnouncedSizeLimit(const QString&) const override { return 0; }
        void Release() {
            std::vector<Done> ending;
            ending.swap(held);
            for (const Done& done : ending) {
                done(SendOutcome{});
            }
        }
        std::vector<OutgoingMail> sent;
        std::vector<Done> held;
    } sender;
    ThePlatform().mailSender = &sender;
    const QString folder = Watch("w");
    app.WriteFile("w/a");
    int depth = 0;
    int nestedTurns = 0;
    int outerTurnsAfter = -1;
    onMailWait = [&] {
        if (depth == 0) {
            ++depth;
            Run();  // the user clicks the start button again
            --depth;
            outerTurnsAfter = 0;
        } else if (++nestedTurns == 3) {
            EXPECT_TRUE(monitor.outbox.InFlight());
            sender.Release();
            Stop();  // ends the nested run
        }
    };
    onTurn = [&] {
        if (outerTurnsAfter >= 0 && ++outerTurnsAfter == 2) {
            Stop();  // the outer run went on; now it ends too
        }
    };
    Run();
    ASSERT_EQ(sender.sent.size(), 1u);
    EXPECT_EQ(ReportLines(sender.sent[0]), QStringList{"追加：" + folder + "/a"});
    EXPECT_EQ(outerTurnsAfter, 2) << "the outer run did not go on after the nested one";
    EXPECT_TRUE(State().gCn->ReadOutbox().empty());
}

// A server that takes the mail only after being down, busy (4xx) and silent:
// the report arrives once, the box appears once, and the retries back off.
TEST_F(MonitoringRunTest, AReportSurvivesAServerDownBusySilentAndBackAndArrivesOnce) {
    const QString host = "127.0.0.63";
    const quint16 port = 2525;
    SmtpMailSender realSender(SendMailOptions{port, 1});
    std::optional<SmtpSink> server;
    std::vector<double> attemptsAt;
    std::vector<QString> results;
    struct Wrapper final : MailSender {
        std::function<void(const OutgoingMail&, Done)> start;
        void Start(const OutgoingMail& mail, Done done) override { start(mail, std::move(done)); }
        qint64 AnnouncedSizeLimit(const QString&) const override { return 0; }
    } wrapper;
    const QString faultScript = TESSALINE_SOURCE_DIR "/tests/mail/smtp_fault_server.py";
    const QString folder = Watch("w");
    wrapper.start = [&](const OutgoingMail& mail, MailSender::Done done) {
        attemptsAt.push_back(platform.clock.Monotonic());
        server.reset();
        switch (attemptsAt.size()) {
            case 1:
                break;  // nothing listens
            case 2:
                server.emplace(faultScript, QStringList{"data451"}, port, host);
                break;
            case 3:
                server.emplace(faultScript, QStringList{"silent"}, port, host);
                break;
            default:
                server.emplace(port, host);
        }
        realSender.Start(mail, [&, done](const SendOutcome& outcome) {
            results.push_back(ResultText(outcome));
            if (outcome.Accepted()) {
                EXPECT_EQ(server->Messages().size(), 1u);
                Stop();
            }
            done(outcome);
        });
    };
    ThePlatform().mailSender = &wrapper;
    // The attempts are timed on the clock alone: each real attempt (its
    // refused connection, its 451, its silent server's 1-s time-out) takes no
    // time on it, however long the server or the machine took.
    platform.pump.mailTimeMovesClock = false;
    State().gSmtp = host;
    State().gFrom = "tessaline@example.jp";
    app.WriteFile("w/a");
    Run();

    ASSERT_EQ(results.size(), 4u) << results.back().toStdString();
    EXPECT_EQ(results[3], "OK");
    ASSERT_TRUE(server);
    const std::vector<ReceivedMail> mails = server->Messages();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(ReportLines(mails[0]), QStringList{"追加：" + folder + "/a"});
    // One box for the outage; its text follows the newest failure while it is open.
    ASSERT_EQ(platform.boxes.shown.size(), 1u);
    EXPECT_EQ(platform.boxes.shown[0].style, 0);
    // The next pass, then twice, then four times as long: the back-off counts
    // from the end of an attempt, the passes go on meanwhile, and the first
    // one at or after the retry's time sends. Only the run's own waits move
    // the clock, so the times are exact.
    EXPECT_DOUBLE_EQ(attemptsAt[1] - attemptsAt[0], 10);
    EXPECT_DOUBLE_EQ(attemptsAt[2] - attemptsAt[1], 20);
    EXPECT_DOUBLE_EQ(attemptsAt[3] - attemptsAt[2], 40);
    EXPECT_TRUE(State().gCn->ReadOutbox().empty());
}

// A permanent refusal holds its report, so the later ones still go; a save of
// the mail settings (or the next run start) sends the held one.
TEST_F(MonitoringRunTest, APermanentRefusalHoldsItsReportWhileTheLaterOnesGo) {
    const QString host = "127.0.0.64";
    const quint16 port = 2525;
    SmtpSink refusing(TESSALINE_SOURCE_DIR "/tests/mail/smtp_fault_server.py", {"recipient550"},
                      port, host);
    ASSERT_TRUE(refusing.IsRunning()) << refusing.Error().toStdString();
    SmtpSink accepting(port, "127.0.0.65");
    ASSERT_TRUE(accepting.IsRunning()) << accepting.Error().toStdString();
    SmtpMailSender realSender(SendMailOptions{port, 5});
    ThePlatform().mailSender = &realSender;
    State().gSmtp = host;
    State().gFrom = "tessaline@example.jp";
    const QString folder = Watch("w");
    app.WriteFile("w/a");
    int turn = 0;
    bool saved = false;
    onTurn = [&] {
        ++turn;
        if (turn == 2) {
            State().gSmtp = "127.0.0.65";  // the user fixes the server...
            app.WriteFile("w/b");
        }
        if (!saved && !monitor.outbox.InFlight() && accepting.Messages().size() == 1) {
            saved = true;
            monitor.outbox.SendAllNow();  // ...and saves with 登録
        } else if (saved && !monitor.outbox.InFlight()) {
            Stop();
        }
    };
    Run();
    const std::vector<ReceivedMail> mails = accepting.Messages();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(ReportLines(mails[0]), QStringList{"追加：" + folder + "/b"});
    EXPECT_EQ(ReportLines(mails[1]), QStringList{"追加：" + folder + "/a"});
    EXPECT_EQ(BoxTexts(0).size(), 1u);
    EXPECT_TRUE(State().gCn->ReadOutbox().empty());
}

TEST_F(MonitoringRunTest, AReportTooBigForOneMailGoesInNumberedPartsEachKeptUntilTaken) {
    const QString folder = Watch("w");
    for (int i = 0; i < 300; ++i) {
        app.WriteFile(QString("w/a-file-with-a-longer-name-%1.txt").arg(i, 3, 10, QChar('0')));
    }
    platform.mail.sizeLimit = 10 * 1024;
    State().gSubject = "監視";
    // The second part fails once: sent again with the same subject and id.
    platform.mail.QueueOutcome(SendOutcome{});
    platform.mail.QueueOutcome(kTemporaryFailure);
    onMail = [&](const OutgoingMail& mail) {
        const QRegularExpressionMatch part =
            QRegularExpression(R"( \((\d+)/(\d+)\)$)").match(mail.subject);
        if (part.hasMatch() && part.captured(1) == part.captured(2) &&
            platform.mail.sent.size() > 2) {
            Stop();  // the last part: end the run
        }
    };
    Run();
    const std::vector<OutgoingMail>& sent = platform.mail.sent;
    ASSERT_GE(sent.size(), 4u);
    const int parts = static_cast<int>(sent.size()) - 1;
    QStringList lines;
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        const int number = i <= 1 ? static_cast<int>(i) + 1 : static_cast<int>(i);
        EXPECT_EQ(sent[i].subject, QString("監視 (%1/%2)").arg(number).arg(parts));
        EXPECT_LE(EncodedMailBytes(sent[i]), platform.mail.sizeLimit);
        if (i != 1) {
            lines += ReportLines(sent[i]);
        }
    }
    EXPECT_EQ(sent[1].messageId, sent[2].messageId);
    EXPECT_EQ(sent[1].body, sent[2].body);
    ASSERT_EQ(lines.size(), 300);
    QStringList sorted = lines;
    sorted.sort();
    EXPECT_EQ(sorted.first(), "追加：" + folder + "/a-file-with-a-longer-name-000.txt");
    EXPECT_EQ(sorted.removeDuplicates(), 0);
    EXPECT_TRUE(State().gCn->ReadOutbox().empty());
}

// Another program holding the file: the pass is rolled back, the user is told
// once (the box does not wait), the run goes on and the next pass finds the
// change again, with a line saying the file can be written again.
TEST_F(MonitoringRunTest, APassHeldUpByAnotherProgramsLockIsTriedAgainAtTheNextPass) {
    const QString folder = Watch("w");
    app.WriteFile("w/a");
    QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "run-locker");
    other.setDatabaseName(app.Sub("Tessaline.qzt"));
    ASSERT_TRUE(other.open());
    int turn = 0;
    onTurn = [&] {
        ++turn;
        if (turn == 1) {
            ASSERT_TRUE(QSqlQuery(other).exec("BEGIN EXCLUSIVE"));
        }
        if (turn == 2) {
            EXPECT_TRUE(platform.mail.sent.empty());
            QSqlQuery(other).exec("ROLLBACK");
        }
    };
    onMail = [&](const OutgoingMail&) { Stop(); };
    Run();
    other.close();
    other = QSqlDatabase();
    QSqlDatabase::removeDatabase("run-locker");
    ASSERT_EQ(platform.mail.sent.size(), 1u);
    EXPECT_EQ(ReportLines(platform.mail.sent[0]),
              (QStringList{"設定ファイルに再び書き込めるようになりました：" + State().gConnStr,
                           "追加：" + folder + "/a"}));
    ASSERT_EQ(BoxTexts(16).size(), 1u);
    const QString box = BoxTexts(16)[0];
    EXPECT_TRUE(box.startsWith("5：ほかのプログラムが設定ファイルを使用しているため"))
        << box.toStdString();
    EXPECT_TRUE(box.contains(State().gConnStr));
    EXPECT_FALSE(platform.boxes.shown[0].waited);
}

// SQLite's default file layer, with the sleeps of a connection's busy
// time-out taken at once and counted: once a wait ran out, the lock that held
// it is let go at the next wait. So a lock is held just past the time-out of
// one statement, and gone for the next, whatever the machine's speed.
class LockPastTimeout {
  public:
    explicit LockPastTimeout(std::function<void()> release) {
        release_ = std::move(release);
        slept_ = 0;
        ranOut_ = false;
        real_ = sqlite3_vfs_find(nullptr);
        vfs_ = *real_;
        vfs_.zName = "lock-past-timeout";
        vfs_.xSleep = &Sleep;
        sqlite3_vfs_register(&vfs_, 1);
    }
    ~LockPastTimeout() {
        sqlite3_vfs_unregister(&vfs_);
        sqlite3_vfs_register(real_, 1);
    }
    static bool RanOut() { return ranOut_; }

  private:
    static int Sleep(sqlite3_vfs*, int microseconds) {
        if (ranOut_ && release_) {
            std::exchange(release_, nullptr)();
        }
        slept_ += microseconds;
        if (slept_ >= kBusyTimeoutMicroseconds) {
            ranOut_ = true;
        }
        return microseconds;
    }
    static constexpr long long kBusyTimeoutMicroseconds = 2'000'000;
    static inline sqlite3_vfs vfs_{};
    static inline sqlite3_vfs* real_ = nullptr;
    static inline std::function<void()> release_;
    static inline long long slept_ = 0;
    static inline bool ranOut_ = false;
};

// Another program's lock met by the pass's scan and let go just after the
// scan gave up on it, before the pass could store anything: the pass is a
// fault of the settings file, rolled back, not a failed pass kept with half
// its changes; the changes come at the next pass.
TEST_F(MonitoringRunTest, ALockGoneJustAfterTheScanGaveUpStillRollsThePassBack) {
    const QString folder = Watch("w");
    app.WriteFile("w/a");
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(State().gConnStr).constData(), &other,
                              SQLITE_OPEN_READWRITE, "unix"),
              SQLITE_OK);
    bool held = false;
    LockPastTimeout timeout([&] {
        EXPECT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
        held = false;
    });
    // The program's own connection, opened again on the layer that skips the sleeps.
    State().gCn = std::make_unique<SettingsDatabase>(State().gConnStr);
    int turn = 0;
    onTurn = [&] {
        if (++turn == 1) {
            ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
            held = true;
        }
    };
    onMail = [&](const OutgoingMail&) { Stop(); };
    StopAfterTurns(20);
    Run();
    State().gCn.reset();
    sqlite3_close(other);
    EXPECT_TRUE(LockPastTimeout::RanOut());
    EXPECT_FALSE(held);
    ASSERT_EQ(platform.mail.sent.size(), 1u);
    EXPECT_EQ(ReportLines(platform.mail.sent[0]),
              (QStringList{"設定ファイルに再び書き込めるようになりました：" + State().gConnStr,
                           "追加：" + folder + "/a"}));
    ASSERT_EQ(BoxTexts(16).size(), 1u);
    const QString box = BoxTexts(16)[0];
    EXPECT_TRUE(box.startsWith("5：ほかのプログラムが設定ファイルを使用しているため"))
        << box.toStdString();
}

// The mail of a pass that failed in the middle of a folder holds exactly the
// rows that pass stored, no more and no less.
TEST_F(MonitoringRunTest, APassFailingInTheMiddleOfAFolderMailsExactlyTheRowsItStored) {
    const QString folder = Watch("w");
    for (int i = 0; i < 30; ++i) {
        app.WriteFile(QString("w/f%1").arg(i));
    }
    app.WriteFile("w/poison");
    PoisonFileRows(State().gConnStr, "poison");
    StopAfterTurns(3);
    Run();
    ExpectMailed(folder, 31);
}

TEST_F(MonitoringRunTest, APassFailingInsideABatchOfAddedRowsMailsExactlyTheRowsItStored) {
    const QString folder = Watch("w");
    for (int i = 0; i < 70; ++i) {
        app.WriteFile(QString("w/f%1").arg(i));
    }
    app.WriteFile("w/f5poison");
    PoisonFileRows(State().gConnStr, "f5poison");
    StopAfterTurns(3);
    Run();
    ExpectMailed(folder, 71);
    EXPECT_EQ(StoredFileRows(*State().gCn, folder).size(), SettingsDatabase::kFilesPerInsert);
}

// The first contact tells the server's limit only with the refusal of a mail
// too big for it: that mail goes again at once, in parts, with no box.
TEST_F(MonitoringRunTest, AMailRefusedForItsSizeGoesAgainInPartsAtOnce) {
    const QString folder = Watch("w");
    for (int i = 0; i < 300; ++i) {
        app.WriteFile(QString("w/a-file-with-a-longer-name-%1.txt").arg(i, 3, 10, QChar('0')));
    }
    SendOutcome tooBig = FailedMail(SendOutcome::Kind::kPermanentRefusal, MailError::kSenderRefused,
                                    "サーバーの応答：552 5.3.4 Message size exceeds limit");
    tooBig.sizeRefused = true;
    platform.mail.QueueOutcome(tooBig);
    onMail = [&](const OutgoingMail&) {
        if (platform.mail.sent.size() == 1) {
            platform.mail.sizeLimit = 24 * 1024;  // announced in the EHLO of that session
        } else if (platform.mail.sent.size() == 2) {
            Stop();  // the parts still go; the next turn ends the run
        }
    };
    Run();
    const std::vector<OutgoingMail>& sent = platform.mail.sent;
    ASSERT_GE(sent.size(), 3u);
    EXPECT_FALSE(sent[0].subject.contains("(1/"));
    EXPECT_TRUE(sent[1].subject.endsWith(QString("(1/%1)").arg(sent.size() - 1)))
        << sent[1].subject.toStdString();
    EXPECT_TRUE(BoxTexts(0).empty());
    EXPECT_TRUE(State().gCn->ReadOutbox().empty());
}

QStringList FaultServerLog(const SmtpSink& server) {
    QFile log(server.Folder() + "/log.txt");
    return log.open(QIODevice::ReadOnly) ? QString::fromLatin1(log.readAll()).split('\n')
                                         : QStringList();
}

// Real servers: one that takes a mail for some recipients only (delivered; the
// refused recipient is told once), one that refuses a mail above its SIZE.
TEST_F(MonitoringRunTest, RealServersThatTakeSomeRecipientsOrLimitTheSize) {
    struct Case {
        const char* name;
        QStringList options;
        QString to;
        int boxes;
    };
    const Case cases[] = {
        {"one recipient refused",
         {"accept", "refuse=gone@example.jp"},
         "to@example.jp;gone@example.jp",
         1},
        {"announced size", {"accept", "size=20000"}, "to@example.jp", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder disk;
        const QString folder = disk.MakeFolder("w");
        State().gCn->AddFolder(folder, "stamp");
        for (int i = 0; i < 300; ++i) {
            disk.WriteFile(QString("w/a-file-with-a-longer-name-%1.txt").arg(i, 3, 10, QChar('0')));
        }
        SmtpSink server(TESSALINE_SOURCE_DIR "/tests/mail/smtp_fault_server.py", c.options, 2525,
                        "127.0.0.66");
        ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
        SmtpMailSender realSender(SendMailOptions{2525, 5});
        ThePlatform().mailSender = &realSender;
        monitor = Monitor();
        platform.boxes.shown.clear();
        State().gSmtp = "127.0.0.66";
        State().gFrom = "tessaline@example.jp";
        State().gTo = c.to;
        int turn = 0;
        onTurn = [&] {
            if (++turn == 2) {
                Stop();
            }
        };
        Run();
        EXPECT_EQ(BoxTexts(0).size(), static_cast<size_t>(c.boxes));
        EXPECT_TRUE(State().gCn->ReadOutbox().empty()) << "kept though delivered";
        const QStringList log = FaultServerLog(server);
        std::vector<int> sizes;  // of each MAIL FROM, in order
        for (const QString& line : log) {
            const QRegularExpressionMatch size =
                QRegularExpression("^MAIL .*SIZE=(\\d+)").match(line);
            if (size.hasMatch()) {
                sizes.push_back(size.captured(1).toInt());
            }
        }
        const auto messages = static_cast<size_t>(log.count("MESSAGE"));
        if (c.boxes == 0) {
            // The first try stops after EHLO, its mail over the SIZE just
            // told; then parts that fit, each taken. Nothing is refused.
            ASSERT_GE(sizes.size(), 2u);
            EXPECT_EQ(messages, sizes.size());
            for (size_t i = 0; i < sizes.size(); ++i) {
                EXPECT_LE(sizes[i], 20000) << i;
            }
        } else {
            EXPECT_EQ(messages, 1u);
        }
        State().gCn->DeleteFolder(folder);
        onTurn = {};
    }
}

// The split measures the mail as it goes on the wire: a report of Japanese
// names (2 bytes each in shift-jis, 3 in UTF-8) fills each part up to the
// limit the server announced, never over.
TEST_F(MonitoringRunTest, PartsOfAJapaneseReportFillTheAnnouncedSizeAndNeverPassIt) {
    constexpr int kLimit = 40000;
    const QString folder = Watch("w");
    for (int i = 0; i < 1500; ++i) {
        app.WriteFile(QString("w/週次報告書-営業部-%1.txt").arg(i, 4, 10, QChar('0')));
    }
    SmtpSink server(TESSALINE_SOURCE_DIR "/tests/mail/smtp_fault_server.py",
                    {"accept", QString("size=%1").arg(kLimit)}, 2525, "127.0.0.67");
    ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
    SmtpMailSender realSender(SendMailOptions{2525, 5, {}});
    ThePlatform().mailSender = &realSender;
    State().gSmtp = "127.0.0.67";
    State().gFrom = "tessaline@example.jp";
    State().gTo = "to@example.jp";
    State().gSubject = "監視レポート";
    int turn = 0;
    onTurn = [&] {
        if (++turn >= 2 && !monitor.outbox.InFlight() && State().gCn->ReadOutbox().empty()) {
            Stop();  // every part was taken
        }
    };
    Run();
    EXPECT_TRUE(State().gCn->ReadOutbox().empty());
    std::vector<int> sizes;  // of each MAIL FROM, in order: the whole mail's bytes
    for (const QString& line : FaultServerLog(server)) {
        const QRegularExpressionMatch size = QRegularExpression("^MAIL .*SIZE=(\\d+)").match(line);
        if (size.hasMatch()) {
            sizes.push_back(size.captured(1).toInt());
        }
    }
    // The first try, its limit not yet known, stops after EHLO; then the parts.
    ASSERT_GE(sizes.size(), 2u);
    qint64 total = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_LE(sizes[i], kLimit);
        total += sizes[i];
        if (i + 1 < sizes.size()) {
            // Short of the limit, less the room left for what servers add,
            // by less than one more line would take.
            EXPECT_LE(sizes[i], kLimit - 1024);
            EXPECT_GE(sizes[i], kLimit - 1024 - 200);
        }
    }
    // As few parts as the bytes allow.
    constexpr int kPlanned = kLimit - 1024;
    EXPECT_EQ(static_cast<qint64>(sizes.size()), (total + kPlanned - 1) / kPlanned);
}

}  // namespace

namespace {

// The settings file and its folder made read-only mid-run, then writable
// again: the passes meanwhile are rolled back and told once; once the file
// can be written, the change found meanwhile is mailed without a click.
TEST_F(MonitoringRunTest, ASettingsFileThatCannotBeWrittenIsToldOnceAndTheChangesComeAfter) {
    const QString folder = Watch("w");
    const QString database = State().gConnStr;
    const auto fileRights = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const auto folderRights = fileRights | QFileDevice::ExeOwner;
    std::vector<size_t> mailsAtTurn;
    onTurn = [&] {
        mailsAtTurn.push_back(platform.mail.sent.size());
        if (turns == 1) {
            ASSERT_TRUE(QFile::setPermissions(database, QFileDevice::ReadOwner));
            ASSERT_TRUE(
                QFile::setPermissions(app.Path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
            app.WriteFile("w/meanwhile.txt");
        }
        if (turns == 4) {
            ASSERT_TRUE(QFile::setPermissions(app.Path(), folderRights));
            ASSERT_TRUE(QFile::setPermissions(database, fileRights));
        }
    };
    StopAfterTurns(6);
    Run();
    QFile::setPermissions(app.Path(), folderRights);
    QFile::setPermissions(database, fileRights);

    EXPECT_EQ(mailsAtTurn, (std::vector<size_t>{0, 0, 0, 0, 1, 1}));
    ASSERT_EQ(platform.mail.sent.size(), 1u);
    EXPECT_EQ(ReportLines(platform.mail.sent[0]),
              (QStringList{"設定ファイルに再び書き込めるようになりました：" + database,
                           "追加：" + folder + "/meanwhile.txt"}));
    ASSERT_EQ(BoxTexts(16).size(), 1u);
    const QString box = BoxTexts(16)[0];
    EXPECT_TRUE(box.contains("設定ファイルに書き込めません")) << box.toStdString();
    EXPECT_TRUE(box.contains(database));
    EXPECT_EQ(StoredFileRows(*State().gCn, folder).size(), 1u);
    EXPECT_TRUE(State().gCn->ReadOutbox().empty());
}

// With the file system's change hints: a pass rolled back forgets what the
// hints said, since they took in the changes that are now undone. The change
// that came with an event is listed again and mailed once the file is
// writable, though no new event comes.
TEST_F(MonitoringRunTest, APassRolledBackForgetsTheHintsItsListingTookIn) {
    const std::unique_ptr<ChangeHints> hints =
        MakeChangeHints([](const QByteArray&) { return 0xEF53L; });  // ext4
    ASSERT_TRUE(hints);
    ThePlatform().changeHints = hints.get();
    const QString folder = Watch("w");
    const QString database = State().gConnStr;
    const auto fileRights = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const auto folderRights = fileRights | QFileDevice::ExeOwner;
    std::vector<size_t> mailsAtTurn;
    onTurn = [&] {
        mailsAtTurn.push_back(platform.mail.sent.size());
        if (turns == 1) {
            ASSERT_TRUE(QFile::setPermissions(database, QFileDevice::ReadOwner));
            ASSERT_TRUE(
                QFile::setPermissions(app.Path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
            app.WriteFile("w/meanwhile.txt");
        }
        if (turns == 4) {
            ASSERT_TRUE(QFile::setPermissions(app.Path(), folderRights));
            ASSERT_TRUE(QFile::setPermissions(database, fileRights));
        }
    };
    StopAfterTurns(6);
    Run();
    ThePlatform().changeHints = nullptr;
    QFile::setPermissions(app.Path(), folderRights);
    QFile::setPermissions(database, fileRights);

    EXPECT_EQ(mailsAtTurn, (std::vector<size_t>{0, 0, 0, 0, 1, 1}));
    ASSERT_EQ(platform.mail.sent.size(), 1u);
    EXPECT_EQ(ReportLines(platform.mail.sent[0]),
              (QStringList{"設定ファイルに再び書き込めるようになりました：" + database,
                           "追加：" + folder + "/meanwhile.txt"}));
    EXPECT_EQ(StoredFileRows(*State().gCn, folder).size(), 1u);
}

// The start button's path forgets what the hints of an earlier run said: a
// baseline changed behind their back (no event of the file system) is
// compared again by the second run's first pass.
TEST_F(MonitoringRunTest, ASecondRunsFirstPassListsEveryFolderWhateverTheHintsSaid) {
    const std::unique_ptr<ChangeHints> hints =
        MakeChangeHints([](const QByteArray&) { return 0xEF53L; });  // ext4
    ASSERT_TRUE(hints);
    ThePlatform().changeHints = hints.get();
    const QString folder = Watch("w");
    app.WriteFile("w/a.txt");
    onMail = [&](const OutgoingMail&) { Stop(); };
    StopAfterTurns(4);
    Run();  // its pass listed the folder: the hints trust it now
    ASSERT_EQ(platform.mail.sent.size(), 1u);

    State().gCn->DeleteFolderFiles(folder);
    StopAfterTurns(2);
    Run();
    ThePlatform().changeHints = nullptr;
    ASSERT_EQ(platform.mail.sent.size(), 2u);
    EXPECT_EQ(ReportLines(platform.mail.sent[1]), QStringList{"追加：" + folder + "/a.txt"});
}

// The heap is handed back after a pass that stored a report and after its
// mail, however small, and never after a pass the change hints spared.
TEST_F(MonitoringRunTest, TheHeapIsHandedBackAfterASmallReportButNotAfterHintedPasses) {
    const std::unique_ptr<ChangeHints> hints =
        MakeChangeHints([](const QByteArray&) { return 0xEF53L; });  // ext4
    ASSERT_TRUE(hints);
    ThePlatform().changeHints = hints.get();
    Watch("w");
    std::vector<size_t> handBacksAtTurn;
    onTurn = [&] {
        handBacksAtTurn.push_back(HandBacksSoFar());
        if (turns == 2) {
            app.WriteFile("w/a.txt");
        }
    };
    StopAfterTurns(10);
    Run();
    ThePlatform().changeHints = nullptr;

    ASSERT_EQ(platform.mail.sent.size(), 1u);
    ASSERT_EQ(handBacksAtTurn.size(), 10u);
    EXPECT_EQ(handBacksAtTurn[1], handBacksAtTurn[0]) << "the first pass found nothing";
    EXPECT_GT(handBacksAtTurn[2], handBacksAtTurn[1]) << "the pass that found a.txt";
    for (size_t turn = 5; turn < handBacksAtTurn.size(); ++turn) {
        EXPECT_EQ(handBacksAtTurn[turn], handBacksAtTurn[4]) << "hinted pass before turn " << turn;
    }
}

// A run that cannot store its filter does not start: its box does not wait,
// the icon goes and the window comes back.
TEST_F(MonitoringRunTest, ARunThatCannotStoreItsFilterEndsWithABoxThatDoesNotWait) {
    const auto rights = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    ASSERT_TRUE(QFile::setPermissions(app.Path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    StopAfterTurns(3);
    Run();
    ASSERT_TRUE(QFile::setPermissions(app.Path(), rights));
    ASSERT_EQ(platform.boxes.shown.size(), 1u);
    EXPECT_FALSE(platform.boxes.shown[0].waited);
    EXPECT_TRUE(platform.boxes.shown[0].prompt.contains("設定ファイルに書き込めません"))
        << platform.boxes.shown[0].prompt.toStdString();
    EXPECT_EQ(platform.pump.calls, 0);
    EXPECT_TRUE(window.visible);
    EXPECT_EQ(window.log, (std::vector<std::string>{"show", "normal"}));
}

// An I/O error of the settings file (here its growth refused by the file size
// limit): told once in Japanese with SQLite's text as the detail, the pass
// rolled back; once the file can grow again, every change is mailed.
TEST_F(MonitoringRunTest, AnIoErrorOfTheSettingsFileIsToldInJapaneseAndTheChangesComeAfter) {
    const QString folder = Watch("w");
    for (int i = 0; i < 300; ++i) {
        app.WriteFile(QString("w/a-longer-name-that-fills-pages-%1.txt").arg(i));
    }
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const sighandler_t savedHandler = signal(SIGXFSZ, SIG_IGN);
    onTurn = [&] {
        if (turns == 1) {
            struct rlimit limit = saved;
            limit.rlim_cur = static_cast<rlim_t>(QFileInfo(State().gConnStr).size());
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        }
        if (turns == 3) {
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
        }
    };
    StopAfterTurns(5);
    Run();
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, savedHandler);

    ASSERT_EQ(BoxTexts(16).size(), 1u);
    const QString box = BoxTexts(16)[0];
    EXPECT_TRUE(box.startsWith("778：設定ファイルの読み書きでエラーが発生しました。"))
        << box.toStdString();
    EXPECT_TRUE(box.endsWith("（設定ファイルの読み書きでディスクのエラーが発生しました。）"))
        << box.toStdString();
    EXPECT_FALSE(box.contains("disk I/O error")) << "SQLite's English";
    ASSERT_EQ(platform.mail.sent.size(), 1u);
    const QStringList lines = ReportLines(platform.mail.sent[0]);
    ASSERT_EQ(lines.size(), 301);
    EXPECT_EQ(lines[0], "設定ファイルに再び書き込めるようになりました：" + State().gConnStr);
    EXPECT_EQ(StoredFileRows(*State().gCn, folder).size(), 300u);
}

}  // namespace

namespace {

// The lines of every mail sent, in the order they were sent.
QStringList LinesSent(const std::vector<OutgoingMail>& sent) {
    QStringList lines;
    for (const OutgoingMail& mail : sent) {
        lines += ReportLines(mail);
    }
    return lines;
}

// A digest of 5 minutes and a new file every 20 s for 12 minutes: the first
// change goes at the next pass, the rest in rounds 5 minutes apart, each
// line once and in the order found; the last lines go in the next round.
TEST_F(MonitoringRunTest, ADigestMailsEveryLineOnceInOrderAtMostOnceEveryItsMinutes) {
    State().gMailOptions.digestMinutes = 5;
    const QString folder = Watch("w");
    const double start = platform.clock.Monotonic();
    double nextChange = start + 20;
    QStringList written;
    size_t mailsAtTwelveMinutes = 0;
    onTurn = [&] {
        const double now = platform.clock.Monotonic();
        if (now >= nextChange && written.size() < 36) {  // 20 s to 12 minutes
            written.append(QString("c%1").arg(written.size() + 1, 2, 10, QChar('0')));
            app.WriteFile("w/" + written.back());
            nextChange += 20;
        }
        if (now >= start + 720 && mailsAtTwelveMinutes == 0) {
            mailsAtTwelveMinutes = platform.mail.sent.size();
        }
        if (now >= start + 1200) {
            Stop();
        }
    };
    std::vector<double> sentAt;
    onMail = [&](const OutgoingMail&) { sentAt.push_back(platform.clock.Monotonic() - start); };
    Run();

    ASSERT_EQ(written.size(), 36);
    EXPECT_EQ(mailsAtTwelveMinutes, 3u);
    ASSERT_EQ(sentAt.size(), 4u);
    EXPECT_NEAR(sentAt[0], 30, 1) << "the first change is not held back";
    for (size_t i = 1; i < sentAt.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(sentAt[i] - sentAt[i - 1], 300);
        EXPECT_LE(sentAt[i] - sentAt[i - 1], 311);
    }
    QStringList expected;
    for (const QString& name : written) {
        expected.append("追加：" + folder + "/" + name);
    }
    EXPECT_EQ(LinesSent(platform.mail.sent), expected);
    EXPECT_TRUE(State().gCn->ReadOutbox().empty());
}

// The program killed between two rounds: the reports waiting for the next
// one are in the settings file, and the program started anew sends them at
// once, each line once, then goes on in rounds.
TEST_F(MonitoringRunTest, ADigestKilledBetweenRoundsLosesNothingAndDoublesNothing) {
    State().gMailOptions.digestMinutes = 5;
    const QString folder = Watch("w");
    QStringList written;
    const auto writeOne = [&] {
        written.append(QString("c%1").arg(written.size() + 1, 2, 10, QChar('0')));
        app.WriteFile("w/" + written.back());
    };
    long turn = 0;
    onTurn = [&] {
        if (++turn % 2 == 0 && written.size() < 12) {
            writeOne();
        }
        if (turn == 20) {
            Stop();  // as a kill: nothing of this run's memory goes on
        }
    };
    Run();
    ASSERT_EQ(platform.mail.sent.size(), 1u);
    ASSERT_FALSE(State().gCn->ReadOutbox().empty()) << "the next round's reports wait";

    // The program started anew: a monitor and a connection of its own.
    Monitor restarted;
    platform.pump.outbox = &restarted.outbox;
    State().gCn = std::make_unique<SettingsDatabase>(State().gConnStr);
    turn = 0;
    onTurn = [&] {
        if (++turn % 2 == 0 && written.size() < 12) {
            writeOne();
        }
        if (turn == 80) {
            Stop();
        }
    };
    try {
        RunMonitoring(window, restarted);
    } catch (const StopRun&) {
    }
    QStringList expected;
    for (const QString& name : written) {
        expected.append("追加：" + folder + "/" + name);
    }
    EXPECT_EQ(written.size(), 12);
    EXPECT_EQ(LinesSent(platform.mail.sent), expected);
    EXPECT_TRUE(State().gCn->ReadOutbox().empty());
}

// Saved as the file's modification time `seconds` later than it was.
void TouchLater(const QString& path, int seconds = 5) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QDateTime later = QFileInfo(path).lastModified().addSecs(seconds);
    ASSERT_TRUE(file.setFileTime(later, QFileDevice::FileModificationTime));
}

// With the temporary-file patterns on, office, editor and file-manager files
// come, change and go beside a book and only the book is mailed; a pattern
// added mid-run mails nothing for the file it drops, removed it mails nothing
// for the file it gives back, and a later change of that file is mailed. One
// step per pass, with quiet passes between, as the end-to-end run of the
// desktop program did in real time.
TEST_F(MonitoringRunTest, LeftOutFilesAndPatternsChangedMidRunMailOnlyTheRealFilesChanges) {
    for (const QString& pattern : TemporaryFilePatterns()) {
        ASSERT_TRUE(State().gCn->AddExcludePattern(pattern));
    }
    const QString folder = Watch("共有");
    const QStringList temporary{"~$見積.xlsx",   "~WRL0001.tmp", ".~lock.見積.xlsx#",
                                ".メモ.txt.swp", "メモ.txt~",    "Thumbs.db",
                                "desktop.ini",   ".DS_Store",    "._見積.xlsx"};
    const QString book = folder + "/見積.xlsx";
    const QString old = folder + "/古い.bak";
    const std::vector<std::function<void()>> steps{
        [&] {
            for (const QString& name : temporary) {
                app.WriteFile("共有/" + name);
            }
            app.WriteFile("共有/見積.xlsx");
        },
        [&] {
            TouchLater(book);
            for (const QString& name : temporary) {
                TouchLater(folder + "/" + name);
            }
        },
        [&] {
            for (const QString& name : temporary) {
                ASSERT_TRUE(QFile::remove(folder + "/" + name));
            }
        },
        [] {},
        [&] { app.WriteFile("共有/古い.bak"); },
        [&] { ASSERT_TRUE(State().gCn->AddExcludePattern("*.bak")); },
        [] {},
        [&] { ASSERT_TRUE(State().gCn->RemoveExcludePattern("*.bak")); },
        [] {},
        [&] { TouchLater(old); },
        [] {},
    };
    size_t done = 0;
    int passesSeen = -1;
    std::vector<int> mailedAfterStep;
    onMail = [&](const OutgoingMail&) { mailedAfterStep.push_back(static_cast<int>(done)); };
    onTurn = [&] {
        if (window.passes == passesSeen) {
            return;  // no pass since the last step
        }
        passesSeen = window.passes;
        if (done == steps.size()) {
            Stop();
            return;
        }
        steps[done++]();
    };
    Run();
    ASSERT_EQ(done, steps.size());
    EXPECT_EQ(LinesSent(platform.mail.sent),
              (QStringList{"追加：" + book, "変更：" + book, "追加：" + old, "変更：" + old}));
    // Each mail from the pass right after its step: nothing else, no mail in
    // the quiet passes after the removals, the pattern's addition and its removal.
    EXPECT_EQ(mailedAfterStep, (std::vector<int>{1, 2, 5, 10}));
    EXPECT_TRUE(platform.boxes.shown.empty());
}

}  // namespace
