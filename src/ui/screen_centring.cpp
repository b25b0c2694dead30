/*
 * Fits a window to its screen and centres it, driven by an event filter on that window. The first
 * Show starts the first showing and centres; later events centre again only while the frame
 * margins differ from those last used. The first Hide ends this for good, but Centre() can still
 * be called directly at any stage.
 */
#include "ui/screen_centring.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace {

bool CompositorPlacesWindows() {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

}  // namespace

ScreenCentring::ScreenCentring(QWidget* window) : QObject(window), window_(window) {
    window->installEventFilter(this);
}

bool ScreenCentring::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_ || stage_ == Stage::kPlaced) {
        return false;
    }
    switch (event->type()) {
        case QEvent::Show:
            if (stage_ == Stage::kNotShown) {
                stage_ = Stage::kFirstShowing;
                Centre();
            }
            break;
        // A reparenting window manager frames the window without moving it,
        // so no move needs to follow; the first paint comes once it is mapped
        // in its frame.
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Paint:
        case QEvent::WindowActivate:
            if (stage_ == Stage::kFirstShowing && FrameMargins() != centredWith_) {
                Centre();
            }
            break;
        case QEvent::Hide:
            if (stage_ == Stage::kFirstShowing) {
                stage_ = Stage::kPlaced;
            }
            break;
        default:
            break;
    }
    return false;
}

void ScreenCentring::Centre() {
    const QScreen* screen = window_->screen();
    if (!screen) {
        return;
    }
    const QRect area = screen->availableGeometry();
    // Stored before resizing and moving, since both can send events back into the filter, which
    // would otherwise call Centre() again.
    centredWith_ = FrameMargins();
    FitWithin(area);
    if (CompositorPlacesWindows()) {
        return;
    }
    QRect frame = window_->frameGeometry();
    frame.moveCenter(area.center());
    // A frame 1000 wide centred on an area 800 wide starting at 0 would begin near -100; this
    // brings its left edge back to 0.
    frame.moveLeft(std::max(frame.left(), area.left()));
    frame.moveTop(std::max(frame.top(), area.top()));
    window_->move(frame.topLeft());
}

void ScreenCentring::FitWithin(const QRect& area) {
    const QSize room = area.size().shrunkBy(FrameMargins());
    const QSize size = window_->size();
    // The minimum is applied last, so it wins: size 900, room 600 and minimum 700 give 700.
    const QSize fitted = size.boundedTo(room).expandedTo(window_->minimumSize());
    if (fitted != size) {
        window_->resize(fitted);
    }
}

QMargins ScreenCentring::FrameMargins() const {
    const QRect frame = window_->frameGeometry();
    const QRect inside = window_->geometry();
    return QMargins(inside.left() - frame.left(), inside.top() - frame.top(),
                    frame.right() - inside.right(), frame.bottom() - inside.bottom());
}
