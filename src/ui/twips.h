#pragma once

#include <QRect>

// Window layouts are given in twips (1/1440 inch); converted at the screen's
// logical DPI, so 15 twips make a pixel at 96 dpi.
int TwipsToPixelsX(int twips);
int TwipsToPixelsY(int twips);
QRect TwipsRect(int left, int top, int width, int height);
