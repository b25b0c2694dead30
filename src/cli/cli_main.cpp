#include "cli/check_command.h"
#include "cli/cli_arguments.h"
#include "cli/cli_platform.h"
#include "cli/config_command.h"
#include "cli/run_command.h"
#include "cli/status_command.h"
#include "core/command_line.h"
#include "core/settings_database.h"
#include "core/settings_location.h"
#include "core/shared_state.h"
#include "core/text.h"
#include "monitor/file_name_text.h"
#include "platform/platform.h"
#include "platform/private_folder.h"
#include "platform/program_arguments.h"
#include "platform/program_handover.h"
#include "platform/signal_watch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>

namespace {

QByteArray Usage() {
    return QByteArray(
               "使い方: tessaline run | config ... | status [--json] | check  [--settings DIR]\n"
               "  run      画面なしで監視します（") +
           kRunStopWords +
           "）\n"
           "  config   設定を表示・変更します（tessaline config show など）\n"
           "  status   最後の巡回と送信待ちの報告を表示します\n"
           "  check    次の巡回で報告する内容とメールサーバの応答を確かめます（何も保存しません）\n"
           "それ以外の指定はデスクトップ版の Tessaline に渡します。\n";
}

// The arguments as UTF-8, whatever the locale says; one that is not UTF-8
// (a folder named in Shift_JIS) as the text of its bytes, named in `notUtf8`
// so that no U+FFFD is ever stored for it.
QStringList Arguments(int argc, char** argv, QSet<QString>& notUtf8) {
    QStringList arguments;
    for (const QByteArray& bytes : ProgramArguments(argc, argv)) {
        QStringDecoder decoder(QStringDecoder::Utf8);
        QString text = decoder(bytes);
        if (decoder.hasError()) {
            text = FileNameText(bytes);
            notUtf8.insert(text);
        }
        arguments << text;
    }
    return arguments;
}

// Everything but the subcommands is the desktop program's (its window, --start,
// --autostart, --help, --version): it takes this process's place.
int HandOverToDesktop(int argc, char** argv) {
    if (const std::optional<int> status = RunInPlace(ProgramBesideThis("Tessaline"), argv)) {
        return *status;
    }
    // Without the desktop program its --help and --version still answer:
    // they are how a server's administrator finds the subcommands.
    QSet<QString> notUtf8;
    const CommandLine asked = ParseCommandLine(Arguments(argc, argv, notUtf8));
    if (asked.action == CommandLineAction::kShowHelp ||
        asked.action == CommandLineAction::kShowVersion) {
        QTextStream out(stdout);
        QTextStream err(stderr);
        const int status = RunCommandLineAction(asked, QString(), QString(), out, err);
        if (asked.action == CommandLineAction::kShowHelp) {
            out << QStringLiteral(
                "（デスクトップ版（tessaline パッケージ）がインストールされていないため、"
                "--start と --autostart は使えません。）\n");
        }
        return status;
    }
    std::fputs("tessaline: デスクトップ版（tessaline パッケージ）がインストールされていません。\n",
               stderr);
    std::fputs(Usage().constData(), stderr);
    return kCliFailed;
}

// Reads to the end of input. It is passed on as a function, so standard input is touched only if a
// config command asks for it. A failed open gives empty bytes, which PasswordFrom refuses.
QByteArray ReadStandardInput() {
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly)) {
        return {};
    }
    return input.readAll();
}

// Root writing into a settings folder of another user (the service's
// /var/lib/tessaline) would leave files that user cannot write.
bool RefuseForeignFolder(const QString& folder, QTextStream& err) {
    const std::optional<QString> name = ForeignOwnerForRoot(folder);
    if (!name) {
        return false;
    }
    err << QStringLiteral(
               "tessaline: 設定フォルダ「%1」はユーザー %2 のものです。"
               "runuser -u %2 -- tessaline ... のように、そのユーザーで実行してください。\n")
               .arg(folder, *name);
    err.flush();
    return true;
}

int RunSubcommand(const CliArguments& arguments, const QSet<QString>& notUtf8) {
    const QString subcommand = arguments.words.first();
    const QStringList rest = arguments.words.mid(1);
    if (rest == QStringList{QStringLiteral("--help")}) {
        std::fputs(subcommand == QLatin1String("config") ? ConfigUsage().toUtf8().constData()
                                                         : Usage().constData(),
                   stdout);
        return kCliOk;
    }
    const QString desktopRule = SettingsFolder(
        ThisInstallation(), QDir::toNativeSeparators(QCoreApplication::applicationDirPath()));
    CliPlatform platform(CliSettingsFolder(arguments.settings,
                                           qEnvironmentVariable("STATE_DIRECTORY"), desktopRule));
    QTextStream out(stdout);
    QTextStream err(stderr);
    if (subcommand != QLatin1String("status") && subcommand != QLatin1String("check") &&
        RefuseForeignFolder(ThePlatform().settingsFolder, err)) {
        return kCliBadInput;
    }
    if (subcommand != QLatin1String("status")) {
        if (const std::optional<QString> refusal =
                SettingsFolderRefusal(ThePlatform().settingsFolder)) {
            err << QStringLiteral("tessaline: ") << ShownText(*refusal) << '\n';
            err.flush();
            return kCliFailed;
        }
    }
    if (subcommand == QLatin1String("run")) {
        if (!rest.isEmpty()) {
            err << QStringLiteral("tessaline run: 「%1」は不明な指定です。\n").arg(rest.first());
            return kCliBadInput;
        }
        return RunServiceCommand();
    }
    if (subcommand == QLatin1String("status")) {
        const bool json = rest == QStringList{QStringLiteral("--json")};
        if (!json && !rest.isEmpty()) {
            err << QStringLiteral("tessaline status: 「%1」は不明な指定です。\n").arg(rest.first());
            return kCliBadInput;
        }
        return RunStatusCommand(json, out, err);
    }
    if (subcommand == QLatin1String("check")) {
        if (!rest.isEmpty()) {
            err << QStringLiteral("tessaline check: 「%1」は不明な指定です。\n").arg(rest.first());
            return kCliBadInput;
        }
        return RunCheckCommand(out, err);
    }
    return RunConfigCommand(rest, out, err, ReadStandardInput, notUtf8);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !IsCliSubcommand(QString::fromLocal8Bit(argv[1]))) {
        return HandOverToDesktop(argc, argv);
    }
    // Qt's own event dispatcher rather than GLib's: the run wakes as often,
    // and GLib's main context is not set up for nothing.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) {
        qputenv("QT_NO_GLIB", "1");
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tessaline"));
    QSet<QString> notUtf8;
    const CliArguments arguments = ParseCliArguments(Arguments(argc, argv, notUtf8));
    if (!arguments.error.isEmpty()) {
        std::fprintf(stderr, "tessaline: %s\n", arguments.error.toUtf8().constData());
        return kCliBadInput;
    }
    const int status = RunSubcommand(arguments, notUtf8);
    // Closed before the statics go, the settings file released with it.
    State().gCn.reset();
    return status;
}
