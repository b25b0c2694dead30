"""A headless desktop for end-to-end runs: Xvfb, a tray host and xdotool."""

import os
import shutil
import subprocess
import time


class Desktop:
    """Starts Xvfb and, optionally, trayer as the notification area."""

    def __init__(self, with_tray=True, size="1280x800x24"):
        self.procs = []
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
            self.start(["trayer", "--edge", "top", "--align", "left", "--widthtype", "request",
                        "--height", "32", "--SetDockType", "true", "--expand", "false"])
            self.wait_for(lambda: self.search("--class", "trayer"), 10, "trayer")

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
        time.sleep(0.2)
        self.xdotool("click", "--repeat", str(repeat), "--delay", "80", "1")

    def click_screen(self, x, y, repeat=1):
        self.xdotool("mousemove", str(x), str(y))
        time.sleep(0.2)
        self.xdotool("click", "--repeat", str(repeat), "--delay", "80", "1")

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

    @staticmethod
    def wait_for(condition, seconds, what):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            value = condition()
            if value:
                return value
            time.sleep(0.1)
        raise AssertionError("timed out after %ss waiting for %s" % (seconds, what))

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
