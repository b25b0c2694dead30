#!/usr/bin/python3
"""`tessaline run` while its settings file is made immutable, deleted or
replaced by an empty file, against a real SMTP server on 127.0.0.1:25.

Usage: settings_file_test.py --app-dir DIR --sink PATH [--only NAME]
Run it in namespaces of its own (tools/root-net.sh): `chattr +i` needs the
real superuser; elsewhere the file and its folder are made read-only instead.
"""

import argparse
import os
import re
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import wait_until  # noqa: E402
from service_test import Cli, Sink, configure, database, write  # noqa: E402


def make_read_only(path):
    """chattr +i where the kernel lets us; else the modes of file and folder."""
    done = subprocess.run(["chattr", "+i", path], capture_output=True, text=True, timeout=30)
    if done.returncode == 0:
        return "chattr"
    os.chmod(path, 0o444)
    os.chmod(os.path.dirname(path), 0o555)
    return "modes"


def make_writable(path, how):
    if how == "chattr":
        subprocess.run(["chattr", "-i", path], check=True, timeout=30)
    else:
        os.chmod(os.path.dirname(path), 0o755)
        os.chmod(path, 0o644)


def assert_no_raw_english(output):
    """Each error line is Japanese: no line whose description is ASCII alone."""
    for line in output.splitlines():
        assert not re.match(r"^Tessaline：-?\d+：[ -~]*$", line), output


def lines_once(sink, expected):
    got = sink.report_lines()
    for line in expected:
        assert got.count(line) == 1, (line, got)


def check_immutable(cli, sink, root):
    watched = os.path.join(root, "w")
    configure(cli, [watched])
    run = cli.start_run(os.path.join(root, "run.log"))
    try:
        first = os.path.join(watched, "a.txt")
        write(first)
        wait_until(lambda: "追加：" + first in sink.report_lines(), 60, "the first report")
        how = make_read_only(database(cli.settings))
        try:
            meanwhile = os.path.join(watched, "b.txt")
            write(meanwhile)
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                assert run.proc.poll() is None, ("the run ended", how, run.output())
                time.sleep(1)
        finally:
            make_writable(database(cli.settings), how)
        wait_until(lambda: "追加：" + meanwhile in sink.report_lines(), 90,
                   "the change made while the file was read-only (%s)" % how)
        assert run.proc.poll() is None, run.output()
        lines_once(sink, ["追加：" + first, "追加：" + meanwhile])
        assert_no_raw_english(run.output())
        print("immutable (%s) for 60 s: the run goes on, the change arrives once" % how)
    finally:
        assert run.stop() == 0, run.output()


def start_watching(cli, sink, root):
    watched = os.path.join(root, "w")
    configure(cli, [watched])
    run = cli.start_run(os.path.join(root, "run.log"))
    first = os.path.join(watched, "a.txt")
    write(first)
    wait_until(lambda: "追加：" + first in sink.report_lines(), 60, "the first report")
    return run, watched, first


def check_deleted(cli, sink, root):
    run, watched, first = start_watching(cli, sink, root)
    try:
        path = database(cli.settings)
        os.remove(path)
        # Meanwhile `config` makes no empty file in its place: it refuses,
        # or (when a pass came first) reads the file written back.
        done = cli("config", "show")
        if done.returncode == 0:
            assert watched in done.stdout, ("an empty file made", done.stdout)
        else:
            assert "実行中の Tessaline" in done.stderr, done.stderr
        later = os.path.join(watched, "b.txt")
        write(later)
        wait_until(lambda: "追加：" + later in sink.report_lines(), 60,
                   "a change made after the file was deleted")
        assert os.path.isfile(path), "not written back"
        con = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
        try:
            folders = [row[0] for row in con.execute("SELECT folder FROM t_folder")]
            files = [row[0] for row in con.execute("SELECT file FROM t_file")]
        finally:
            con.close()
        assert folders == [watched] and sorted(files) == ["a.txt", "b.txt"], (folders, files)
        output = run.output()
        assert output.count("書き戻しました") == 1, output
        assert_no_raw_english(output)
        assert run.proc.poll() is None, output
        last = os.path.join(watched, "c.txt")
        write(last)
        wait_until(lambda: "追加：" + last in sink.report_lines(), 60, "a later change")
        lines_once(sink, ["追加：" + first, "追加：" + later, "追加：" + last])
        print("deleted while running: told once, written back, later changes arrive")
    finally:
        assert run.stop() == 0, run.output()


def check_emptied(cli, sink, root):
    run, watched, first = start_watching(cli, sink, root)
    try:
        path = database(cli.settings)
        empty = path + ".new"
        open(empty, "w").close()
        os.replace(empty, path)
        write(os.path.join(watched, "b.txt"))
        wait_until(lambda: "置き換えられています" in run.output(), 60, "the refusal")
        assert os.path.getsize(path) == 0, "written into"
        assert not os.path.exists(path + "-journal")
        output = run.output()
        assert output.count("置き換えられています") == 1, output
        assert_no_raw_english(output)
        assert run.proc.poll() is None, output
        print("replaced by an empty file: refused, nothing written into it")
    finally:
        assert run.stop() == 0, run.output()
    assert os.path.getsize(database(cli.settings)) == 0


SCENARIOS = {"immutable": check_immutable, "deleted": check_deleted, "emptied": check_emptied}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app-dir", required=True)
    parser.add_argument("--sink", required=True)
    parser.add_argument("--only")
    args = parser.parse_args()
    for name, scenario in SCENARIOS.items():
        if args.only and name != args.only:
            continue
        with tempfile.TemporaryDirectory(prefix="tessaline-settings-file-") as root:
            sink = Sink(args.sink, os.path.join(root, "mails"))
            try:
                cli = Cli(args.app_dir, os.path.join(root, "settings"))
                scenario(cli, sink, root)
            finally:
                sink.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
