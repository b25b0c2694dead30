#pragma once

// Starts the desktop program: checks for a display, makes the application
// object, installs the Qt platform services, runs start-up and the event loop.
// Options that need no window (--help, --version, --autostart, a wrong one)
// are carried out before any of that.
int RunTessaline(int argc, char** argv);

class frmTessaline;

// --start: clicks the start button of the shown main window as soon as the
// event loop runs, exactly as the user would.
void StartMonitoringOnceRunning(frmTessaline& window);
