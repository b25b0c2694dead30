/*
 * Turns the program's arguments into one CommandLine and carries out the requests that need no
 * window. ParseCommandLine hands the arguments in turn to ParseOption, which may take a value off
 * the rest, and stops at the first error. RunCommandLineAction then prints a text or changes the
 * login entry, and its return value is the exit status. A wrong option travels the same path as an
 * action of its own, so its message is printed there and not while parsing.
 */
#include "core/command_line.h"

#include "core/autostart_entry.h"
#include "platform/signal_watch.h"

#include <QTextStream>

namespace {

const QString kHelpText =
    QStringLiteral(
        "使い方: tessaline [オプション]\n"
        "フォルダを監視し、ファイルの追加・変更・削除をメールで知らせます。\n"
        "\n"
        "  --start            起動してすぐに監視を始めます\n"
        "  --autostart on     ログイン時に監視を始めるよう登録します\n"
        "  --autostart off    ログイン時の自動起動の登録を解除します\n"
        "  --version          バージョンを表示します\n"
        "  --help             この使い方を表示します\n"
        "\n"
        "画面なしで（サーバーで）使うとき: tessaline run | config ... | status [--json]"
        "  [--settings DIR]\n"
        "  run                画面なしで監視します（") +
    QString::fromUtf8(kRunStopWords) +
    QStringLiteral(
        "）\n"
        "  config ...         設定を表示・変更します（使い方は tessaline config --help）\n"
        "  status [--json]    監視の様子（最後の巡回、送信待ちの報告）を表示します\n"
        "  --settings DIR     run、config、status が使う設定フォルダ\n");

QString Quoted(const QString& text) {
    return QStringLiteral("「") + text + QStringLiteral("」");
}

CommandLine Asking(CommandLineAction action, bool startMonitoring = false) {
    CommandLine commandLine;
    commandLine.action = action;
    commandLine.startMonitoring = startMonitoring;
    return commandLine;
}

CommandLine Wrong(const QString& error) {
    CommandLine commandLine = Asking(CommandLineAction::kWrongOption);
    commandLine.error = QStringLiteral("tessaline: ") + error;
    return commandLine;
}

// Compares exactly, so "ON" is refused like any other word.
CommandLine Autostart(const QString& value) {
    if (value == QLatin1String("on")) {
        return Asking(CommandLineAction::kAutostartOn);
    }
    if (value == QLatin1String("off")) {
        return Asking(CommandLineAction::kAutostartOff);
    }
    // Empty stands for both a missing value and a bare "--autostart=".
    if (value.isEmpty()) {
        return Wrong(QStringLiteral("「--autostart」には on か off を指定してください。"));
    }
    return Wrong(Quoted(value) +
                 QStringLiteral("は --autostart に指定できません。on か off を指定してください。"));
}

// One option with its value; `rest` is what follows it on the command line.
CommandLine ParseOption(const QString& option, QStringList& rest) {
    if (option == QLatin1String("--start")) {
        return Asking(CommandLineAction::kRun, true);
    }
    if (option == QLatin1String("--help")) {
        return Asking(CommandLineAction::kShowHelp);
    }
    if (option == QLatin1String("--version")) {
        return Asking(CommandLineAction::kShowVersion);
    }
    if (option == QLatin1String("--autostart")) {
        // Taking the value off `rest` keeps ParseCommandLine from reading it as the next option.
        // Whatever follows is taken, so "--autostart --help" complains about the value "--help".
        return Autostart(rest.isEmpty() ? QString() : rest.takeFirst());
    }
    if (option.startsWith(QLatin1String("--autostart="))) {
        return Autostart(option.mid(QStringLiteral("--autostart=").size()));
    }
    // A leading dash picks the word: "-x" is called an unknown option, "abc" an unknown argument.
    const QString kind =
        option.startsWith(QLatin1Char('-')) ? QStringLiteral("オプション") : QStringLiteral("引数");
    return Wrong(Quoted(option) + QStringLiteral("は不明な") + kind +
                 QStringLiteral("です。使い方は tessaline --help で表示されます。"));
}

// Ends the text with exactly one added line feed when it has none; the help text brings its own.
// The flush puts the text out before the caller goes on to exit.
void Print(QTextStream& stream, const QString& text) {
    stream << text;
    if (!text.endsWith(QLatin1Char('\n'))) {
        stream << '\n';
    }
    stream.flush();
}

}  // namespace

CommandLine ParseCommandLine(const QStringList& arguments) {
    QStringList rest = arguments;
    QStringList given;
    // With no arguments the loop is skipped and this default stands: kRun without monitoring.
    CommandLine commandLine;
    while (!rest.isEmpty()) {
        const QString option = rest.takeFirst();
        // Holds option words only: "--autostart on" counts as one, its value having gone with it.
        given << option;
        const CommandLine parsed = ParseOption(option, rest);
        // An error wins over the check for several options below: "--start abc" reports "abc" as
        // unknown, not as a bad combination.
        if (parsed.action == CommandLineAction::kWrongOption) {
            return parsed;
        }
        commandLine = parsed;
    }
    // Repeating an option is refused too. For "--start --help" the message says that "--help"
    // cannot go with "--start".
    if (given.size() > 1) {
        return Wrong(Quoted(given[1]) + QStringLiteral("は") + Quoted(given[0]) +
                     QStringLiteral("と一緒に指定できません。"));
    }
    return commandLine;
}

int RunCommandLineAction(const CommandLine& commandLine, const QString& autostartCommand,
                         const QString& autostartEntry, QTextStream& out, QTextStream& err) {
    AutostartResult result;
    switch (commandLine.action) {
        case CommandLineAction::kShowHelp:
            Print(out, kHelpText);
            return 0;
        case CommandLineAction::kShowVersion:
            // The version joins the text as an adjacent literal, so the macro must expand to a
            // string literal.
            Print(out, QStringLiteral("Tessaline バージョン " TESSALINE_VERSION));
            return 0;
        case CommandLineAction::kWrongOption:
            Print(err, commandLine.error);
            return kWrongOptionExitCode;
        case CommandLineAction::kAutostartOn:
            result = AddAutostartEntry(autostartEntry, autostartCommand);
            break;
        case CommandLineAction::kAutostartOff:
            result = RemoveAutostartEntry(autostartEntry);
            break;
        case CommandLineAction::kRun:
            return 0;
    }
    // Only the two autostart cases get here. A failure exits with 1, which a script can tell from
    // kWrongOptionExitCode (2).
    Print(result.done ? out : err, result.message);
    return result.done ? 0 : 1;
}
