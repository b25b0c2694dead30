/*
 * Fills the global Platform with the services of a process without a display, and opens the
 * settings file through it. The constructor stores pointers to its own members, so the object must
 * outlive their use; OpenSettingsFile needs one installed because it reads the folder from
 * ThePlatform().
 */
#include "cli/cli_platform.h"

#include "core/settings_database.h"
#include "core/settings_location.h"
#include "core/startup.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <QFileInfo>

CliPlatform::CliPlatform(const QString& settingsFolder)
    : mailSender_(QCoreApplication::applicationDirPath() + QStringLiteral("/tessaline-mailer")),
      programEnd_([this] { mailSender_.StopAll(); }),
      lock_(LockFilePath(settingsFolder)),
      changeHints_(MakeChangeHints()) {
    Platform& platform = ThePlatform();
    platform.appPath = QCoreApplication::applicationDirPath();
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
    // Clears the pointers in the destructor body, while the members they point to still exist.
    ThePlatform() = Platform{};
}

void OpenSettingsFile() {
    // The folder comes first, then the file in it, then the opening.
    MakeSettingsFolder(ThePlatform().settingsFolder);
    MakeDatabaseOnFirstStart();
    OpenDatabase();
}
