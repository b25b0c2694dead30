/*
 * Reads one property of the watcher service over the session bus, blocking the caller. No bus, no
 * watcher, an error reply or a timeout all give false.
 */
#include "ui/status_notifier_host.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QString>

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
constexpr int kWatcherTimeoutMilliseconds = 1000;

}  // namespace

bool IsStatusNotifierHostRegistered() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(kWatcherService)) {
        return false;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(
        kWatcherService, QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kWatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    // Waits at most 1000 ms; a timeout comes back as an error message, not a ReplyMessage.
    const QDBusMessage reply = bus.call(get, QDBus::Block, kWatcherTimeoutMilliseconds);
    // Get returns its value inside a D-Bus variant, hence the double unwrapping before toBool.
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().first().value<QDBusVariant>().variant().toBool();
}
