#pragma once

#include "platform/change_hints.h"
#include "platform/clock.h"
#include "platform/event_pump.h"
#include "platform/folder_chooser.h"
#include "platform/instance_lock.h"
#include "platform/mail_sender.h"
#include "platform/message_boxes.h"
#include "platform/program_end.h"
#include "platform/running_copy.h"
#include "platform/secret_store.h"
#include "platform/tray_shell.h"

#include <QDir>
#include <QString>

// What the operating system gives the program. The Qt implementations are
// installed at start; tests install doubles. Not owned here.
struct Platform {
    MessageBoxes* messageBoxes = nullptr;
    EventPump* eventPump = nullptr;
    Clock* clock = nullptr;
    InstanceLock* instanceLock = nullptr;
    ProgramEnd* programEnd = nullptr;
    FolderChooser* folderChooser = nullptr;
    TrayShell* trayShell = nullptr;
    MailSender* mailSender = nullptr;
    ChangeHints* changeHints = nullptr;  // none: every pass lists every folder
    SecretStore* secretStore = nullptr;  // none: no desktop (the password file or a credential)
    RunningCopy* runningCopy = nullptr;  // none: a second start only refuses
    QString appPath;  // the folder that holds the executable, without a trailing separator
    // The folder of the settings file, its journal and the single-copy lock:
    // appPath itself for a build or portable copy, the user's data folder for
    // an installed one. Without a trailing separator.
    QString settingsFolder;
    QString exeName;  // the executable's file name without its extension
};

Platform& ThePlatform();

// The one way the program ends: gives up the single-copy lock, then ends the
// process at once with `exitCode`. Callers return straight after it (it
// returns only under a test double).
void EndProgram(int exitCode);

// The separator written between a folder and a name inside it: "\" on
// Windows, "/" elsewhere.
inline const QChar kPathSeparator = QDir::separator();
