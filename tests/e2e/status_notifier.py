"""What a session bus's StatusNotifierWatcher says of the tray, asked with
dbus-send: a mixin for a test session whose `bus_env` is the environment
that reaches its session bus."""

import subprocess

WATCHER = "org.kde.StatusNotifierWatcher"


class StatusNotifierQueries:
    bus_env = None

    def bus_call(self, *args):
        out = subprocess.run(["dbus-send", "--session", "--print-reply", *args],
                             env=self.bus_env, capture_output=True, text=True, timeout=10)
        return out.stdout if out.returncode == 0 else ""

    def watcher_property(self, name):
        return self.bus_call("--dest=" + WATCHER, "/StatusNotifierWatcher",
                             "org.freedesktop.DBus.Properties.Get",
                             "string:" + WATCHER, "string:" + name)

    def host_ready(self):
        return "boolean true" in self.watcher_property("IsStatusNotifierHostRegistered")

    def registered_items(self):
        reply = self.watcher_property("RegisteredStatusNotifierItems")
        return [line.strip()[len('string "'):-1] for line in reply.splitlines()
                if line.strip().startswith('string "')]
