"""A headless desktop for end-to-end runs: Xvfb, a tray host and xdotool."""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from waiting import wait_until  # noqa: E402,F401  (the scripts take it from here)

# Seconds a desktop's own program (window manager, panel, tray) may take to
# come up. A deadline, not a timing: under a loaded machine with sanitised
# builds beside it, xfwm4 was once seen to take more than 10 s.
DESKTOP_START_SECONDS = 60

# Starts of Xvfb tried before a desktop gives up.
XVFB_STARTS = 3

# Lines of each program's output a failed wait shows.
OUTPUT_LINES_SHOWN = 15


def _connect_own_display():
    """Makes python-xlib reach the X server of this network namespace, as
    libxcb (xdotool, Qt, the panels) does: its abstract socket first.
    python-xlib takes the file /tmp/.X11-unix/XN whenever it exists, and that
    file is shared by every network namespace, while abstract sockets are
    not: a test run in another private network whose Xvfb took the same
    display number has replaced it with its own. Requests then went to that
    other display (BadWindow for our windows, or a refused connection once it
    ended), and a close request sent that way never reached the program."""
    try:
        from Xlib.support import unix_connect  # python3-xlib
    except ImportError:
        return
    file_first = unix_connect.get_socket

    def abstract_first(dname, protocol, host, dno):
        if protocol in (None, "", "unix") and host in (None, "", "unix"):
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                sock.connect("\0/tmp/.X11-unix/X%d" % dno)
            except OSError:
                sock.close()
            else:
                sock.set_inheritable(False)
                return sock
        return file_first(dname, protocol, host, dno)

    unix_connect.get_socket = abstract_first


_connect_own_display()


def gone_window_errors():
    """The errors python-xlib raises for a window that went away between two
    calls: to a waiting test, a window not there (yet)."""
    try:
        import Xlib.error
    except ImportError:
        return ()
    return (Xlib.error.BadWindow, Xlib.error.BadDrawable, Xlib.error.BadMatch)


class ProgramOutput:
    """Reads all a started program writes as it comes, so that a pipe that
    nobody reads never stops the program, and keeps it for a failure's
    message and for checks of the whole output."""

    def __init__(self, stream):
        self._chunks = []
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self._thread.start()

    def _read(self, stream):
        for chunk in iter(lambda: stream.read1(65536), b""):
            with self._lock:
                self._chunks.append(chunk)

    def data(self, wait=0):
        """The bytes written so far; with `wait`, first up to that many
        seconds for the program's end of output."""
        if wait:
            self._thread.join(wait)
        with self._lock:
            return b"".join(self._chunks)

    def text(self, wait=0):
        return self.data(wait).decode(errors="replace")

    def last_lines(self, count=OUTPUT_LINES_SHOWN):
        """The last lines; for a sanitiser's report, its head too (what went
        wrong and where), which the stack's tail would leave out."""
        lines = self.text().splitlines()
        for index, line in enumerate(lines):
            if "ERROR: AddressSanitizer" in line or "runtime error:" in line:
                head = lines[index:index + 2 * count]
                if index + 2 * count < len(lines) - count:
                    return head + ["..."] + lines[-count:]
                return lines[index:]
        return lines[-count:]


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
        # With several starting at once, Xvfb was seen to fail now and then
        # ("XKB: Failed to compile keymap"): a failed start is tried again.
        for attempt in range(1, XVFB_STARTS + 1):
            number, failure = self._start_xvfb(size)
            if number:
                break
            if attempt == XVFB_STARTS:
                raise RuntimeError("Xvfb did not start, %d times; the last said: %s"
                                   % (XVFB_STARTS, failure))
            print("Xvfb did not start, starting it again: %s" % failure.splitlines()[-1:])
        self.display = ":" + number
        self.env = dict(os.environ, DISPLAY=self.display, QT_QPA_PLATFORM="xcb")
        self.env.pop("WAYLAND_DISPLAY", None)
        if with_tray:
            # Top-left, so the first icon sits at a known place.
            tray = self.start(["trayer", "--edge", "top", "--align", "left", "--widthtype",
                               "request", "--height", "32", "--SetDockType", "true",
                               "--expand", "false"])
            self.wait_started(tray, lambda: self.search("--class", "trayer"), "trayer")

    def _start_xvfb(self, size):
        """Starts Xvfb on a free display: (number, None), or (None, what it said)."""
        read_fd, write_fd = os.pipe()
        said = tempfile.TemporaryFile()
        # -noreset: an X server resets when its last client leaves, and a
        # client connecting meanwhile is turned away. While trayer was coming
        # up, each poll's xdotool was that last client: 1 to 3 of 36 starts
        # side by side saw "cannot open display", none of 144 with -noreset.
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", size, "-nolisten", "tcp",
             "-noreset"],
            pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=said)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        if number:
            said.close()
            self.procs.append(xvfb)
            return number, None
        try:
            xvfb.wait(10)
        except subprocess.TimeoutExpired:
            xvfb.kill()
            xvfb.wait()
        said.seek(0)
        text = said.read().decode(errors="replace").strip()
        said.close()
        return None, "status %s: %s" % (xvfb.returncode, text[-4000:] or "nothing")

    def start(self, argv, cwd=None, read_output=False):
        """Starts argv on this desktop. Its output is kept (output()), unless
        the caller reads proc.stdout itself (`read_output`)."""
        proc = subprocess.Popen(argv, env=self.env, cwd=cwd,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.procs.append(proc)
        if not read_output:
            proc.kept_output = ProgramOutput(proc.stdout)
        return proc

    def output(self, proc, wait=10):
        """All that proc wrote, as bytes; once it ended, up to its last byte."""
        return proc.kept_output.data(wait if proc.poll() is not None else 0)

    def windows_shown(self):
        """Every mapped window with a name, as "id name" lines."""
        lines = []
        for window in self.search("--onlyvisible", "--name", "."):
            lines.append("%s %r" % (window, self.xdotool("getwindowname", window)))
        return lines

    def describe(self):
        """What the desktop shows and what its programs said last: for the
        message of a wait that failed."""
        parts = ["windows shown: %s" % ("; ".join(self.windows_shown()) or "none")]
        for proc in self.procs:
            output = getattr(proc, "kept_output", None)
            if output is None:
                continue
            status = "running" if proc.poll() is None else "ended with %s" % proc.returncode
            name = os.path.basename(str(proc.args[0]))
            lines = output.last_lines()
            parts.append("%s (pid %d, %s), last lines:%s" % (
                name, proc.pid, status,
                "".join("\n    " + line for line in lines) if lines else " none"))
        return "\n".join(parts)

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
        """The window's X, Y, WIDTH and HEIGHT; {} once it went away."""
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

    def click_screen(self, x, y, repeat=1, button=1):
        self.xdotool("mousemove", str(x), str(y))
        time.sleep(0.2)  # as in click()
        self.xdotool("click", "--repeat", str(repeat), "--delay", "80", str(button))

    def click_until(self, window, x, y, effect, timeout, what, attempts=3):
        """Clicks until effect() is true, so that a click lost on a window just
        shown is made again instead of waited on. Only for clicks whose
        repetition does nothing once the first one took effect."""
        return self._until(lambda: self.click(window, x, y), "click at %d,%d" % (x, y),
                           effect, timeout, what, attempts)

    def click_screen_until(self, x, y, effect, timeout, what, repeat=1, attempts=3):
        """click_screen() until effect() is true, as click_until() does. A
        double click made by xdotool is two clicks whose times the X server
        gives as it takes them: on a loaded machine they may stand further
        apart than a double click and count as two single clicks."""
        return self._until(lambda: self.click_screen(x, y, repeat), "click at %d,%d" % (x, y),
                           effect, timeout, what, attempts)

    def _until(self, act, action, effect, timeout, what, attempts):
        for attempt in range(1, attempts + 1):
            act()
            try:
                return self.wait_for(effect, timeout / attempts, what)
            except AssertionError:
                if attempt == attempts:
                    raise
                print("%s: no %s yet, clicking again" % (action, what))
        return None

    def key(self, window, name):
        # Focus, then type through XTEST like a keyboard: a key sent to a window
        # with XSendEvent leaves Qt with a pending key press that the next
        # dialog of any Qt program takes.
        self.xdotool("windowfocus", "--sync", window)
        self.xdotool("key", name)

    def request_close(self, window):
        """Asks the window to close as a window manager's close button does
        (WM_DELETE_WINDOW); there is no window manager to ask for it here.
        Returns whether the X server took the request: False for a window
        that went away meanwhile."""
        from Xlib import X, display, protocol  # python3-xlib
        from Xlib.error import CatchError

        conn = display.Display(self.display)
        try:
            target = conn.create_resource_object("window", int(window))
            protocols = conn.intern_atom("WM_PROTOCOLS")
            delete = conn.intern_atom("WM_DELETE_WINDOW")
            event = protocol.event.ClientMessage(
                window=target, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
            gone = CatchError(*gone_window_errors())
            target.send_event(event, event_mask=X.NoEventMask, onerror=gone)
            conn.sync()  # the server's answer, so that an error is known here
            return gone.get_error() is None
        finally:
            conn.close()

    def screenshot(self, path, window="root"):
        if shutil.which("import"):
            subprocess.run(["import", "-window", window, path], env=self.env, check=True)

    wait_until = staticmethod(wait_until)

    def wait_for(self, condition, seconds, what, seen=None):
        """wait_until with the desktop's state in the failure's message (the
        windows shown, the programs' last lines, and seen() where given); a
        window that went away while condition() read it is not there yet."""
        gone = gone_window_errors()

        def checked():
            try:
                return condition()
            except gone:
                return None

        def state():
            told = self.describe()
            return told if seen is None else seen() + "\n" + told

        return wait_until(checked, seconds, what, seen=state)

    @staticmethod
    def wait_started(proc, condition, what):
        """Waits for a desktop program started with start() to show itself by
        condition(); fails at once, with its output, if it ended instead."""
        def ready():
            if proc.poll() is not None:
                kept = getattr(proc, "kept_output", None)
                output = kept.text(10) if kept else proc.stdout.read().decode(errors="replace")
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
