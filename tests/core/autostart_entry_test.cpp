/*
 * Runs the --autostart action from its arguments to the desktop entry on disk, and checks the
 * entry, the printed text and the exit code. The fixture points HOME at a temporary folder, and
 * Run passes the entry path derived from the environment on to the action. Two path checks and the
 * quoting table call the functions underneath directly, since they need no command line.
 */
#include "core/autostart_entry.h"

#include "core/command_line.h"
#include "support/scoped_environment.h"
#include "support/temp_folder.h"

#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <gtest/gtest.h>

namespace {

QString Content(const QString& path) {
    QFile file(path);
    // An ASSERT cannot be used in a function that returns a value; a file that will not open reads
    // as empty text and fails the caller's comparison too.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return QString::fromUtf8(file.readAll());
}

// --autostart as the program runs it, in a temporary home folder.
class AutostartTest : public testing::Test {
  protected:
    AutostartTest() {
        environment.Set("HOME", QFile::encodeName(home.Path()));
        // A value inherited from the login session would win over HOME and lead the entry out of
        // the temporary folder.
        environment.Unset("XDG_CONFIG_HOME");
    }

    int Run(const char* value, const QString& command = "tessaline") {
        // Clearing first means that out and err hold the text of the latest run only. The entry
        // path is worked out anew on each run, so a test may change the environment in between.
        out.clear();
        err.clear();
        QTextStream outStream(&out);
        QTextStream errStream(&err);
        return RunCommandLineAction(ParseCommandLine({"--autostart", value}), command,
                                    AutostartEntryPath(), outStream, errStream);
    }

    TempFolder home;
    ScopedEnvironment environment;
    QString out;
    QString err;
};

TEST_F(AutostartTest, OnWritesTheLoginEntryAndOffRemovesIt) {
    const QString entry = home.Sub(".config/autostart/tessaline.desktop");
    ASSERT_EQ(Run("on"), 0);
    EXPECT_EQ(out, "ログイン時に監視を始めるよう登録しました：" + entry + "\n");
    EXPECT_TRUE(err.isEmpty());
    const QString text = Content(entry);
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\nType=Application\nName=Tessaline\n"))
        << text.toStdString();
    EXPECT_TRUE(text.contains("\nExec=tessaline --start\n")) << text.toStdString();

    ASSERT_EQ(Run("on"), 0);  // again: the same one entry
    EXPECT_EQ(Content(entry), text);

    ASSERT_EQ(Run("off"), 0);
    EXPECT_EQ(out, "ログイン時の自動起動の登録を解除しました：" + entry + "\n");
    EXPECT_FALSE(QFileInfo::exists(entry));
    // Removing the entry leaves the folder, which may hold the entries of other programs.
    EXPECT_TRUE(QFileInfo(home.Sub(".config/autostart")).isDir());

    // Switching off what is not registered counts as success and differs only in the message.
    ASSERT_EQ(Run("off"), 0);
    EXPECT_EQ(out, "ログイン時の自動起動は登録されていません：" + entry + "\n");
}

TEST_F(AutostartTest, XdgConfigHomeIsRespected) {
    environment.Set("XDG_CONFIG_HOME", QFile::encodeName(home.Sub("config")));
    ASSERT_EQ(Run("on"), 0);
    EXPECT_TRUE(QFileInfo::exists(home.Sub("config/autostart/tessaline.desktop")));
    EXPECT_FALSE(QFileInfo::exists(home.Sub(".config")));

    // A relative or an empty value counts as not set: both fall back to .config under the given
    // home.
    EXPECT_EQ(AutostartEntryPathFor("relative", "/home/u"),
              "/home/u/.config/autostart/tessaline.desktop");
    EXPECT_EQ(AutostartEntryPathFor("", "/home/u"), "/home/u/.config/autostart/tessaline.desktop");
}

TEST_F(AutostartTest, AnEntryThatCannotBeWrittenIsReported) {
    // A plain file named .config keeps the folder of that name from being made, which fails
    // whatever rights the test runs with.
    home.WriteFile(".config", "a file where the folder should be");
    EXPECT_EQ(Run("on"), 1);
    EXPECT_TRUE(out.isEmpty());
    EXPECT_EQ(err, "ログイン時の自動起動を登録できませんでした：" +
                       home.Sub(".config/autostart/tessaline.desktop") + "\n");
}

// A build or portable copy's entry starts that very executable, quoted by the
// desktop entry rules.
TEST_F(AutostartTest, ThePortableCommandIsTheExecutableQuotedForExec) {
    EXPECT_EQ(AutostartCommand(Installation::kInstalled, "/usr/lib/tessaline/Tessaline"),
              "tessaline");
    EXPECT_EQ(AutostartCommand(Installation::kPortable, "/opt/t/Tessaline"), "/opt/t/Tessaline");
    struct Case {
        QString command;
        QString exec;
    };
    // Two layers of escaping apply. For $HOME the quoting gives \$, and the entry's string rules
    // double that backslash, so the file holds two backslashes before the $. A space only needs
    // the quotes. A percent sign starts a field code in Exec and is doubled, without quotes.
    const Case cases[] = {
        {"/opt/t/Tessaline", "Exec=/opt/t/Tessaline --start"},
        {"/opt/My Apps/Tessaline", "Exec=\"/opt/My Apps/Tessaline\" --start"},
        {"/opt/$HOME/Tessaline", "Exec=\"/opt/\\\\$HOME/Tessaline\" --start"},
        {"/opt/a\"b/Tessaline", "Exec=\"/opt/a\\\\\"b/Tessaline\" --start"},
        {"/opt/100%/Tessaline", "Exec=/opt/100%%/Tessaline --start"},
    };
    const QString entry = home.Sub("entry.desktop");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.toStdString());
        ASSERT_TRUE(AddAutostartEntry(entry, c.command).done);
        // The newlines on both sides make this a match of the whole line. Every case reuses one
        // path, so each entry must replace the one before.
        EXPECT_TRUE(Content(entry).contains("\n" + c.exec + "\n")) << Content(entry).toStdString();
    }
}

}  // namespace
