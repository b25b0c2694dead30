#pragma once

#include <QSystemTrayIcon>

#include <cstdint>

// How the tray icon reaches the desktop's panel. Qt picks one per process.
enum class TrayProtocol {
    // Over D-Bus (GNOME's AppIndicator, KDE, Xfce, LXQt, waybar): the host
    // sends one primary activation per click and knows no double click.
    kStatusNotifierItem,
    // A window embedded in an X11 tray (trayer, Xfce's XEmbed icons): Qt
    // sees the clicks themselves, a double click as DoubleClick.
    kXEmbed,
};

// The mouse message code the main window's MouseMove expects for one of the
// icon's activations; 0 for one that gives no code. On a StatusNotifierItem
// host the primary activation is the gesture that asks for the window, so it
// counts as the left double click (515); on XEmbed a click stays a click and
// only the double click is 515.
uint32_t TrayActivationCode(QSystemTrayIcon::ActivationReason reason, TrayProtocol protocol);
