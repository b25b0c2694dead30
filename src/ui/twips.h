#pragma once

#include <QRect>

// Window layouts are given in twips (1/1440 inch); converted at the screen's
// logical DPI, so 15 twips make a pixel at 96 dpi. Where the program's largest
// window would not fit the screen's available area (a large scale factor on a
// small screen), every layout shrinks by the same factor until it does.
int TwipsToPixelsX(int twips);
// The factor the layouts shrink by: 1 where they fit. Their fonts shrink by
// it too (TwipsFontPoints), so that every text keeps fitting its control.
double TwipsLayoutScale();
double TwipsFontPoints(double points);
int TwipsToPixelsY(int twips);
QRect TwipsRect(int left, int top, int width, int height);
