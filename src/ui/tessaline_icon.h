#pragma once

#include <QIcon>

// The program's own 32 x 32 icon, for the main window and the tray: a folder
// with a letter in front of it, also drawn at 16, 22 and 24 pixels for panels.
// Drawn in code, so there is no image file to keep in step with the build;
// its few flat colours fit a 256-colour palette.
QIcon TessalineIcon();
