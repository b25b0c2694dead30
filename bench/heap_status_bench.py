#!/usr/bin/python3
"""What a report leaves behind in `tessaline run`, what a quiet pass costs it,
and what `tessaline status` costs after a big pass.

heap: a folder of N files (10 000 by default, each with its own modification
time) watched without sub-folders, twice on the same files:
  - quiet: the baseline taken by `config folder add` after the files were
    made, so no pass of the run finds anything;
  - report: added empty and filled before the run starts, so its first pass
    reports every file (N lines) to the aiosmtpd sink.
VmRSS is read 5 passes after the report's mail was accepted (5 passes after
the first for quiet), and the CPU time of the passes in between (every
thread's run time from /proc/PID/task/*/schedstat): with the change hints on
(inotify), each is a no-change pass that lists nothing.

status: a tree of N files (1 000 000 by default; root/tNNN/iNNN/fileN, 10 a
folder) added empty with its sub-folders and filled; the run's first pass
reports every file; no server listens, so the report stays waiting. Then the
run is stopped and `tessaline status` and `tessaline status --json` run 11
times each (the median wall time), then 3 times each under GNU time (the
largest peak resident set).

Usage: heap_status_bench.py --app-dir DIR --sink PATH [heap|status] [--files N]
Needs to bind 127.0.0.1:25: run it under tools/private-net.sh. Folders are
made in $TMPDIR and removed at the end.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)
from e2e_test import Sink  # noqa: E402
from run_memory_bench import Run, read_status, wait_for  # noqa: E402
from service_bench import memory_kib  # noqa: E402

FIRST_TIME = 1767225600  # 2026-01-01; one second more per file


def make_timed(path, seconds):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT, 0o644)
    try:
        os.utime(fd, (seconds, seconds))
    finally:
        os.close(fd)


def make_flat(root, files):
    for f in range(files):
        make_timed(os.path.join(root, "file%d" % f), FIRST_TIME + f)


def make_tree(root, files):
    for leaf in range(files // 10):
        folder = os.path.join(root, "t%03d" % (leaf // 100), "i%03d" % (leaf % 100))
        os.makedirs(folder)
        for f in range(10):
            make_timed(os.path.join(folder, "file%d" % f), FIRST_TIME + leaf * 10 + f)


def cpu_ns(pid):
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                total += int(f.read().split()[0])
        except OSError:
            pass  # a mail thread that ended meanwhile
    return total


def passes_later(run, count, seconds=40):
    """Waits for `count` more passes (the record is touched after each)."""
    for _ in range(count):
        last = os.stat(run.status).st_mtime
        wait_for(lambda: os.stat(run.status).st_mtime > last, seconds, "the next pass")


def heap_case(app_dir, sink_path, root, files, report):
    folder = os.path.join(root, "w")
    os.makedirs(folder)
    if not report:
        make_flat(folder, files)
    sink = Sink(sink_path, os.path.join(root, "mails"))
    try:
        run = Run(app_dir, os.path.join(root, "settings"), folder, False, start=False)
        try:
            if report:
                make_flat(folder, files)
            run.start()
            settled = run.idle_after_mail(300)
            wait_for(lambda: os.stat(run.status).st_mtime > settled, 60, "one more pass")
            status = read_status(run.status)
            if report and status["changeCount"] != 0:
                raise AssertionError("the record is not of a pass after the report")
            passes_later(run, 1)
            before = cpu_ns(run.proc.pid)
            passes_later(run, 3)
            per_pass_ms = (cpu_ns(run.proc.pid) - before) / 3 / 1e6
            time.sleep(1)
            memory = memory_kib(run.proc.pid)
        finally:
            run.close()
        lines = sum(1 for m in sink.messages()
                    for line in m.get_payload(decode=True).decode(
                        "cp932" if m.get_content_charset() in ("shift-jis", "shift_jis")
                        else m.get_content_charset()).split("\r\n")
                    if line.startswith("追加："))
    finally:
        sink.close()
    if lines != (files if report else 0):
        raise AssertionError("%d lines mailed" % lines)
    return memory, per_pass_ms


def heap(app_dir, sink_path, root, files):
    quiet, quiet_cpu = heap_case(app_dir, sink_path, os.path.join(root, "quiet"), files, False)
    after, after_cpu = heap_case(app_dir, sink_path, os.path.join(root, "report"), files, True)
    print("%d files, quiet run: VmRSS %.2f MiB (own %.2f MiB), CPU %.2f ms per pass"
          % (files, quiet["rss"] / 1024, quiet["anon"] / 1024, quiet_cpu))
    print("%d files, 5 passes after a %d-line report: VmRSS %.2f MiB (own %.2f MiB), "
          "CPU %.2f ms per pass; %+.2f MiB over the quiet run"
          % (files, files, after["rss"] / 1024, after["anon"] / 1024, after_cpu,
             (after["rss"] - quiet["rss"]) / 1024))


def status(app_dir, root, files):
    tree = os.path.join(root, "tree")
    os.makedirs(tree)
    run = Run(app_dir, os.path.join(root, "settings"), tree, True, start=False)
    make_tree(tree, files)
    run.start()
    try:
        wait_for(lambda: (read_status(run.status) or {}).get("changeCount", 0) >= files, 1800,
                 "the first pass's record")
    finally:
        run.close()
    record = os.stat(run.status).st_size
    for words in (["status"], ["status", "--json"]):
        argv = [run.cli, *words, "--settings", run.settings]
        walls = []
        for _ in range(11):
            began = time.monotonic()
            subprocess.run(argv, env=run.env, stdout=subprocess.DEVNULL, check=True)
            walls.append((time.monotonic() - began) * 1000)
        # A child's own peak: GNU time's, since a child of this interpreter
        # counts the interpreter's pages from before its exec.
        peaks = []
        for _ in range(3):
            measured = subprocess.run(["/usr/bin/time", "-f", "%M", *argv], env=run.env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                      check=True, text=True)
            peaks.append(int(measured.stderr.split()[-1]))
        print("%d files, 1 report waiting, record of %d bytes: `tessaline %s` %.1f ms "
              "(median of 11), peak resident %.1f MiB"
              % (files, record, " ".join(words), statistics.median(walls), max(peaks) / 1024))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app-dir", required=True)
    parser.add_argument("--sink", required=True)
    parser.add_argument("case", nargs="?", choices=["heap", "status"], default="heap")
    parser.add_argument("--files", type=int)
    args = parser.parse_args()
    root = tempfile.mkdtemp(prefix="tessaline-heap-status-bench-")
    try:
        if args.case == "heap":
            heap(args.app_dir, args.sink, root, args.files or 10000)
        else:
            status(args.app_dir, root, args.files or 1000000)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
