#include "ui/screen_centring.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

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
    centredWith_ = FrameMargins();
    FitWithin(area);
    if (CompositorPlacesWindows()) {
        return;
    }
    QRect frame = window_->geometry().marginsAdded(FrameMargins());
    frame.moveCenter(area.center());
    frame.moveLeft(std::max(frame.left(), area.left()));
    frame.moveTop(std::max(frame.top(), area.top()));
    // Placed by the window, which counts the same frame; the widget's move
    // would count its own copy.
    if (QWindow* handle = window_->windowHandle()) {
        handle->setFramePosition(frame.topLeft());
    } else {
        window_->move(frame.topLeft());
    }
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
    // Asked of the window afresh: the widget's copy follows only the window's
    // moves and resizes, and a window manager may announce its frame after
    // the last of those.
    if (const QWindow* handle = window_->windowHandle()) {
        return handle->frameMargins();
    }
    const QRect frame = window_->frameGeometry();
    const QRect inside = window_->geometry();
    return QMargins(inside.left() - frame.left(), inside.top() - frame.top(),
                    frame.right() - inside.right(), frame.bottom() - inside.bottom());
}
