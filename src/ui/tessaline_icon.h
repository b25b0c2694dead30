#pragma once

#include <QIcon>

class QPainter;

inline constexpr int kTessalineIconSize = 32;

// The program's own 32 x 32 icon, for the main window and the tray: a folder
// with a letter in front of it, also drawn at 16, 22 and 24 pixels for panels.
// Drawn in code, so there is no image file to keep in step with the build;
// its few flat colours fit a 256-colour palette.
QIcon TessalineIcon();

// Draws that icon in a 32 x 32 space; scale the painter for other sizes (the
// installed icons are drawn this way).
void PaintTessalineIcon(QPainter& painter);
