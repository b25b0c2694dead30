#include "cli/service_window.h"

#include "cli/status_file.h"
#include "core/mail_password.h"
#include "core/numbered_error.h"
#include "core/shared_state.h"
#include "core/text.h"
#include "monitor/change_scan.h"
#include "platform/platform.h"

#include <QCoreApplication>

#include <utility>

namespace {

FilterRow StoredFilter() {
    return State().gCn->ReadFilter().value_or(FilterRow{});
}

void SayLine(const QString& text) {
    ThePlatform().messageBoxes->ShowWithoutWaiting(text, MsgBoxStyle::kInformation,
                                                   kApplicationTitle);
}

// The sending options, and the password from the service's credential or the
// user-only file; one that cannot be read is told and left empty.
void LoadStoredLogin() {
    SharedState& state = State();
    state.gMailOptions = state.gCn->ReadMailOptions();
    state.gPassword.clear();
    try {
        state.gPassword = ReadMailPassword(state.gMailOptions).value_or(QString());
    } catch (const NumberedError& error) {
        MsgBox(error.Text(), MsgBoxStyle::kExclamation);
    }
}

}  // namespace

bool LoadStoredSettings() {
    SharedState& state = State();
    const MailSettings held{state.gSmtp, state.gFrom, state.gTo, state.gSubject, state.gMessage};
    const MailSettings stored = state.gCn->ReadMailSettings().value_or(MailSettings{});
    state.gSmtp = stored.smtp;
    state.gFrom = stored.from;
    state.gTo = stored.to;
    state.gSubject = stored.subject;
    state.gMessage = stored.message;
    state.gMailUnset = TrimSpaces(stored.smtp).isEmpty() || TrimSpaces(stored.to).isEmpty() ? 1 : 0;
    LoadStoredLogin();
    const FilterRow filter = StoredFilter();
    state.gExtFlg = filter.extflg;
    state.gExt = TrimSpaces(filter.ext);
    return !(held == stored);
}

ServiceWindow::ServiceWindow(QString statusFile, Monitor& monitor)
    : recorder_(std::move(statusFile)), monitor_(monitor), filter_(StoredFilter()) {
    dataVersion_ = State().gCn->DataVersion();
}

bool ServiceWindow::IsAllFilesOptionSelected() const {
    return filter_.extflg == 0;
}

QString ServiceWindow::ExtensionText() const {
    return filter_.ext;
}

QString ServiceWindow::Caption() const {
    return kApplicationTitle;
}

// A settings file that cannot be read now (read-only, immutable, a disk
// fault) is the pass's to tell; the reload is tried again before the next.
void ServiceWindow::BeforePass() {
    try {
        const qint64 version = State().gCn->DataVersion();
        if (!reloadAsked_ && version == dataVersion_) {
            return;
        }
        reloadAsked_ = true;
        Reload();
        dataVersion_ = version;
        reloadAsked_ = false;
    } catch (const NumberedError&) {
        reloadAsked_ = true;
    }
}

void ServiceWindow::Reload() {
    const bool mailChanged = LoadStoredSettings();
    filter_ = StoredFilter();
    monitor_.scan.ForgetChangeHints();  // folders added or removed meanwhile are listed afresh
    SayLine(QStringLiteral("設定を読み込み直しました。"));
    if (mailChanged) {
        monitor_.outbox.SendAllNow();  // what the old settings could not deliver goes now
    }
}

void ServiceWindow::WatchingStarted() {
    try {
        recorder_.RecordWatching(true);
    } catch (const NumberedError&) {
        // told by the first pass's record
    }
}

void ServiceWindow::PassEnded(const PassSummary& summary) {
    try {
        recorder_.Record(summary, monitor_.outbox);
        recordFailing_ = false;
    } catch (const NumberedError& error) {
        // The record is for the admin; the watching goes on without it, and
        // the failure is told once, not at every pass.
        if (!std::exchange(recordFailing_, true)) {
            SayLine(error.Text(QStringLiteral("：")));
        }
    }
    if (recorder_.Written()) {
        SayWhenHeldReportsGo(*recorder_.Written());
    }
    if (stopAsked_) {
        EndProgram(0);
    }
}

// Once per new retry time of the outbox (each failed attempt), not at every
// pass: reports held by a failure, why, and at which pass they go again.
void ServiceWindow::SayWhenHeldReportsGo(const ServiceStatus& status) {
    const std::optional<double> due = monitor_.outbox.NextTryAt();
    if (!status.nextRetry || status.mailFailure.isEmpty()) {
        saidDue_.reset();
        return;
    }
    if (saidDue_ == due) {
        return;
    }
    saidDue_ = due;
    SayLine(QStringLiteral("送信待ちの報告：%1 件、次の再送：%2、送信できない理由：%3")
                .arg(status.pending)
                .arg(ZonedTimeText(*status.nextRetry), status.mailFailure));
}

void ServiceWindow::AskToStop() {
    const SharedState& state = State();
    if (state.gCn && state.gCn->InTransaction()) {
        stopAsked_ = true;
        return;
    }
    EndProgram(0);
}
