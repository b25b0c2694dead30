#include "cli/service_window.h"
#include "cli/status_command.h"
#include "cli/status_file.h"
#include "core/settings_database.h"
#include "core/shared_state.h"
#include "core/transaction.h"
#include "mail/mail_error.h"
#include "monitor/monitor.h"
#include "support/fake_platform.h"
#include "support/temp_folder.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

// A rename puts a new file in place; a touch keeps the file.
// The file's identity on its volume: a file written anew has another.
#ifdef _WIN32
uint64_t Inode(const QString& path) {
    const HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool read = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    return read ? (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow : 0;
}
#else
ino_t Inode(const QString& path) {
    struct stat info {};
    return stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}
#endif

// The service's window on a real settings file, with a second connection that
// stands for `tessaline config` in another process.
class ServiceWindowTest : public testing::Test {
  protected:
    ServiceWindowTest() {
        temp.CopyTemplate();
        ThePlatform().settingsFolder = temp.Path();
        OpenDatabase();
        other = std::make_unique<SettingsDatabase>(temp.Sub("Tessaline.qzt"));
        other->SaveMailSettings(
            {"smtp.example.jp", "a@example.jp", "b@example.jp", "件名", "本文"});
        // The other connection saved its mail settings before this load, so State() starts out
        // equal to the file and the first BeforePass finds nothing new.
        LoadStoredSettings();
    }
    ~ServiceWindowTest() override { other.reset(); }

    // Each reload of the settings shows up as one more message, new or updated, so this count
    // tells how often they were read.
    size_t Lines() const { return platform.boxes.shown.size() + platform.boxes.updated.size(); }

    // A pass as the run makes it: its report stored, the mail after it, the
    // mail's outcome in, then the record.
    void Pass(ServiceWindow& window, const QString& report) {
        if (!report.isEmpty()) {
            Transaction transaction(*State().gCn);
            monitor.outbox.Add(report);
            transaction.Commit();
        }
        monitor.outbox.SendAfterPass(!report.isEmpty());
        platform.mail.FinishMails();
        QCoreApplication::processEvents();
        PassSummary summary;
        summary.ended = QDateTime::currentDateTime();
        summary.report = report;
        window.PassEnded(summary);
    }

    // Seconds from now to the record's next retry; -1: none.
    qint64 NextRetryIn() const {
        const std::optional<ServiceStatus> status = ReadStatusFile(StatusFilePath(temp.Path()));
        if (!status || !status->nextRetry) {
            return -1;
        }
        return (QDateTime::currentDateTime().msecsTo(*status->nextRetry) + 500) / 1000;
    }

    qsizetype RetryLines() const {
        qsizetype count = 0;
        for (const auto* boxes : {&platform.boxes.shown, &platform.boxes.updated}) {
            for (const auto& box : *boxes) {
                count += box.prompt.startsWith(QStringLiteral("送信待ちの報告：")) ? 1 : 0;
            }
        }
        return count;
    }

    // Declared first because platform is built from its path; being destroyed last, the folder
    // also outlives the connection to the file in it.
    TempFolder temp;
    FakePlatform platform{temp.Path()};
    std::unique_ptr<SettingsDatabase> other;
    Monitor monitor;
};

}  // namespace

TEST_F(ServiceWindowTest, AnotherProcessCommitIsTakenInBeforeTheNextPassAndOnlyThen) {
    ServiceWindow window(StatusFilePath(temp.Path()), monitor);
    EXPECT_TRUE(window.IsAllFilesOptionSelected());

    window.BeforePass();
    EXPECT_EQ(Lines(), 0u) << "nothing changed, nothing read again";

    other->SaveMailSettings({"relay.example.jp", "a@example.jp", "c@example.jp", "件名", "本文"});
    other->DeleteFilter();
    other->AddFilter(1, " .log ");
    // A commit elsewhere alone changes nothing in memory; the old value stays until the next
    // BeforePass.
    EXPECT_EQ(State().gSmtp, "smtp.example.jp");
    window.BeforePass();
    EXPECT_EQ(State().gSmtp, "relay.example.jp");
    EXPECT_EQ(State().gTo, "c@example.jp");
    EXPECT_EQ(State().gExtFlg, 1);
    // The stored " .log " loses its surrounding spaces on the way into the state.
    EXPECT_EQ(State().gExt, ".log");
    EXPECT_FALSE(window.IsAllFilesOptionSelected());
    const size_t afterReload = Lines();
    // Three calls on the other connection lead to a single reload.
    EXPECT_EQ(afterReload, 1u);

    // Its own commits are no reason to read again.
    State().gCn->AddOutboxReport("追加：/x\n");
    window.BeforePass();
    EXPECT_EQ(Lines(), afterReload);

    // A request forces one reload even though no other connection has committed anything since the
    // last one.
    window.AskForReload();  // SIGHUP
    window.BeforePass();
    EXPECT_EQ(Lines(), afterReload + 1);
}

TEST_F(ServiceWindowTest, APassLeavesItsRecordWithTheReportsWaiting) {
    ServiceWindow window(StatusFilePath(temp.Path()), monitor);
    State().gCn->AddOutboxReport("追加：/srv/a\n");
    PassSummary summary;
    summary.ended = QDateTime(QDate(2026, 12, 25), QTime(1, 2, 3));
    summary.report = "追加：/srv/a\n変更：/srv/b\n";
    summary.reportLines = 2;
    summary.addedLines = 1;
    summary.modifiedLines = 1;
    summary.unlisted.push_back({"/srv/gone", "76：パスが見つかりません。"});
    window.PassEnded(summary);

    const std::optional<ServiceStatus> status = ReadStatusFile(StatusFilePath(temp.Path()));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->lastPass, summary.ended);
    EXPECT_EQ(status->changes, QStringList({"追加：/srv/a", "変更：/srv/b"}));
    EXPECT_EQ(status->changeCount, 2);
    EXPECT_EQ(status->pending, 1);
    ASSERT_EQ(status->unlisted.size(), 1u);
    EXPECT_EQ(status->unlisted[0].folder, "/srv/gone");
    EXPECT_EQ(platform.end.calls, 0);
}

// A file held by a commit past the busy wait is no failure of `status`: the
// record's count of waiting reports stands.
TEST_F(ServiceWindowTest, StatusWhileAPassHoldsTheFileShowsTheRecordAndSucceeds) {
    ServiceWindow window(StatusFilePath(temp.Path()), monitor);
    State().gCn->AddOutboxReport("追加：/srv/a\n");
    PassSummary summary;
    summary.ended = QDateTime::currentDateTime();
    summary.report = "追加：/srv/a\n";
    summary.reportLines = 1;
    summary.addedLines = 1;
    window.PassEnded(summary);

    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(temp.Sub("Tessaline.qzt").toUtf8().constData(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    QString json;
    QString errors;
    QTextStream jsonOut(&json);
    QTextStream err(&errors);
    EXPECT_EQ(RunStatusCommand(true, jsonOut, err), 0);
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);

    const QJsonObject object = QJsonDocument::fromJson(json.toUtf8()).object();
    EXPECT_EQ(object.value("pending").toInteger(), 1);
    EXPECT_TRUE(object.value("settingsFailure").isNull()) << json.toStdString();
    EXPECT_TRUE(errors.isEmpty()) << errors.toStdString();
}

// A flood of changes leaves a record a person reads: the first lines, the
// count and the count of each kind, not a copy of the whole report; `status`
// shows them in text and JSON.
TEST_F(ServiceWindowTest, ABigReportLeavesItsFirstLinesAndItsCountsByKind) {
    ServiceWindow window(StatusFilePath(temp.Path()), monitor);
    PassSummary summary;
    summary.ended = QDateTime(QDate(2026, 12, 25), QTime(1, 2, 3));
    QStringList lines;
    for (int i = 0; i < 250; ++i) {
        const char* kind = i % 5 == 0 ? "削除：" : (i % 5 == 1 ? "変更：" : "追加：");
        lines << QString("%1/srv/f%2").arg(kind).arg(i);
    }
    lines << "設定ファイルに再び書き込めるようになりました：/x";  // of no kind
    // The pass's summary keeps the first lines and counts them all.
    summary.report = lines.mid(0, kSummaryLines).join('\n') + '\n';
    summary.reportLines = lines.size();
    summary.addedLines = 150;
    summary.modifiedLines = 50;
    summary.deletedLines = 50;
    window.PassEnded(summary);

    const std::optional<ServiceStatus> status = ReadStatusFile(StatusFilePath(temp.Path()));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->changeCount, 251);
    EXPECT_EQ(status->addedCount, 150);
    EXPECT_EQ(status->modifiedCount, 50);
    EXPECT_EQ(status->deletedCount, 50);
    EXPECT_EQ(status->changes, lines.mid(0, kStatusChangeLines));

    QString text;
    QString json;
    QString errors;
    QTextStream textOut(&text);
    QTextStream jsonOut(&json);
    QTextStream err(&errors);
    EXPECT_EQ(RunStatusCommand(false, textOut, err), 0);
    EXPECT_EQ(RunStatusCommand(true, jsonOut, err), 0);
    EXPECT_TRUE(text.contains(
        "（変更 251 件）\n内訳：追加 150 件、変更 50 件、削除 50 件\n  削除：/srv/f0\n"))
        << text.toStdString();
    EXPECT_TRUE(text.contains("  …ほか 151 件\n")) << text.toStdString();
    const QJsonObject object = QJsonDocument::fromJson(json.toUtf8()).object();
    EXPECT_EQ(object.value("changeCount").toInteger(), 251);
    EXPECT_EQ(object.value("addedCount").toInteger(), 150);
    EXPECT_EQ(object.value("modifiedCount").toInteger(), 50);
    EXPECT_EQ(object.value("deletedCount").toInteger(), 50);
    EXPECT_EQ(object.value("changes").toArray().size(), kStatusChangeLines);
    EXPECT_TRUE(errors.isEmpty()) << errors.toStdString();
}

TEST_F(ServiceWindowTest, AStopAskedDuringATransactionWaitsForThePassToEnd) {
    ServiceWindow window(StatusFilePath(temp.Path()), monitor);
    {
        // The open transaction stands for a pass in progress; AskToStop may then only note the
        // request, which PassEnded carries out.
        Transaction transaction(*State().gCn);
        window.AskToStop();
        EXPECT_EQ(platform.end.calls, 0) << "ended with a pass half done";
        transaction.Commit();
    }
    window.PassEnded(PassSummary{});
    EXPECT_EQ(platform.end.calls, 1);
    EXPECT_EQ(platform.end.exitCode, 0);

    // The fake platform only counts the end, so the test runs on and a second window, with no pass
    // open, raises the count from 1 to 2.
    ServiceWindow idle(StatusFilePath(temp.Path()), monitor);
    idle.AskToStop();
    EXPECT_EQ(platform.end.calls, 2) << "between passes it ends at once";
}

// An idle service must not write to the disk at every pass: the record's data
// stays as it was and only its time moves; a finding writes it anew.
TEST_F(ServiceWindowTest, AnIdlePassMovesOnlyTheRecordsTime) {
    ServiceWindow window(StatusFilePath(temp.Path()), monitor);
    const QString path = StatusFilePath(temp.Path());
    StatusRecorder(path).RecordWatching(false);  // the desktop's record as it opened
    std::optional<ServiceStatus> status = ReadStatusFile(path);
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->watching);
    EXPECT_FALSE(status->lastPass.isValid()) << "a pass before the first";
    window.WatchingStarted();
    status = ReadStatusFile(path);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->watching);
    EXPECT_FALSE(status->lastPass.isValid());
    PassSummary summary;
    summary.ended = QDateTime(QDate(2026, 12, 25), QTime(1, 0, 0));
    window.PassEnded(summary);
    status = ReadStatusFile(path);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->lastPass, summary.ended) << "the first idle pass after the start";
    const auto inode = Inode(path);
    summary.ended = summary.ended.addSecs(10);
    window.PassEnded(summary);
    EXPECT_EQ(Inode(path), inode) << "written again";
    status = ReadStatusFile(path);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->lastPass, summary.ended);

    summary.ended = summary.ended.addSecs(10);
    summary.report = "追加：/srv/a\n";
    window.PassEnded(summary);
    EXPECT_NE(Inode(path), inode) << "a finding not written";
    status = ReadStatusFile(path);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->changes, QStringList{"追加：/srv/a"});
    EXPECT_EQ(status->lastPass, summary.ended);
}

// The record and the service's stderr say when held reports really go: at the
// end of the first pass after the outbox's due time, passes being 10 seconds
// apart; not while the mail is in flight. Said once per due time.
TEST_F(ServiceWindowTest, TheNextRetryIsThePassAfterTheDueTime) {
    const SendOutcome outage = FailedMail(SendOutcome::Kind::kTemporaryFailure,
                                          MailError::kConnectFailed, "接続できません。");
    SendOutcome login = FailedMail(SendOutcome::Kind::kPermanentRefusal, MailError::kLoginRefused,
                                   "サーバーの応答：535 5.7.8 Error: authentication failed");
    struct Case {
        const char* name;
        SendOutcome outcome;
        int digestMinutes;
        double waited;    // seconds on after the failure, in passes of 10
        qint64 expected;  // seconds from the record's pass to the next try
    };
    const Case cases[] = {
        {"an outage: the next pass", outage, 0, 0, 10},
        {"a refused login, 95 s on: 205 s left, 21 passes", login, 0, 95, 210},
        {"a digest's next round, 25 s on: 35 s left", SendOutcome{}, 1, 25, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        monitor.outbox = Outbox();
        for (const OutboxMail& mail : State().gCn->ReadOutboxMails()) {
            State().gCn->DeleteOutboxMail(mail.id);
        }
        for (const OutboxRow& row : State().gCn->ReadOutbox()) {
            State().gCn->DeleteOutboxRow(row.id);
        }
        State().gMailOptions.digestMinutes = c.digestMinutes;
        platform.boxes.shown.clear();
        platform.boxes.updated.clear();
        ServiceWindow window(StatusFilePath(temp.Path()), monitor);
        if (c.digestMinutes > 0) {
            Pass(window, "追加：/srv/first\n");  // opens the round
            Pass(window, "追加：/srv/waits\n");  // for the next round
        } else {
            platform.mail.QueueOutcome(c.outcome);
            Pass(window, "追加：/srv/held\n");
        }
        platform.clock.Advance(c.waited);
        Pass(window, "");
        EXPECT_NEAR(NextRetryIn(), c.expected, 1);
        EXPECT_EQ(RetryLines(), c.digestMinutes > 0 ? 0 : 1) << "said once, with its reason";
    }
    State().gMailOptions.digestMinutes = 0;
}
