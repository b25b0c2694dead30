#!/usr/bin/python3
"""Kill test of the real Tessaline under Xvfb: nothing is lost.

Usage: kill_test.py --app-dir DIR [--kills N] [--mail-delay SECONDS] [--seed S] [--trees]
                    [--flood N]

With --trees the two folders are watched with their subfolders and the writer
works at depths 0 to 3 of them, making subfolders as it goes.

With --flood N a third folder, watched with its subfolders, holds N files
before the kills: its report of N lines is stored and mailed (in parts: the
server announces a SIZE of 2 MB) while the kills land, and each of its
lines must arrive under one Message-ID only.

A writer creates, modifies and deletes files in two watched folders while the
program is killed with SIGKILL at random moments and started again (its run
started each time), N times. The SMTP server on 127.0.0.1:25 answers each
message only after a delay, so kills land while a mail is going out. Then:
every change appears in the mails, a change appears twice only in a resend
carrying the same Message-ID, the settings file passes integrity_check, and no
-wal or -shm file is left. Before the kills, the folder chooser is opened in
the program's folder while a second process reads Tessaline.qzt; the folder
added and the reports stored afterwards must survive the next start.

Run it in a network of its own (tools/private-net.sh).
"""

import argparse
import asyncio
import collections
import email
import email.policy
import os
import random
import signal
import sqlite3
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import run_on_desktop  # noqa: E402
from e2e_test import COMMAND4, MAIN, install, seed  # noqa: E402

from aiosmtpd.controller import Controller  # noqa: E402

COMMAND1 = (134 + 64, 26 + 38)
CHOOSER_TITLE = "監視するフォルダを選択して下さい"


class SlowServer:
    """Takes every message, answering 250 only after `delay` seconds: a client
    killed meanwhile never hears that its mail was taken."""

    def __init__(self, delay, size_limit=None):
        self.delay = delay
        self.lock = threading.Lock()
        self.mails = []  # (message-id, [report lines]) in the order received
        limits = {"data_size_limit": size_limit} if size_limit else {}
        self.controller = Controller(self, hostname="127.0.0.1", port=25, **limits)
        self.controller.start()

    async def handle_DATA(self, server, session, envelope):
        await asyncio.sleep(self.delay)
        try:
            return self.take(envelope)
        except Exception as error:  # said here: the program would only see a 500
            print("the server could not read a mail: %r" % error, flush=True)
            raise

    def take(self, envelope):
        message = email.message_from_bytes(envelope.original_content, policy=email.policy.default)
        payload = message.get_payload(decode=True)
        charset = message.get_content_charset()
        text = payload.decode("cp932" if charset in ("shift-jis", "shift_jis") else charset)
        _, _, report = text.partition("\r\n\r\n")
        with self.lock:
            self.mails.append((message["Message-ID"],
                               [line for line in report.split("\r\n") if line]))
        return "250 Message accepted for delivery"

    def lines(self):
        with self.lock:
            return [line for _, lines in self.mails for line in lines]

    def snapshot(self):
        with self.lock:
            return list(self.mails)

    def stop(self):
        self.controller.stop()


class Writer(threading.Thread):
    """Changes files and keeps what the mails must say. A file is modified or
    deleted only once its addition was mailed, so each change must show."""

    def __init__(self, folders, server, rng, trees=False):
        super().__init__(daemon=True)
        self.trees = trees
        self.folders = folders
        self.server = server
        self.rng = rng
        self.stop_event = threading.Event()
        self.expected = []  # report lines every mail taken together must hold
        self.count = 0
        self.modified = set()
        self.deleted = set()
        self.added_paths = []
        self.most_files = 400  # per folder: a listing of more fails with 9

    def run(self):
        while not self.stop_event.wait(0.25):
            self.step()

    def step(self):
        seen = set(self.server.lines())
        # Changed again only once the last change was mailed.
        settled = [p for p in self.added_paths if p not in self.deleted and "追加：" + p in seen
                   and (p not in self.modified or "変更：" + p in seen)]
        unmodified = [p for p in settled if p not in self.modified]
        roll = self.rng.random()
        folder = self.folders[(self.count + 1) % len(self.folders)]
        if self.trees:
            folder = os.path.join(folder, self.rng.choice(["", "s1", "s1/s2", "s3/s4/s5"]))
            os.makedirs(folder, exist_ok=True)
        if (roll < 0.6 or not settled) and len(os.listdir(folder)) < self.most_files:
            self.count += 1
            path = os.path.join(folder, "c%05d.txt" % self.count)
            with open(path, "w") as f:
                f.write("x")
            self.added_paths.append(path)
            self.expected.append("追加：" + path)
        elif roll < 0.8 and unmodified:
            path = self.rng.choice(unmodified)
            stamp = os.stat(path).st_mtime
            os.utime(path, (stamp - 3600, stamp - 3600))  # a time no earlier stamp had
            self.modified.add(path)
            self.expected.append("変更：" + path)
        elif settled:
            path = self.rng.choice(settled)
            os.remove(path)
            self.deleted.add(path)
            self.expected.append("削除：" + path)


def no_side_files(database):
    return [s for s in ("-wal", "-shm") if os.path.exists(database + s)]


def start_run(desktop, exe):
    program = desktop.start([exe])
    window = desktop.wait_for(lambda: desktop.visible(MAIN), 30, "the main window")[0]
    desktop.click_until(window, *COMMAND4, lambda: not desktop.visible(MAIN), 15,
                        "the window to hide")
    return program, window


def baseline_rows(database, folder):
    with sqlite3.connect(database) as con:
        count = con.execute("SELECT COUNT(*) FROM t_file WHERE folder=?", (folder,)).fetchone()[0]
    con.close()
    return count


def pending_reports(database):
    with sqlite3.connect(database) as con:
        tables = [r[0] for r in con.execute("SELECT name FROM sqlite_master")]
        pending = (con.execute("SELECT COUNT(*) FROM t_outbox").fetchone()[0]
                   if "t_outbox" in tables else 0)
        # A report's chunks of lines go with it.
        pending += (con.execute("SELECT COUNT(*) FROM t_outbox_chunk").fetchone()[0]
                    if "t_outbox_chunk" in tables else 0)
    con.close()
    return pending


def check_folder_chooser(desktop, exe, database, folder):
    """The chooser opened in the program's folder while another process reads
    the file: what is stored afterwards is still there at the next start."""
    program = desktop.start([exe])
    window = desktop.wait_for(lambda: desktop.visible(MAIN), 30, "the main window")[0]
    chooser = desktop.click_until(window, *COMMAND1, lambda: desktop.visible(CHOOSER_TITLE), 15,
                                  "the chooser")[0]
    reader = sqlite3.connect(database)
    for _ in range(20):  # a second reader across a second of the chooser's life
        reader.execute("SELECT COUNT(*) FROM t_file").fetchall()
        time.sleep(0.05)
    reader.close()
    desktop.key(chooser, "Escape")
    desktop.wait_for(lambda: not desktop.visible(CHOOSER_TITLE), 10, "the chooser to close")
    # Stored afterwards: the filter of a run, and the first pass's baseline.
    desktop.click_until(window, *COMMAND4, lambda: not desktop.visible(MAIN), 15,
                        "the window to hide")
    stored = desktop.wait_for(lambda: baseline_rows(database, folder), 40,
                              "the first pass's baseline")
    program.kill()
    program.wait()
    kept = baseline_rows(database, folder)
    again = sqlite3.connect(database)
    filters = again.execute("SELECT COUNT(*) FROM t_ext").fetchone()[0]
    again.close()
    assert kept >= stored and filters == 1, (stored, kept, filters)
    print("folder chooser with a second reader: %d baseline rows kept" % kept)


def flood_files(folder, files):
    """`files` files in 100 subfolders of `folder`, each with its own time;
    the lines their report must carry."""
    lines = []
    for i in range(files):
        sub = os.path.join(folder, "d%03d" % (i % 100))
        if i < 100:
            os.makedirs(sub)
        path = os.path.join(sub, "flood%06d.txt" % i)
        os.close(os.open(path, os.O_WRONLY | os.O_CREAT, 0o644))
        os.utime(path, (1700000000 + i, 1700000000 + i))
        lines.append("追加：" + path)
    return lines


def check_database_whole(database):
    """The settings file passes SQLite's own check and has no journal beside it."""
    with sqlite3.connect(database) as con:
        integrity = con.execute("PRAGMA integrity_check").fetchone()[0]
    con.close()
    assert integrity == "ok", integrity
    left = no_side_files(database)
    assert not left, "%s left" % left


def make_flood(folder, files, database):
    """A flood of `files` files in a watched folder with its subfolders; the
    lines their report must carry."""
    if not files:
        return []
    lines = flood_files(folder, files)
    with sqlite3.connect(database) as con:
        con.execute("INSERT INTO t_folder (folder, TimeStamp) VALUES (?, '')", (folder,))
        con.execute("INSERT INTO t_folder_option (folder, subfolders) VALUES (?, 1)", (folder,))
    con.close()
    return lines


def check_mails(server, expected):
    mails = server.snapshot()
    by_id = {}
    for message_id, lines in mails:
        if message_id in by_id:
            assert by_id[message_id] == lines, "a resend under %s differs" % message_id
        by_id[message_id] = lines
    counts = collections.Counter(line for lines in by_id.values() for line in lines)
    distinct = list(counts)
    twice = sorted(line for line, count in counts.items() if count > 1)
    assert not twice, "reported twice under different Message-IDs: %s" % twice[:5]
    missing = sorted(set(expected) - set(distinct))
    assert not missing, "%d changes never mailed, e.g. %s" % (len(missing), missing[:5])
    return len(mails), len(mails) - len(by_id)


def check_kills(desktop, root, server, args, rng):
    """Kills at random moments while files change, then one run to the end:
    every change mailed, the file whole, no side files."""
    writer = None
    try:
        app = os.path.join(root, "app")
        exe = install(args.app_dir, app)
        folders = [os.path.join(root, "watched", name) for name in ("a", "b")]
        for folder in folders:
            os.makedirs(folder)
        seed(app, folders)
        for name in ("before-1.txt", "before-2.txt"):
            with open(os.path.join(folders[0], name), "w") as f:
                f.write("x")
        database = os.path.join(app, "Tessaline.qzt")
        check_folder_chooser(desktop, exe, database, folders[0])

        if args.trees:
            with sqlite3.connect(database) as con:
                for folder in folders:
                    con.execute("INSERT INTO t_folder_option (folder, subfolders) VALUES (?, 1)",
                                (folder,))
            con.close()
        flood = make_flood(os.path.join(root, "watched", "flood"), args.flood, database)
        writer = Writer(folders, server, rng, args.trees)
        writer.start()
        for kill in range(args.kills):
            program, _ = start_run(desktop, exe)
            time.sleep(rng.uniform(0.5, 16.0))
            program.send_signal(signal.SIGKILL)
            program.wait()
            left = no_side_files(database)
            assert not left, "after kill %d: %s left" % (kill + 1, left)
        writer.stop_event.set()
        writer.join()

        program, _ = start_run(desktop, exe)
        expected = writer.expected + flood
        try:
            desktop.wait_for(lambda: set(expected) <= set(server.lines()),
                             120 + len(flood) // 1000, "every change mailed")
            # Every report accepted and taken out of the outbox.
            desktop.wait_for(lambda: pending_reports(database) == 0, args.mail_delay + 30,
                             "the outbox to empty")
        except AssertionError as error:
            print(error)  # what is missing is told below
        windows = [desktop.xdotool("getwindowname", w)
                   for w in desktop.search("--onlyvisible", "--name", ".")]
        program.kill()
        program.wait()
        try:
            mails, resends = check_mails(server, expected)
        except AssertionError:
            print("windows shown at the end: %s; reports still pending: %d; mails: %d"
                  % (windows, pending_reports(database), len(server.snapshot())))
            raise
        check_database_whole(database)
        print("kills: %d, changes: %d (a flood of %d), mails: %d (%d resent with the same "
              "Message-ID), integrity_check ok, no -wal/-shm: ok"
              % (args.kills, len(expected), len(flood), mails, resends))
    finally:
        if writer:
            writer.stop_event.set()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app-dir", required=True)
    parser.add_argument("--kills", type=int, default=10)
    parser.add_argument("--mail-delay", type=float, default=3.0)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    parser.add_argument("--trees", action="store_true")
    parser.add_argument("--flood", type=int, default=0)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    print("seed %d, %d kills, %.1f s per mail" % (args.seed, args.kills, args.mail_delay))

    server = SlowServer(args.mail_delay, 2000000 if args.flood else None)
    try:
        return run_on_desktop("tessaline-kill-",
                              lambda desktop, root: check_kills(desktop, root, server, args, rng))
    finally:
        server.stop()


if __name__ == "__main__":
    sys.exit(main())
