/*
 * Turns a tray icon activation into a mouse message code; only Trigger depends on the protocol,
 * and reasons not listed, such as Unknown, give 0.
 */
#include "ui/tray_activations.h"

#include "platform/tray_shell.h"

uint32_t TrayActivationCode(QSystemTrayIcon::ActivationReason reason, TrayProtocol protocol) {
    switch (reason) {
        case QSystemTrayIcon::Trigger:
            return protocol == TrayProtocol::kStatusNotifierItem ? WM_LBUTTONDBLCLK : WM_LBUTTONUP;
        case QSystemTrayIcon::DoubleClick:
            return WM_LBUTTONDBLCLK;
        case QSystemTrayIcon::Context:
            return WM_RBUTTONUP;
        case QSystemTrayIcon::MiddleClick:
            return WM_MBUTTONUP;
        default:
            return 0;
    }
}
