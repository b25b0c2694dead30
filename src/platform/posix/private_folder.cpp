/*
 * Decides whether a settings folder may be used by its owner and write permissions, and words the
 * refusal with a command that changes them. No value means no objection.
 */
#include "platform/private_folder.h"

#include <QFile>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The folder as one word of a shell command.
QString ShellWord(const QString& text) {
    QString quoted = text;
    // A single quote closes the word, adds an escaped quote and reopens it: a'b becomes 'a'\''b'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString UserName(uid_t uid) {
    const passwd* entry = getpwuid(uid);
    // A user without an account entry is shown by number.
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(uid);
}

}  // namespace

std::optional<QString> SettingsFolderRefusal(const QString& folder) {
    struct stat info {};
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        // A path that cannot be examined or is no folder is not refused here.
        return std::nullopt;
    }
    const uid_t self = ::geteuid();
    if (info.st_uid != self) {
        return QStringLiteral(
                   "設定フォルダ「%1」の持ち主が %2 で、このユーザー（%3）ではありません。"
                   "chown %3 %4 で持ち主を変えてください。")
            .arg(folder, UserName(info.st_uid), UserName(self), ShellWord(folder));
    }
    // Mode 0775 is refused for its group write bit; 0755 passes.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return QStringLiteral(
                   "設定フォルダ「%1」には持ち主以外のユーザーも書き込めます。"
                   "chmod go-w %2 で持ち主だけが書き込めるようにしてください。")
            .arg(folder, ShellWord(folder));
    }
    return std::nullopt;
}
