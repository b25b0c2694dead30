#include "monitor/monitoring_run.h"
#include "core/settings_database.h"
#include "core/shared_state.h"
#include "mail/smtp_mail_sender.h"
#include "monitor/outbox.h"
#include "support/fake_platform.h"
#include "support/smtp_sink.h"
#include "support/temp_folder.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <optional>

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

// Far beyond what any test's runs take, and reached in a few seconds.
constexpr long kStuckAfterTurns = 5000;
constexpr double kStuckAfterSeconds = 2 * 3600.0;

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
        const double start = platform.clock.Monotonic();
        platform.pump.onEvents = [this, start] {
            // A run that never ends fails the test within a few seconds: no
            // test here needs more than a few minutes of the fake clock or a
            // few dozen turns of the pump.
            if (++turns > kStuckAfterTurns ||
                platform.clock.Monotonic() - start > kStuckAfterSeconds) {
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

// The interval is on the monotonic clock: a time of day or date set back or
// forward, and midnight, leave the passes 10 s apart.
TEST_F(MonitoringRunTest, ClockShiftsNeitherPauseNorHurryThePasses) {
    struct Case {
        const char* name;
        QDate startDate;
        double startTime;
        std::function<void(FakeClock&)> shift;  // 5 s after the first pass
    };
    const Case cases[] = {
        {"clock set back an hour", QDate(2026, 3, 2), 9 * 3600.0,
         [](FakeClock& c) { c.Set(c.Today(), c.Timer() - 3600); }},
        {"clock set forward an hour", QDate(2026, 3, 2), 9 * 3600.0,
         [](FakeClock& c) { c.Set(c.Today(), c.Timer() + 3600); }},
        {"date set back a day", QDate(2026, 3, 2), 9 * 3600.0,
         [](FakeClock& c) { c.Set(c.Today().addDays(-1), c.Timer()); }},
        {"across midnight", QDate(2026, 3, 2), 86400.0 - 12.0, [](FakeClock&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder disk;
        const QString folder = disk.MakeFolder("w");
        State().gCn->DeleteFolder(folder);
        State().gCn->AddFolder(folder, "stamp");
        platform.clock.Set(c.startDate, c.startTime);
        std::vector<double> monotonicAtMail;
        const double start = platform.clock.Monotonic();
        bool shifted = false;
        onTurn = [&] {
            if (!shifted && monotonicAtMail.size() == 1 &&
                platform.clock.Monotonic() >= monotonicAtMail[0] + 5) {
                c.shift(platform.clock);
                shifted = true;
            }
        };
        disk.WriteFile("w/one");
        onMail = [&](const OutgoingMail&) {
            monotonicAtMail.push_back(platform.clock.Monotonic());
            if (monotonicAtMail.size() < 3) {
                disk.WriteFile(QString("w/next-%1").arg(monotonicAtMail.size()));
            } else {
                QDir(folder).removeRecursively();
            }
        };
        Run();
        ASSERT_EQ(monotonicAtMail.size(), 3u);
        for (size_t i = 0; i < monotonicAtMail.size(); ++i) {
            EXPECT_NEAR(monotonicAtMail[i], start + 10.0 * static_cast<double>(i + 1), 0.05) << i;
        }
        State().gCn->DeleteFolder(folder);
        onTurn = {};
        onMail = {};
    }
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

TEST_F(MonitoringRunTest, WaitingSleepsUntilThePassIsDueWakingOncePerPass) {
    const QString folder = Watch("w");
    int passes = 0;
    onMail = [&](const OutgoingMail&) {
        if (++passes < 3) {
            app.WriteFile(QString("w/f%1").arg(passes));
        } else {
            QDir(folder).removeRecursively();
        }
    };
    app.WriteFile("w/f0");
    Run();
    // Four passes (the last fails): one wait each, 10 s long, no spinning.
    EXPECT_EQ(platform.pump.calls, 4);
    EXPECT_EQ(platform.pump.waitedMilliseconds, 40000);
}

const QString kTemporaryFailure = "NG-2147220973 SMTP サーバーに接続できません。";

// The body's report lines of a recorded mail.
QStringList ReportLines(const OutgoingMail& mail) {
    const QString report = mail.body.mid(mail.body.indexOf("\n\n") + 2);
    return report.split('\n', Qt::SkipEmptyParts);
}

QStringList ReportLines(const ReceivedMail& mail) {
    const QString body = mail.parsed["text"].toObject()["body"].toString();
    return body.mid(body.indexOf("\r\n\r\n") + 4).split("\r\n", Qt::SkipEmptyParts);
}

// A pass's baseline changes and its report are one commit; a pass that finds
// nothing writes nothing. The accepted mail's delete is the second commit.
TEST_F(MonitoringRunTest, AChangingPassCommitsOnceAndANoChangePassWritesNothing) {
    const QString folder = Watch("w");
    app.WriteFile("w/a");
    std::vector<qint64> commitsAtTurn;
    onTurn = [&] { commitsAtTurn.push_back(State().gCn->Commits()); };
    std::vector<size_t> outboxAtMail;
    onMail = [&](const OutgoingMail&) {
        outboxAtMail.push_back(State().gCn->ReadOutbox().size());
        EXPECT_EQ(State().gCn->ReadFolderFiles(folder).size(), 1u);
    };
    int turnsBeforeRemoval = 0;
    onTurn = [&] {
        commitsAtTurn.push_back(State().gCn->Commits());
        if (++turnsBeforeRemoval == 3) {
            QDir(folder).removeRecursively();
        }
    };
    Run();
    ASSERT_EQ(commitsAtTurn.size(), 3u);
    EXPECT_EQ(commitsAtTurn[1] - commitsAtTurn[0], 2) << "the pass, then the sent report's delete";
    EXPECT_EQ(commitsAtTurn[2], commitsAtTurn[1]) << "a pass without change wrote";
    EXPECT_EQ(outboxAtMail, std::vector<size_t>{1u}) << "the report is stored while it is sent";
    EXPECT_TRUE(State().gCn->ReadOutbox().empty());
}

// As after a kill between the commit of a pass and its mail.
TEST_F(MonitoringRunTest, AStoredReportNotYetSentGoesWhenTheNextRunStarts) {
    State().gCn->AddOutboxReport("追加：/w/left-over\n");
    WatchMissingFolder();
    const double start = platform.clock.Monotonic();
    std::vector<double> sentAt;
    onMail = [&](const OutgoingMail&) { sentAt.push_back(platform.clock.Monotonic()); };
    Run();
    ASSERT_EQ(platform.mail.sent.size(), 1u);
    EXPECT_EQ(sentAt[0], start) << "sent at the start, before the first pass";
    EXPECT_EQ(ReportLines(platform.mail.sent[0]), QStringList{"追加：/w/left-over"});
    EXPECT_TRUE(State().gCn->ReadOutbox().empty());
}

// Retries carry what is pending, oldest first, in one mail, under an id made
// from the stored reports: the same reports give the same Message-ID.
TEST_F(MonitoringRunTest, PendingReportsGoTogetherInOrderUnderAnIdMadeFromThem) {
    const QString folder = Watch("w");
    app.WriteFile("w/a");
    platform.mail.QueueResult(kTemporaryFailure);
    platform.mail.QueueResult(kTemporaryFailure);
    onMail = [&](const OutgoingMail&) {
        if (platform.mail.sent.size() == 1) {
            app.WriteFile("w/b");  // a new report: tried at once with the old one
        }
        if (platform.mail.sent.size() == 3) {
            QDir(folder).removeRecursively();
        }
    };
    Run();
    ASSERT_EQ(platform.mail.sent.size(), 3u);
    const std::vector<OutgoingMail>& sent = platform.mail.sent;
    EXPECT_EQ(ReportLines(sent[0]), QStringList{"追加：" + folder + "/a"});
    const QStringList both{"追加：" + folder + "/a", "追加：" + folder + "/b"};
    EXPECT_EQ(ReportLines(sent[1]), both);
    EXPECT_EQ(ReportLines(sent[2]), both);
    EXPECT_FALSE(sent[0].messageId.isEmpty());
    EXPECT_NE(sent[0].messageId, sent[1].messageId);
    EXPECT_EQ(sent[1].messageId, sent[2].messageId);
    // Once for the first report, once for the second, never for a retry.
    EXPECT_EQ(BoxTexts(0).size(), 2u);
}

// A server that takes the mail only after being down, busy (4xx) and silent:
// the report arrives once, the box appears once, and the retries back off.
TEST_F(MonitoringRunTest, AReportSurvivesAServerDownBusySilentAndBackAndArrivesOnce) {
    const QString host = "127.0.0.63";
    const quint16 port = 2525;
    SmtpMailSender realSender(SendMailOptions{port, 1, {}});
    std::optional<SmtpSink> server;
    std::vector<double> attemptsAt;
    std::vector<QString> results;
    struct Wrapper final : MailSender {
        std::function<QString(const OutgoingMail&)> send;
        QString Send(const OutgoingMail& mail) override { return send(mail); }
        qint64 AnnouncedSizeLimit(const QString&) const override { return 0; }
    } wrapper;
    const QString faultScript = TESSALINE_SOURCE_DIR "/tests/mail/smtp_fault_server.py";
    const QString folder = Watch("w");
    wrapper.send = [&](const OutgoingMail& mail) {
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
        results.push_back(realSender.Send(mail));
        if (results.back() == "OK") {
            EXPECT_EQ(server->Messages().size(), 1u);
            QDir(folder).removeRecursively();
        }
        return results.back();
    };
    ThePlatform().mailSender = &wrapper;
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
    EXPECT_EQ(BoxTexts(0).size(), 1u);
    // The next pass, then twice, then four times as long.
    EXPECT_NEAR(attemptsAt[1] - attemptsAt[0], 10, 0.1);
    EXPECT_NEAR(attemptsAt[2] - attemptsAt[1], 20, 0.1);
    EXPECT_NEAR(attemptsAt[3] - attemptsAt[2], 40, 0.1);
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
    SmtpMailSender realSender(SendMailOptions{port, 5, {}});
    ThePlatform().mailSender = &realSender;
    State().gSmtp = host;
    State().gFrom = "tessaline@example.jp";
    const QString folder = Watch("w");
    app.WriteFile("w/a");
    int turn = 0;
    onTurn = [&] {
        ++turn;
        if (turn == 2) {
            State().gSmtp = "127.0.0.65";  // the user fixes the server...
            app.WriteFile("w/b");
        }
        if (turn == 3) {
            ASSERT_EQ(accepting.Messages().size(), 1u);
            TheOutbox().SendAllNow();  // ...and saves with 登録
            QDir(folder).removeRecursively();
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
    platform.mail.sizeLimit = 16 * 1024;
    State().gSubject = "監視";
    // The second part fails once: sent again with the same subject and id.
    platform.mail.QueueResult("OK");
    platform.mail.QueueResult(kTemporaryFailure);
    onMail = [&](const OutgoingMail& mail) {
        const QRegularExpressionMatch part =
            QRegularExpression(R"( \((\d+)/(\d+)\)$)").match(mail.subject);
        if (part.hasMatch() && part.captured(1) == part.captured(2) &&
            platform.mail.sent.size() > 2) {
            QDir(folder).removeRecursively();  // the last part: end the run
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
        EXPECT_LE(sent[i].body.toUtf8().size() * 4 / 3, platform.mail.sizeLimit);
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

// Another program holding the file: the pass is rolled back, the run goes on
// and the next pass finds the change again.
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
            EXPECT_TRUE(platform.boxes.shown.empty()) << "the run did not go on";
            QSqlQuery(other).exec("ROLLBACK");
        }
    };
    onMail = [&](const OutgoingMail&) { QDir(folder).removeRecursively(); };
    Run();
    other.close();
    other = QSqlDatabase();
    QSqlDatabase::removeDatabase("run-locker");
    ASSERT_EQ(platform.mail.sent.size(), 1u);
    EXPECT_EQ(ReportLines(platform.mail.sent[0]), QStringList{"追加：" + folder + "/a"});
    EXPECT_EQ(BoxTexts(16), std::vector<QString>{kFolderMissing});
}

// The mail of a pass that failed in the middle of a folder holds exactly the
// rows that pass stored, no more and no less.
TEST_F(MonitoringRunTest, APassFailingInTheMiddleOfAFolderMailsExactlyTheRowsItStored) {
    const QString folder = Watch("w");
    for (int i = 0; i < 30; ++i) {
        app.WriteFile(QString("w/f%1").arg(i));
    }
    app.WriteFile("w/poison");
    {
        QSqlDatabase raw = QSqlDatabase::addDatabase("QSQLITE", "run-trigger");
        raw.setDatabaseName(app.Sub("Tessaline.qzt"));
        ASSERT_TRUE(raw.open());
        ASSERT_TRUE(QSqlQuery(raw).exec(
            "CREATE TRIGGER poison BEFORE INSERT ON t_file WHEN NEW.file = 'poison' "
            "BEGIN SELECT RAISE(ABORT, 'poisoned row'); END"));
        raw.close();
        raw = QSqlDatabase();
        QSqlDatabase::removeDatabase("run-trigger");
    }
    Run();
    ASSERT_EQ(platform.mail.sent.size(), 1u);
    QStringList mailed = ReportLines(platform.mail.sent[0]);
    QStringList stored;
    for (const FileRow& row : State().gCn->ReadFolderFiles(folder)) {
        stored.append("追加：" + folder + "/" + row.file);
    }
    mailed.sort();
    stored.sort();
    EXPECT_EQ(mailed, stored);
    EXPECT_GT(stored.size(), 0);
    EXPECT_LT(stored.size(), 31);
    ASSERT_EQ(platform.boxes.shown.size(), 1u);
    EXPECT_TRUE(platform.boxes.shown[0].prompt.contains("poisoned row"));
}

// The first contact tells the server's limit only with the refusal of a mail
// too big for it: that mail goes again at once, in parts, with no box.
TEST_F(MonitoringRunTest, AMailRefusedForItsSizeGoesAgainInPartsAtOnce) {
    const QString folder = Watch("w");
    for (int i = 0; i < 300; ++i) {
        app.WriteFile(QString("w/a-file-with-a-longer-name-%1.txt").arg(i, 3, 10, QChar('0')));
    }
    platform.mail.QueueResult("NG-2147220975 サーバーの応答：552 5.3.4 Message size exceeds limit");
    onMail = [&](const OutgoingMail&) {
        if (platform.mail.sent.size() == 1) {
            platform.mail.sizeLimit = 24 * 1024;  // announced in the EHLO of that session
        } else if (platform.mail.sent.size() == 2) {
            QDir(folder).removeRecursively();  // the parts still go; the next pass ends the run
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
        SmtpMailSender realSender(SendMailOptions{2525, 5, {}});
        ThePlatform().mailSender = &realSender;
        ResetOutbox();
        platform.boxes.shown.clear();
        State().gSmtp = "127.0.0.66";
        State().gFrom = "tessaline@example.jp";
        State().gTo = c.to;
        int turn = 0;
        onTurn = [&] {
            if (++turn == 2) {
                QDir(folder).removeRecursively();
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
            // The first try is refused for its size; then parts that fit, each taken.
            ASSERT_GE(sizes.size(), 3u);
            EXPECT_GT(sizes[0], 20000);
            EXPECT_EQ(messages, sizes.size() - 1);
            for (size_t i = 1; i < sizes.size(); ++i) {
                EXPECT_LE(sizes[i], 20000) << i;
            }
        } else {
            EXPECT_EQ(messages, 1u);
        }
        State().gCn->DeleteFolder(folder);
        onTurn = {};
    }
}

}  // namespace
