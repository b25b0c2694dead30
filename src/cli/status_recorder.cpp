#include "cli/status_recorder.h"

#include "core/numbered_error.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <QStringTokenizer>

namespace {

// The outbox keeps its next try on the monotonic clock; the record says when
// that is by the wall clock.
std::optional<QDateTime> WallClockOf(const std::optional<double>& monotonic) {
    if (!monotonic) {
        return std::nullopt;
    }
    const double inSeconds = *monotonic - ThePlatform().clock->Monotonic();
    return QDateTime::currentDateTime().addMSecs(static_cast<qint64>(inSeconds * 1000.0));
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
    status.nextRetry = WallClockOf(outbox.NextRetryAt());
    status.mailFailure = outbox.LastFailure();
    status.mailInFlightSince = outbox.InFlightSince();
    if (written_ && written_->SameFindings(status)) {
        TouchStatusFile(path_, status.lastPass);
        return;
    }
    written_.reset();
    WriteStatusFile(path_, status);
    written_ = status;
}
