#!/usr/bin/python3
"""The real Tessaline under Xvfb (trayer as the tray host) against the fault
server on 127.0.0.1 port 25, nobody pressing anything but where a scenario
says so: failures of the mail server never hold the run, freeze the program,
double a report under a second Message-ID or lose a deferred recipient.

Usage: mail_faults_test.py --app-dir DIR --fault-server PATH --scenario NAME
Scenarios: recover, outage, silent, late, defer.
Run it in a network of its own (tools/private-net.sh): the program mails to port 25.
"""

import argparse
import os
import shutil
import sqlite3
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import run_on_desktop  # noqa: E402
from e2e_test import report_lines  # noqa: E402
from fault_server import FaultServer  # noqa: E402

MAIN = "Tessaline"  # the main window's caption, and the title of a mail failure box
COMMAND4 = (4 + 315, 306 + 11)
TRAY_ICON = (16, 16)
BODY = "監視フォルダに変更がありました。"


def all_lines(server):
    return [line for message in server.messages() for line in report_lines(message)]


def lines_by_id(server):
    ids = {}
    for message in server.messages():
        for line in report_lines(message):
            ids.setdefault(line, set()).add(message["Message-ID"])
    return ids


class Program:
    """One installed copy with a seeded settings file and one watched folder."""

    def __init__(self, desktop, app_dir, root, to="admin@example.jp"):
        self.desktop = desktop
        self.folder = os.path.join(root, "app")
        self.watched = os.path.join(root, "watched")
        os.makedirs(self.folder)
        os.makedirs(self.watched)
        for name in ("Tessaline", "vorn.qzt"):
            shutil.copy2(os.path.join(app_dir, name), self.folder)
        db = os.path.join(self.folder, "Tessaline.qzt")
        shutil.copy2(os.path.join(self.folder, "vorn.qzt"), db)
        with sqlite3.connect(db) as con:
            con.execute("INSERT INTO t_folder (folder, TimeStamp) VALUES (?, '')",
                        (self.watched,))
            con.execute('INSERT INTO t_mail (id, smtp, "from", "to", subject, message) '
                        "VALUES (1, '127.0.0.1', 'tessaline@example.jp', ?, '監視レポート', ?)",
                        (to, BODY))
        con.close()
        self.count = 0

    def start_run(self):
        self.proc = self.desktop.start([os.path.join(self.folder, "Tessaline")])
        window = self.desktop.wait_for(lambda: self.desktop.visible(MAIN), 20,
                                       "the main window")[0]
        self.desktop.wait_for(lambda: self.desktop.geometry(window).get("WIDTH", 0) > 100, 10,
                              "the main window's size")
        self.window = window
        self.desktop.click_until(window, *COMMAND4, lambda: not self.desktop.visible(MAIN), 15,
                                 "the window to hide")

    def touch(self):
        """A new file: the next pass has a report."""
        self.count += 1
        name = os.path.join(self.watched, "f%03d.txt" % self.count)
        with open(name, "w") as f:
            f.write(name)
        return "追加：" + name

    def boxes(self):
        """The failure boxes on screen (the main window stays hidden)."""
        return self.desktop.visible(MAIN)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


def check_recover(desktop, program, server):
    """The server refuses, a box appears and stays open; the server is good
    again: the kept report and the next one arrive within 30 s, the box still
    open, nobody pressing anything."""
    kept = program.touch()
    program.start_run()
    box = desktop.wait_for(program.boxes, 30, "the failure box")
    server.switch("accept")
    recovered = time.monotonic()
    newer = program.touch()
    desktop.wait_for(lambda: {kept, newer} <= set(all_lines(server)), 30,
                     "both reports after the recovery",
                     seen=lambda: "the server's report lines: %r" % all_lines(server))
    took = time.monotonic() - recovered
    assert program.boxes() == box, "the box was closed or replaced: %s" % program.boxes()
    assert program.proc.poll() is None
    print("recover: both reports %.1f s after the recovery, the box still open: ok" % took)


def check_outage(desktop, program, server):
    """A 2-minute outage with files changing at every pass: one box."""
    program.touch()
    program.start_run()
    start = time.monotonic()
    seen = set()
    while time.monotonic() - start < 120:
        program.touch()
        boxes = program.boxes()
        assert len(boxes) <= 1, "boxes stacked: %s" % boxes
        seen.update(boxes)
        time.sleep(2)
    assert len(seen) == 1, "boxes in the outage: %s" % seen
    server.switch("accept")
    program.touch()  # files go on changing: the next pass sends at once, the back-off aside
    expected = {"追加：%s/f%03d.txt" % (program.watched, i) for i in range(1, program.count + 1)}
    desktop.wait_for(lambda: expected <= set(all_lines(server)), 60,
                     "every report of the outage",
                     seen=lambda: "missing: %r" % sorted(expected - set(all_lines(server))))
    print("outage: 2 minutes, %d files, one box, every report after it: ok" % program.count)


def check_silent(desktop, program, server):
    """A silent server holding a mail: a double-click on the tray icon brings
    the window back within 1 s."""
    program.touch()
    program.start_run()
    desktop.wait_for(lambda: "DATA" in server.log() or "CONNECT" in " ".join(server.log()), 30,
                     "the mail to reach the server")
    time.sleep(1)  # the mail is in flight now, the server saying nothing
    desktop.xdotool("mousemove", str(TRAY_ICON[0]), str(TRAY_ICON[1]))
    clicked = time.monotonic()
    desktop.xdotool("click", "--repeat", "2", "--delay", "80", "1")
    desktop.wait_for(lambda: desktop.visible(MAIN), 5, "the window back")
    took = time.monotonic() - clicked
    assert took <= 1.0, "the window came back %.2f s after the double-click" % took
    print("silent: window back %.2f s after the double-click, the mail in flight: ok" % took)


def check_late(desktop, program, server):
    """A server that stores the mail but answers after the 60-s time-out, with
    a newer report before the retry: no report line under two Message-IDs."""
    first = program.touch()
    program.start_run()
    desktop.wait_for(lambda: server.messages(), 40, "the first mail stored")
    newer = program.touch()
    desktop.wait_for(lambda: newer in all_lines(server), 150, "the newer report",
                     seen=lambda: "the server's report lines: %r" % all_lines(server))
    ids = lines_by_id(server)
    doubled = {line: sorted(found) for line, found in ids.items() if len(found) > 1}
    assert not doubled, "lines under two Message-IDs: %s" % doubled
    assert len(ids[first]) == 1 and first in ids, ids
    print("late: %d mails stored, every line under one Message-ID: ok" % len(server.messages()))


def check_defer(desktop, program, server):
    """A 450 for one recipient on the first two attempts: that recipient gets
    the report exactly once, the other exactly once."""
    line = program.touch()
    program.start_run()

    def taken():
        log = server.log()
        late = log.count("RCPT TO:<late@example.jp>") - 2
        return late >= 1 and log.count("MESSAGE") >= 2

    desktop.wait_for(taken, 90, "the deferred recipient to take the report")
    time.sleep(15)  # nothing more goes out
    log = server.log()
    assert log.count("RCPT TO:<admin@example.jp>") == 1, log
    assert log.count("RCPT TO:<late@example.jp>") == 3, log  # two deferred, one taken
    messages = server.messages()
    assert len(messages) == 2, [m["Message-ID"] for m in messages]
    assert messages[0]["Message-ID"] == messages[1]["Message-ID"]
    assert all(report_lines(m) == [line] for m in messages)
    print("defer: each recipient took the report once, under one Message-ID: ok")


SCENARIOS = {
    "recover": (check_recover, "data451", [], "admin@example.jp"),
    "outage": (check_outage, "data451", [], "admin@example.jp"),
    "silent": (check_silent, "silent", [], "admin@example.jp"),
    "late": (check_late, "accept", ["late=65"], "admin@example.jp"),
    "defer": (check_defer, "accept", ["defer=late@example.jp:2"],
              "admin@example.jp, late@example.jp"),
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app-dir", required=True)
    parser.add_argument("--fault-server", required=True)
    parser.add_argument("--scenario", required=True, choices=sorted(SCENARIOS))
    args = parser.parse_args()
    check, scenario, options, to = SCENARIOS[args.scenario]

    def body(desktop, root):
        server = program = None
        try:
            server = FaultServer(args.fault_server, os.path.join(root, "server"), scenario,
                                 *options)
            program = Program(desktop, args.app_dir, root, to)
            check(desktop, program, server)
        finally:
            if program is not None and hasattr(program, "proc"):
                program.close()
            if server is not None:
                server.close()

    return run_on_desktop("tessaline-mail-faults-", body)


if __name__ == "__main__":
    sys.exit(main())
