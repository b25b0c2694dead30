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
    return static_cast<qint64>(State().gCn->ReadOutbox().size());
}

QString TimeText(const QDateTime& time) {
    return time.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"));
}

void PrintText(QTextStream& out, bool running, const std::optional<ServiceStatus>& status,
               qint64 pending) {
    out << QStringLiteral("監視：")
        << (running ? QStringLiteral("実行中") : QStringLiteral("停止中")) << '\n';
    if (!status || !status->lastPass.isValid()) {
        out << QStringLiteral("最後の巡回：まだありません") << '\n';
    } else {
        out << QStringLiteral("最後の巡回：") << TimeText(status->lastPass)
            << QStringLiteral("（変更 %1 件）").arg(status->changes.size()) << '\n';
        for (const QString& line : status->changes) {
            out << QStringLiteral("  ") << ShownText(line) << '\n';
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
    const bool retryKnown = status && status->nextRetry;
    out << QStringLiteral("次の再送：")
        << (retryKnown ? TimeText(*status->nextRetry) : QStringLiteral("予定なし")) << '\n';
}

}  // namespace

int RunStatusCommand(bool json, QTextStream& out, QTextStream& err) {
    const bool running = RunHoldsLock();
    const std::optional<ServiceStatus> status =
        ReadStatusFile(StatusFilePath(ThePlatform().settingsFolder));
    qint64 pending = 0;
    try {
        pending = PendingReports();
    } catch (const NumberedError& error) {
        err << error.Text() << '\n';
        return kCliFailed;
    }
    if (json) {
        QJsonObject object = StatusToJson(status.value_or(ServiceStatus{}));
        object.insert(QStringLiteral("running"), running);
        object.insert(QStringLiteral("pending"), pending);
        out << QJsonDocument(object).toJson(QJsonDocument::Indented);
    } else {
        PrintText(out, running, status, pending);
    }
    out.flush();
    return kCliOk;
}
