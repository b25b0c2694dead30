#include "ui/qt_tray_shell.h"

#include <QGuiApplication>
#include <QWidget>

QtTrayShell::QtTrayShell(QObject* parent) : QObject(parent), icon_(new QSystemTrayIcon(this)) {
    connect(icon_, &QSystemTrayIcon::activated, this, &QtTrayShell::OnActivated);
}

bool QtTrayShell::IsAvailable() const {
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

uint32_t QtTrayShell::NotificationCode(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
        case QSystemTrayIcon::DoubleClick:
            return WM_LBUTTONDBLCLK;
        case QSystemTrayIcon::Trigger:
            return WM_LBUTTONUP;
        case QSystemTrayIcon::Context:
            return WM_RBUTTONUP;
        case QSystemTrayIcon::MiddleClick:
            return WM_MBUTTONUP;
        default:
            return 0;
    }
}

bool QtTrayShell::Add(const NotifyIconData& data) {
    if (icon_->isVisible()) {
        return false;
    }
    const QWidget* window = QWidget::find(static_cast<WId>(data.hWnd));
    icon_->setIcon(window ? window->windowIcon() : QGuiApplication::windowIcon());
    icon_->setToolTip(TipFieldText(data.szTip));
    icon_->show();
    shownWindow_ = data.hWnd;
    shownId_ = data.uID;
    return true;
}

bool QtTrayShell::Delete(const NotifyIconData& data) {
    if (!icon_->isVisible() || data.hWnd != shownWindow_ || data.uID != shownId_) {
        return false;
    }
    icon_->hide();
    return true;
}

void QtTrayShell::OnActivated(QSystemTrayIcon::ActivationReason reason) {
    if (const uint32_t code = NotificationCode(reason)) {
        emit Notified(code);
    }
}
