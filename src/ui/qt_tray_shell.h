#pragma once

#include "platform/tray_shell.h"
#include "ui/tray_activations.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>

#include <optional>

class QMenu;

// The notification area as one QSystemTrayIcon; the only class that knows it.
// NIM_ADD shows the icon with the record's tip and the icon of the record's
// window, NIM_DELETE hides it. The icon's activations come out as the mouse
// message codes the window's MouseMove expects, decided by the protocol Qt
// chose (see TrayActivationCode). The icon carries a menu on both protocols:
// 「表示」 notifies a left double click, 「終了」 ends the program as closing
// the main window does.
//
// A NIM_DELETE within the double-click interval of an activation keeps the
// icon on the panel until that interval has passed, deaf to clicks: a host
// that turns a double click into one activation (xfce4-panel) would
// otherwise hand the second click to whatever the shrunk panel puts under
// the pointer, such as its workspace switcher.
//
// Qt picks the protocol (StatusNotifierItem over D-Bus, or XEmbed) once per
// process, when the first tray icon object is made or the first availability
// check runs. Both wait for the first NIM_ADD here, so a panel that starts
// after the program is still used the way it wants.
class QtTrayShell final : public QObject, public TrayShell {
    Q_OBJECT
  public:
    explicit QtTrayShell(QObject* parent = nullptr);
    ~QtTrayShell() override;

    bool IsAvailable() const override;
    bool Shell_NotifyIcon(uint32_t message, const NotifyIconData& data) override;

    // The protocol Qt chose for the icon: XEmbed when Qt shows it as a
    // widget of its own embedded into an X11 tray, StatusNotifierItem
    // otherwise. Asked at the first activation, when the icon is shown, and
    // kept: Qt chooses once per process.
    TrayProtocol Protocol();

  signals:
    // A mouse event over the icon, as its mouse message code.
    void Notified(uint32_t code);

  private:
    bool Add(const NotifyIconData& data);
    bool Delete(const NotifyIconData& data);
    QSystemTrayIcon& Icon();
    QMenu* MakeMenu();
    void OnActivated(QSystemTrayIcon::ActivationReason reason);

    void HideUnlessAddedAgain();

    QSystemTrayIcon* icon_ = nullptr;  // made by the first NIM_ADD
    bool shown_ = false;               // added and not deleted, whatever Qt still shows
    QElapsedTimer lastActivation_;
    QTimer hideAfterDoubleClick_;
    QMenu* menu_ = nullptr;  // made with the icon, owned here
    mutable bool qtHasChosen_ = false;
    std::optional<TrayProtocol> protocol_;
    quintptr shownWindow_ = 0;
    uint32_t shownId_ = 0;
};
