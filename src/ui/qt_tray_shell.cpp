#include "ui/qt_tray_shell.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QStyleHints>
#include <QWidget>

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
constexpr int kWatcherTimeoutMilliseconds = 1000;

// The same question Qt asks before it settles on StatusNotifierItem, but asked
// afresh each time.
bool IsStatusNotifierHostRegistered() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(kWatcherService)) {
        return false;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(
        kWatcherService, QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kWatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    const QDBusMessage reply = bus.call(get, QDBus::Block, kWatcherTimeoutMilliseconds);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

}  // namespace

QtTrayShell::QtTrayShell(QObject* parent) : QObject(parent) {
    clock_.start();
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
        connect(icon_, &QSystemTrayIcon::activated, this, &QtTrayShell::OnActivated);
    }
    return *icon_;
}

bool QtTrayShell::Add(const NotifyIconData& data) {
    QSystemTrayIcon& icon = Icon();
    if (icon.isVisible()) {
        return false;
    }
    const QWidget* window = QWidget::find(static_cast<WId>(data.hWnd));
    icon.setIcon(window ? window->windowIcon() : QGuiApplication::windowIcon());
    icon.setToolTip(TipFieldText(data.szTip));
    icon.show();
    shownWindow_ = data.hWnd;
    shownId_ = data.uID;
    return true;
}

bool QtTrayShell::Delete(const NotifyIconData& data) {
    if (!icon_ || !icon_->isVisible() || data.hWnd != shownWindow_ || data.uID != shownId_) {
        return false;
    }
    icon_->hide();
    return true;
}

void QtTrayShell::OnActivated(QSystemTrayIcon::ActivationReason reason) {
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    if (const uint32_t code = activations_.Code(reason, clock_.elapsed(), interval)) {
        emit Notified(code);
    }
}
