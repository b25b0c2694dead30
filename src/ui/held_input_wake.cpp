#include "ui/held_input_wake.h"

#include <QGuiApplication>
#include <QWindow>

HeldInputWake::HeldInputWake() {
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        window_ = std::make_unique<QWindow>();
        window_->create();
    }
}

HeldInputWake::~HeldInputWake() = default;

void HeldInputWake::Wake() {
    if (!window_) {
        return;
    }
    // A title that differs from the last one is a property change; the X
    // server tells it back as a PropertyNotify event.
    odd_ = !odd_;
    window_->setTitle(odd_ ? QStringLiteral("Tessaline-wake-1")
                           : QStringLiteral("Tessaline-wake-0"));
}
