#include "monitor/monitoring_run.h"

#include "core/numbered_error.h"
#include "core/settings_database.h"
#include "core/shared_state.h"
#include "core/text.h"
#include "mail/send_notification.h"
#include "monitor/change_scan.h"
#include "platform/platform.h"

#include <algorithm>
#include <cmath>

namespace {

const QString kDayPattern = QStringLiteral("yyyyMMdd");

// Seconds from the end of one pass to the start of the next.
constexpr int16_t kInterval = 10;

// The longest sleep between two turns: bounds how late a date change or a
// clock set forward is noticed.
constexpr float kLongestWait = 1.0f;

void StoreFilter(const RunWindow& window) {
    SharedState& state = State();
    state.gCn->DeleteFilter();
    const int16_t extflg = window.IsAllFilesOptionSelected() ? 0 : 1;
    state.gExtFlg = extflg;
    const QString ext = TrimSpaces(window.ExtensionText());
    state.gExt = ext;
    state.gCn->AddFilter(extflg, ext);
}

void HideIntoTray(RunWindow& window) {
    Platform& platform = ThePlatform();
    // Without a notification area there would be no way back to a hidden window.
    if (platform.trayShell->IsAvailable()) {
        window.HideWindow();
    }
    platform.trayShell->Shell_NotifyIcon(NIM_ADD, State().gNid);
}

QString DayText() {
    return ThePlatform().clock->Today().toString(kDayPattern);
}

float ReadClock() {
    return static_cast<float>(ThePlatform().clock->Timer());
}

// Sleeps inside the event pump until the next event, the due time or the
// longest wait, whichever is first; events that arrive run in there (a click
// on the start button runs a nested run to its end before this returns).
void WaitForEventsUntil(float due, float clock) {
    const float seconds = std::clamp(due - clock, 0.0f, kLongestWait);
    ThePlatform().eventPump->WaitForEvents(static_cast<int>(std::ceil(seconds * 1000.0f)));
}

// One pass and its mail. A pass that failed after writing changes into the
// baseline still mails them, so no recorded change goes unreported.
void RunPass() {
    try {
        const QString report = ScanFolders();
        if (!report.isEmpty()) {
            SendNotification(report);
        }
    } catch (const ScanFailed& failure) {
        if (!failure.PartialReport().isEmpty()) {
            SendNotification(failure.PartialReport());
        }
        throw;
    }
}

[[noreturn]] void PollForever() {
    QString dayText = DayText();
    float clock = ReadClock();
    float due = clock + kInterval;
    for (;;) {
        WaitForEventsUntil(due, clock);
        if (clock >= due) {
            RunPass();
            clock = ReadClock();
            due = clock + kInterval;
        }
        const QString today = DayText();
        if (today != dayText) {
            // The time of day fell back to 0 at midnight, or the date was set.
            dayText = today;
            clock = ReadClock();
            due = clock + kInterval;
        } else {
            clock = ReadClock();
        }
    }
}

QString RunErrorText(const NumberedError& error) {
    if (error.Number() == ErrorNumber::kPathNotFound) {
        return QStringLiteral("存在しないフォルダが設定されている可能性があります。") +
               QLatin1Char('\r') + QStringLiteral("再度確認の上、実行してください。");
    }
    return error.Text(QStringLiteral("："));
}

void EndRun(const NumberedError& error, RunWindow& window) {
    MsgBox(RunErrorText(error), MsgBoxStyle::kCritical, window.Caption());
    ThePlatform().trayShell->Shell_NotifyIcon(NIM_DELETE, State().gNid);
    window.ShowWindow();
    window.SetWindowStateNormal();
}

}  // namespace

void RunMonitoring(RunWindow& window) {
    try {
        if (State().gMailUnset == 1) {
            MsgBox(kMailUnsetWarning, MsgBoxStyle::kCritical, kErrorTitle);
            return;
        }
        StoreFilter(window);
        ForgetChangeHints();  // the first pass of a run lists every folder
        HideIntoTray(window);
        PollForever();
    } catch (const NumberedError& error) {
        EndRun(error, window);
    }
}
