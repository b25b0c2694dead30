#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The command line of `tessaline run|config|status`: the words after the
// program's name, with `--settings DIR` (or `--settings=DIR`) taken out of
// any place among them.
struct CliArguments {
    QStringList words;                // the subcommand first
    std::optional<QString> settings;  // --settings
    QString error;                    // one Japanese line; empty when the line is usable
};

CliArguments ParseCliArguments(const QStringList& arguments);

// True when `word` names a subcommand of this front (run, config, status);
// everything else goes to the desktop program.
bool IsCliSubcommand(const QString& word);

// Where the settings file, its lock and the status file live: the folder
// `--settings` names (made absolute against the working folder); else
// systemd's $STATE_DIRECTORY (its first entry); else the desktop program's
// rule (beside the executable for a build, the user's data folder for an
// installed copy), which `desktopRule` is.
QString CliSettingsFolder(const std::optional<QString>& settingsOption,
                          const QString& stateDirectory, const QString& desktopRule);

// Exit statuses of the subcommands.
inline constexpr int kCliOk = 0;
inline constexpr int kCliFailed = 1;
inline constexpr int kCliBadInput = 2;
