#!/usr/bin/python3
"""Kill test of `tessaline run` with a flood: nothing lost, nothing doubled.

Usage: service_kill_test.py --app-dir DIR [--files N] [--kills K] [--mail-delay S] [--seed S]

A folder watched with its subfolders gets N files (100 subfolders, each file
its own time) after it was added, so the service's first pass reports N
lines. The service is killed with SIGKILL at random moments K times and
started again while it stores that report and mails it in parts (the server
announces a SIZE of 2 MB and answers each mail only after a delay, so kills
land while the helper streams a part). Then one run to the end: every line
arrives under one Message-ID only (a resend keeps its Message-ID and its
lines), the outbox and its chunks are empty, the settings file passes
integrity_check, and no -wal or -shm file is left.

Run it in a network of its own (tools/private-net.sh).
"""

import argparse
import os
import random
import shutil
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kill_test import (SlowServer, check_database_whole, check_mails, flood_files,  # noqa: E402
                       no_side_files, pending_reports)
from service_test import Cli, configure  # noqa: E402


def wait_until(condition, seconds):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.5)
    return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app-dir", required=True)
    parser.add_argument("--files", type=int, default=200000)
    parser.add_argument("--kills", type=int, default=8)
    parser.add_argument("--mail-delay", type=float, default=1.0)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    args = parser.parse_args()
    rng = random.Random(args.seed)
    print("seed %d, %d kills, %d files, %.1f s per mail"
          % (args.seed, args.kills, args.files, args.mail_delay))
    root = tempfile.mkdtemp(prefix="tessaline-service-kill-")
    server = SlowServer(args.mail_delay, 2000000)
    try:
        settings = os.path.join(root, "settings")
        cli = Cli(args.app_dir, settings)
        configure(cli, [])
        flood = os.path.join(root, "flood")
        os.makedirs(flood)
        cli.ok("config", "folder", "add", flood, "--subfolders")
        expected = flood_files(flood, args.files)
        database = os.path.join(settings, "Tessaline.qzt")
        for kill in range(args.kills):
            run = cli.start_run(os.path.join(root, "run%d.log" % kill))
            time.sleep(rng.uniform(0.5, 12.0))
            run.stop(signal.SIGKILL)
            left = no_side_files(database)
            assert not left, "after kill %d: %s left" % (kill + 1, left)
        run = cli.start_run(os.path.join(root, "last.log"))
        try:
            mailed = wait_until(lambda: set(expected) <= set(server.lines()),
                                120 + args.files // 1000)
            emptied = mailed and wait_until(lambda: pending_reports(database) == 0, 60)
        finally:
            run.stop()
        mails, resends = check_mails(server, expected)
        assert emptied, "%d reports or chunks still waiting" % pending_reports(database)
        check_database_whole(database)
        print("kills: %d, lines: %d, mails: %d (%d resent with the same Message-ID), "
              "integrity_check ok, no -wal/-shm: ok" % (args.kills, len(expected), mails, resends))
        return 0
    finally:
        server.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
