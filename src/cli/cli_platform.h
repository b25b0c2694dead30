#pragma once

#include "cli/cli_program_end.h"
#include "cli/headless_message_boxes.h"
#include "cli/headless_tray_shell.h"
#include "cli/process_mail_sender.h"
#include "platform/change_hints.h"
#include "platform/file_instance_lock.h"
#include "platform/qt_platform_core.h"

#include <QString>

#include <memory>

// The platform services of a process without a display, installed into
// ThePlatform() for as long as this object lives: boxes as lines on standard
// error, no tray, no folder chooser, the core's event pump and clock, the
// single-copy lock of `settingsFolder`, mail through the helper process
// tessaline-mailer beside the executable. Needs a QCoreApplication.
class CliPlatform {
  public:
    explicit CliPlatform(const QString& settingsFolder);
    ~CliPlatform();
    CliPlatform(const CliPlatform&) = delete;
    CliPlatform& operator=(const CliPlatform&) = delete;

    FileInstanceLock& Lock() { return lock_; }

  private:
    HeadlessMessageBoxes messageBoxes_;
    HeadlessTrayShell trayShell_;
    QtEventPump eventPump_;
    QtClock clock_;
    ProcessMailSender mailSender_;  // before programEnd_, which stops it
    CliProgramEnd programEnd_;
    FileInstanceLock lock_;
    std::unique_ptr<ChangeHints> changeHints_;
};

// Opens the settings file of ThePlatform().settingsFolder into State().gCn,
// making the folder and the file (from the template) when they are missing.
// Throws NumberedError (NotASettingsFile for a file of something else).
void OpenSettingsFile();
