#pragma once

// Starts the desktop program: checks for a display, makes the application
// object, installs the Qt platform services, runs start-up and the event loop.
// Options that need no window (--help, --version, --autostart, a wrong one)
// are carried out before any of that.
int RunTessaline(int argc, char** argv);

#include <QString>

class frmTessaline;

// What the desktop session says about itself, from the environment.
struct SessionEnvironment {
    QString qpaPlatform;     // QT_QPA_PLATFORM
    QString display;         // DISPLAY
    QString waylandDisplay;  // WAYLAND_DISPLAY
    QString sessionType;     // XDG_SESSION_TYPE
    QString currentDesktop;  // XDG_CURRENT_DESKTOP, names separated by ':'
};

// The Qt platform to ask for, or "" for Qt's own choice. GNOME on Wayland
// gets XWayland ("xcb"): there Qt 6.4 has no decorations of its own making but
// grey title bars with minimise and maximise even on message boxes, and
// mutter places the chooser and the mail settings as unrelated windows in the
// top-left corner; through XWayland mutter frames them and centres them over
// the main window. A platform the user chose, and a session without
// XWayland, are left alone.
QString PreferredQpaPlatform(const SessionEnvironment& session);

// --start: clicks the start button of the shown main window as soon as the
// event loop runs, exactly as the user would.
void StartMonitoringOnceRunning(frmTessaline& window);
