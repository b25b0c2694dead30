#include "monitor/monitoring_run.h"

#include "core/numbered_error.h"
#include "core/settings_database.h"
#include "core/shared_state.h"
#include "core/text.h"
#include "monitor/change_scan.h"
#include "monitor/outbox.h"
#include "platform/platform.h"

#include <algorithm>
#include <cmath>

namespace {

// Seconds from the end of one pass to the start of the next.
constexpr int16_t kInterval = 10;

// The filter's two statements are one change.
void StoreFilter(const RunWindow& window) {
    SharedState& state = State();
    Transaction transaction(*state.gCn);
    state.gCn->DeleteFilter();
    const int16_t extflg = window.IsAllFilesOptionSelected() ? 0 : 1;
    state.gExtFlg = extflg;
    const QString ext = TrimSpaces(window.ExtensionText());
    state.gExt = ext;
    state.gCn->AddFilter(extflg, ext);
    transaction.Commit();
}

void HideIntoTray(RunWindow& window) {
    Platform& platform = ThePlatform();
    // Without a notification area there would be no way back to a hidden window.
    if (platform.trayShell->IsAvailable()) {
        window.HideWindow();
    }
    platform.trayShell->Shell_NotifyIcon(NIM_ADD, State().gNid);
}

double Now() {
    return ThePlatform().clock->Monotonic();
}

// Sleeps inside the event pump until the next event or the due time; events
// that arrive run in there (a click on the start button runs a nested run to
// its end before this returns).
void WaitForEventsUntil(double due) {
    const double seconds = std::max(0.0, due - Now());
    ThePlatform().eventPump->WaitForEvents(static_cast<int>(std::ceil(seconds * 1000.0)));
}

// Commits the pass's baseline changes together with their report. False when
// another program's lock on the file held the commit up: then nothing of the
// pass is kept, and the next pass finds the same changes again.
bool CommitPass(Transaction& transaction, const QString& report) {
    try {
        if (!report.isEmpty()) {
            TheOutbox().Add(report);
        }
        transaction.Commit();
        return true;
    } catch (const NumberedError& error) {
        if (IsBusy(error)) {
            ForgetChangeHints();  // the hints took in what is now rolled back
            return false;
        }
        throw;
    }
}

// A watched folder that could not be listed ends the run once the other
// folders' changes are kept and mailed; a sub-folder of a tree that cannot be
// listed is passed over and tried again at the next pass.
void EndForMissingFolder(const PassReport& pass) {
    const QStringList folders = State().gCn->ReadFolders();
    for (const UnlistedFolder& unlisted : pass.unlisted) {
        if (folders.contains(unlisted.folder)) {
            throw unlisted.error;
        }
    }
}

// One pass in one transaction, then the mail of what is pending. A pass that
// failed part-way keeps and mails the changes it had taken in before the run
// ends with its failure.
void RunPass() {
    Transaction transaction(*State().gCn);
    PassReport pass;
    try {
        pass = ScanFolders();
    } catch (const ScanFailed& failure) {
        if (IsBusy(failure)) {
            ForgetChangeHints();  // the hints took in what is now rolled back
            return;
        }
        try {
            if (CommitPass(transaction, failure.PartialReport())) {
                TheOutbox().SendAfterPass(!failure.PartialReport().isEmpty());
            }
        } catch (const NumberedError&) {
            // Nothing of the pass was kept; its own failure is the one to show.
        }
        throw;
    }
    if (CommitPass(transaction, pass.report)) {
        TheOutbox().SendAfterPass(!pass.report.isEmpty());
    }
    EndForMissingFolder(pass);
}

// The due time is on the monotonic clock: setting the time of day or the
// date, midnight and the end of daylight saving neither pause nor hurry the
// passes, and the run wakes once per pass besides the user's events.
[[noreturn]] void PollForever() {
    double due = Now() + kInterval;
    for (;;) {
        WaitForEventsUntil(due);
        if (Now() >= due) {
            RunPass();
            due = Now() + kInterval;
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
        State().gCn->CoverFileStamps();  // once for a file of an earlier build
        ForgetChangeHints();             // the first pass of a run lists every folder
        HideIntoTray(window);
        TheOutbox().SendAllNow();  // what an earlier run or program left unsent
        PollForever();
    } catch (const NumberedError& error) {
        EndRun(error, window);
    }
}
