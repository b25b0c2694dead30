#pragma once

// Starts the desktop program: checks for a display, makes the application
// object, installs the Qt platform services, runs start-up and the event loop.
int RunTessaline(int argc, char** argv);
