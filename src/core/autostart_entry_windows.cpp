#include "core/autostart_entry.h"

#include "platform/run_at_login.h"

#include <QDir>

// On Windows the entry is the value "Tessaline" of the user's Run key, which
// Explorer reads at login.

namespace {

const QString kValueName = QStringLiteral("Tessaline");

QString ValueName(const QString& entryPath) {
    return entryPath.mid(entryPath.lastIndexOf(u'\\') + 1);
}

}  // namespace

QString AutostartEntryPathFor(const QString&, const QString&) {
    return kRunAtLoginKey + u'\\' + kValueName;
}

QString AutostartEntryPath() {
    return AutostartEntryPathFor(QString(), QString());
}

// Windows puts no installed program on the PATH: both run the executable.
QString AutostartCommand(Installation, const QString& executablePath) {
    return QDir::toNativeSeparators(executablePath);
}

AutostartResult AddAutostartEntry(const QString& entryPath, const QString& command) {
    if (!SetRunAtLogin(ValueName(entryPath), u'"' + command + QStringLiteral("\" --start"))) {
        return {false, QStringLiteral("ログイン時の自動起動を登録できませんでした：") + entryPath};
    }
    return {true, QStringLiteral("ログイン時に監視を始めるよう登録しました：") + entryPath};
}

AutostartResult RemoveAutostartEntry(const QString& entryPath) {
    if (!ClearRunAtLogin(ValueName(entryPath))) {
        return {false,
                QStringLiteral("ログイン時の自動起動の登録を解除できませんでした：") + entryPath};
    }
    return {true, QStringLiteral("ログイン時の自動起動の登録を解除しました：") + entryPath};
}
