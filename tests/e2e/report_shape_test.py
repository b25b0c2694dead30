#!/usr/bin/python3
"""End-to-end runs of `tessaline run|config` on what a shared folder holds
besides real work, against a real SMTP server on 127.0.0.1 port 25: the
temporary files of office programs, editors and file managers left out by
pattern, patterns added and removed while the service runs, several
endings, a digest of one minute through a kill, and `tessaline check`.

Usage: report_shape_test.py --app-dir DIR --sink PATH [--only NAME]
Run it in a network of its own (tools/private-net.sh): the program mails to port 25.
"""

import argparse
import hashlib
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import wait_until  # noqa: E402
from service_test import BODY, SUPPORT, Cli, Sink, configure, write  # noqa: E402


def later_passes(cli, count):
    """Waits until the service has ended `count` more passes."""
    seen = []

    def moved():
        last = cli.status()["lastPass"]
        if last and (not seen or seen[-1] != last):
            seen.append(last)
        return len(seen) > count

    wait_until(moved, 30 * (count + 1), "%d more passes" % count)


def mailed(sink, line, what):
    """Waits for `line` in the reports the sink holds."""
    wait_until(lambda: line in sink.report_lines(), 40, what,
               seen=lambda: "report lines: %r" % sink.report_lines())


def touch_later(path, seconds=5):
    stat = os.stat(path)
    os.utime(path, (stat.st_atime + seconds, stat.st_mtime + seconds))


TEMPORARY = ["~$見積.xlsx", "~WRL0001.tmp", ".~lock.見積.xlsx#", ".メモ.txt.swp", "メモ.txt~",
             "Thumbs.db", "desktop.ini", ".DS_Store", "._見積.xlsx"]


def check_temporary_files(app_dir, sink_path, root):
    settings = os.path.join(root, "settings")
    watched = os.path.join(root, "共有")
    cli = Cli(app_dir, settings)
    configure(cli, [watched])
    added = cli.ok("config", "exclude", "add", "--temporary")
    assert "「~$*」を除外パターンに追加しました。" in added, added
    assert cli.ok("config", "exclude", "list").split("\n")[:-1] == [
        "~$*", "~WRL*.tmp", ".~lock.*#", "*.swp", "*~", "Thumbs.db", "desktop.ini",
        ".DS_Store", "._*"]
    assert "除外パターン：~$*" in cli.ok("config", "show")
    sink = Sink(sink_path, os.path.join(root, "mail"))
    run = cli.start_run(os.path.join(root, "run.log"))
    try:
        later_passes(cli, 1)
        # The book is opened (its lock files come), saved, and closed (they
        # go). Each step's files come before the next step's real file, so the
        # pass that mails that file has seen the step; the quiet passes
        # between, counted exactly, are MonitoringRunTest's
        # LeftOutFilesAndPatternsChangedMidRunMailOnlyTheRealFilesChanges.
        for name in TEMPORARY:
            write(os.path.join(watched, name))
        write(os.path.join(watched, "見積.xlsx"))
        write(os.path.join(watched, "メモ.txt"))
        mailed(sink, "追加：" + os.path.join(watched, "見積.xlsx"), "the book's report")
        for name in TEMPORARY:
            touch_later(os.path.join(watched, name))
        touch_later(os.path.join(watched, "見積.xlsx"))
        mailed(sink, "変更：" + os.path.join(watched, "見積.xlsx"), "the book saved")
        for name in TEMPORARY:
            os.remove(os.path.join(watched, name))
        write(os.path.join(watched, "古い.bak"))
        mailed(sink, "追加：" + os.path.join(watched, "古い.bak"), "the .bak file's report")
        wait_until(lambda: cli.status()["pending"] == 0, 30, "every report sent")
        expected = ["追加：" + os.path.join(watched, "メモ.txt"),
                    "追加：" + os.path.join(watched, "見積.xlsx"),
                    "変更：" + os.path.join(watched, "見積.xlsx"),
                    "追加：" + os.path.join(watched, "古い.bak")]
        assert sorted(sink.report_lines()) == sorted(expected), sink.report_lines()

        # A pattern added mid-run drops its files without a line, and a new
        # file of it is not reported; removed, it gives them back without one;
        # then they are reported as usual.
        lines = len(sink.report_lines())
        cli.ok("config", "exclude", "add", "*.BAK")
        write(os.path.join(watched, "新しい.bak"))
        write(os.path.join(watched, "目印1.txt"))
        mailed(sink, "追加：" + os.path.join(watched, "目印1.txt"), "the first marker's report")
        assert sink.report_lines()[lines:] == ["追加：" + os.path.join(watched, "目印1.txt")], \
            sink.report_lines()[lines:]
        assert "「*.BAK」を除外パターンから外しました。" in cli.ok(
            "config", "exclude", "remove", "*.BAK")
        write(os.path.join(watched, "目印2.txt"))
        mailed(sink, "追加：" + os.path.join(watched, "目印2.txt"), "the second marker's report")
        lines += 2
        assert len(sink.report_lines()) == lines, sink.report_lines()[lines - 2:]
        touch_later(os.path.join(watched, "新しい.bak"))
        os.remove(os.path.join(watched, "古い.bak"))
        wait_until(lambda: len(sink.report_lines()) >= lines + 2, 40, "the .bak files' lines")
        assert sorted(sink.report_lines()[lines:]) == [
            "削除：" + os.path.join(watched, "古い.bak"),
            "変更：" + os.path.join(watched, "新しい.bak")], sink.report_lines()[lines:]

        # Several endings.
        lines = len(sink.report_lines())
        assert "「csv;xlsx」で終わる" in cli.ok("config", "filter", "ext", "csv", "xlsx")
        later_passes(cli, 1)
        for name in ("a.CSV", "b.xlsx", "c.txt"):
            write(os.path.join(watched, name))
        wait_until(lambda: len(sink.report_lines()) >= lines + 2, 40, "the endings' lines")
        later_passes(cli, 1)
        assert sorted(sink.report_lines()[lines:]) == [
            "追加：" + os.path.join(watched, "a.CSV"),
            "追加：" + os.path.join(watched, "b.xlsx")], sink.report_lines()[lines:]
        assert run.stop() == 0, run.output()
    finally:
        run.kill()
        sink.close()


def check_digest_killed(app_dir, sink_path, root):
    """A digest of one minute: the first change goes at once, the rest at most
    once a minute; the service killed in the middle loses no line and doubles
    none."""
    settings = os.path.join(root, "settings")
    watched = os.path.join(root, "共有")
    cli = Cli(app_dir, settings)
    configure(cli, [watched])
    assert "変更を 1 分ごとにまとめてメールで送ります。" in cli.ok("config", "mail", "--digest", "1")
    assert "まとめて送る間隔：1 分" in cli.ok("config", "show")
    # `config mail` without --digest keeps it.
    configure(cli, [])
    assert "まとめて送る間隔：1 分" in cli.ok("config", "show")
    assert cli("config", "mail", "--digest", "-1").returncode == 2
    sink = Sink(sink_path, os.path.join(root, "mail"))
    run = cli.start_run(os.path.join(root, "run.log"))
    names = []

    def write_next():
        names.append("d%03d.txt" % (len(names) + 1))
        write(os.path.join(watched, names[-1]))

    try:
        later_passes(cli, 1)
        write_next()
        first = "追加：" + os.path.join(watched, names[0])
        wait_until(lambda: first in sink.report_lines(), 30, "the first change at once")
        started = time.monotonic()
        killed = False
        while time.monotonic() - started < 100:
            write_next()
            time.sleep(3)
            if not killed and time.monotonic() - started > 45:
                run.proc.send_signal(signal.SIGKILL)
                run.proc.wait(30)
                run.kill()
                run = cli.start_run(os.path.join(root, "run2.log"))
                killed = True
        expected = ["追加：" + os.path.join(watched, name) for name in names]
        wait_until(lambda: len(sink.report_lines()) >= len(expected), 150, "every line mailed")
        later_passes(cli, 1)
        assert sink.report_lines() == expected, (sink.report_lines(), expected)
        # About 100 s of changes: a mail a minute, one more for the restart.
        mails = [m for m in sink.messages() if m["parsed"]["text"]["body"].startswith(BODY)]
        assert len(mails) <= 6, len(mails)
        assert run.stop() == 0, run.output()
    finally:
        run.kill()
        sink.close()


def folder_bytes(folder):
    """Every file under `folder` with its bytes' digest."""
    found = {}
    for base, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = hashlib.sha256(f.read()).hexdigest()
    return found


REPORT_KINDS = ("追加：", "変更：", "削除：", "監視できません：")


def check_dry_run(app_dir, sink_path, root):
    """`tessaline check` stores nothing, sends nothing, and shows what the next
    real pass mails; a wrong password is found without a mail."""
    settings = os.path.join(root, "settings")
    watched = os.path.join(root, "共有")
    cli = Cli(app_dir, settings)
    os.makedirs(watched)
    write(os.path.join(watched, "old.txt"))
    write(os.path.join(watched, "kept.txt"))
    configure(cli, [watched])
    cli.ok("config", "exclude", "add", "~$*")
    write(os.path.join(watched, "new.txt"))
    write(os.path.join(watched, "~$new.xlsx"))
    os.remove(os.path.join(watched, "old.txt"))
    touch_later(os.path.join(watched, "kept.txt"))
    sink = Sink(sink_path, os.path.join(root, "mail"))
    run = None
    try:
        before = folder_bytes(settings)
        done = cli("check")
        assert done.returncode == 0, (done.returncode, done.stdout, done.stderr)
        assert folder_bytes(settings) == before, "check changed the settings folder"
        assert sink.messages() == [], "check sent a mail"
        shown = done.stdout.split("\n")
        assert "監視フォルダ：" + watched in shown, shown
        assert "  除外パターンで除外：" + os.path.join(watched, "~$new.xlsx") in shown, shown
        assert any(line.startswith("メールサーバ 127.0.0.1:25 は応答しました（EHLO")
                   for line in shown), shown
        checked = [line for line in shown if line.startswith(REPORT_KINDS)]
        assert sorted(checked) == sorted([
            "追加：" + os.path.join(watched, "new.txt"),
            "削除：" + os.path.join(watched, "old.txt"),
            "変更：" + os.path.join(watched, "kept.txt")]), checked

        run = cli.start_run(os.path.join(root, "run.log"))
        wait_until(lambda: sink.report_lines(), 40, "the first real report")
        assert sink.report_lines() == checked, (sink.report_lines(), checked)
        assert run.stop() == 0, run.output()
    finally:
        if run:
            run.kill()
        sink.close()

    # A login with a wrong password: told, and no MAIL FROM reached the server.
    certificates = os.path.join(root, "certificates")
    subprocess.run(["/usr/bin/python3", os.path.join(SUPPORT, "make_certificates.py"),
                    certificates], check=True, timeout=60, capture_output=True)
    with open(os.path.join(certificates, "self.sha256")) as f:
        fingerprint = f.read().strip()
    mails = os.path.join(root, "tls-mail")
    server = subprocess.Popen(
        ["/usr/bin/python3", os.path.join(SUPPORT, "tls_smtp_server.py"), "127.0.0.1", "587",
         mails, "starttls", "cert=" + os.path.join(certificates, "self.pem"),
         "key=" + os.path.join(certificates, "self.key"), "user=watcher",
         "password=right-one"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        assert server.stdout.readline().startswith("READY"), "the TLS server did not start"
        secure = ["config", "mail", "--server", "127.0.0.1", "--port", "587", "--security",
                  "starttls", "--fingerprint", fingerprint, "--from", "tessaline@example.jp",
                  "--to", "admin@example.jp", "--user", "watcher", "--password-stdin"]
        cli.ok(*secure, stdin="wrong-one\n")
        before = folder_bytes(settings)
        done = cli("check")
        assert done.returncode == 1, (done.returncode, done.stdout, done.stderr)
        assert "-2147220971" in done.stderr, done.stderr
        assert "wrong-one" not in done.stdout + done.stderr
        with open(os.path.join(mails, "log.txt"), encoding="utf-8") as f:
            log = f.read().split("\n")
        assert "STARTTLS" in log and "AUTH" in log, log
        assert not any(line.startswith(("MAIL", "RCPT", "DATA")) for line in log), log
        assert folder_bytes(settings) == before, "check changed the settings folder"

        cli.ok(*secure, stdin="right-one\n")
        done = cli("check")
        assert done.returncode == 0, (done.returncode, done.stdout, done.stderr)
        assert "は応答しました（EHLO、TLS、ログイン）。メールは送っていません。" in done.stdout
        with open(os.path.join(mails, "log.txt"), encoding="utf-8") as f:
            log = f.read().split("\n")
        assert not any(line.startswith(("MAIL", "RCPT", "DATA")) for line in log), log
    finally:
        server.terminate()
        server.wait(10)


def check_bad_patterns(app_dir, root):
    cli = Cli(app_dir, os.path.join(root, "settings"))
    for words in (["exclude", "add"], ["exclude", "add", "  "], ["exclude", "add", "a\nb"],
                  ["exclude", "remove", "*.tmp"], ["exclude", "drop", "x"]):
        done = cli("config", *words)
        assert done.returncode == 2, (words, done.returncode, done.stdout, done.stderr)
    assert cli.ok("config", "exclude", "list") == "（なし）\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app-dir", required=True)
    parser.add_argument("--sink", required=True)
    parser.add_argument("--only")
    args = parser.parse_args()
    checks = {
        "bad_patterns": lambda root: check_bad_patterns(args.app_dir, root),
        "temporary_files": lambda root: check_temporary_files(args.app_dir, args.sink, root),
        "digest_killed": lambda root: check_digest_killed(args.app_dir, args.sink, root),
        "dry_run": lambda root: check_dry_run(args.app_dir, args.sink, root),
    }
    failed = []
    with tempfile.TemporaryDirectory() as root:
        for name, check in checks.items():
            if args.only and name != args.only:
                continue
            print("--", name, flush=True)
            try:
                check(os.path.join(root, name))
            except Exception as error:  # report every check, then fail
                failed.append(name)
                print("FAILED %s: %r" % (name, error), flush=True)
    if failed:
        print("failed:", ", ".join(failed))
        return 1
    print("all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
