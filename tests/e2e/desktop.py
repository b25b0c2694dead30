"""A headless desktop for end-to-end runs: Xvfb, a tray host and xdotool."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from waiting import wait_until  # noqa: E402,F401  (the scripts take it from here)

# Seconds a desktop's own program (window manager, panel, tray) may take to
# come up. A deadline, not a timing: under a loaded machine with sanitised
# builds beside it, xfwm4 was once seen to take more than 10 s.
DESKTOP_START_SECONDS = 60


def run_on_desktop(prefix, body, with_tray=True):
    """Runs body(desktop, root) on a desktop of its own with a temporary folder
    `root`, both removed afterwards; returns the exit status of a passed run."""
    desktop = Desktop(with_tray=with_tray)
    root = tempfile.mkdtemp(prefix=prefix)
    try:
        body(desktop, root)
    finally:
        desktop.close()
        shutil.rmtree(root, ignore_errors=True)
    print("1 passed, 0 failed")
    return 0


class Desktop:
    """Starts Xvfb and, optionally, trayer as the notification area."""

    def __init__(self, with_tray=True, size="1280x800x24"):
        self.procs = []
        self.last_click = None  # time.monotonic() of the last click on a window
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", size, "-nolisten", "tcp"],
            pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        self.procs.append(xvfb)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number
        self.env = dict(os.environ, DISPLAY=self.display, QT_QPA_PLATFORM="xcb")
        self.env.pop("WAYLAND_DISPLAY", None)
        if with_tray:
            # Top-left, so the first icon sits at a known place.
            tray = self.start(["trayer", "--edge", "top", "--align", "left", "--widthtype",
                               "request", "--height", "32", "--SetDockType", "true",
                               "--expand", "false"])
            self.wait_started(tray, lambda: self.search("--class", "trayer"), "trayer")

    def start(self, argv, cwd=None):
        proc = subprocess.Popen(argv, env=self.env, cwd=cwd,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.procs.append(proc)
        return proc

    def xdotool(self, *args):
        out = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True)
        return out.stdout.strip()

    def search(self, *args):
        """Window ids matching an xdotool search, or []."""
        found = self.xdotool("search", *args)
        return [w for w in found.split() if w]

    def visible(self, name):
        return self.search("--onlyvisible", "--name", "^" + name + "$")

    def geometry(self, window):
        info = {}
        for line in self.xdotool("getwindowgeometry", "--shell", window).splitlines():
            key, _, value = line.partition("=")
            info[key] = int(value)
        return info

    def click(self, window, x, y, repeat=1):
        self.xdotool("mousemove", "--window", window, str(x), str(y))
        # The press follows the pointer's arrival after a pause: a press at
        # once was seen lost under a window manager. (xdotool's --sync is no
        # condition to wait on here: it waits 15 s when the pointer is there.)
        time.sleep(0.2)
        self.last_click = time.monotonic()
        self.xdotool("click", "--repeat", str(repeat), "--delay", "80", "1")

    def click_screen(self, x, y, repeat=1):
        self.xdotool("mousemove", str(x), str(y))
        time.sleep(0.2)  # as in click()
        self.xdotool("click", "--repeat", str(repeat), "--delay", "80", "1")

    def click_until(self, window, x, y, effect, timeout, what, attempts=3):
        """Clicks until effect() is true, so that a click lost on a window just
        shown is made again instead of waited on. Only for clicks whose
        repetition does nothing once the first one took effect."""
        for attempt in range(1, attempts + 1):
            self.click(window, x, y)
            try:
                return wait_until(effect, timeout / attempts, what)
            except AssertionError:
                if attempt == attempts:
                    raise
                print("click at %d,%d: no %s yet, clicking again" % (x, y, what))
        return None

    def key(self, window, name):
        # Focus, then type through XTEST like a keyboard: a key sent to a window
        # with XSendEvent leaves Qt with a pending key press that the next
        # dialog of any Qt program takes.
        self.xdotool("windowfocus", "--sync", window)
        self.xdotool("key", name)

    def request_close(self, window):
        """Asks the window to close as a window manager's close button does
        (WM_DELETE_WINDOW); there is no window manager to ask for it here."""
        from Xlib import X, display, protocol  # python3-xlib

        conn = display.Display(self.display)
        try:
            target = conn.create_resource_object("window", int(window))
            protocols = conn.intern_atom("WM_PROTOCOLS")
            delete = conn.intern_atom("WM_DELETE_WINDOW")
            event = protocol.event.ClientMessage(
                window=target, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
            target.send_event(event, event_mask=X.NoEventMask)
            conn.flush()
        finally:
            conn.close()

    def screenshot(self, path, window="root"):
        if shutil.which("import"):
            subprocess.run(["import", "-window", window, path], env=self.env, check=True)

    wait_until = staticmethod(wait_until)

    @staticmethod
    def wait_for(condition, seconds, what):
        return wait_until(condition, seconds, what)

    @staticmethod
    def wait_started(proc, condition, what):
        """Waits for a desktop program started with start() to show itself by
        condition(); fails at once, with its output, if it ended instead."""
        def ready():
            if proc.poll() is not None:
                output = proc.stdout.read().decode(errors="replace")
                raise AssertionError("%s ended with status %s before it was ready:\n%s"
                                     % (what, proc.returncode, output[-4000:]))
            return condition()
        return wait_until(ready, DESKTOP_START_SECONDS, what)

    def colours(self, window, crop=None):
        """How many colours the window (or a WxH+X+Y part of it) shows: 1 while
        nothing is drawn."""
        argv = ["import", "-window", window]
        if crop:
            argv += ["-crop", crop]
        out = subprocess.run(argv + ["-format", "%k", "info:"], env=self.env,
                             capture_output=True, text=True)
        return int(out.stdout.strip() or 0)

    def wait_drawn(self, window, timeout=10, crop=None):
        """Waits until the window shows more than one colour: drawn, so that a
        screenshot shows it."""
        wait_until(lambda: self.colours(window, crop) > 1, timeout, "window %s drawn" % window)

    def close(self):
        # Xvfb last and asked to end, so it removes its socket and lock file
        # and the next desktop's display number is never a stale one.
        *clients, xvfb = self.procs
        for proc in reversed(clients):
            if proc.poll() is None:
                proc.kill()
            proc.wait()
        if xvfb.poll() is None:
            xvfb.terminate()
            try:
                xvfb.wait(5)
            except subprocess.TimeoutExpired:
                xvfb.kill()
        xvfb.wait()
