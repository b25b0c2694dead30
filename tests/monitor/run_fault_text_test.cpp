#include "monitor/run_fault_text.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

// Each fault of the settings file is told in Japanese: the number, the
// full-width colon, what happened and what to do, the file, and SQLite's own
// text only as the last line, in brackets.
TEST(RunFaultTextTest, SettingsFileFaultsAreToldInJapaneseWithTheLibraryTextLast) {
    struct Case {
        int number;
        const char* sqliteText;
        const char* what;  // part of what the box must say
    };
    const Case cases[] = {
        {8, "attempt to write a readonly database", "読み取り専用"},
        {1544, "attempt to write a readonly database", "フォルダに書き込む権限"},
        {14, "unable to open database file", "フォルダに書き込む権限"},
        {13, "database or disk is full", "ディスクの空きを増やしてください"},
        {5, "database is locked", "そのプログラムを終了してください"},
        {778, "disk I/O error", "ディスクとファイルの状態を確認してください"},
    };
    const QString file = "/home/u/.local/share/Tessaline/Tessaline.qzt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        const NumberedError error(c.number, c.sqliteText);
        EXPECT_TRUE(IsSettingsFileFault(error));
        const QString text = SettingsFileFaultBoxText(error, file);
        const QStringList lines = text.split('\r');
        EXPECT_TRUE(lines.first().startsWith(QString::number(c.number) + "：設定ファイル") ||
                    lines.first().startsWith(QString::number(c.number) + "：ディスク") ||
                    lines.first().startsWith(QString::number(c.number) + "：ほかのプログラム"))
            << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.what))) << text.toStdString();
        EXPECT_TRUE(lines.contains("設定ファイル：" + file)) << text.toStdString();
        EXPECT_EQ(lines.last(), "（" + QString(c.sqliteText) + "）");
        EXPECT_EQ(text.count(c.sqliteText), 1) << "the library text only as the detail";
    }
}

// A refusal that is no fault of the file (a constraint, a damaged row, our own
// overflow) is no settings-file fault: the pass keeps what it had.
TEST(RunFaultTextTest, OtherDatabaseFailuresAreNoFaultOfTheFile) {
    for (const int number : {1, 6, 11, 19, 94, 2067}) {
        SCOPED_TRACE(number);
        EXPECT_FALSE(IsSettingsFileFault(NumberedError(number, "x")));
    }
}

}  // namespace
