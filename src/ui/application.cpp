#include "ui/application.h"

#include "core/autostart_entry.h"
#include "core/command_line.h"
#include "core/settings_database.h"
#include "core/settings_location.h"
#include "core/startup.h"
#include "mail/smtp_mail_sender.h"
#include "monitor/monitor.h"
#include "platform/file_instance_lock.h"
#include "platform/platform.h"
#include "platform/program_arguments.h"
#include "platform/qt_platform_core.h"
#include "ui/frm_tessaline.h"
#include "ui/held_input_wake.h"
#include "ui/keychain_secret_store.h"
#include "ui/local_running_copy.h"
#include "ui/qt_folder_chooser.h"
#include "ui/qt_message_boxes.h"
#include "ui/qt_translations.h"
#include "ui/qt_tray_shell.h"
#include "ui/show_window_requests.h"
#include "ui/tessaline_icon.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace {

const char kNoDisplay[] =
    "Tessaline を起動できません：デスクトップの画面（ディスプレイ）に接続できません。\n";

bool HasDisplay() {
    // A platform named in QT_QPA_PLATFORM is enough, since one such as offscreen needs no display
    // server. A variable set to an empty string counts as unset.
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
           !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// While the application object connects to the display, Qt's messages are held
// back: when no display can be reached, Qt ends the process with a fatal
// message after a few lines of its own, and the user gets our one line instead.
struct HeldMessage {
    QtMsgType type;
    QString text;
};
std::vector<HeldMessage> heldMessages;

void HoldMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtFatalMsg) {
        std::fputs(kNoDisplay, stderr);
        // Leaves before Qt's own abort and runs no destructors or exit handlers for the half-built
        // application. Messages held so far are dropped.
        std::_Exit(1);
    }
    heldMessages.push_back(HeldMessage{type, text});
}

// argc comes by reference because QApplication keeps that reference and may remove options of its
// own from the array; both must outlive the application object.
std::unique_ptr<QApplication> ConnectToDisplay(int& argc, char** argv) {
    const QtMessageHandler previous = qInstallMessageHandler(HoldMessage);
    auto app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previous);
    // Replayed only once the earlier handler is back, or they would be held again. The exchange
    // empties the list first; the context (file, line) of each message is not kept.
    for (const HeldMessage& message : std::exchange(heldMessages, {})) {
        qt_message_output(message.type, QMessageLogContext(), message.text);
    }
    return app;
}

QString ExecutableNameWithoutExtension() {
    // Only the last suffix goes: a.b.exe gives a.b.
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

QStringList Arguments(int argc, char** argv) {
    QStringList arguments;
    for (const QByteArray& bytes : ProgramArguments(argc, argv)) {
        arguments << QString::fromUtf8(bytes);
    }
    return arguments;
}

// --help, --version, --autostart and a wrong option need no display.
int RunWithoutWindow(const CommandLine& commandLine, int argc, char** argv) {
    // applicationFilePath needs an application object, and this kind connects to no display.
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    const QString command =
        AutostartCommand(ThisInstallation(), QCoreApplication::applicationFilePath());
    return RunCommandLineAction(commandLine, command, AutostartEntryPath(), out, err);
}

// The program ends at once, with no destructor run: the channel of second
// starts lies beside the lock and goes with it, before it, so that a copy
// that takes the lock next keeps the socket it makes.
class LockWithShowRequests final : public InstanceLock {
  public:
    LockWithShowRequests(InstanceLock& lock, ShowWindowRequests& requests)
        : lock_(lock), requests_(requests) {}
    bool TryLock() override { return lock_.TryLock(); }
    bool HeldElsewhere() override { return lock_.HeldElsewhere(); }
    void Release() override {
        requests_.Close();
        lock_.Release();
    }

  private:
    InstanceLock& lock_;
    ShowWindowRequests& requests_;
};

SessionEnvironment ThisSession() {
    return {qEnvironmentVariable("QT_QPA_PLATFORM"), qEnvironmentVariable("DISPLAY"),
            qEnvironmentVariable("WAYLAND_DISPLAY"), qEnvironmentVariable("XDG_SESSION_TYPE"),
            qEnvironmentVariable("XDG_CURRENT_DESKTOP")};
}

}  // namespace

QString PreferredQpaPlatform(const SessionEnvironment& session) {
    const bool onWayland =
        session.sessionType == QLatin1String("wayland") || !session.waylandDisplay.isEmpty();
    const bool gnome = session.currentDesktop.split(QLatin1Char(':'))
                           .contains(QLatin1String("GNOME"), Qt::CaseInsensitive);
    if (session.qpaPlatform.isEmpty() && !session.display.isEmpty() && onWayland && gnome) {
        return QStringLiteral("xcb");
    }
    return QString();
}

void StartMonitoringOnceRunning(frmTessaline& window) {
    // The zero delay queues the click for the event loop; with the window as context, the call is
    // dropped if the window is destroyed first.
    QTimer::singleShot(0, &window, &frmTessaline::Command4_Click);
}

int RunTessaline(int argc, char** argv) {
    const CommandLine commandLine = ParseCommandLine(Arguments(argc, argv));
    if (commandLine.action != CommandLineAction::kRun) {
        return RunWithoutWindow(commandLine, argc, argv);
    }
    if (!HasDisplay()) {
        std::fputs(kNoDisplay, stderr);
        return 1;
    }
    if (const QString platform = PreferredQpaPlatform(ThisSession()); !platform.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", platform.toLatin1());
    }
    const std::unique_ptr<QApplication> app = ConnectToDisplay(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessaline"));
    InstallQtJapanese();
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
    SmtpMailSender mailSender;
    KeychainSecretStore secretStore;

    Platform& platform = ThePlatform();
    platform.appPath = QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
    platform.exeName = ExecutableNameWithoutExtension();
    platform.settingsFolder = SettingsFolder(ThisInstallation(), platform.appPath);
    FileInstanceLock instanceLock(LockFilePath(platform.settingsFolder));
    const QString showRequestSocket = ShowRequestSocketPath(platform.settingsFolder);
    LocalRunningCopy runningCopy(showRequestSocket);
    ShowWindowRequests showRequests;
    platform.messageBoxes = &messageBoxes;
    HeldInputWake heldInputWake;
    eventPump.SetHeldInputWake([&heldInputWake] { heldInputWake.Wake(); });
    platform.eventPump = &eventPump;
    platform.clock = &clock;
    LockWithShowRequests lockWithShowRequests(instanceLock, showRequests);
    platform.instanceLock = &lockWithShowRequests;
    platform.programEnd = &programEnd;
    platform.folderChooser = &folderChooser;
    platform.trayShell = &trayShell;
    platform.mailSender = &mailSender;
    platform.secretStore = &secretStore;
    platform.runningCopy = &runningCopy;
    const std::unique_ptr<ChangeHints> changeHints = MakeChangeHints();
    platform.changeHints = changeHints.get();

    Monitor monitor;  // outlives the window and every run of it
    std::unique_ptr<frmTessaline> window;
    Main([&] {
        window = std::make_unique<frmTessaline>(monitor);
        QObject::connect(&trayShell, &QtTrayShell::Notified, window.get(),
                         &frmTessaline::MouseMove);
        QObject::connect(&showRequests, &ShowWindowRequests::ShowRequested, window.get(),
                         &frmTessaline::ShowFromTray);
        window->Load();
        window->RecordNotWatching();
        window->show();
        // Only now is there a window to show; a second start before this
        // finds no one listening and only refuses.
        showRequests.Listen(showRequestSocket);
    });
    if (commandLine.startMonitoring && window) {
        StartMonitoringOnceRunning(*window);
    }
    return QApplication::exec();
}
