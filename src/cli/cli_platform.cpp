/*
 * Fills the global platform table with services that need no display, and opens the settings
 * database through it. The table holds plain pointers into the CliPlatform object, so that object
 * must outlive every use of them. OpenSettingsFile reads the folder and the lock from the table
 * and therefore needs a living CliPlatform.
 */
#include "cli/cli_platform.h"

#include "core/numbered_error.h"
#include "core/settings_database.h"
#include "core/settings_location.h"
#include "core/startup.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

CliPlatform::CliPlatform(const QString& settingsFolder)
    : mailSender_(QCoreApplication::applicationDirPath() + QStringLiteral("/tessaline-mailer")),
      programEnd_([this] { mailSender_.StopAll(); }),
      lock_(LockFilePath(settingsFolder)),
      changeHints_(MakeChangeHints()) {
    Platform& platform = ThePlatform();
    platform.appPath = QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
    platform.exeName = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    platform.settingsFolder = settingsFolder;
    platform.messageBoxes = &messageBoxes_;
    platform.eventPump = &eventPump_;
    platform.clock = &clock_;
    platform.instanceLock = &lock_;
    platform.programEnd = &programEnd_;
    platform.folderChooser = nullptr;
    platform.trayShell = &trayShell_;
    platform.mailSender = &mailSender_;
    platform.changeHints = changeHints_.get();
}

CliPlatform::~CliPlatform() {
    // The destructor body runs before the members are destroyed, so the table is emptied while its
    // pointers are still valid.
    ThePlatform() = Platform{};
}

void OpenSettingsFile() {
    Platform& platform = ThePlatform();
    MakeSettingsFolder(platform.settingsFolder);
    // A run holds the file, deleted or not: it writes it back itself, and a
    // new empty file here would be taken for it.
    const QString live = platform.settingsFolder + kPathSeparator + kDatabaseFileName;
    // Both conditions matter: a missing file with no other holder is an ordinary first start and
    // gets created below. The test has to precede MakeDatabaseOnFirstStart, after which the file
    // would exist.
    if (!QFileInfo::exists(live) && platform.instanceLock->HeldElsewhere()) {
        throw NumberedError(
            ErrorNumber::kFileNotFound,
            QStringLiteral("設定ファイル「%1」がありません。実行中の Tessaline がその内容を"
                           "開いていて、次の巡回で書き戻します。しばらく待ってから、もう一度"
                           "実行してください。")
                .arg(live));
    }
    MakeDatabaseOnFirstStart();
    OpenDatabase();
}
