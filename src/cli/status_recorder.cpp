#include "cli/status_recorder.h"

#include "core/numbered_error.h"
#include "monitor/monitoring_run.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <QStringTokenizer>

#include <algorithm>
#include <cmath>

namespace {

// The outbox keeps its next try on the monotonic clock, and only a pass
// tries: a retry that falls due waits for the end of the first pass after
// it. Called at the end of a pass, so the next ends about one interval on
// (a pass's own time is not known ahead). The record says it by the wall
// clock.
std::optional<QDateTime> NextTryOf(const std::optional<double>& due) {
    if (!due) {
        return std::nullopt;
    }
    const double inSeconds = *due - ThePlatform().clock->Monotonic();
    const double passes = std::max(1.0, std::ceil(inSeconds / kPassIntervalSeconds));
    return QDateTime::currentDateTime().addSecs(static_cast<qint64>(passes) * kPassIntervalSeconds);
}

}  // namespace

void StatusRecorder::Record(const PassSummary& summary, const Outbox& outbox) {
    ServiceStatus status;
    status.lastPass = summary.ended;
    for (const QStringView line : QStringTokenizer(summary.report, u'\n', Qt::SkipEmptyParts)) {
        CountChangeLine(status, line);
    }
    // The summary keeps the first lines only; the counts are of them all.
    status.changeCount = summary.reportLines;
    status.addedCount = summary.addedLines;
    status.modifiedCount = summary.modifiedLines;
    status.deletedCount = summary.deletedLines;
    status.kept = summary.kept;
    status.failure = summary.failure;
    for (const PassedOverFolder& folder : summary.unlisted) {
        status.unlisted.push_back({folder.folder, folder.error});
    }
    status.pid = QCoreApplication::applicationPid();
    try {
        // The pass has told a settings file that cannot be read; the record
        // keeps the count it had.
        status.pending = outbox.PendingReports();
        pending_ = status.pending;
    } catch (const NumberedError&) {
        status.pending = pending_;
    }
    // A mail in flight is tried now; the record of the next pass tells what
    // came of it.
    if (status.pending > 0 && !outbox.InFlight()) {
        status.nextRetry = NextTryOf(outbox.NextTryAt());
    }
    status.mailFailure = outbox.LastFailure();
    status.mailInFlightSince = outbox.InFlightSince();
    // A record of no pass yet (the run's start) holds no time to move.
    if (written_ && written_->lastPass.isValid() && written_->SameFindings(status)) {
        TouchStatusFile(path_, status.lastPass);
        return;
    }
    written_.reset();
    WriteStatusFile(path_, status);
    written_ = status;
}

void StatusRecorder::RecordWatching(bool watching) {
    std::optional<ServiceStatus> status = written_;
    if (!status) {
        status = ReadStatusFile(path_);
    }
    if (!status) {
        if (watching) {
            return;  // the first pass makes it: until then the lock tells
        }
        status = ServiceStatus{};  // a record of no pass
    }
    if (status->watching == watching) {
        return;
    }
    status->watching = watching;
    status->pid = QCoreApplication::applicationPid();
    written_.reset();
    WriteStatusFile(path_, *status);
    written_ = status;
}
