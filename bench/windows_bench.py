#!/usr/bin/python3
"""Figures of the Windows build under Wine, in a Wine prefix of its own:

1. windows_scan_bench.exe: the no-change pass over one folder of 100 000
   files (made beforehand from Linux, which is much quicker than through
   Wine) against FindFirstFileExW alone in the same run.
2. Idle wake-ups of Tessaline.exe --start (on Xvfb with trayer) and of
   `tessaline.com run`, each watching 10 folders of 500 files after its first
   pass, nothing changing: voluntary context switches of all the process's
   threads a minute, and of the prefix's wineserver beside it.

Usage: windows_bench.py --build DIR --app-dir DIR --sink PATH
                        [--wine-template DIR] [--files N] [--repetitions N] [--seconds N]
Run it under tools/private-net.sh (the runs mail to 127.0.0.1:25).
"""

import argparse
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "windows"))
sys.path.insert(0, HERE)
from wine import WinePrefix, windows_path  # noqa: E402
from desktop import Desktop  # noqa: E402
from service_bench import switches  # noqa: E402
from tray_run_test import Sink, seed  # noqa: E402

FOLDERS, FILES = 10, 500


def wineserver_pid(prefix):
    """The wineserver of this prefix: the one working in the server folder
    Wine names after the prefix's device and inode."""
    info = os.stat(prefix.folder)
    name = "server-%x-%x" % (info.st_dev, info.st_ino)
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/comm" % pid) as f:
                if not f.read().startswith("wineserver"):
                    continue
            if os.path.basename(os.readlink("/proc/%s/cwd" % pid)) == name:
                return int(pid)
        except OSError:
            continue
    raise SystemExit("no wineserver for %s" % prefix.folder)


def per_minute(pids, seconds):
    """Wake-ups a minute of each process, and of the first the quarter
    seconds in which it woke at all: a pass costs Wine many round trips to
    its wineserver (each file opened, each lock of the settings file, each a
    switch), while between passes the program sleeps."""
    before = [switches(pid) for pid in pids]
    began = time.monotonic()
    waking, last = 0, before[0]
    while time.monotonic() - began < seconds:
        time.sleep(0.25)
        now = switches(pids[0])
        waking += now != last
        last = now
    elapsed = time.monotonic() - began
    counts = [(switches(pid) - b) * 60 / elapsed for pid, b in zip(pids, before)]
    return counts + [waking * 60 / elapsed]


def scan_bench(prefix, build, files, repetitions, root):
    folder = os.path.join(root, "files")
    os.makedirs(folder)
    for i in range(files):
        open(os.path.join(folder, "file%d" % i), "w").close()
    exe = os.path.join(build, "bench", "windows_scan_bench.exe")
    out = prefix.run([exe, str(repetitions), str(files), windows_path(folder)], timeout=3600)
    sys.stdout.write(out.stdout.decode("utf-8", "replace"))
    if out.returncode != 0:
        raise SystemExit("windows_scan_bench failed: %s" % out.stderr)
    shutil.rmtree(folder)


def watched(root):
    folders = []
    for i in range(FOLDERS):
        path = os.path.join(root, "f%02d" % i)
        os.makedirs(path)
        for j in range(FILES):
            with open(os.path.join(path, "file%03d.txt" % j), "w") as f:
                f.write("x")
        folders.append(windows_path(path))
    return folders


def idle_desktop(prefix, app_dir, sink_path, root, seconds):
    desktop = Desktop()
    prefix.with_display(desktop.env)
    folder = os.path.join(root, "desktop")
    shutil.copytree(app_dir, folder)
    seed(folder, watched(os.path.join(root, "desktop-watched")))
    sink = Sink(sink_path, os.path.join(root, "mails"))
    proc = None
    try:
        proc = prefix.popen([os.path.join(folder, "Tessaline.exe"), "--start"], cwd=folder)
        desktop.wait_for(lambda: sink.messages(), 300, "the first report")
        time.sleep(2)
        return per_minute([proc.pid, wineserver_pid(prefix)], seconds)
    finally:
        if proc:
            proc.kill()
            proc.wait()
        sink.close()
        desktop.close()


def idle_service(prefix, app_dir, sink_path, root, seconds):
    folder = os.path.join(root, "service")
    shutil.copytree(app_dir, folder)
    seed(folder, watched(os.path.join(root, "service-watched")))
    sink = Sink(sink_path, os.path.join(root, "service-mails"))
    env = dict(prefix.env)
    env.pop("DISPLAY", None)
    proc = subprocess.Popen(["wine", os.path.join(folder, "tessaline.com"), "run"], cwd=folder,
                            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 300
        while not sink.messages():
            if time.monotonic() > deadline or proc.poll() is not None:
                raise SystemExit("no first report of tessaline.com run")
            time.sleep(0.2)
        time.sleep(2)
        return per_minute([proc.pid, wineserver_pid(prefix)], seconds)
    finally:
        proc.kill()
        proc.wait()
        sink.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--app-dir", required=True)
    parser.add_argument("--sink", required=True)
    parser.add_argument("--wine-template")
    parser.add_argument("--files", type=int, default=100000)
    parser.add_argument("--repetitions", type=int, default=11)
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--only", choices=["scan", "idle"])
    args = parser.parse_args()
    root = tempfile.mkdtemp(prefix="tessaline-windows-bench-")
    prefix = WinePrefix(os.path.join(root, "wineprefix"), args.wine_template)
    try:
        print("wine: %s" % subprocess.run(["wine", "--version"], capture_output=True,
                                          text=True).stdout.strip())
        if args.only != "idle":
            scan_bench(prefix, args.build, args.files, args.repetitions, root)
        if args.only != "scan":
            own, server, waking = idle_desktop(prefix, args.app_dir, args.sink, root,
                                               args.seconds)
            print("Tessaline.exe --start, idle: %.1f wake-ups a minute in %.1f quarter seconds"
                  " (its wineserver %.1f)" % (own, waking, server))
            own, server, waking = idle_service(prefix, args.app_dir, args.sink, root,
                                               args.seconds)
            print("tessaline.com run, idle:     %.1f wake-ups a minute in %.1f quarter seconds"
                  " (its wineserver %.1f)" % (own, waking, server))
    finally:
        prefix.close()
        shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
