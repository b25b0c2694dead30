#include "monitor/run_fault_text.h"

namespace {

// SQLite's primary result codes (the low byte of an extended code).
constexpr int kSqliteBusy = 5;
constexpr int kSqliteLocked = 6;
constexpr int kSqliteReadOnly = 8;
constexpr int kSqliteIoError = 10;
constexpr int kSqliteFull = 13;
constexpr int kSqliteCantOpen = 14;

const QString kColon = QStringLiteral("：");
const QChar kBreak = QLatin1Char('\r');  // a box's line break, as the specified texts have it
const QChar kLineFeed = QLatin1Char('\n');

int Primary(const NumberedError& error) {
    return error.Number() & 0xff;
}

// What happened to the file, and what the user can do about it.
QString SettingsFileTrouble(const NumberedError& error) {
    switch (Primary(error)) {
        case kSqliteReadOnly:
        case kSqliteCantOpen:
            return QStringLiteral(
                       "設定ファイルに書き込めません（読み取り専用か、フォルダに書き込む権限が"
                       "ありません）。") +
                   kBreak +
                   QStringLiteral("ファイルとそのフォルダを書き込めるようにしてください。");
        case kSqliteFull:
            return QStringLiteral("ディスクがいっぱいで設定ファイルに書き込めません。") + kBreak +
                   QStringLiteral("ディスクの空きを増やしてください。");
        case kSqliteBusy:
        case kSqliteLocked:
            return QStringLiteral(
                       "ほかのプログラムが設定ファイルを使用しているため書き込めません。") +
                   kBreak + QStringLiteral("そのプログラムを終了してください。");
        default:
            return QStringLiteral("設定ファイルの読み書きでエラーが発生しました。") + kBreak +
                   QStringLiteral("ディスクとファイルの状態を確認してください。");
    }
}

}  // namespace

bool IsSettingsFileFault(const NumberedError& error) {
    switch (Primary(error)) {
        case kSqliteBusy:
        case kSqliteLocked:
        case kSqliteReadOnly:
        case kSqliteIoError:
        case kSqliteFull:
        case kSqliteCantOpen:
            return error.Number() != ErrorNumber::kOverflow;  // our own 6 is no lock
        default:
            return false;
    }
}

QString UnlistedFolderBoxText(const UnlistedFolder& folder) {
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

QString PassFailureBoxText(const NumberedError& error) {
    return QString::number(error.Number()) + kColon +
           QStringLiteral("監視中にエラーが発生しました。監視は続けています。") + kBreak +
           QStringLiteral("（") + error.Description() + QStringLiteral("）");
}

QString PassFailureLine(const NumberedError& error) {
    return QStringLiteral("監視中のエラー：") + error.Text(kColon) + kLineFeed;
}
