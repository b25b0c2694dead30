#include "ui/qt_tray_shell.h"

#include "platform/platform.h"
#include "ui/status_notifier_host.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QStyleHints>
#include <QWidget>

namespace {

// Qt's XEmbed tray icon is a top-level widget of its own, embedded into the
// tray; its D-Bus one has none.
bool HasXEmbedIconWidget() {
    for (const QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("QSystemTrayIconSys")) {
            return true;
        }
    }
    return false;
}

}  // namespace

QtTrayShell::QtTrayShell(QObject* parent) : QObject(parent) {
    hideAfterDoubleClick_.setSingleShot(true);
    connect(&hideAfterDoubleClick_, &QTimer::timeout, this, &QtTrayShell::HideUnlessAddedAgain);
}

QtTrayShell::~QtTrayShell() {
    delete menu_;
}

bool QtTrayShell::IsAvailable() const {
    // Until Qt has chosen, a StatusNotifierItem host that came up late counts:
    // Qt will choose it. Once Qt has chosen, only its own answer is honest.
    if (!qtHasChosen_ && IsStatusNotifierHostRegistered()) {
        return true;
    }
    qtHasChosen_ = true;
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool QtTrayShell::Shell_NotifyIcon(uint32_t message, const NotifyIconData& data) {
    switch (message) {
        case NIM_ADD:
            return Add(data);
        case NIM_DELETE:
            return Delete(data);
        default:
            return false;
    }
}

QSystemTrayIcon& QtTrayShell::Icon() {
    if (!icon_) {
        qtHasChosen_ = true;
        icon_ = new QSystemTrayIcon(this);
        icon_->setContextMenu(MakeMenu());
        connect(icon_, &QSystemTrayIcon::activated, this, &QtTrayShell::OnActivated);
    }
    return *icon_;
}

// Without a menu of its own, a right click on some panels opens the panel's
// menu, whose entries remove the panel or the whole tray.
QMenu* QtTrayShell::MakeMenu() {
    menu_ = new QMenu();
    menu_->setObjectName(QStringLiteral("trayMenu"));
    QAction* show = menu_->addAction(QStringLiteral("表示"));
    show->setObjectName(QStringLiteral("trayShow"));
    connect(show, &QAction::triggered, this, [this] { emit Notified(WM_LBUTTONDBLCLK); });
    QAction* end = menu_->addAction(QStringLiteral("終了"));
    end->setObjectName(QStringLiteral("trayEnd"));
    connect(end, &QAction::triggered, this, [] { EndProgram(0); });
    return menu_;
}

TrayProtocol QtTrayShell::Protocol() {
    if (!protocol_) {
        protocol_ =
            HasXEmbedIconWidget() ? TrayProtocol::kXEmbed : TrayProtocol::kStatusNotifierItem;
    }
    return *protocol_;
}

bool QtTrayShell::Add(const NotifyIconData& data) {
    QSystemTrayIcon& icon = Icon();
    if (shown_) {
        return false;
    }
    hideAfterDoubleClick_.stop();
    const QWidget* window = QWidget::find(static_cast<WId>(data.hWnd));
    icon.setIcon(window ? window->windowIcon() : QGuiApplication::windowIcon());
    icon.setToolTip(TipFieldText(data.szTip));
    icon.show();
    shown_ = true;
    shownWindow_ = data.hWnd;
    shownId_ = data.uID;
    return true;
}

bool QtTrayShell::Delete(const NotifyIconData& data) {
    if (!icon_ || !shown_ || data.hWnd != shownWindow_ || data.uID != shownId_) {
        return false;
    }
    shown_ = false;
    const qint64 interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    const qint64 since = lastActivation_.isValid() ? lastActivation_.elapsed() : interval;
    if (since < interval) {
        hideAfterDoubleClick_.start(static_cast<int>(interval - since));
    } else {
        icon_->hide();
    }
    return true;
}

void QtTrayShell::HideUnlessAddedAgain() {
    if (icon_ && !shown_) {
        icon_->hide();
    }
}

void QtTrayShell::OnActivated(QSystemTrayIcon::ActivationReason reason) {
    // An icon deleted but still on the panel takes the rest of a double click.
    if (!shown_) {
        return;
    }
    lastActivation_.start();
    if (const uint32_t code = TrayActivationCode(reason, Protocol())) {
        emit Notified(code);
    }
}
