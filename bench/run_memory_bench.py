#!/usr/bin/python3
"""Resident memory per watched file of `tessaline run`, whole process, after
a run that took its own baseline of a big tree and mailed its report.

For each tree size: a tree of N files (root/tNNN/iNNN/fileN, 10 files a leaf
folder) is watched with its sub-folders, added before the run so that the
run's first pass adds every file; the run's report (one mail, or its parts
when the server's SIZE asks for them) goes to the aiosmtpd sink. Once every
part was accepted and the run's next pass has counted no report waiting,
VmRSS is read and the idle figure is taken from it: the same program run
idle on one empty folder. The difference divided by N is the figure.
With --flat the N files are in the watched folder itself, watched without
sub-folders.

Usage: run_memory_bench.py --app-dir DIR --sink PATH [--flat] [--files N ...]
Needs to bind 127.0.0.1:25: run it under tools/private-net.sh. The trees are
made in $TMPDIR and removed at the end (1 000 000 files: about a GB of
inodes, a few minutes).
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)
from e2e_test import Sink  # noqa: E402
from service_bench import memory_kib  # noqa: E402

FILES_PER_FOLDER = 10


def make_tree(root, files):
    """root/tNNN/iNNN/fileN, 100 inner folders a top folder."""
    leaves = files // FILES_PER_FOLDER
    made = 0
    for leaf in range(leaves):
        folder = os.path.join(root, "t%03d" % (leaf // 100), "i%03d" % (leaf % 100))
        os.makedirs(folder)
        for f in range(FILES_PER_FOLDER):
            os.close(os.open(os.path.join(folder, "file%d" % f), os.O_WRONLY | os.O_CREAT, 0o644))
            made += 1
    return made


def make_flat(root, files):
    """root/fileN, all in the watched folder itself."""
    for f in range(files):
        os.close(os.open(os.path.join(root, "file%d" % f), os.O_WRONLY | os.O_CREAT, 0o644))
    return files


def folder_count(files, flat):
    return 1 if flat else 1 + files // FILES_PER_FOLDER // 100 + files // FILES_PER_FOLDER


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while True:
        found = condition()
        if found:
            return found
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.2)


def read_status(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None  # not written yet, or being replaced


class Run:
    """`tessaline run` on its own settings folder, watching `folder`."""

    def __init__(self, app_dir, settings, folder, subfolders, start=True):
        self.cli = os.path.join(app_dir, "tessaline-cli")
        self.settings = settings
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        self.config("mail", "--server", "127.0.0.1", "--from", "tessaline@example.jp",
                    "--to", "admin@example.jp")
        self.config("folder", "add", folder, *(["--subfolders"] if subfolders else []))
        self.status = os.path.join(settings, "tessaline-status.json")
        self.proc = None
        if start:
            self.start()

    def start(self):
        self.proc = subprocess.Popen([self.cli, "run", "--settings", self.settings],
                                     env=self.env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)

    def config(self, *words):
        subprocess.run([self.cli, "config", *words, "--settings", self.settings],
                       env=self.env, check=True, capture_output=True, timeout=300)

    def idle_after_mail(self, seconds):
        """Waits for a pass that counts no report waiting for its mail (the
        passes that follow the first one's mail); returns its modification
        time."""
        def settled():
            if self.proc.poll() is not None:
                raise AssertionError("tessaline run ended")
            status = read_status(self.status)
            return status is not None and status.get("pending") == 0 and \
                os.stat(self.status).st_mtime
        return wait_for(settled, seconds, "a pass with no report waiting")

    def close(self):
        if self.proc is None:
            return
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(60)


def idle_rss(app_dir, root):
    empty = os.path.join(root, "empty")
    os.makedirs(empty)
    run = Run(app_dir, os.path.join(root, "idle-settings"), empty, False)
    try:
        run.idle_after_mail(60)
        time.sleep(3)
        return memory_kib(run.proc.pid)
    finally:
        run.close()


def reported_lines(sink):
    """The report's lines over all its parts."""
    count = 0
    for message in sink.messages():
        payload = message.get_payload(decode=True)
        charset = message.get_content_charset()
        text = payload.decode("cp932" if charset in ("shift-jis", "shift_jis") else charset)
        count += sum(1 for line in text.split("\r\n") if line.startswith("追加："))
    return count


def measure(app_dir, sink_path, root, files, flat):
    tree = os.path.join(root, "tree")
    os.makedirs(tree)
    sink = Sink(sink_path, os.path.join(root, "mails"))
    try:
        # Added empty, filled before the run starts: the run's first pass
        # finds every file new.
        run = Run(app_dir, os.path.join(root, "settings"), tree, not flat, start=False)
        try:
            made = make_flat(tree, files) if flat else make_tree(tree, files)
            run.start()
            began = time.monotonic()
            wait_for(lambda: any(n.endswith(".json") for n in os.listdir(sink.folder)), 1800,
                     "the first report")
            first_mail = time.monotonic() - began
            settled = run.idle_after_mail(1800)
            # The pass after that: the run waits between passes as it will.
            wait_for(lambda: os.stat(run.status).st_mtime > settled, 120, "one more pass")
            time.sleep(2)
            memory = memory_kib(run.proc.pid)
            peak = int(open("/proc/%d/status" % run.proc.pid).read()
                       .split("VmHWM:")[1].split()[0])
        finally:
            run.close()
        lines = reported_lines(sink)
        parts = len(sink.messages())
    finally:
        sink.close()
    if lines != made:
        raise AssertionError("%d lines reported for %d files" % (lines, made))
    return memory, peak, parts, first_mail


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app-dir", required=True)
    parser.add_argument("--sink", required=True)
    parser.add_argument("--files", type=int, nargs="+", default=[100000, 1000000])
    parser.add_argument("--flat", action="store_true")
    args = parser.parse_args()
    root = tempfile.mkdtemp(prefix="tessaline-run-memory-bench-")
    try:
        idle = idle_rss(args.app_dir, os.path.join(root, "idle"))
        print("idle on an empty folder: VmRSS %.1f MiB (own %.1f MiB)"
              % (idle["rss"] / 1024, idle["anon"] / 1024))
        for files in args.files:
            where = os.path.join(root, "n%d" % files)
            memory, peak, parts, first_mail = measure(args.app_dir, args.sink, where, files,
                                                      args.flat)
            shutil.rmtree(where, ignore_errors=True)
            growth = (memory["rss"] - idle["rss"]) * 1024
            print("%9d files in %d folders: report in %d mail(s), first one after %.1f s; "
                  "VmRSS %.1f MiB after the mail (own %.1f MiB), peak %.1f MiB; "
                  "%.1f bytes per file over idle"
                  % (files, folder_count(files, args.flat), parts, first_mail,
                     memory["rss"] / 1024, memory["anon"] / 1024, peak / 1024, growth / files))
            sys.stdout.flush()
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
