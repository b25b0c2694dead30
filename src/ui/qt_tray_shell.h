#pragma once

#include "platform/tray_shell.h"

#include <QObject>
#include <QSystemTrayIcon>

// The notification area as one QSystemTrayIcon; the only class that knows it.
// NIM_ADD shows the icon with the record's tip and the icon of the record's
// window, NIM_DELETE hides it. The icon's activations come out as the mouse
// message codes the window's MouseMove expects.
class QtTrayShell final : public QObject, public TrayShell {
    Q_OBJECT
  public:
    explicit QtTrayShell(QObject* parent = nullptr);

    bool IsAvailable() const override;
    bool Shell_NotifyIcon(uint32_t message, const NotifyIconData& data) override;

    // The mouse message code of an activation, 0 for none. A double click
    // arrives as Trigger first, then DoubleClick.
    static uint32_t NotificationCode(QSystemTrayIcon::ActivationReason reason);

  signals:
    // A mouse event over the icon, as its mouse message code.
    void Notified(uint32_t code);

  private:
    bool Add(const NotifyIconData& data);
    bool Delete(const NotifyIconData& data);
    void OnActivated(QSystemTrayIcon::ActivationReason reason);

    QSystemTrayIcon* icon_;
    quintptr shownWindow_ = 0;
    uint32_t shownId_ = 0;
};
