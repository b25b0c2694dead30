/*
 * Runs one scan over a temporary copy of the settings database, prints what it found, then tries
 * the mail server. RunCheckCommand points the shared state at the copy, so the stored settings,
 * the scan and the probe read from there instead of the live file. The scan fills a ScanDetails
 * beside its report, and ShowPass uses the two together. ProbeMail comes last and decides between
 * success and failure.
 */
#include "cli/check_command.h"

#include "cli/cli_arguments.h"
#include "cli/service_window.h"
#include "core/numbered_error.h"
#include "core/settings_database.h"
#include "core/shared_state.h"
#include "mail/send_notification.h"
#include "monitor/change_scan.h"
#include "monitor/run_fault_text.h"
#include "platform/platform.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>

#include <optional>

namespace {

// Flushes at once, so a line is visible before a slow step such as the mail probe begins.
void Say(QTextStream& out, const QString& line) {
    out << line << '\n';
    out.flush();
}

// The report lines of the pass, folder by folder, as its mail would carry
// them, with what was left out under each folder.
void ShowPass(const PassReport& pass, const ScanDetails& details, QTextStream& out) {
    for (const UnlistedFolder& folder : pass.unlisted) {
        out << UnlistedFolderLine(folder);
    }
    for (const ScanDetails::Folder& folder : details.folders) {
        Say(out, QStringLiteral("監視フォルダ：") + folder.folder);
        // reportStart and reportEnd are offsets into the one report string, the end exclusive: 10
        // and 25 give 15 characters from offset 10, while 40 and 40 give an empty text and the "no
        // changes" line.
        const QString lines =
            pass.report.mid(folder.reportStart, folder.reportEnd - folder.reportStart);
        if (lines.isEmpty()) {
            Say(out, QStringLiteral("  （次の監視で報告する変更はありません）"));
        }
        out << lines;
        for (const QString& path : folder.leftOut) {
            Say(out, QStringLiteral("  除外パターンで除外：") + path);
        }
        for (const QString& path : folder.notTaken) {
            Say(out, QStringLiteral("  拡張子で対象外：") + path);
        }
    }
    out.flush();
}

// Whether the server answers as a mail would meet it, without a mail.
bool ProbeMail(QTextStream& out, QTextStream& err) {
    const SharedState& state = State();
    OutgoingMail mail = NotificationMail(QString());
    mail.probe = true;
    std::optional<SendOutcome> outcome;
    ThePlatform().mailSender->Start(mail, [&](const SendOutcome& ended) { outcome = ended; });
    // The callback writes to the local `outcome`, so the function must not return before it has
    // run. An answer given during Start itself skips the loop.
    while (!outcome) {
        ThePlatform().eventPump->WaitForEvents(1000);
    }
    const QString server = QStringLiteral("%1:%2").arg(state.gSmtp).arg(state.gMailOptions.port);
    if (!outcome->Accepted()) {
        Say(err, QStringLiteral("メールサーバ ") + server + QStringLiteral(" に送れません：") +
                     QString::number(outcome->number) + QLatin1Char(' ') + outcome->description);
        return false;
    }
    Say(out, QStringLiteral("メールサーバ ") + server + QStringLiteral(" は応答しました（") +
                 outcome->description + QStringLiteral("）。メールは送っていません。"));
    return true;
}

}  // namespace

int RunCheckCommand(QTextStream& out, QTextStream& err) {
    const QString file = ThePlatform().settingsFolder + kPathSeparator + kDatabaseFileName;
    if (!QFileInfo(file).isFile()) {
        Say(err, QStringLiteral("tessaline check: 設定ファイル「%1」がありません。").arg(file));
        return kCliFailed;
    }
    try {
        // The pass runs on a copy: its baseline changes and the schema steps
        // a file of an earlier build would take stay there.
        QTemporaryDir copyFolder;
        if (!copyFolder.isValid()) {
            throw NumberedError(ErrorNumber::kPathNotFound, copyFolder.errorString());
        }
        const QString copy = copyFolder.filePath(kDatabaseFileName);
        CopySettingsFile(file, copy);
        SharedState& state = State();
        state.gConnStr = copy;
        state.gCn = std::make_unique<SettingsDatabase>(copy);
        LoadStoredSettings();
        ChangeScan scan;
        ScanDetails details;
        // Set before ScanFolders, since ShowPass needs the folder bounds noted during that same
        // pass.
        scan.NoteDetailsIn(&details);
        const PassReport pass = scan.ScanFolders();
        ShowPass(pass, details, out);
        // Closes the copy before copyFolder deletes it at the end of the block. The values used
        // below are members of the shared state, not queries.
        state.gCn.reset();
        // Tested after the report is printed, so missing mail settings still leave the user with
        // the scan result.
        if (state.gMailUnset == 1) {
            Say(err, kMailUnsetWarning);
            return kCliBadInput;
        }
        return ProbeMail(out, err) ? kCliOk : kCliFailed;
    } catch (const NumberedError& error) {
        State().gCn.reset();
        Say(err, QStringLiteral("tessaline check: ") + error.Text());
        return kCliFailed;
    }
}
