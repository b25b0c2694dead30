#include "cli/run_command.h"

#include "cli/service_window.h"
#include "cli/status_file.h"
#include "core/numbered_error.h"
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
    } catch (const NumberedError& error) {
        MsgBox(error.Text(), MsgBoxStyle::kCritical, kErrorTitle);
        return 1;
    }
    // Start-up has told it once; the run would only say it again.
    if (State().gMailUnset == 1) {
        platform.instanceLock->Release();
        return 1;
    }
    RunMonitoring(*window, monitor);  // returns only when it could not start
    platform.instanceLock->Release();
    return 1;
}
