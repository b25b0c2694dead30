#include "cli/run_command.h"

#include "cli/service_window.h"
#include "cli/status_file.h"
#include "core/numbered_error.h"
#include "core/settings_database.h"
#include "core/settings_location.h"
#include "core/shared_state.h"
#include "core/startup.h"
#include "monitor/monitor.h"
#include "monitor/monitoring_run.h"
#include "platform/platform.h"
#include "platform/signal_watch.h"

#include <memory>

namespace {

const QString kSecondCopy = QStringLiteral("このシステムを複数起動することはできません。");

// The journal's audit trail: one line at the start and one per mail a
// server took.
void SayLine(const QString& text) {
    ThePlatform().messageBoxes->ShowWithoutWaiting(text, MsgBoxStyle::kInformation,
                                                   kApplicationTitle);
}

void TellStart() {
    const SharedState& state = State();
    SayLine(QStringLiteral("監視を開始します。設定ファイル：%1、監視フォルダ：%2 件")
                .arg(state.gConnStr)
                .arg(state.gCn->ReadFolders().size()));
}

// The domain of the sender's address, as the Message-ID carries it.
QString SenderDomain() {
    QString from = State().gFrom.trimmed();
    const qsizetype open = from.lastIndexOf(u'<');
    if (open >= 0) {
        from = from.mid(open + 1).section(u'>', 0, 0);
    }
    return from.section(u'@', -1);
}

void TellAccepted(const QString& messageId, qint64 lines, const QStringList& recipients) {
    const QStringList to = recipients.isEmpty() ? QStringList{State().gTo.trimmed()} : recipients;
    SayLine(QStringLiteral("メールを送信しました。Message-ID：<%1@%2>、報告 %3 行、宛先：%4")
                .arg(messageId, SenderDomain())
                .arg(lines)
                .arg(to.join(QStringLiteral(", "))));
}

}  // namespace

int RunServiceCommand() {
    Platform& platform = ThePlatform();
    Monitor monitor;
    std::unique_ptr<ServiceWindow> window;
    SignalWatch signalWatch(
        [&] {
            if (window) {
                window->AskToStop();
            } else {
                EndProgram(0);
            }
        },
        [&] {
            if (window) {
                window->AskForReload();
            }
        });
    try {
        MakeSettingsFolder(platform.settingsFolder);
    } catch (const NumberedError& error) {
        MsgBox(error.Text(), MsgBoxStyle::kCritical, kErrorTitle);
        return 1;
    }
    // Said here with a failing status; start-up would end the process with 0.
    if (!platform.instanceLock->TryLock()) {
        MsgBox(kSecondCopy, MsgBoxStyle::kCritical, kErrorTitle);
        return 1;
    }
    bool started = false;
    Main([&] { started = true; });  // a failure there is told and ends the process
    if (!started) {
        return 1;
    }
    try {
        LoadStoredSettings();
        window = std::make_unique<ServiceWindow>(StatusFilePath(platform.settingsFolder), monitor);
        monitor.outbox.onAccepted = TellAccepted;
    } catch (const NumberedError& error) {
        MsgBox(error.Text(), MsgBoxStyle::kCritical, kErrorTitle);
        return 1;
    }
    // Start-up has told it once; the run would only say it again.
    if (State().gMailUnset == 1) {
        platform.instanceLock->Release();
        return 1;
    }
    try {
        TellStart();
    } catch (const NumberedError&) {
        // Only the count of folders is missing; the run tells the file's fault.
    }
    RunMonitoring(*window, monitor);  // returns only when it could not start
    platform.instanceLock->Release();
    return 1;
}
