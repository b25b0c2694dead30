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
constexpr int kTallestWindowTwips = 5580;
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

// 1 while the windows fit the screen's available area at their size; less
// at a scale where they would not, so the fixed-size main window still fits.
double ScreenFit() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        return 1.0;
    }
    const QSize area = screen->availableGeometry().size();
    const double width = kWidestWindowTwips * DotsPerInchX() / kTwipsPerInch + kFrameWidthPixels;
    const double height = kTallestWindowTwips * DotsPerInchY() / kTwipsPerInch + kFrameHeightPixels;
    return std::min({1.0, area.width() / width, area.height() / height});
}

}  // namespace

int TwipsToPixelsX(int twips) {
    return static_cast<int>(std::lround(twips * DotsPerInchX() * ScreenFit() / kTwipsPerInch));
}

int TwipsToPixelsY(int twips) {
    return static_cast<int>(std::lround(twips * DotsPerInchY() * ScreenFit() / kTwipsPerInch));
}

QRect TwipsRect(int left, int top, int width, int height) {
    return QRect(TwipsToPixelsX(left), TwipsToPixelsY(top), TwipsToPixelsX(width),
                 TwipsToPixelsY(height));
}
