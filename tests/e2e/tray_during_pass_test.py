#!/usr/bin/python3
"""A tray double-click during a long pass brings the window back when that pass
ends, before the next one: the real Tessaline under Xvfb with trayer as the
tray host, a real SMTP server on 127.0.0.1 port 25.

Input is held back while a pass runs; the wake after the pass lets the
held double-click take effect then. Without it the click waits for some later
X event, such as the one the end of the pass's mail brings. So the server
holds the mail (stopped, SIGSTOP) until the window is back, and the window
must be back before the next pass, 10 s later, has ended. The order is seen,
not timed: the first pass, over a big folder without a baseline, reports every
file, and its status record (`tessaline-status.json` beside the settings file)
says so; the next pass finds nothing and its record says 0 changes. The window
must be seen back while the record is still the first pass's. Then the server
goes on and the report arrives. How long after the pass the window came back
is printed, not asserted (bench/tray_pass_bench.py measures it).

Usage: tray_during_pass_test.py --app-dir DIR --sink PATH [--files N]
Run it in a network of its own (tools/private-net.sh).
"""

import argparse
import json
import os
import signal
import sqlite3
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import run_on_desktop  # noqa: E402
from e2e_test import COMMAND4, MAIN, TRAY_ICON, Sink, install, seed  # noqa: E402

STATUS = "tessaline-status.json"


def make_files(folder, count):
    os.makedirs(folder)
    for i in range(count):
        os.close(os.open(os.path.join(folder, "f%07d.txt" % i), os.O_CREAT | os.O_WRONLY, 0o644))


def recorded_changes(folder):
    """The change count of the last pass's status record; None before the first
    pass's record (it is written whole, by a rename; the one the window leaves
    as it opens holds no pass)."""
    try:
        with open(os.path.join(folder, STATUS), encoding="utf-8") as f:
            record = json.load(f)
        return record["changeCount"] if record["lastPass"] else None
    except (OSError, ValueError, KeyError):
        return None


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


def double_click_during_a_pass(desktop, args, root):
    """Runs the scenario once; returns the seconds from the pass's end (its
    journal gone) to the window seen back."""
    sink = None
    try:
        folder = os.path.join(root, "run")
        exe = install(args.app_dir, folder)
        big = os.path.join(root, "big")
        make_files(big, args.files)
        seed(folder, [big])
        journal = os.path.join(folder, "Tessaline.qzt-journal")
        sink = Sink(args.sink, os.path.join(root, "mails"))
        sink.proc.send_signal(signal.SIGSTOP)  # takes connections, answers none

        program = desktop.start([exe])
        window = desktop.wait_for(lambda: desktop.visible(MAIN), 20, "the main window")[0]
        desktop.click_until(window, *COMMAND4, lambda: not desktop.visible(MAIN), 15,
                            "the window to hide")

        desktop.wait_for(lambda: os.path.exists(journal), 60, "the first pass to write")
        desktop.click_screen(*TRAY_ICON, repeat=2)
        assert os.path.exists(journal), \
            "the pass ended before the double-click: use more --files"

        pass_end = None
        seen = {}

        def back_or_next_pass_ended():
            nonlocal pass_end
            if pass_end is None and not os.path.exists(journal):
                pass_end = time.monotonic()
            # Shown first, then the record read: a record still the first
            # pass's proves the window was back before the next pass ended.
            shown = desktop.visible(MAIN)
            changes = recorded_changes(folder)
            seen.update(shown=shown, changes=changes, pass_ended=pass_end is not None)
            if shown:
                return "shown", changes, time.monotonic()
            if changes == 0:
                return "next pass ended", changes, time.monotonic()
            return None

        outcome, changes, at = desktop.wait_for(
            back_or_next_pass_ended, 120, "the window back or the next pass ended",
            seen=lambda: "last seen: %r" % seen)
        assert outcome == "shown", \
            "the double-click during the pass was still not taken in when the next pass ended" \
            " (last seen: %r)" % seen
        assert changes in (None, args.files), \
            "the window came back only after the next pass (its record: %r changes)" % changes
        assert program.poll() is None
        # The first pass's record, then the next pass's: both passes ran as the
        # order above assumes; then the held report arrives, every part of it.
        desktop.wait_for(lambda: recorded_changes(folder) == 0, 60, "the next pass's record",
                         seen=lambda: "changes recorded: %r" % recorded_changes(folder))
        sink.proc.send_signal(signal.SIGCONT)
        desktop.wait_for(lambda: outbox_empty(folder) and sink.messages(), 90,
                         "the first pass's report mailed", seen=sink.describe)
        late = at - (pass_end if pass_end is not None else at)
        print("tray: the window came back %.2f s after the pass, before the next one: ok" % late)
        program.kill()
        program.wait()
        return late
    finally:
        if sink:
            sink.close()


def arguments(argv=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("--app-dir", required=True)
    parser.add_argument("--sink", required=True)
    parser.add_argument("--files", type=int, default=400000)
    return parser.parse_args(argv)


def main():
    args = arguments()
    return run_on_desktop("tessaline-tray-pass-",
                          lambda desktop, root: double_click_during_a_pass(desktop, args, root))


if __name__ == "__main__":
    sys.exit(main())
