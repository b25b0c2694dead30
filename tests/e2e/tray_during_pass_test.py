#!/usr/bin/python3
"""A tray double-click during a long pass brings the window back when that pass
ends at the latest: the real Tessaline under Xvfb with trayer as the tray host,
a real SMTP server on 127.0.0.1 port 25.

The pass is a first pass over a big folder without a baseline: it writes every
file's row, so its journal beside the settings file shows when it runs.

Usage: tray_during_pass_test.py --app-dir DIR --sink PATH [--files N]
Run it in a network of its own (tools/private-net.sh).
"""

import argparse
import os
import sqlite3
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import run_on_desktop  # noqa: E402
from e2e_test import COMMAND4, MAIN, TRAY_ICON, Sink, install, seed  # noqa: E402


def make_files(folder, count):
    os.makedirs(folder)
    for i in range(count):
        os.close(os.open(os.path.join(folder, "f%07d.txt" % i), os.O_CREAT | os.O_WRONLY, 0o644))


def outbox_empty(folder):
    try:
        con = sqlite3.connect("file:%s?mode=ro" % os.path.join(folder, "Tessaline.qzt"),
                              uri=True, timeout=0.05)
        try:
            return con.execute("SELECT COUNT(*) FROM t_outbox").fetchone()[0] == 0
        finally:
            con.close()
    except sqlite3.Error:
        return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app-dir", required=True)
    parser.add_argument("--sink", required=True)
    parser.add_argument("--files", type=int, default=400000)
    args = parser.parse_args()

    def body(desktop, root):
        sink = None
        try:
            folder = os.path.join(root, "run")
            exe = install(args.app_dir, folder)
            big = os.path.join(root, "big")
            make_files(big, args.files)
            seed(folder, [big])
            journal = os.path.join(folder, "Tessaline.qzt-journal")
            sink = Sink(args.sink, os.path.join(root, "mails"))

            program = desktop.start([exe])
            window = desktop.wait_for(lambda: desktop.visible(MAIN), 20, "the main window")[0]
            desktop.click_until(window, *COMMAND4, lambda: not desktop.visible(MAIN), 15,
                                "the window to hide")

            desktop.wait_for(lambda: os.path.exists(journal), 60, "the first pass to write")
            desktop.click_screen(*TRAY_ICON, repeat=2)
            clicked = time.monotonic()
            assert os.path.exists(journal), \
                "the pass ended before the double-click: use more --files"

            # The pass ends with its commit (the journal goes) and its mail (every
            # part of the report accepted: the outbox is empty).
            pass_end = mailed = None
            deadline = clicked + 60
            while time.monotonic() < deadline:
                if pass_end is None and not os.path.exists(journal):
                    pass_end = time.monotonic()
                if mailed is None and pass_end is not None and outbox_empty(folder):
                    mailed = time.monotonic()
                if desktop.visible(MAIN):
                    break
                time.sleep(0.05)
            shown = time.monotonic()
            assert desktop.visible(MAIN), "the double-click during the pass was lost"
            assert program.poll() is None
            ended = max(t for t in (pass_end, mailed, clicked) if t is not None)
            late = shown - ended
            assert late < 2.0, "the window came back %.1f s after the pass and its mail" % late
            print("tray: a double-click %.1f s before the pass ended brought the window back: ok"
                  % ((pass_end or shown) - clicked))
            program.kill()
            program.wait()
        finally:
            if sink:
                sink.close()

    return run_on_desktop("tessaline-tray-pass-", body)


if __name__ == "__main__":
    sys.exit(main())
