/*
 * Splits the command line into plain words and the settings option, and picks the settings folder
 * from three sources in order of precedence. Parsing stops at the first error, so a caller must
 * look at `error` before using the words.
 */
#include "cli/cli_arguments.h"

#include <QDir>

CliArguments ParseCliArguments(const QStringList& arguments) {
    CliArguments parsed;
    const QString option = QStringLiteral("--settings");
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& word = arguments[i];
        if (word == option) {
            if (i + 1 >= arguments.size() || arguments[i + 1].isEmpty()) {
                parsed.error = QStringLiteral("「--settings」には設定フォルダを指定してください。");
                return parsed;
            }
            // Takes the next word whatever it looks like and steps past it. A repeated option
            // overwrites the earlier folder.
            parsed.settings = arguments[++i];
        } else if (word.startsWith(option + QLatin1Char('='))) {
            // The option has 10 characters, so "--settings=/srv/t" is cut at 11 and leaves
            // "/srv/t".
            parsed.settings = word.mid(option.size() + 1);
            if (parsed.settings->isEmpty()) {
                parsed.error = QStringLiteral("「--settings」には設定フォルダを指定してください。");
                return parsed;
            }
        } else {
            parsed.words << word;
        }
    }
    return parsed;
}

bool IsCliSubcommand(const QString& word) {
    return word == QLatin1String("run") || word == QLatin1String("config") ||
           word == QLatin1String("status") || word == QLatin1String("check");
}

QString CliSettingsFolder(const std::optional<QString>& settingsOption,
                          const QString& stateDirectory, const QString& desktopRule) {
    if (settingsOption) {
        return QDir::toNativeSeparators(
            QDir::cleanPath(QDir::current().absoluteFilePath(*settingsOption)));
    }
    // systemd separates several StateDirectory= entries with colons.
    const QString first = stateDirectory.section(QLatin1Char(':'), 0, 0);
    // An unset variable arrives as an empty string, which is not absolute, and falls through to
    // desktopRule.
    if (QDir::isAbsolutePath(first)) {
        return QDir::cleanPath(first);
    }
    return desktopRule;
}
