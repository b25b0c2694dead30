#!/usr/bin/python3
"""Measures the real program under Xvfb: start-up time to a shown window, the
resident memory when idle and while a run waits, the CPU a waiting run uses,
and the time from a file change to the report mail being accepted, with
10 folders of 500 files watched.

Usage: program_bench.py --app-dir DIR --sink PATH [--rounds N]
Needs to bind 127.0.0.1:25 (the program's mail port is fixed).
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from desktop import Desktop  # noqa: E402
from e2e_test import COMMAND4, MAIN, Sink, install, seed  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def startup_times(desktop, app_dir, root, rounds):
    times, rss = [], []
    folder = os.path.join(root, "startup")
    exe = install(app_dir, folder)
    seed(folder, [])
    for _ in range(rounds):
        began = time.monotonic()
        proc = desktop.start([exe])
        while not desktop.visible(MAIN):  # each look costs a few ms of xdotool
            if time.monotonic() - began > 30:
                raise AssertionError("no main window")
        times.append(time.monotonic() - began)
        time.sleep(2)
        rss.append(rss_kib(proc.pid))
        proc.kill()
        proc.wait()
    return times, rss


def start_run(desktop, app_dir, sink, root, name, folders, files):
    """Starts the program on `folders` x `files` and clicks the start button;
    returns once the first pass has mailed its report of every file."""
    folder = os.path.join(root, name)
    exe = install(app_dir, folder)
    watched = []
    for i in range(folders):
        path = os.path.join(root, name + "-watched", "f%02d" % i)
        os.makedirs(path)
        for j in range(files):
            with open(os.path.join(path, "file%03d.txt" % j), "w") as f:
                f.write("x")
        watched.append(path)
    seed(folder, watched)
    count = len(sink.messages())
    proc = desktop.start([exe])
    window = desktop.wait_for(lambda: desktop.visible(MAIN), 30, "the main window")[0]
    time.sleep(0.5)
    desktop.click(window, *COMMAND4)
    if files:
        desktop.wait_for(lambda: len(sink.messages()) > count, 60, "the first report")
    time.sleep(1)
    return proc, watched


def cpu_share(proc, seconds):
    before, began = cpu_seconds(proc.pid), time.monotonic()
    time.sleep(seconds)
    return (cpu_seconds(proc.pid) - before) / (time.monotonic() - began)


def monitoring(desktop, app_dir, sink_path, root, rounds):
    sink = Sink(sink_path, os.path.join(root, "mails"))
    try:
        # Waiting alone: one empty folder, so a pass costs next to nothing.
        proc, _ = start_run(desktop, app_dir, sink, root, "idle", 1, 0)
        waiting = cpu_share(proc, 30)
        proc.kill()
        proc.wait()

        proc, watched = start_run(desktop, app_dir, sink, root, "full", 10, 500)
        with_passes = cpu_share(proc, 30)
        waiting_rss = rss_kib(proc.pid)
        latencies = []
        for r in range(rounds):
            time.sleep(1.7 * (r % 6))  # spread the changes over the 10 s cycle
            count = len(sink.messages())
            target = os.path.join(watched[r % 10], "file%03d.txt" % r)
            stamp = os.stat(target).st_mtime
            changed = time.monotonic()
            os.utime(target, (stamp + 5, stamp + 5))
            desktop.wait_for(lambda: len(sink.messages()) > count, 30, "a report")
            latencies.append(time.monotonic() - changed)
        proc.kill()
        proc.wait()
        return waiting, with_passes, waiting_rss, latencies
    finally:
        sink.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app-dir", required=True)
    parser.add_argument("--sink", required=True)
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()
    desktop = Desktop()
    root = tempfile.mkdtemp(prefix="tessaline-bench-")
    try:
        times, rss = startup_times(desktop, args.app_dir, root, args.rounds)
        print("start-up to shown window: median %.0f ms (min %.0f, max %.0f) over %d runs"
              % (statistics.median(times) * 1000, min(times) * 1000, max(times) * 1000, len(times)))
        print("resident memory, idle main window: median %.1f MiB" % (statistics.median(rss) / 1024))
        waiting, with_passes, waiting_rss, latencies = monitoring(
            desktop, args.app_dir, args.sink, root, args.rounds)
        print("CPU while a run waits between passes: %.3f %% of a core" % (waiting * 100))
        print("CPU of a run over 10 x 500 files, passes included: %.3f %% of a core"
              % (with_passes * 100))
        print("resident memory while a run waits: %.1f MiB" % (waiting_rss / 1024))
        print("file change to accepted mail: median %.2f s, max %.2f s over %d changes"
              % (statistics.median(latencies), max(latencies), len(latencies)))
    finally:
        desktop.close()
        shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
