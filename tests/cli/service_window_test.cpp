#include "cli/service_window.h"
#include "cli/status_file.h"
#include "core/settings_database.h"
#include "core/shared_state.h"
#include "monitor/monitor.h"
#include "support/fake_platform.h"
#include "support/temp_folder.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// A rename puts a new file in place; a touch keeps the file.
ino_t Inode(const QString& path) {
    struct stat info {};
    return stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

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
        LoadStoredSettings();
    }
    ~ServiceWindowTest() override { other.reset(); }

    size_t Lines() const { return platform.boxes.shown.size() + platform.boxes.updated.size(); }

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
    EXPECT_EQ(State().gSmtp, "smtp.example.jp");
    window.BeforePass();
    EXPECT_EQ(State().gSmtp, "relay.example.jp");
    EXPECT_EQ(State().gTo, "c@example.jp");
    EXPECT_EQ(State().gExtFlg, 1);
    EXPECT_EQ(State().gExt, ".log");
    EXPECT_FALSE(window.IsAllFilesOptionSelected());
    const size_t afterReload = Lines();
    EXPECT_EQ(afterReload, 1u);

    // Its own commits are no reason to read again.
    State().gCn->AddOutboxReport("追加：/x\n");
    window.BeforePass();
    EXPECT_EQ(Lines(), afterReload);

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

// A flood of changes leaves a record a person reads: the first lines and the
// count, not a copy of the whole report.
TEST_F(ServiceWindowTest, ABigReportLeavesItsFirstLinesAndItsCount) {
    ServiceWindow window(StatusFilePath(temp.Path()), monitor);
    PassSummary summary;
    summary.ended = QDateTime(QDate(2026, 12, 25), QTime(1, 2, 3));
    QStringList lines;
    for (int i = 0; i < 250; ++i) {
        lines << QString("追加：/srv/f%1").arg(i);
    }
    summary.report = lines.join('\n') + '\n';
    window.PassEnded(summary);

    const std::optional<ServiceStatus> status = ReadStatusFile(StatusFilePath(temp.Path()));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->changeCount, 250);
    EXPECT_EQ(status->changes, lines.mid(0, kStatusChangeLines));
}

TEST_F(ServiceWindowTest, AStopAskedDuringATransactionWaitsForThePassToEnd) {
    ServiceWindow window(StatusFilePath(temp.Path()), monitor);
    {
        Transaction transaction(*State().gCn);
        window.AskToStop();
        EXPECT_EQ(platform.end.calls, 0) << "ended with a pass half done";
        transaction.Commit();
    }
    window.PassEnded(PassSummary{});
    EXPECT_EQ(platform.end.calls, 1);
    EXPECT_EQ(platform.end.exitCode, 0);

    ServiceWindow idle(StatusFilePath(temp.Path()), monitor);
    idle.AskToStop();
    EXPECT_EQ(platform.end.calls, 2) << "between passes it ends at once";
}

// An idle service must not write to the disk at every pass: the record's data
// stays as it was and only its time moves; a finding writes it anew.
TEST_F(ServiceWindowTest, AnIdlePassMovesOnlyTheRecordsTime) {
    ServiceWindow window(StatusFilePath(temp.Path()), monitor);
    const QString path = StatusFilePath(temp.Path());
    PassSummary summary;
    summary.ended = QDateTime(QDate(2026, 12, 25), QTime(1, 0, 0));
    window.PassEnded(summary);
    const ino_t inode = Inode(path);
    summary.ended = summary.ended.addSecs(10);
    window.PassEnded(summary);
    EXPECT_EQ(Inode(path), inode) << "written again";
    std::optional<ServiceStatus> status = ReadStatusFile(path);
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
