#include "ui/application.h"

#include "core/autostart_entry.h"
#include "core/command_line.h"
#include "core/settings_database.h"
#include "core/settings_location.h"
#include "core/startup.h"
#include "platform/platform.h"
#include "platform/qt_platform_core.h"
#include "ui/frm_tessaline.h"
#include "ui/qt_folder_chooser.h"
#include "ui/qt_message_boxes.h"
#include "ui/qt_tray_shell.h"
#include "ui/tessaline_icon.h"

#include <QApplication>
#include <QFileInfo>
#include <QStringList>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

// Without a reachable display the toolkit would abort; say it plainly instead.
bool HasDisplay() {
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
           !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

QString ExecutableNameWithoutExtension() {
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

QStringList Arguments(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    return arguments;
}

// --help, --version, --autostart and a wrong option need no display.
int RunWithoutWindow(const CommandLine& commandLine, int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    const QString command =
        AutostartCommand(ThisInstallation(), QCoreApplication::applicationFilePath());
    return RunCommandLineAction(commandLine, command, AutostartEntryPath(), out, err);
}

}  // namespace

void StartMonitoringOnceRunning(frmTessaline& window) {
    QTimer::singleShot(0, &window, &frmTessaline::Command4_Click);
}

int RunTessaline(int argc, char** argv) {
    const CommandLine commandLine = ParseCommandLine(Arguments(argc, argv));
    if (commandLine.action != CommandLineAction::kRun) {
        return RunWithoutWindow(commandLine, argc, argv);
    }
    if (!HasDisplay()) {
        std::fputs("Tessaline needs a desktop session: no display was found.\n", stderr);
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessaline"));
    QApplication::setWindowIcon(TessalineIcon());
    // Ties the windows to the menu entry (its icon and name) on Wayland.
    QApplication::setDesktopFileName(QStringLiteral("org.tessaline.Tessaline"));
    // The main window hides into the tray; only its closing ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

    QtMessageBoxes messageBoxes;
    QtEventPump eventPump;
    QtClock clock;
    QtProgramEnd programEnd;
    QtFolderChooser folderChooser;
    QtTrayShell trayShell;

    Platform& platform = ThePlatform();
    platform.appPath = QCoreApplication::applicationDirPath();
    platform.exeName = ExecutableNameWithoutExtension();
    platform.settingsFolder = SettingsFolder(ThisInstallation(), platform.appPath);
    QtInstanceLock instanceLock(LockFilePath(platform.settingsFolder));
    platform.messageBoxes = &messageBoxes;
    platform.eventPump = &eventPump;
    platform.clock = &clock;
    platform.instanceLock = &instanceLock;
    platform.programEnd = &programEnd;
    platform.folderChooser = &folderChooser;
    platform.trayShell = &trayShell;

    std::unique_ptr<frmTessaline> window;
    Main([&] {
        window = std::make_unique<frmTessaline>();
        QObject::connect(&trayShell, &QtTrayShell::Notified, window.get(),
                         &frmTessaline::MouseMove);
        window->Load();
        window->show();
    });
    if (commandLine.startMonitoring) {
        StartMonitoringOnceRunning(*window);
    }
    return QApplication::exec();
}
