#include "ui/tray_activations.h"

#include "platform/tray_shell.h"

namespace {

bool Within(const std::optional<qint64>& earlier, qint64 at, int interval) {
    return earlier && at - *earlier < interval;
}

}  // namespace

uint32_t TrayActivations::Code(QSystemTrayIcon::ActivationReason reason, qint64 atMilliseconds,
                               int doubleClickMilliseconds) {
    switch (reason) {
        case QSystemTrayIcon::Trigger:
            return Click(atMilliseconds, doubleClickMilliseconds);
        case QSystemTrayIcon::DoubleClick:
            return DoubleClick(atMilliseconds, doubleClickMilliseconds);
        case QSystemTrayIcon::Context:
            return WM_RBUTTONUP;
        case QSystemTrayIcon::MiddleClick:
            return WM_MBUTTONUP;
        default:
            return 0;
    }
}

uint32_t TrayActivations::Click(qint64 at, int interval) {
    if (Within(firstClick_, at, interval)) {
        firstClick_.reset();
        lastDoubleClick_ = at;
        return WM_LBUTTONDBLCLK;
    }
    firstClick_ = at;
    return WM_LBUTTONUP;
}

uint32_t TrayActivations::DoubleClick(qint64 at, int interval) {
    firstClick_.reset();
    if (Within(lastDoubleClick_, at, interval)) {
        return 0;
    }
    lastDoubleClick_ = at;
    return WM_LBUTTONDBLCLK;
}
