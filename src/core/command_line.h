#pragma once

#include <QString>
#include <QStringList>

class QTextStream;

// What the options ask for. Without options the program simply starts.
enum class CommandLineAction {
    kRun,           // start the program (with --start: and the monitoring run)
    kShowHelp,      // --help
    kShowVersion,   // --version
    kAutostartOn,   // --autostart on
    kAutostartOff,  // --autostart off
    kWrongOption,   // anything else: `error` names it
};

struct CommandLine {
    CommandLineAction action = CommandLineAction::kRun;
    // --start: the start button is clicked as soon as the main window is up.
    bool startMonitoring = false;
    QString error;  // one line, for kWrongOption
};

inline constexpr int kWrongOptionExitCode = 2;

// Reads the arguments after the program's name. At most one option is taken;
// --autostart takes its value as the next argument or after "=".
CommandLine ParseCommandLine(const QStringList& arguments);

// Carries out an action other than kRun without any window: prints to `out`
// (or the failure to `err`) and returns the process's exit status.
// `autostartCommand` is what the login entry runs, `autostartEntry` its path.
int RunCommandLineAction(const CommandLine& commandLine, const QString& autostartCommand,
                         const QString& autostartEntry, QTextStream& out, QTextStream& err);
