#!/usr/bin/python3
"""Peak memory of `tessaline run` and of its mail helper while a flood of new
files is reported, beside the floor (scan_bench floor: readdir and fstatat
over the same tree, no database) in the same run. Every file has its own
modification time.

Cases:
  tree     a first pass reporting a tree of N files (root/tNNN/iNNN/fileN, 10
           files a leaf folder), watched with its sub-folders;
  folders  a first pass reporting 10 folders of N / 10 files each;
  flood    N files added in one pass: a tree made beside the watched folder
           and moved into it while the run watches; also how long after the
           pass's end the first part's mail is at the sink.

For each: the service's VmHWM at the end (and its VmRSS then: what it keeps
between passes, the change hints of every folder among it) and the highest
VmHWM of its mail helpers (read every 20 ms while they live, once they are
the helper), against the idle figures: the
run idle on an empty folder, and the helper of a one-line report. Every line
must arrive once over all the parts.

Usage: flood_bench.py --app-dir DIR --sink PATH --scan-bench PATH
                      [--case tree|folders|flood ...] [--files N]
Needs to bind 127.0.0.1:25: run it under tools/private-net.sh. The trees are
made in $TMPDIR and removed at the end of each case.
"""

import argparse
import collections
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)
from e2e_test import Sink  # noqa: E402
from run_memory_bench import Run, read_status, wait_for  # noqa: E402

MIB = 1024
EPOCH = 1600000000  # the files' times: one second each from here


def status_kib(pid, field):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class HelperPeak(threading.Thread):
    """The highest VmHWM of the children of `pid` (its mail helpers)."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid = pid
        self.peak = 0
        self.helpers = set()
        self.peaks = {}
        self.stop = threading.Event()

    def run(self):
        while not self.stop.wait(0.02):
            try:
                with open("/proc/%d/task/%d/children" % (self.pid, self.pid)) as f:
                    children = [int(c) for c in f.read().split()]
            except OSError:
                continue
            for child in children:
                # Between its fork and its exec a child counts the service's
                # pages as its own: only the helper it becomes counts.
                try:
                    with open("/proc/%d/comm" % child) as f:
                        if not f.read().startswith("tessaline-mail"):
                            continue
                except OSError:
                    continue
                self.helpers.add(child)
                self.peaks[child] = max(self.peaks.get(child, 0), status_kib(child, "VmHWM"))
                self.peak = max(self.peak, self.peaks[child])


def make_file(path, i):
    os.close(os.open(path, os.O_WRONLY | os.O_CREAT, 0o644))
    os.utime(path, (EPOCH + i, EPOCH + i))


def make_tree(root, files, start=0):
    for i in range(files):
        leaf = i // 10
        folder = os.path.join(root, "t%03d" % (leaf // 100), "i%03d" % (leaf % 100))
        if i % 10 == 0:
            os.makedirs(folder)
        make_file(os.path.join(folder, "file%d" % i), start + i)


def make_flat(root, files, start=0):
    os.makedirs(root, exist_ok=True)
    for i in range(files):
        make_file(os.path.join(root, "file%d" % i), start + i)


def lines_at(sink):
    """The report lines of every mail at the sink, counted."""
    counts = collections.Counter()
    for message in sink.messages():
        payload = message.get_payload(decode=True)
        charset = message.get_content_charset()
        text = payload.decode("cp932" if charset in ("shift-jis", "shift_jis") else charset)
        counts.update(line for line in text.split("\r\n") if line.startswith("追加："))
    return counts


def floor(scan_bench, folders):
    out = subprocess.run([scan_bench, "floor", *folders], capture_output=True, text=True,
                         check=True).stdout.split()
    return {"wall_ms": int(out[2]), "cpu_ms": float(out[4]), "peak_kib": int(out[6])}


def first_json_time(folder):
    times = [os.stat(os.path.join(folder, n)).st_mtime for n in os.listdir(folder)
             if n.endswith(".json")]
    return min(times) if times else None


def idle_figures(app_dir, sink_path, root):
    """The run idle on an empty folder, and the helper of a one-line mail."""
    empty = os.path.join(root, "empty")
    os.makedirs(empty)
    run = Run(app_dir, os.path.join(root, "idle-settings"), empty, False)
    try:
        run.idle_after_mail(60)
        time.sleep(3)
        service = status_kib(run.proc.pid, "VmRSS")
    finally:
        run.close()
    one = os.path.join(root, "one")
    os.makedirs(one)
    sink = Sink(sink_path, os.path.join(root, "one-mail"))
    try:
        # Added empty, filled before the run starts: its first pass reports it.
        run = Run(app_dir, os.path.join(root, "one-settings"), one, False, start=False)
        make_flat(one, 1)
        run.start()
        helpers = HelperPeak(run.proc.pid)
        helpers.start()
        try:
            wait_for(lambda: first_json_time(sink.folder), 60, "the one-line mail")
            run.idle_after_mail(60)
        finally:
            helpers.stop.set()
            run.close()
    finally:
        sink.close()
    return service, helpers.peak


def measure(case, app_dir, sink_path, scan_bench, root, files):
    sink = Sink(sink_path, os.path.join(root, "mails"))
    watched = os.path.join(root, "watched")
    try:
        folders = [watched]
        if case == "folders":
            folders = [os.path.join(root, "f%d" % k) for k in range(10)]
        for folder in folders:
            os.makedirs(folder)
        # Added empty, filled before the run starts: its first pass reports
        # every file.
        run = Run(app_dir, os.path.join(root, "settings"), folders[0], case != "folders",
                  start=False)
        for folder in folders[1:]:
            run.config("folder", "add", folder)
        if case == "tree":
            make_tree(watched, files)
        elif case == "folders":
            for k, folder in enumerate(folders):
                make_flat(folder, files // 10, k * (files // 10))
        run.start()
        helpers = HelperPeak(run.proc.pid)
        helpers.start()
        pass_end = None
        try:
            if case == "flood":
                run.idle_after_mail(120)  # the empty baseline taken
                staging = os.path.join(root, "staging")
                os.makedirs(staging)
                make_tree(staging, files)
                os.rename(staging, os.path.join(watched, "new"))

            def reported():
                status = read_status(run.status)
                return status is not None and status.get("changeCount", 0) >= files

            wait_for(reported, 3600, "the pass that finds every file")
            pass_end = time.time()
            first = wait_for(lambda: first_json_time(sink.folder), 1800, "the first mail")
            run.idle_after_mail(3600)
            time.sleep(2)
            service_peak = status_kib(run.proc.pid, "VmHWM")
            service_after = status_kib(run.proc.pid, "VmRSS")
        finally:
            helpers.stop.set()
            run.close()
        counts = lines_at(sink)
        parts = len(sink.messages())
    finally:
        sink.close()
    floor_figures = floor(scan_bench, folders if case != "flood" else [watched])
    twice = sum(1 for c in counts.values() if c > 1)
    if len(counts) != files or twice:
        raise AssertionError("%d distinct lines for %d files, %d twice" %
                             (len(counts), files, twice))
    if os.environ.get("FLOOD_BENCH_HELPERS"):
        print("helpers' peaks (KiB):", helpers.peaks)
    return {"service_peak": service_peak, "service_after": service_after, "helper_peak": helpers.peak, "parts": parts,
            "first_mail_after": max(0.0, first - pass_end), "floor": floor_figures}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app-dir", required=True)
    parser.add_argument("--sink", required=True)
    parser.add_argument("--scan-bench", required=True)
    parser.add_argument("--case", nargs="+", default=["tree", "folders", "flood"])
    parser.add_argument("--files", type=int, default=0)
    args = parser.parse_args()
    root = tempfile.mkdtemp(prefix="tessaline-flood-bench-")
    try:
        idle_service, idle_helper = idle_figures(args.app_dir, args.sink,
                                                 os.path.join(root, "idle"))
        print("idle: service VmRSS %.1f MiB, helper of a one-line mail VmHWM %.1f MiB"
              % (idle_service / MIB, idle_helper / MIB))
        for case in args.case:
            files = args.files or (2000000 if case == "flood" else 1000000)
            where = os.path.join(root, case)
            os.makedirs(where)
            try:
                got = measure(case, args.app_dir, args.sink, args.scan_bench, where, files)
            finally:
                shutil.rmtree(where, ignore_errors=True)
            print("%-7s %8d files: %d part(s), every line once; service peak %.1f MiB "
                  "(idle + %.1f; VmRSS %.1f MiB once mailed), helper peak %.1f MiB "
                  "(idle + %.1f); first part %.1f s after the pass; floor %.1f s wall, "
                  "%.1f s CPU, peak %.1f MiB"
                  % (case, files, got["parts"], got["service_peak"] / MIB,
                     (got["service_peak"] - idle_service) / MIB, got["service_after"] / MIB,
                     got["helper_peak"] / MIB,
                     (got["helper_peak"] - idle_helper) / MIB, got["first_mail_after"],
                     got["floor"]["wall_ms"] / 1000, got["floor"]["cpu_ms"] / 1000,
                     got["floor"]["peak_kib"] / MIB))
            sys.stdout.flush()
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
