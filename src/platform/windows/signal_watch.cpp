#include "platform/signal_watch.h"

#include <QMetaObject>

#include <atomic>
#include <utility>

#include <windows.h>

const char kRunStopWords[] = "Ctrl+C またはコンソールを閉じると終了します";

namespace {

std::atomic<SignalWatch*> sWatch{nullptr};
std::atomic<QObject*> sContext{nullptr};

// Runs on a thread the system starts: the stop is queued to the loop's
// thread. For a close, log-off or shut-down the system ends the process once
// this returns, so it gives the loop a moment to end first.
BOOL WINAPI NoteControl(DWORD event) {
    QObject* context = sContext.load();
    if (context == nullptr) {
        return FALSE;
    }
    QMetaObject::invokeMethod(
        context,
        [] {
            if (SignalWatch* watch = sWatch.load()) {
                watch->TakeSignals();
            }
        },
        Qt::QueuedConnection);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        Sleep(4000);
    }
    return TRUE;
}

}  // namespace

SignalWatch::SignalWatch(std::function<void()> onStop, std::function<void()> onReload)
    : onStop_(std::move(onStop)),
      onReload_(std::move(onReload)),
      notifier_(std::make_unique<QObject>()) {
    sWatch.store(this);
    sContext.store(notifier_.get());
    SetConsoleCtrlHandler(NoteControl, TRUE);
}

SignalWatch::~SignalWatch() {
    SetConsoleCtrlHandler(NoteControl, FALSE);
    sContext.store(nullptr);
    sWatch.store(nullptr);
}

// Only stops arrive here: Windows has no SIGHUP.
void SignalWatch::TakeSignals() {
    onStop_();
}
