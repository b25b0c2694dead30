/*
 * Checks the command line in two stages. A table drives ParseCommandLine alone and pins the
 * action, the start flag and the quoted word for each argument list. RunAction then passes parsed
 * arguments on to RunCommandLineAction, with streams that write into strings, so that exit codes
 * and printed text can be compared. Help and version must exit with 0, a wrong option with 2.
 */
#include "core/command_line.h"

#include <QTextStream>

#include <gtest/gtest.h>

namespace {

TEST(CommandLineTest, OptionsAreReadAsATable) {
    struct Case {
        QStringList arguments;
        CommandLineAction action;
        bool startMonitoring;
        QString errorNames;  // what the one-line error quotes
    };
    using A = CommandLineAction;
    // Options match exactly: another case, a short form or a value given to --start is wrong. When
    // two options are combined, the error quotes the second, even if it is valid alone. A bad
    // value is quoted itself ("yes"), but a missing or empty one makes the error quote
    // --autostart.
    const Case cases[] = {
        {{}, A::kRun, false, ""},
        {{"--start"}, A::kRun, true, ""},
        {{"--help"}, A::kShowHelp, false, ""},
        {{"--version"}, A::kShowVersion, false, ""},
        {{"--autostart", "on"}, A::kAutostartOn, false, ""},
        {{"--autostart", "off"}, A::kAutostartOff, false, ""},
        {{"--autostart=on"}, A::kAutostartOn, false, ""},
        {{"--autostart=off"}, A::kAutostartOff, false, ""},
        {{"--bogus"}, A::kWrongOption, false, "「--bogus」"},
        {{"-h"}, A::kWrongOption, false, "「-h」"},
        {{"--START"}, A::kWrongOption, false, "「--START」"},
        {{"--start=now"}, A::kWrongOption, false, "「--start=now」"},
        {{"folder"}, A::kWrongOption, false, "「folder」"},
        {{"--autostart"}, A::kWrongOption, false, "「--autostart」"},
        {{"--autostart", "yes"}, A::kWrongOption, false, "「yes」"},
        {{"--autostart="}, A::kWrongOption, false, "「--autostart」"},
        {{"--start", "--bogus"}, A::kWrongOption, false, "「--bogus」"},
        {{"--start", "--version"}, A::kWrongOption, false, "「--version」"},
        {{"--autostart", "on", "--start"}, A::kWrongOption, false, "「--start」"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const CommandLine parsed = ParseCommandLine(c.arguments);
        EXPECT_EQ(parsed.action, c.action);
        EXPECT_EQ(parsed.startMonitoring, c.startMonitoring);
        if (c.action == A::kWrongOption) {
            EXPECT_TRUE(parsed.error.contains(c.errorNames)) << parsed.error.toStdString();
            // The message carries no line break of its own; the printed form checked further down
            // has exactly one.
            EXPECT_FALSE(parsed.error.contains('\n'));
        } else {
            EXPECT_TRUE(parsed.error.isEmpty());
        }
    }
}

struct Printed {
    int exitCode;
    QString out;
    QString err;
};

Printed RunAction(const QStringList& arguments) {
    Printed printed{};
    QTextStream out(&printed.out);
    QTextStream err(&printed.err);
    // Callers here pass only --help, --version and --bogus, none of which asks for a change to the
    // autostart entry at this path.
    printed.exitCode = RunCommandLineAction(ParseCommandLine(arguments), "tessaline",
                                            "/nonexistent/autostart/tessaline.desktop", out, err);
    return printed;
}

TEST(CommandLineTest, HelpVersionAndWrongOptionsPrintInJapanese) {
    const Printed help = RunAction({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith("使い方: tessaline [オプション]\n")) << help.out.toStdString();
    for (const char* option : {"--start", "--autostart on", "--autostart off", "--version",
                               "  run ", "  config ", "  status ", "--settings DIR"}) {
        EXPECT_TRUE(help.out.contains(option)) << option;
    }
    EXPECT_TRUE(help.err.isEmpty());

    const Printed version = RunAction({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // The literals are joined at compile time, so TESSALINE_VERSION must be a string literal
    // macro.
    EXPECT_EQ(version.out, "Tessaline バージョン " TESSALINE_VERSION "\n");

    const Printed wrong = RunAction({"--bogus"});
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_TRUE(wrong.out.isEmpty());
    EXPECT_EQ(wrong.err.count('\n'), 1);
    EXPECT_TRUE(wrong.err.startsWith("tessaline: 「--bogus」は不明なオプションです。"))
        << wrong.err.toStdString();
}

}  // namespace
