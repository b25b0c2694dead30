#include "cli/status_command.h"

#include "cli/cli_arguments.h"
#include "cli/status_file.h"
#include "core/numbered_error.h"
#include "core/settings_database.h"
#include "core/shared_state.h"
#include "core/text.h"
#include "platform/platform.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QTextStream>

#include <cstdlib>

namespace {

// Whether a run holds the single-copy lock.
bool RunHoldsLock() {
    return ThePlatform().instanceLock->HeldElsewhere();
}

// Read without making anything: a missing file has no reports waiting.
qint64 PendingReports() {
    const QString file = ThePlatform().settingsFolder + kPathSeparator + kDatabaseFileName;
    if (!QFileInfo(file).isFile()) {
        return 0;
    }
    OpenDatabase();
    return State().gCn->CountOutboxReports();
}

// In the caller's zone: the run may have written the record under another one.
QString TimeText(const QDateTime& time) {
    return ZonedTimeText(time);
}

ServiceStatus InLocalTime(ServiceStatus status) {
    status.lastPass = status.lastPass.isValid() ? status.lastPass.toLocalTime() : QDateTime();
    if (status.nextRetry) {
        status.nextRetry = status.nextRetry->toLocalTime();
    }
    if (status.mailInFlightSince) {
        status.mailInFlightSince = status.mailInFlightSince->toLocalTime();
    }
    return status;
}

void PrintText(QTextStream& out, bool running, const std::optional<ServiceStatus>& status,
               qint64 pending) {
    out << QStringLiteral("監視：")
        << (running ? QStringLiteral("実行中") : QStringLiteral("停止中")) << '\n';
    if (!status || !status->lastPass.isValid()) {
        out << QStringLiteral("最後の巡回：まだありません") << '\n';
    } else {
        out << QStringLiteral("最後の巡回：") << TimeText(status->lastPass)
            << QStringLiteral("（変更 %1 件）").arg(status->changeCount) << '\n';
        if (status->changeCount > 0) {
            out << QStringLiteral("内訳：追加 %1 件、変更 %2 件、削除 %3 件")
                       .arg(status->addedCount)
                       .arg(status->modifiedCount)
                       .arg(status->deletedCount)
                << '\n';
        }
        for (const QString& line : status->changes) {
            out << QStringLiteral("  ") << ShownText(line) << '\n';
        }
        if (status->changeCount > status->changes.size()) {
            out << QStringLiteral("  …ほか %1 件").arg(status->changeCount - status->changes.size())
                << '\n';
        }
        if (!status->kept) {
            out << QStringLiteral(
                       "  "
                       "設定ファイルに書き込めなかったため、この巡回の結果は次の巡回で取り直します"
                       "。")
                << '\n';
        }
        if (!status->failure.isEmpty()) {
            out << QStringLiteral("失敗：") << ShownText(status->failure) << '\n';
        }
        for (const ServiceStatus::UnlistedFolder& folder : status->unlisted) {
            out << QStringLiteral("一覧できないフォルダ：") << ShownText(folder.folder)
                << QStringLiteral("（") << ShownText(folder.error) << QStringLiteral("）") << '\n';
        }
    }
    out << QStringLiteral("送信待ちの報告：%1 件").arg(pending) << '\n';
    if (status && status->mailInFlightSince) {
        out << QStringLiteral("送信中のメール：") << TimeText(*status->mailInFlightSince)
            << QStringLiteral(" から") << '\n';
    }
    if (status && !status->mailFailure.isEmpty() && pending > 0) {
        out << QStringLiteral("送信できない理由：") << status->mailFailure << '\n';
    }
    const bool retryKnown = status && status->nextRetry;
    out << QStringLiteral("次の再送：")
        << (retryKnown ? TimeText(*status->nextRetry) : QStringLiteral("予定なし")) << '\n';
}

}  // namespace

int RunStatusCommand(bool json, QTextStream& out, QTextStream& err) {
    const bool open = RunHoldsLock();
    std::optional<ServiceStatus> status =
        ReadStatusFile(StatusFilePath(ThePlatform().settingsFolder));
    // The lock tells whether the program that wrote the record is alive (a
    // killed one leaves its record); the record whether it watches (a
    // desktop window may be open without a run). The desktop leaves one as
    // it opens: without any, a run is before its first pass.
    const bool running = open && (!status || status->watching);
    if (status) {
        status = InLocalTime(*status);
    }
    // A settings file that cannot be read now still leaves the run's record
    // to show: the count the run wrote last, and the failure.
    qint64 pending = status ? status->pending : 0;
    QString settingsFailure;
    try {
        pending = PendingReports();
    } catch (const NumberedError& error) {
        // A run in the middle of its pass's commit holds the file a moment
        // longer than the busy wait under load: its last count stands, and a
        // script polling `status` sees no failure.
        if (!IsBusy(error)) {
            settingsFailure = error.Text();
            err << settingsFailure << '\n';
        }
    }
    if (json) {
        QJsonObject object = StatusToJson(status.value_or(ServiceStatus{}));
        object.insert(QStringLiteral("running"), running);
        object.insert(QStringLiteral("programOpen"), open);
        object.remove(QStringLiteral("watching"));  // what `running` says, with the lock
        object.insert(QStringLiteral("pending"), pending);
        object.insert(QStringLiteral("settingsFailure"), settingsFailure.isEmpty()
                                                             ? QJsonValue(QJsonValue::Null)
                                                             : QJsonValue(settingsFailure));
        out << QJsonDocument(object).toJson(QJsonDocument::Indented);
    } else {
        PrintText(out, running, status, pending);
    }
    out.flush();
    return settingsFailure.isEmpty() ? kCliOk : kCliFailed;
}
