#include "ui/twips.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kTwipsPerInch = 1440.0;
// The widest and the tallest window (the main window's width, the mail
// settings window's height), with room for a window manager's frame.
constexpr int kWidestWindowTwips = 9570;
constexpr int kTallestWindowTwips = 6120;
constexpr int kFrameWidthPixels = 16;
constexpr int kFrameHeightPixels = 48;

double DotsPerInchX() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->logicalDotsPerInchX() : 96.0;
}

double DotsPerInchY() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->logicalDotsPerInchY() : 96.0;
}

}  // namespace

// 1 while the windows fit the screen's available area at their size; less
// at a scale where they would not, so the fixed-size main window still fits.
double TwipsLayoutScale() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        return 1.0;
    }
    const QSize area = screen->availableGeometry().size();
    const double width = kWidestWindowTwips * DotsPerInchX() / kTwipsPerInch + kFrameWidthPixels;
    const double height = kTallestWindowTwips * DotsPerInchY() / kTwipsPerInch + kFrameHeightPixels;
    return std::min({1.0, area.width() / width, area.height() / height});
}

int TwipsToPixelsX(int twips) {
    return static_cast<int>(
        std::lround(twips * DotsPerInchX() * TwipsLayoutScale() / kTwipsPerInch));
}

int TwipsToPixelsY(int twips) {
    return static_cast<int>(
        std::lround(twips * DotsPerInchY() * TwipsLayoutScale() / kTwipsPerInch));
}

QRect TwipsRect(int left, int top, int width, int height) {
    return QRect(TwipsToPixelsX(left), TwipsToPixelsY(top), TwipsToPixelsX(width),
                 TwipsToPixelsY(height));
}

// Whole pixels, rounded down: a font rounded up to its next pixel size would
// outgrow the control it was shrunk for.
double TwipsFontPoints(double points) {
    const double scale = TwipsLayoutScale();
    if (scale >= 1.0) {
        return points;
    }
    const double pixelsPerPoint = DotsPerInchY() / 72.0;
    return std::max(1.0, std::floor(points * pixelsPerPoint * scale)) / pixelsPerPoint;
}
