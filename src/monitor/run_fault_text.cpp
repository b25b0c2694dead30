/*
 * Builds the texts for faults met while monitoring, each function working only from its arguments
 * and the constants below. Texts for a box separate their lines with a carriage return, while
 * lines for the report end with a line feed, so the two kinds are not interchangeable.
 * SettingsFileFaultOf decides both whether an error counts as a settings file fault and which
 * advice the box gives for it.
 */
#include "monitor/run_fault_text.h"

#include "core/settings_database.h"

namespace {

const QString kColon = QStringLiteral("：");
const QChar kBreak = QLatin1Char('\r');  // a box's line break, as the specified texts have it
const QChar kLineFeed = QLatin1Char('\n');

// What happened to the file, and what the user can do about it.
QString SettingsFileTrouble(const NumberedError& error) {
    switch (SettingsFileFaultOf(error)) {
        case SettingsFileFault::kNotWritable:
            return QStringLiteral(
                       "設定ファイルに書き込めません（読み取り専用か、フォルダに書き込む権限が"
                       "ありません）。") +
                   kBreak +
                   QStringLiteral("ファイルとそのフォルダを書き込めるようにしてください。");
        case SettingsFileFault::kDiskFull:
            return QStringLiteral("ディスクがいっぱいで設定ファイルに書き込めません。") + kBreak +
                   QStringLiteral("ディスクの空きを増やしてください。");
        case SettingsFileFault::kInUse:
            return QStringLiteral(
                       "ほかのプログラムが設定ファイルを使用しているため書き込めません。") +
                   kBreak + QStringLiteral("そのプログラムを終了してください。");
        // Both values leave the switch for the general text below, so an unclassified error still
        // gets a usable message. With no default case, a compiler that checks enum switches can
        // point out a newly added value.
        case SettingsFileFault::kInputOutput:
        case SettingsFileFault::kNone:
            break;
    }
    return QStringLiteral("設定ファイルの読み書きでエラーが発生しました。") + kBreak +
           QStringLiteral("ディスクとファイルの状態を確認してください。");
}

}  // namespace

// Ask this before building the settings file box: SettingsFileTrouble does not refuse an
// unclassified error but gives it the general read/write wording.
bool IsSettingsFileFault(const NumberedError& error) {
    return SettingsFileFaultOf(error) != SettingsFileFault::kNone;
}

QString UnlistedFolderBoxText(const UnlistedFolder& folder) {
    // A missing path gets a fixed text with neither number nor folder name; the report line from
    // UnlistedFolderLine still carries both the folder and the error.
    if (folder.error.Number() == ErrorNumber::kPathNotFound) {
        return QStringLiteral("存在しないフォルダが設定されている可能性があります。") + kBreak +
               QStringLiteral("再度確認の上、実行してください。");
    }
    return QString::number(folder.error.Number()) + kColon + folder.error.Description() + kBreak +
           folder.folder + kBreak +
           QStringLiteral("読み取れるようにしてください。ほかのフォルダの監視は続けています。");
}

QString UnlistedFolderLine(const UnlistedFolder& folder) {
    return QStringLiteral("監視できません：") + folder.folder + QStringLiteral("（") +
           folder.error.Text(kColon) + QStringLiteral("）") + kLineFeed;
}

QString FolderBackLine(const QString& folder) {
    return QStringLiteral("監視を再開しました：") + folder + kLineFeed;
}

QString SettingsFileFaultBoxText(const NumberedError& error, const QString& filePath) {
    // The box has five lines, because SettingsFileTrouble brings a break of its own: number with
    // trouble, advice, file path, the note that monitoring goes on, and the error's own
    // description in parentheses.
    return QString::number(error.Number()) + kColon + SettingsFileTrouble(error) + kBreak +
           QStringLiteral("設定ファイル：") + filePath + kBreak +
           QStringLiteral(
               "監視は続けています。書き込めるようになると、その間の変更をメールで通知し"
               "ます。") +
           kBreak + QStringLiteral("（") + error.Description() + QStringLiteral("）");
}

QString SettingsFileBackLine(const QString& filePath) {
    return QStringLiteral("設定ファイルに再び書き込めるようになりました：") + filePath + kLineFeed;
}

QString SettingsFileWrittenBackText(const QString& filePath) {
    // The path goes in through a single arg call, which does not scan the inserted text again; a
    // second chained call could replace a "%1" that is part of the path.
    return QStringLiteral(
               "設定ファイル「%1」が監視中に削除されていたため、開いていた内容から"
               "書き戻しました。監視は続けています。")
        .arg(filePath);
}

QString PassFailureBoxText(const NumberedError& error) {
    return QString::number(error.Number()) + kColon +
           QStringLiteral("監視中にエラーが発生しました。監視は続けています。") + kBreak +
           QStringLiteral("（") + error.Description() + QStringLiteral("）");
}

QString PassFailureLine(const NumberedError& error) {
    return QStringLiteral("監視中のエラー：") + error.Text(kColon) + kLineFeed;
}
