/*
 * Checks the command line's building blocks on their own: message boxes written to a stream, the
 * choice of the settings folder, the splitting of arguments and the status record on disk. The
 * first three tests mostly run tables of input and expected result, with SCOPED_TRACE naming the
 * failing row. The status tests write to a fresh temporary folder and read the record back through
 * the same path function, so writer and reader must agree on both place and format.
 */
#include "cli/cli_arguments.h"
#include "cli/headless_message_boxes.h"
#include "cli/status_file.h"
#include "core/numbered_error.h"
#include "support/temp_folder.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdio>

// A run of line breaks becomes one space and a trailing one vanishes: the four break characters in
// "一行目\r\n\r\n二行目\n" leave a single space. The title and its "：" go in front, and an empty title
// leaves out both.
TEST(HeadlessMessageBoxes, EachBoxIsOneLineAndAnswersItsDefaultButton) {
    const struct {
        QString prompt;
        int style;
        QString title;
        QString line;
        // The button number as Windows message boxes count them. Style 292 is 256 + 32 + 4, a
        // yes/no box whose second button is the default, so it answers 7 (No); 4 + 32 keeps the
        // first button and answers 6 (Yes); a box with OK alone answers 1.
        int answer;
    } cases[] = {
        {"存在しないフォルダが設定されている可能性があります。\r再度確認の上、実行してください。",
         16, "Tessaline",
         "Tessaline：存在しないフォルダが設定されている可能性があります。 "
         "再度確認の上、実行してください。",
         1},
        {"一行目\r\n\r\n二行目\n", 0, "", "一行目 二行目", 1},
        {"メール送信テストを行いますか？", 292, "メール設定",
         "メール設定：メール送信テストを行いますか？", 7},
        {"続けますか？", 4 + 32, "エラー", "エラー：続けますか？", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prompt.toStdString());
        std::FILE* stream = std::tmpfile();
        ASSERT_NE(stream, nullptr);
        HeadlessMessageBoxes boxes(stream);
        EXPECT_EQ(boxes.Show(c.prompt, c.style, c.title), c.answer);
        EXPECT_FALSE(boxes.IsBoxWithoutWaitingOpen());
        // The stream was just written to; C requires a reposition before the same stream is read.
        std::rewind(stream);
        char buffer[1024] = {};
        const size_t read = std::fread(buffer, 1, sizeof buffer - 1, stream);
        std::fclose(stream);
        EXPECT_EQ(QString::fromUtf8(buffer, static_cast<qsizetype>(read)), c.line + "\n");
    }
}

TEST(CliSettingsFolder, TheOptionThenSystemdsStateDirectoryThenTheDesktopRule) {
    // A relative option is resolved against the current folder, so the expected paths are built
    // from it.
    const QString cwd = QDir::toNativeSeparators(QDir::currentPath());
    const struct {
        std::optional<QString> option;
        QString stateDirectory;
        QString expected;
    } cases[] = {
#ifdef _WIN32
        // In the system's own form, whichever separators were typed.
        {QString("D:/srv/conf/"), "", "D:\\srv\\conf"},
        {QString("D:\\srv\\..\\conf\\"), "", "D:\\conf"},
        {QString("conf"), "", cwd + "\\conf"},
#else
        {QString("/srv/conf/"), "/var/lib/tessaline", "/srv/conf"},
        {QString("conf"), "/var/lib/tessaline", cwd + "/conf"},
        {std::nullopt, "/var/lib/tessaline", "/var/lib/tessaline"},
        {std::nullopt, "/var/lib/tessaline:/var/lib/other", "/var/lib/tessaline"},
#endif
        {std::nullopt, "relative", "/desktop/rule"},
        {std::nullopt, "", "/desktop/rule"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option.value_or("-").toStdString() + " " + c.stateDirectory.toStdString());
        // The third argument is the fallback: it is expected when there is no option and the state
        // directory is empty or relative. Of a colon-separated list the first folder counts.
        EXPECT_EQ(CliSettingsFolder(c.option, c.stateDirectory, "/desktop/rule"), c.expected);
    }
}

TEST(CliArguments, SettingsIsTakenFromAnyPlaceAndNeedsAValue) {
    // The option stands between other words here: it and its value must drop out while the rest
    // keep their order, "--subfolders" included.
    CliArguments parsed =
        ParseCliArguments({"config", "folder", "add", "/x", "--settings", "/s", "--subfolders"});
    EXPECT_EQ(parsed.words, QStringList({"config", "folder", "add", "/x", "--subfolders"}));
    EXPECT_EQ(parsed.settings, QString("/s"));
    EXPECT_TRUE(parsed.error.isEmpty());

    parsed = ParseCliArguments({"run", "--settings=/t"});
    EXPECT_EQ(parsed.words, QStringList({"run"}));
    EXPECT_EQ(parsed.settings, QString("/t"));

    // A missing value, an empty one after "=" and an empty word of its own are all errors.
    for (const QStringList& wrong :
         {QStringList{"run", "--settings"}, QStringList{"run", "--settings="},
          QStringList{"run", "--settings", ""}}) {
        SCOPED_TRACE(wrong.join(' ').toStdString());
        EXPECT_FALSE(ParseCliArguments(wrong).error.isEmpty());
    }
    EXPECT_TRUE(IsCliSubcommand("status"));
    EXPECT_FALSE(IsCliSubcommand("--start"));
}

TEST(StatusFile, WrittenWholeAndReadBackAsItWas) {
    TempFolder temp;
    const QString path = StatusFilePath(temp.Path());
    // A missing file reads as no status rather than throwing.
    EXPECT_FALSE(ReadStatusFile(path));

    ServiceStatus status;
    status.lastPass = QDateTime(QDate(2026, 12, 25), QTime(3, 4, 5));
    status.changes = QStringList{"追加：/srv/共有/a.txt", "削除：/srv/b"};
    status.failure = "76：パスが見つかりません。";
    status.unlisted.push_back({"/srv/gone", "76：パスが見つかりません。"});
    status.pending = 3;
    status.nextRetry = QDateTime(QDate(2026, 12, 25), QTime(3, 9, 0));
    status.mailFailure = "-2147220973 SMTP サーバー relay（ポート 25）に接続できません。";
    status.mailInFlightSince = QDateTime(QDate(2026, 12, 25), QTime(3, 8, 0));
    status.pid = 4242;
    WriteStatusFile(path, status);
    // Only this field differs between the two writes, so the comparison below fails if the first
    // record survived.
    status.pending = 4;
    WriteStatusFile(path, status);  // replaces the first

    const std::optional<ServiceStatus> read = ReadStatusFile(path);
    ASSERT_TRUE(read);
    EXPECT_TRUE(*read == status);
    // Nothing but the one file stays behind.
    EXPECT_EQ(QDir(temp.Path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{kStatusFileName});

    // Broken JSON gives no status at all, not a partly filled one.
    temp.WriteFile(kStatusFileName, "{ half");
    EXPECT_FALSE(ReadStatusFile(path));
}

TEST(StatusFile, AFolderThatTakesNoFileIsAFailureNumbered70) {
    TempFolder temp;
    try {
        // Nothing creates the folder "missing", so the write has to throw.
        WriteStatusFile(StatusFilePath(temp.Sub("missing")), ServiceStatus{});
        FAIL() << "no failure";
    } catch (const NumberedError& error) {
        EXPECT_EQ(error.Number(), 70);
    }
}
