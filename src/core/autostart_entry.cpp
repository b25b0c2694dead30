/*
 * Writes and removes the desktop entry that starts the program at login. The path and the command
 * are computed first from plain values, and the caller hands both to the functions that touch the
 * disk. Those report every outcome as a result with a printable line, so a failure here is
 * returned rather than thrown.
 */
#include "core/autostart_entry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace {

const QString kEntryName = QStringLiteral("autostart/tessaline.desktop");

// One argument of an Exec key: quoted where it holds a reserved character,
// then written with the escapes of a desktop entry's string values.
QString ExecArgument(const QString& argument) {
    static const QString kReserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QString text = argument;
    // A percent sign starts a field code in an Exec key, so a literal one is doubled. It is not a
    // reserved character and does not by itself cause quoting.
    text.replace(QLatin1Char('%'), QStringLiteral("%%"));
    if (std::any_of(text.cbegin(), text.cend(), [](QChar c) { return kReserved.contains(c); })) {
        QString quoted = QStringLiteral("\"");
        for (const QChar c : text) {
            if (QStringLiteral("\"`$\\").contains(c)) {
                quoted += QLatin1Char('\\');
            }
            quoted += c;
        }
        text = quoted + QLatin1Char('"');
    }
    // This second layer must follow the quoting, because it also doubles the backslashes added
    // there: /opt/a$b becomes "/opt/a\$b" and then "/opt/a\\$b". Backslashes go before the line
    // end and tab, whose own escapes would otherwise be doubled.
    text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    text.replace(QLatin1Char('\t'), QStringLiteral("\\t"));
    text.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    return text;
}

QByteArray EntryText(const QString& command) {
    const QString text = QStringLiteral(
                             "[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Tessaline\n"
                             "Comment=ログイン時にフォルダの監視を始めます\n"
                             "Icon=org.tessaline.Tessaline\n"
                             "Exec=%1 --start\n"
                             "Terminal=false\n")
                             .arg(ExecArgument(command));
    return text.toUtf8();
}

}  // namespace

QString AutostartEntryPathFor(const QString& xdgConfigHome, const QString& home) {
    // An unset or empty variable is not an absolute path either, so it also falls back to the home
    // folder.
    const QString configHome =
        QDir::isAbsolutePath(xdgConfigHome) ? xdgConfigHome : home + QStringLiteral("/.config");
    return QDir::cleanPath(configHome + QLatin1Char('/') + kEntryName);
}

QString AutostartEntryPath() {
    return AutostartEntryPathFor(qEnvironmentVariable("XDG_CONFIG_HOME"), QDir::homePath());
}

QString AutostartCommand(Installation installation, const QString& executablePath) {
    return installation == Installation::kInstalled ? QStringLiteral("tessaline") : executablePath;
}

AutostartResult AddAutostartEntry(const QString& entryPath, const QString& command) {
    const AutostartResult failed{
        false, QStringLiteral("ログイン時の自動起動を登録できませんでした：") + entryPath};
    if (!QDir().mkpath(QFileInfo(entryPath).absolutePath())) {
        return failed;
    }
    // QSaveFile writes to a temporary file and replaces the entry only in commit(), so a failed
    // write leaves an earlier entry as it was.
    QSaveFile file(entryPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(EntryText(command)) < 0 || !file.commit()) {
        return failed;
    }
    return {true, QStringLiteral("ログイン時に監視を始めるよう登録しました：") + entryPath};
}

AutostartResult RemoveAutostartEntry(const QString& entryPath) {
    // exists() follows links and is false for a dangling one. The second test lets such a link go
    // on to be removed instead of being reported as absent.
    if (!QFileInfo::exists(entryPath) && !QFileInfo(entryPath).isSymLink()) {
        return {true, QStringLiteral("ログイン時の自動起動は登録されていません：") + entryPath};
    }
    if (!QFile::remove(entryPath)) {
        return {false,
                QStringLiteral("ログイン時の自動起動の登録を解除できませんでした：") + entryPath};
    }
    return {true, QStringLiteral("ログイン時の自動起動の登録を解除しました：") + entryPath};
}
