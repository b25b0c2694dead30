#include "core/startup.h"

#include "core/mail_password.h"
#include "core/numbered_error.h"
#include "core/settings_database.h"
#include "core/settings_location.h"
#include "core/shared_state.h"
#include "core/text.h"
#include "platform/platform.h"
#include "platform/private_file.h"

#include <QFile>
#include <QFileInfo>

namespace {

// False when another copy runs: its window was asked back, the refusal was
// shown and the program ended.
bool RefuseSecondCopy() {
    if (ThePlatform().instanceLock->TryLock()) {
        return true;
    }
    if (RunningCopy* running = ThePlatform().runningCopy) {
        running->AskToShowWindow();
    }
    MsgBox(QStringLiteral("このシステムを複数起動することはできません。"), MsgBoxStyle::kCritical,
           kErrorTitle);
    EndProgram(0);
    return false;
}

// Only an ordinary file counts as present: a folder of that name does not.
bool IsPresentAsOrdinaryFile(const QString& path) {
    return QFileInfo(path).isFile();
}

// A journal, WAL or shared-memory file of a database that is gone would be
// taken for the new copy's: a stale WAL would bring the old settings back.
void RemoveLeftoversOf(const QString& live) {
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        QFile::remove(live + QLatin1String(suffix));
    }
}

// The copy is the user's alone (0600), whatever the template's mode: it
// holds the watched names, the reports waiting and the login's user name.
bool CopyTemplate(const QString& source, const QString& live) {
    QFile templateFile(source);
    if (!templateFile.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray bytes = templateFile.readAll();
    return templateFile.error() == QFileDevice::NoError && WritePrivateFile(live, bytes);
}

// Said at once rather than at the first click that stores something; the
// start goes on, and a write once the file or folder is writable again works.
void WarnWhenNotWritable() {
    SharedState& state = State();
    try {
        state.gCn->CheckWritable();
    } catch (const NumberedError& error) {
        if (IsReadOnlyFolder(error)) {
            MsgBox(QStringLiteral("フォルダ「%1」に書き込めないため、設定ファイルを更新できません。"
                                  "このフォルダに書き込めるようにしてください。")
                       .arg(QFileInfo(state.gConnStr).absolutePath()),
                   MsgBoxStyle::kExclamation, kErrorTitle);
        } else if (IsReadOnlyFile(error)) {
            MsgBox(QStringLiteral("設定ファイル「%1」に書き込めません（読み取り専用）。"
                                  "このファイルに書き込めるようにしてください。")
                       .arg(state.gConnStr),
                   MsgBoxStyle::kExclamation, kErrorTitle);
        } else if (!IsBusy(error)) {
            throw;
        }
    }
}

// Nothing is deleted or replaced: the user decides what becomes of the file.
void ReportNotASettingsFile(const QString& path) {
    MsgBox(
        QStringLiteral("設定ファイル「%1」は壊れているか、Tessaline の設定ファイルではありません。"
                       "新しい設定で始めるには、このファイルを別の場所へ移すか名前を変えてから、"
                       "Tessaline をもう一度起動してください。")
            .arg(path),
        MsgBoxStyle::kCritical, kErrorTitle);
}

// The sending options and the login's password. A secret store that does
// not answer leaves the password empty for now: the user is told, and mail
// that needs the login fails until it is entered again.
void LoadMailOptions() {
    SharedState& state = State();
    state.gMailOptions = state.gCn->ReadMailOptions();
    state.gPassword.clear();
    try {
        const std::optional<QString> password = ReadMailPassword(state.gMailOptions);
        if (!password) {
            MsgBox(kSecretStoreSilentAtStart, MsgBoxStyle::kExclamation);
            return;
        }
        state.gPassword = *password;
    } catch (const NumberedError& error) {
        MsgBox(error.Text(), MsgBoxStyle::kExclamation);
    }
}

void LoadMailSettings() {
    SharedState& state = State();
    state.gMailUnset = 0;
    state.gSmtp.clear();
    state.gFrom.clear();
    state.gTo.clear();
    state.gSubject.clear();
    state.gMessage.clear();
    if (const std::optional<MailSettings> row = state.gCn->ReadMailSettings()) {
        state.gSmtp = row->smtp;
        state.gFrom = row->from;
        state.gTo = row->to;
        state.gSubject = row->subject;
        state.gMessage = row->message;
    }
    LoadMailOptions();
}

void WarnWhenMailIncomplete() {
    SharedState& state = State();
    if (TrimSpaces(state.gSmtp).isEmpty() || TrimSpaces(state.gTo).isEmpty()) {
        MsgBox(kMailUnsetWarning, MsgBoxStyle::kCritical, kErrorTitle);
        state.gMailUnset = 1;
    }
}

}  // namespace

void MakeDatabaseOnFirstStart() {
    const Platform& platform = ThePlatform();
    const QString live = platform.settingsFolder + kPathSeparator + kDatabaseFileName;
    if (IsPresentAsOrdinaryFile(live)) {
        return;
    }
    const QString source = platform.appPath + kPathSeparator + kTemplateFileName;
    if (!QFileInfo(source).isFile()) {
        RaiseFileNotFound();
    }
    RemoveLeftoversOf(live);
    if (!CopyTemplate(source, live)) {
        throw NumberedError(ErrorNumber::kPermissionDenied, QStringLiteral("書き込みできません。") +
                                                                QStringLiteral(" (") + live +
                                                                QLatin1Char(')'));
    }
}

void Main(const std::function<void()>& showMainWindow) {
    try {
        // The lock and the settings file live there.
        MakeSettingsFolder(ThePlatform().settingsFolder);
        if (!RefuseSecondCopy()) {
            return;
        }
        MakeDatabaseOnFirstStart();
        OpenDatabase();
        WarnWhenNotWritable();
        LoadMailSettings();
        WarnWhenMailIncomplete();
        showMainWindow();
    } catch (const NotASettingsFile&) {
        ReportNotASettingsFile(State().gConnStr);
        EndProgram(1);
    } catch (const NumberedError& error) {
        MsgBox(error.Text(), MsgBoxStyle::kCritical, kErrorTitle);
        EndProgram(1);
    }
}
