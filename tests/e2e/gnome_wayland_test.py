#!/usr/bin/python3
"""The desktop program on GNOME's Wayland session: GNOME Shell as a headless
Wayland compositor with XWayland, the program started as a GNOME session
starts it (XDG_CURRENT_DESKTOP=GNOME, XDG_SESSION_TYPE=wayland, WAYLAND_DISPLAY
and DISPLAY set, QT_QPA_PLATFORM unset), as an ordinary user (run it inside
tools/private-net.sh).

The program goes through XWayland by itself: its main window is an X11 window
with mutter's own frame; the mail settings window and the folder chooser
open with mutter's frames, transient for the main window and over it.

Usage: gnome_wayland_test.py --app-dir DIR
"""

import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import DESKTOP_START_SECONDS, wait_until  # noqa: E402
from e2e_test import (CHOOSER_TITLE, COMMAND0, COMMAND1, MAIL_TITLE, MAILSET_CLOSE,  # noqa: E402
                      MAIN, install, seed)


class GnomeWaylandSession:
    """A session bus, a stand-in system bus and GNOME Shell, headless, in a
    private home."""

    def __init__(self, root):
        self.procs = []
        home = os.path.join(root, "home")
        self.runtime = os.path.join(root, "runtime")
        os.makedirs(home)
        os.makedirs(self.runtime, mode=0o700)
        self.env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=self.runtime,
                        XDG_CONFIG_HOME=os.path.join(home, ".config"),
                        XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                        XDG_CACHE_HOME=os.path.join(home, ".cache"),
                        XDG_SESSION_TYPE="wayland", XDG_CURRENT_DESKTOP="GNOME",
                        GSETTINGS_BACKEND="dconf", LIBGL_ALWAYS_SOFTWARE="1")
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "QT_QPA_PLATFORM"):
            self.env.pop(name, None)
        for variable in ("DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS"):
            bus = self.start(["dbus-daemon", "--session", "--nofork", "--print-address=1"])
            self.env[variable] = bus.stdout.readline().decode().strip()
        self.shell = self.start(["gnome-shell", "--headless", "--wayland",
                                 "--virtual-monitor", "1280x800"])
        wait_until(self.xwayland, DESKTOP_START_SECONDS, "GNOME Shell with XWayland")
        display, auth = self.xwayland()
        self.env.update(WAYLAND_DISPLAY="wayland-0", DISPLAY=display, XAUTHORITY=auth)

    def start(self, argv):
        proc = subprocess.Popen(argv, env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        self.procs.append(proc)
        return proc

    def xwayland(self):
        """(DISPLAY, XAUTHORITY) of the shell's XWayland, once it runs."""
        if self.shell.poll() is not None:
            raise AssertionError("gnome-shell ended with %s" % self.shell.returncode)
        auth = glob.glob(os.path.join(self.runtime, ".mutter-Xwaylandauth.*"))
        if not auth or not os.path.exists(os.path.join(self.runtime, "wayland-0")):
            return None
        children = subprocess.run(["ps", "-o", "args=", "--ppid", str(self.shell.pid)],
                                  capture_output=True, text=True, timeout=10).stdout
        for line in children.splitlines():
            if "Xwayland" in line:
                for word in line.split():
                    if word.startswith(":"):
                        return word, auth[0]
        return None

    def run(self, *argv):
        return subprocess.run(list(argv), env=self.env, capture_output=True, text=True,
                              timeout=30)

    def visible(self, title):
        return self.run("xdotool", "search", "--onlyvisible", "--name",
                        "^%s$" % title).stdout.split()

    def geometry(self, window):
        """The frame of a window, (x, y, width, height), with mutter's frame
        extents, and those extents."""
        info = {}
        for line in self.run("xdotool", "getwindowgeometry", "--shell", window).stdout.split():
            key, _, value = line.partition("=")
            info[key] = int(value)
        extents = self.property(window, "_NET_FRAME_EXTENTS")
        left, right, top, bottom = (int(v) for v in extents.split(",")) if extents else (0,) * 4
        return (info["X"] - left, info["Y"] - top, info["WIDTH"] + left + right,
                info["HEIGHT"] + top + bottom), (left, right, top, bottom)

    def property(self, window, name):
        """The value xprop shows ("0, 0, 37, 0"; a window as "0x600009"), or None."""
        out = self.run("xprop", "-id", window, name).stdout
        if "window id #" in out:
            return out.split("#", 1)[1].strip()
        return out.split("=", 1)[1].strip() if "=" in out else None

    def click(self, window, x, y):
        self.run("xdotool", "mousemove", "--window", window, str(x), str(y))
        self.run("xdotool", "click", "1")

    def stop(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.kill()
            proc.wait()


def open_from_main(session, main, title, opener):
    """Clicks the button, again when the first click went to the shell (as a
    window just mapped may take it), until the window shows."""
    for attempt in range(3):
        session.click(main, *opener)
        try:
            return wait_until(lambda: session.visible(title), 10, "the window " + title)[0]
        except AssertionError:
            if attempt == 2:
                raise
    return None


def check_over_main(session, main, title, opener):
    window = open_from_main(session, main, title, opener)
    frame, extents = wait_until(lambda: (lambda g: g if any(g[1]) else None)(
        session.geometry(window)), 10, "mutter's frame of " + title)
    transient = session.property(window, "WM_TRANSIENT_FOR")
    assert transient and int(transient, 16) == int(main), \
        "%s is not transient for the main window: %s" % (title, transient)
    main_frame, _ = session.geometry(main)
    centre = (frame[0] + frame[2] / 2, frame[1] + frame[3] / 2)
    assert (main_frame[0] <= centre[0] <= main_frame[0] + main_frame[2] and
            main_frame[1] <= centre[1] <= main_frame[1] + main_frame[3]), \
        "%s at %s is not over the main window at %s" % (title, frame, main_frame)
    print("gnome on wayland: %s opens over the main window, framed by mutter %s: ok" %
          (title, extents))
    return window


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app-dir", required=True)
    args = parser.parse_args()
    if os.geteuid() == 0:
        print("run inside tools/private-net.sh: the shell runs as an ordinary user")
        return 1
    root = tempfile.mkdtemp(prefix="tessaline-gnome-wayland-")
    session = None
    try:
        session = GnomeWaylandSession(root)
        folder = os.path.join(root, "app")
        exe = install(args.app_dir, folder)
        watched = os.path.join(folder, "watched")
        os.makedirs(watched)
        seed(folder, [watched])
        program = session.start([exe])
        try:
            # Only a program on XWayland has X11 windows there.
            main_window = wait_until(lambda: session.visible(MAIN), 30,
                                     "the main window on XWayland")[0]
            wait_until(lambda: any(session.geometry(main_window)[1]), 10,
                       "mutter's frame of the main window")
            print("gnome on wayland: the program runs through XWayland, framed by mutter: ok")
            mailset = check_over_main(session, main_window, MAIL_TITLE, COMMAND0)
            session.click(mailset, *MAILSET_CLOSE)
            wait_until(lambda: not session.visible(MAIL_TITLE), 10, "the mail settings to close")
            check_over_main(session, main_window, CHOOSER_TITLE, COMMAND1)
        finally:
            if program.poll() is None:
                program.kill()
            program.wait()
    finally:
        if session:
            session.stop()
        shutil.rmtree(root, ignore_errors=True)
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
