#include "ui/application.h"

#include "core/settings_database.h"
#include "core/startup.h"
#include "platform/platform.h"
#include "platform/qt_platform_core.h"
#include "ui/frm_tessaline.h"
#include "ui/qt_folder_chooser.h"
#include "ui/qt_message_boxes.h"
#include "ui/qt_translations.h"
#include "ui/qt_tray_shell.h"
#include "ui/tessaline_icon.h"

#include <QApplication>
#include <QFileInfo>

#include <cstdio>
#include <memory>

namespace {

const QString kLockFileName = QStringLiteral("Tessaline.lock");

// Without a reachable display the toolkit would abort; say it plainly instead.
bool HasDisplay() {
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
           !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

QString ExecutableNameWithoutExtension() {
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

}  // namespace

int RunTessaline(int argc, char** argv) {
    if (!HasDisplay()) {
        std::fputs("Tessaline needs a desktop session: no display was found.\n", stderr);
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessaline"));
    InstallQtJapanese();
    QApplication::setWindowIcon(TessalineIcon());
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
    QtInstanceLock instanceLock(platform.appPath + kPathSeparator + kLockFileName);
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
    return QApplication::exec();
}
