#!/usr/bin/python3
"""Resident memory and idle wake-ups of `tessaline run` beside the desktop
run (the start button, under Xvfb), both watching 10 folders of 500 files
after their first pass, with nothing changing.

Wake-ups are the voluntary context switches of all the process's threads
(each sleep that ends is one). Memory is VmRSS, with its shares: the pages of
shared libraries (RssFile), the process's own (RssAnon) and PSS.

Usage: service_bench.py --app-dir DIR --sink PATH [--seconds N] [--rounds N]
Needs to bind 127.0.0.1:25: run it under tools/private-net.sh.
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)
from desktop import Desktop  # noqa: E402
from e2e_test import Sink  # noqa: E402
from program_bench import start_run  # noqa: E402

FOLDERS, FILES = 10, 500


def status_fields(pid):
    fields = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return fields


def memory_kib(pid):
    fields = status_fields(pid)
    pss = 0
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            if line.startswith("Pss:"):
                pss = int(line.split()[1])
    return {"rss": int(fields["VmRSS"].split()[0]), "anon": int(fields["RssAnon"].split()[0]),
            "file": int(fields["RssFile"].split()[0]), "pss": pss}


def switches(pid):
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/status" % (pid, task)) as f:
            for line in f:
                if line.startswith("voluntary_ctxt_switches:"):
                    total += int(line.split()[1])
    return total


def wakeups_per_minute(pid, seconds):
    before, began = switches(pid), time.monotonic()
    time.sleep(seconds)
    return (switches(pid) - before) * 60 / (time.monotonic() - began)


def watched_folders(root):
    folders = []
    for i in range(FOLDERS):
        path = os.path.join(root, "f%02d" % i)
        os.makedirs(path)
        for j in range(FILES):
            with open(os.path.join(path, "file%03d.txt" % j), "w") as f:
                f.write("x")
        folders.append(path)
    return folders


def measure_service(app_dir, root, seconds):
    cli = os.path.join(app_dir, "tessaline-cli")
    settings = os.path.join(root, "settings")
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}

    def config(*words):
        subprocess.run([cli, "config", *words, "--settings", settings], env=env, check=True,
                       capture_output=True, timeout=120)

    config("mail", "--server", "127.0.0.1", "--from", "tessaline@example.jp",
           "--to", "admin@example.jp")
    for folder in watched_folders(os.path.join(root, "watched")):
        config("folder", "add", folder)
    proc = subprocess.Popen([cli, "run", "--settings", settings], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        status = os.path.join(settings, "tessaline-status.json")
        deadline = time.monotonic() + 60
        while not os.path.exists(status):  # the first pass is over
            if time.monotonic() > deadline or proc.poll() is not None:
                raise AssertionError("no first pass of tessaline run")
            time.sleep(0.2)
        time.sleep(2)
        wakeups = wakeups_per_minute(proc.pid, seconds)
        return memory_kib(proc.pid), wakeups
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait(30)


def measure_desktop(app_dir, sink_path, root, seconds):
    desktop = Desktop()
    sink = Sink(sink_path, os.path.join(root, "mails"))
    try:
        proc, _ = start_run(desktop, app_dir, sink, root, "desktop", FOLDERS, FILES)
        time.sleep(2)
        wakeups = wakeups_per_minute(proc.pid, seconds)
        memory = memory_kib(proc.pid)
        proc.kill()
        proc.wait()
        return memory, wakeups
    finally:
        sink.close()
        desktop.close()


def median_of(samples, key):
    return statistics.median(sample[key] for sample in samples) / 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app-dir", required=True)
    parser.add_argument("--sink", required=True)
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    results = {"tessaline run": ([], []), "desktop run": ([], [])}
    for r in range(args.rounds):
        root = tempfile.mkdtemp(prefix="tessaline-service-bench-")
        try:
            memory, wakeups = measure_service(args.app_dir, os.path.join(root, "s"), args.seconds)
            results["tessaline run"][0].append(memory)
            results["tessaline run"][1].append(wakeups)
            memory, wakeups = measure_desktop(args.app_dir, args.sink, os.path.join(root, "d"),
                                              args.seconds)
            results["desktop run"][0].append(memory)
            results["desktop run"][1].append(wakeups)
        finally:
            shutil.rmtree(root, ignore_errors=True)
    print("%d x %d files, idle, medians over %d rounds of %d s:"
          % (FOLDERS, FILES, args.rounds, args.seconds))
    for name, (memories, wakeups) in results.items():
        print("%-14s VmRSS %.1f MiB (libraries' pages %.1f, own %.1f), PSS %.1f MiB, "
              "wake-ups %.1f a minute"
              % (name, median_of(memories, "rss"), median_of(memories, "file"),
                 median_of(memories, "anon"), median_of(memories, "pss"),
                 statistics.median(wakeups)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
