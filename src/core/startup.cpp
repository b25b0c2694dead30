#include "core/startup.h"

#include "core/numbered_error.h"
#include "core/settings_database.h"
#include "core/settings_location.h"
#include "core/shared_state.h"
#include "core/text.h"
#include "platform/platform.h"

#include <QFile>
#include <QFileInfo>

namespace {

// False when another copy runs: the refusal was shown and the program ended.
bool RefuseSecondCopy() {
    if (ThePlatform().instanceLock->TryLock()) {
        return true;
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
    QFile templateFile(source);
    if (!templateFile.copy(live)) {
        throw NumberedError(ErrorNumber::kPermissionDenied, QStringLiteral("書き込みできません。") +
                                                                QStringLiteral(" (") + live +
                                                                QLatin1Char(')'));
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
}

void WarnWhenMailIncomplete() {
    SharedState& state = State();
    if (TrimSpaces(state.gSmtp).isEmpty() || TrimSpaces(state.gTo).isEmpty()) {
        MsgBox(kMailUnsetWarning, MsgBoxStyle::kCritical, kErrorTitle);
        state.gMailUnset = 1;
    }
}

}  // namespace

void Main(const std::function<void()>& showMainWindow) {
    try {
        // The lock and the settings file live there.
        MakeSettingsFolder(ThePlatform().settingsFolder);
        if (!RefuseSecondCopy()) {
            return;
        }
        MakeDatabaseOnFirstStart();
        OpenDatabase();
        LoadMailSettings();
        WarnWhenMailIncomplete();
        showMainWindow();
    } catch (const NumberedError& error) {
        MsgBox(error.Text(), MsgBoxStyle::kCritical, kErrorTitle);
        EndProgram(1);
    }
}
