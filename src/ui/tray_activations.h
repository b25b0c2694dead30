#pragma once

#include <QSystemTrayIcon>
#include <QtGlobal>

#include <cstdint>
#include <optional>

// Turns the tray icon's activations into the mouse message codes the main
// window's MouseMove expects. StatusNotifierItem hosts (Xfce, LXQt, KDE,
// GNOME's AppIndicator) know no double click: every click arrives as Trigger,
// so two Triggers within the double-click interval make one left double click
// (515). An XEmbed host sends Trigger, Trigger, DoubleClick for one double
// click, and that is still one 515.
class TrayActivations {
  public:
    // `atMilliseconds` on a monotonic clock; `doubleClickMilliseconds` is the
    // desktop's double-click interval. Returns 0 for an activation that gives
    // no code.
    uint32_t Code(QSystemTrayIcon::ActivationReason reason, qint64 atMilliseconds,
                  int doubleClickMilliseconds);

  private:
    uint32_t Click(qint64 at, int interval);
    uint32_t DoubleClick(qint64 at, int interval);

    // A single click that may become the first half of a double click.
    std::optional<qint64> firstClick_;
    // The last double click given out, so the host's own one that follows
    // the second click is not given out again.
    std::optional<qint64> lastDoubleClick_;
};
