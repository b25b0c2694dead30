#!/usr/bin/python3
"""The program on a native Wayland session: sway on its headless backend
with waybar's tray (a StatusNotifierItem host), QT_QPA_PLATFORM=wayland, as
an ordinary user (sway refuses root; run it inside tools/private-net.sh).

--start hides the window into the tray and the icon registers with the
host; the host's activation (what waybar sends for a click: the headless
backend has no pointer to click with) brings the window back; a second start
brings the hidden window back, shows the refusal box and ends with 0.

Usage: wayland_tray_test.py --app-dir DIR
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import DESKTOP_START_SECONDS, Desktop, wait_until  # noqa: E402
from e2e_test import ERROR_TITLE, MAIN, install, seed  # noqa: E402
from status_notifier import StatusNotifierQueries  # noqa: E402

SWAY_CONFIG = """output HEADLESS-1 resolution 1280x800
bar swaybar_command waybar
"""
MAIN_HEIGHT = 331  # the main window's client height at 96 dpi
WAYBAR_CONFIG = json.dumps({"layer": "top", "position": "top", "height": 30,
                            "modules-right": ["tray"], "tray": {"icon-size": 22}})


class WaylandSession(StatusNotifierQueries):
    """A session bus, sway (headless) and waybar, in a private home."""

    def __init__(self, root):
        self.procs = []
        home = os.path.join(root, "home")
        runtime = os.path.join(root, "runtime")
        os.makedirs(runtime, mode=0o700)
        for path, text in ((".config/sway/config", SWAY_CONFIG),
                           (".config/waybar/config", WAYBAR_CONFIG)):
            os.makedirs(os.path.dirname(os.path.join(home, path)), exist_ok=True)
            with open(os.path.join(home, path), "w") as f:
                f.write(text)
        self.env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime,
                        XDG_CONFIG_HOME=os.path.join(home, ".config"),
                        WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1",
                        WLR_RENDERER="pixman", QT_QPA_PLATFORM="wayland")
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "SWAYSOCK"):
            self.env.pop(name, None)
        bus = self.start(["dbus-daemon", "--session", "--nofork", "--print-address=1"])
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
        sway = self.start(["sway"])
        Desktop.wait_started(sway, lambda: self.socket(runtime, "sway-ipc."), "sway")
        self.env["SWAYSOCK"] = self.socket(runtime, "sway-ipc.")
        self.env["WAYLAND_DISPLAY"] = os.path.basename(self.socket(runtime, "wayland-"))
        wait_until(self.host_ready, DESKTOP_START_SECONDS, "waybar's tray")

    @staticmethod
    def socket(runtime, prefix):
        for name in sorted(os.listdir(runtime)):
            if name.startswith(prefix) and not name.endswith(".lock"):
                return os.path.join(runtime, name)
        return None

    def start(self, argv):
        proc = subprocess.Popen(argv, env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        self.procs.append(proc)
        return proc

    @property
    def bus_env(self):
        return self.env

    def activate(self, item):
        """What the host sends for a click on the icon."""
        service, _, path = item.partition("/")
        self.bus_call("--dest=" + service, "/" + (path or "StatusNotifierItem"),
                      "org.kde.StatusNotifierItem.Activate", "int32:0", "int32:0")

    def shown(self, title):
        """Whether a window with that title is mapped on the output."""
        out = subprocess.run(["swaymsg", "-t", "get_tree", "-r"], env=self.env,
                             capture_output=True, text=True, timeout=10)
        if out.returncode != 0:
            return False
        found = []

        def walk(node):
            if node.get("name") == title and node.get("visible"):
                found.append(node)
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)
        walk(json.loads(out.stdout))
        return bool(found)

    def floating(self, title):
        """The heights of the floating windows with that title, bottom first
        (sway stacks a workspace's floating windows in the order it lists
        them)."""
        out = subprocess.run(["swaymsg", "-t", "get_tree", "-r"], env=self.env,
                             capture_output=True, text=True, timeout=10)
        if out.returncode != 0:
            return []
        found = []

        def walk(node):
            for child in node.get("floating_nodes", []):
                if child.get("name") == title and child.get("visible"):
                    found.append(child["rect"]["height"])
            for child in node.get("nodes", []):
                walk(child)
        walk(json.loads(out.stdout))
        return found

    def close(self, title):
        subprocess.run(["swaymsg", '[title="^%s$"] kill' % title], env=self.env,
                       capture_output=True, timeout=10)

    def stop(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.kill()
            proc.wait()


def start_hidden(session, exe):
    program = session.start([exe, "--start"])
    wait_until(session.registered_items, 20, "the icon registered with waybar's tray")
    wait_until(lambda: not session.shown(MAIN), 10, "the window to hide")
    return program


def end(program):
    if program.poll() is None:
        program.kill()
    program.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app-dir", required=True)
    args = parser.parse_args()
    if os.geteuid() == 0:
        print("run inside tools/private-net.sh: sway refuses root")
        return 1
    root = tempfile.mkdtemp(prefix="tessaline-wayland-")
    session = None
    try:
        session = WaylandSession(root)
        folder = os.path.join(root, "app")
        exe = install(args.app_dir, folder)
        watched = os.path.join(folder, "watched")  # empty: nothing to mail
        os.makedirs(watched)
        seed(folder, [watched])

        program = start_hidden(session, exe)
        try:
            session.activate(session.registered_items()[0])
            wait_until(lambda: session.shown(MAIN), 10, "the window back")
            wait_until(lambda: not session.registered_items(), 10, "the icon to go")
            print("wayland: --start hides into the tray, the host's activation restores: ok")
        finally:
            end(program)

        program = start_hidden(session, exe)
        try:
            second = session.start([exe])
            wait_until(lambda: session.shown(MAIN), 15, "the window back at a second start")
            wait_until(lambda: session.shown(ERROR_TITLE), 15, "the refusal box")
            session.close(ERROR_TITLE)
            code = second.wait(15)
            assert code == 0, "the second start ended with %s" % code
            assert program.poll() is None, "the running copy ended"
            print("wayland: a second start brings the hidden window back, "
                  "shows the refusal and ends: ok")
        finally:
            end(program)

        # No folder watched: the run tells it in a box titled with the main
        # window's caption, shown while the window is in the tray. A second
        # start brings the window back under it: the box stays on top.
        lonely = os.path.join(root, "no-folder")
        exe = install(args.app_dir, lonely)
        seed(lonely, [])
        program = session.start([exe, "--start"])
        try:
            wait_until(session.registered_items, 20, "the icon registered with waybar's tray")
            # The main window is 331 pixels high, the box far less.
            wait_until(lambda: [h for h in session.floating(MAIN) if h < MAIN_HEIGHT], 15,
                       "the box of no folder")
            wait_until(lambda: all(h < MAIN_HEIGHT for h in session.floating(MAIN)), 10,
                       "the window to hide")
            second = session.start([exe])
            wait_until(lambda: any(h >= MAIN_HEIGHT for h in session.floating(MAIN)), 15,
                       "the window back at a second start")
            wait_until(lambda: session.shown(ERROR_TITLE), 15, "the refusal box")
            session.close(ERROR_TITLE)
            assert second.wait(15) == 0

            def box_on_top():
                heights = session.floating(MAIN)
                return len(heights) == 2 and heights[-1] < MAIN_HEIGHT <= heights[0]
            wait_until(box_on_top, 15, "the box over the main window")
            print("wayland: a box of the run stays over the window a second start brings back: ok")
        finally:
            end(program)
    finally:
        if session:
            session.stop()
        shutil.rmtree(root, ignore_errors=True)
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
