#!/usr/bin/python3
"""End-to-end runs of `tessaline run|config|status` without any display (no
Xvfb, no DISPLAY), against a real SMTP server on 127.0.0.1 port 25.

Usage: service_test.py --app-dir DIR --sink PATH --fault-server PATH [--only NAME]
Run it in a network of its own (tools/private-net.sh): the program mails to port 25.
"""

import argparse
import datetime
import hashlib
import json
import os
import random
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import wait_until  # noqa: E402
from fault_server import FaultServer  # noqa: E402

CLI = "tessaline-cli"
BODY = "監視フォルダに変更がありました。"
TEST_MAIL = "メール送信テスト。こちらのメールが受信できていればOKです。"
RELOADED = "設定を読み込み直しました。"
IN_CLEAR = "サーバーとの暗号化（STARTTLS）ができなかったため、暗号化されずに送信しました。"


def headless_env():
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "STATE_DIRECTORY"):
        env.pop(name, None)
    return env


class Cli:
    def __init__(self, app_dir, settings):
        self.exe = os.path.join(app_dir, CLI)
        self.settings = settings

    def __call__(self, *words, stdin=None):
        return subprocess.run([self.exe, *words, "--settings", self.settings], env=headless_env(),
                              input=stdin, capture_output=True, text=True, timeout=60)

    def ok(self, *words, stdin=None):
        done = self(*words, stdin=stdin)
        assert done.returncode == 0, (words, done.returncode, done.stdout, done.stderr)
        return done.stdout

    def status(self):
        return json.loads(self.ok("status", "--json"))

    def start_run(self, log):
        return Run(self, log)


class Run:
    """A running `tessaline run`; its standard error goes to `log`."""

    def __init__(self, cli, log):
        self.log = log
        self.errors = open(log, "a", encoding="utf-8")
        self.proc = subprocess.Popen([cli.exe, "run", "--settings", cli.settings],
                                     env=headless_env(), stdout=self.errors,
                                     stderr=subprocess.STDOUT)

    def output(self):
        with open(self.log, encoding="utf-8") as f:
            return f.read()

    def stop(self, sig=signal.SIGTERM):
        self.proc.send_signal(sig)
        code = self.proc.wait(30)
        self.errors.close()
        return code

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.errors.close()


def told(run, sink=None, lines=15):
    """The service's last lines and the reports the sink got: what a failed
    wait saw."""
    said = run.output().splitlines()[-lines:]
    state = "running" if run.proc.poll() is None else "ended with %s" % run.proc.returncode
    text = "the service (pid %d, %s) said last:%s" % (
        run.proc.pid, state, "".join("\n    " + line for line in said) or " nothing")
    if sink is not None:
        reports = sink.report_lines()
        text += "\nthe sink's report lines (%d): %s" % (len(reports), reports[-lines:])
    return text


class Sink:
    def __init__(self, path, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.proc = subprocess.Popen(["/usr/bin/python3", path, "127.0.0.1", "25", folder],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("READY"):
            raise RuntimeError("SMTP sink did not start: " + line)

    def messages(self):
        found = []
        for name in sorted(os.listdir(self.folder)):
            if name.endswith(".json"):
                with open(os.path.join(self.folder, name), encoding="utf-8") as f:
                    found.append(json.load(f))
        return found

    def report_lines(self):
        lines = []
        for message in self.messages():
            body = message["parsed"]["text"]["body"]
            if body.startswith(BODY):
                lines += [line for line in body.split("\r\n")[2:] if line]
        return lines

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)


def configure(cli, watched):
    cli.ok("config", "mail", "--server", "127.0.0.1", "--from", "tessaline@example.jp",
           "--to", "admin@example.jp", "--subject", "監視レポート", "--body", BODY)
    for folder in watched:
        os.makedirs(folder, exist_ok=True)
        cli.ok("config", "folder", "add", folder)


def write(path, text="x"):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def database(settings):
    return os.path.join(settings, "Tessaline.qzt")


def assert_whole(settings):
    """Between passes the file is whole on its own and nothing is left beside it."""
    assert not os.path.exists(os.path.join(settings, "Tessaline.lock")), "lock left behind"
    assert not os.path.exists(database(settings) + "-journal"), "journal left behind"
    con = sqlite3.connect(database(settings))
    try:
        assert con.execute("PRAGMA integrity_check").fetchone()[0] == "ok"
    finally:
        con.close()


def check_config_and_run(app_dir, sink_path, root):
    """From an empty settings folder to reported changes; config changes and
    SIGHUP reach the running service at its next pass."""
    settings = os.path.join(root, "empty", "settings")
    watched = os.path.join(root, "empty", "watched")
    cli = Cli(app_dir, settings)
    configure(cli, [watched])
    shown = cli.ok("config", "show")
    assert watched in shown and "admin@example.jp" in shown, shown
    write(os.path.join(watched, "before.txt"))  # after the baseline: reported
    sink = Sink(sink_path, os.path.join(root, "empty", "mail"))
    run = cli.start_run(os.path.join(root, "empty", "run.log"))
    try:
        expected = "追加：" + os.path.join(watched, "before.txt")
        wait_until(lambda: expected in sink.report_lines(), 40, "the first report",
                   seen=lambda: told(run, sink))
        # The sink has the mail before the run hears the server's answer; the
        # pass's status is written once it has.
        def first_pass_status():
            status = cli.status()
            return status if status["lastPass"] and status["pending"] == 0 else None

        status = wait_until(first_pass_status, 30, "the first pass's status",
                            seen=lambda: told(run, sink))
        assert status["running"], status
        assert expected in status["changes"] or status["changes"] == [], status

        # A filter stored with `config` applies from the next pass on, its
        # ending lowered as each name's end is before it is compared.
        cli.ok("config", "filter", "ext", ".LOG")
        assert "「.log」で終わる名前のファイル" in cli.ok("config", "show")
        wait_until(lambda: RELOADED in run.output(), 30, "the reload after config",
                   seen=lambda: told(run, sink))
        write(os.path.join(watched, "skipped.txt"))
        write(os.path.join(watched, "seen.log"))
        wait_until(lambda: "追加：" + os.path.join(watched, "seen.log") in sink.report_lines(), 40,
                   "the filtered report", seen=lambda: told(run, sink))
        assert not any("skipped.txt" in line for line in sink.report_lines()), sink.report_lines()

        # A folder added with `config` is watched from the next pass on.
        second = os.path.join(root, "empty", "second")
        os.makedirs(second)
        cli.ok("config", "folder", "add", second)
        cli.ok("config", "filter", "all")
        write(os.path.join(second, "new.txt"))
        wait_until(lambda: "追加：" + os.path.join(second, "new.txt") in sink.report_lines(), 40,
                   "the added folder's report", seen=lambda: told(run, sink))

        # A folder with its subfolders.
        third = os.path.join(root, "empty", "third")
        os.makedirs(os.path.join(third, "sub"))
        cli.ok("config", "folder", "add", third, "--subfolders")
        assert third + " （サブフォルダを含む）\n" in cli.ok("config", "show")
        write(os.path.join(third, "sub", "deep.txt"))
        wait_until(lambda: any(line.startswith("追加：") and line.endswith("/sub/deep.txt")
                               for line in sink.report_lines()), 40, "the subfolder's report",
                               seen=lambda: told(run, sink))

        # SIGHUP has the settings read again.
        reloads = run.output().count(RELOADED)
        run.proc.send_signal(signal.SIGHUP)
        wait_until(lambda: run.output().count(RELOADED) > reloads, 30, "the reload after SIGHUP",
                   seen=lambda: told(run, sink))
        assert run.proc.poll() is None, "SIGHUP ended the run"

        assert run.stop() == 0, run.output()
        assert_whole(settings)
        assert not cli.status()["running"]
    finally:
        run.kill()
        sink.close()


def check_sigterm(app_dir, sink_path, root):
    """SIGTERM at any moment, again and again: every change is reported in the end."""
    settings = os.path.join(root, "term", "settings")
    watched = os.path.join(root, "term", "watched")
    cli = Cli(app_dir, settings)
    configure(cli, [watched])
    sink = Sink(sink_path, os.path.join(root, "term", "mail"))
    names = []
    rng = random.Random(20)
    try:
        for round_ in range(5):
            run = cli.start_run(os.path.join(root, "term", "run%d.log" % round_))
            try:
                for i in range(20):
                    name = "r%d-%02d.txt" % (round_, i)
                    write(os.path.join(watched, name))
                    names.append(name)
                time.sleep(rng.uniform(0, 13))
                assert run.stop() == 0, run.output()
            finally:
                run.kill()
            assert_whole(settings)
        run = cli.start_run(os.path.join(root, "term", "last.log"))
        try:
            wanted = {"追加：" + os.path.join(watched, name) for name in names}
            wait_until(lambda: wanted <= set(sink.report_lines()), 60, "every report",
                       seen=lambda: told(run, sink))
            # The server has the mail before the run hears its answer.
            wait_until(lambda: cli.status()["pending"] == 0, 30, "the outbox emptied",
                       seen=lambda: told(run, sink))
            assert run.stop() == 0, run.output()
        finally:
            run.kill()
        assert_whole(settings)
        con = sqlite3.connect(database(settings))
        try:
            outbox = con.execute("SELECT COUNT(*) FROM t_outbox").fetchone()[0]
            assert outbox == 0, "%d reports left in the outbox" % outbox
            files = con.execute("SELECT COUNT(*) FROM t_file").fetchone()[0]
            assert files == len(names), "%d of %d files in the baseline" % (files, len(names))
        finally:
            con.close()
    finally:
        sink.close()


NO_FOLDER = "監視フォルダが登録されていません。"
MAIL_UNSET = "メール設定がされていません！"


def check_told_once(app_dir, root):
    """A run of no folder says so in one line and goes on passing; a run
    without mail settings says so once and ends with 1."""
    cli = Cli(app_dir, os.path.join(root, "once", "settings"))
    configure(cli, [])
    run = cli.start_run(os.path.join(root, "once", "run.log"))
    try:
        first = wait_until(lambda: cli.status()["lastPass"], 40, "a pass of no folder")
        wait_until(lambda: cli.status()["lastPass"] != first, 40, "a second pass")
        assert run.proc.poll() is None, run.output()
        assert run.stop() == 0, run.output()
        lines = run.output().splitlines()
        # The start's audit line, then the warning once.
        assert "監視を開始します。設定ファイル：" in lines[0] and "監視フォルダ：0 件" in lines[0], lines
        assert [line for line in lines if NO_FOLDER in line] == [lines[1]], lines
    finally:
        run.kill()

    unset = Cli(app_dir, os.path.join(root, "once", "unset"))
    os.makedirs(os.path.join(root, "once", "watched"))
    unset.ok("config", "folder", "add", os.path.join(root, "once", "watched"))
    done = unset("run")
    assert done.returncode == 1, done
    assert done.stderr.count(MAIL_UNSET) == 1 and not done.stdout, done


def check_status_at_start(app_dir, root):
    """`status` polled by a script (or a monitoring system) while the service
    starts, again and again: no start is taken for a second copy."""
    settings = os.path.join(root, "polled", "settings")
    cli = Cli(app_dir, settings)
    configure(cli, [])
    polling = threading.Event()
    polling.set()
    failed_polls = []

    def poll():
        while polling.is_set():
            done = cli("status", "--json")
            if done.returncode != 0:
                failed_polls.append(done)

    pollers = [threading.Thread(target=poll) for _ in range(4)]
    for poller in pollers:
        poller.start()
    try:
        for round_ in range(20):
            run = cli.start_run(os.path.join(root, "polled", "run%d.log" % round_))
            try:
                wait_until(lambda: os.path.exists(os.path.join(settings, "Tessaline.lock"))
                           or run.proc.poll() is not None, 30, "the run's lock")
                time.sleep(0.2)
                assert run.proc.poll() is None, run.output()
                assert run.stop() == 0, run.output()
            finally:
                run.kill()
    finally:
        polling.clear()
        for poller in pollers:
            poller.join(60)
    assert not failed_polls, failed_polls[0]


def check_outage(app_dir, sink_path, root):
    """No server when a report is due: it waits in the settings file and goes later."""
    settings = os.path.join(root, "outage", "settings")
    watched = os.path.join(root, "outage", "watched")
    cli = Cli(app_dir, settings)
    configure(cli, [watched])
    run = cli.start_run(os.path.join(root, "outage", "run.log"))
    sink = None
    try:
        write(os.path.join(watched, "late.txt"))
        wait_until(lambda: cli.status()["pending"] == 1, 40, "the report waiting",
                   seen=lambda: told(run, sink))
        assert run.proc.poll() is None, run.output()
        status = wait_until(lambda: (lambda s: s if s["nextRetry"] else None)(cli.status()), 30,
                            "the next retry in the record", seen=lambda: told(run, sink))
        assert "次の再送：予定なし" not in cli.ok("status"), cli.ok("status")
        # The next try is a pass: a whole number of passes after the one that wrote it.
        ahead = (datetime.datetime.fromisoformat(status["nextRetry"])
                 - datetime.datetime.fromisoformat(status["lastPass"])).total_seconds()
        assert 9 <= ahead <= 301 and min(ahead % 10, 10 - ahead % 10) < 1.5, status
        # The run's stderr says so too, with the reason.
        wait_until(lambda: "送信待ちの報告：1 件、次の再送：" in run.output(), 30,
                   "the held report's line", seen=lambda: told(run, sink))
        sink = Sink(sink_path, os.path.join(root, "outage", "mail"))
        expected = "追加：" + os.path.join(watched, "late.txt")
        wait_until(lambda: expected in sink.report_lines(), 90, "the late report",
                   seen=lambda: told(run, sink))
        wait_until(lambda: cli.status()["pending"] == 0, 30, "the outbox emptied",
                   seen=lambda: told(run, sink))
        assert run.stop() == 0, run.output()
    finally:
        run.kill()
        if sink:
            sink.close()


def check_test_mail(app_dir, sink_path, root):
    settings = os.path.join(root, "test-mail", "settings")
    cli = Cli(app_dir, settings)
    configure(cli, [])
    refused = cli("config", "mail", "test")
    assert refused.returncode == 1 and refused.stderr.strip(), refused
    sink = Sink(sink_path, os.path.join(root, "test-mail", "mail"))
    try:
        # The sink on port 25 offers no STARTTLS: the mail went in clear text.
        said = cli.ok("config", "mail", "test")
        assert said.splitlines()[1:] == [IN_CLEAR], said
        bodies = [m["parsed"]["text"]["body"] for m in sink.messages()]
        assert any(TEST_MAIL in body for body in bodies), bodies
    finally:
        sink.close()


def fingerprint(settings):
    found = {}
    for name in sorted(os.listdir(settings)):
        with open(os.path.join(settings, name), "rb") as f:
            found[name] = hashlib.sha256(f.read()).hexdigest()
    return found


def check_bad_input(app_dir, root):
    """Every refused command exits with 2, says why in one line and stores nothing."""
    settings = os.path.join(root, "bad", "settings")
    watched = os.path.join(root, "bad", "watched")
    cli = Cli(app_dir, settings)
    configure(cli, [watched])
    plain_file = os.path.join(root, "bad", "file.txt")
    write(plain_file)
    good = ["--server", "127.0.0.1", "--from", "a@example.jp", "--to", "b@example.jp"]
    cases = [
        (["folder", "add", os.path.join(root, "bad", "missing")], None),
        (["folder", "add", plain_file], None),
        (["folder", "add", watched + "\nx"], None),
        (["folder", "add"], None),
        (["folder", "remove", os.path.join(root, "bad", "not-watched")], None),
        (["folder", "remove", watched + "\t"], None),
        (["filter", "ext", ".t\rxt"], None),
        (["filter", "ext"], None),
        (["filter", "ext", ""], None),
        (["filter", "ext", "  "], None),
        (["filter", "some"], None),
        (["mail", "--server", "", "--from", "a@example.jp", "--to", "b@example.jp"], None),
        (["mail", "--from", "a@example.jp", "--to", "b@example.jp"], None),
        (["mail", "--server", "127.0.0.1\r\nRSET", "--from", "a@example.jp",
          "--to", "b@example.jp"], None),
        (["mail", "--server", "127.0.0.1", "--from", "not an address", "--to", "b@example.jp"],
         None),
        (["mail", "--server", "127.0.0.1", "--from", "a@example.jp",
          "--to", "b@example.jp, @broken"], None),
        (["mail", "--server", "127.0.0.1", "--from", "a@example.jp", "--to", "b@example.jp>"],
         None),
        (["mail", *good, "--subject", "line\nbreak"], None),
        (["mail", *good, "--port", "0"], None),
        (["mail", *good, "--port", "smtp"], None),
        (["mail", *good, "--security", "ssl"], None),
        (["mail", *good, "--user", "u\x01"], None),
        (["mail", *good, "--password", "secret"], None),
        (["mail", *good, "--password-stdin"], ""),
        (["mail", *good, "--user", "watcher"], None),  # a login in the clear
        (["mail", *good, "--fingerprint", "AB:CD"], None),
        (["mail", *good, "--security", "tls", "--fingerprint", "AB:CD"], None),
        (["mail", *good, "--fingerprint", "00" * 32], None),  # without TLS
        (["mail", *good, "--bogus"], None),
        (["mail", "test", "extra"], None),
        (["frobnicate"], None),
        ([], None),
    ]
    before = fingerprint(settings)
    for words, stdin in cases:
        done = cli("config", *words, stdin=stdin)
        assert done.returncode == 2, (words, done.returncode, done.stdout, done.stderr)
        lines = done.stderr.strip().splitlines()
        assert len(lines) == 1 and lines[0], (words, done.stderr)
        assert fingerprint(settings) == before, ("changed by", words)
    for words in (["run", "extra"], ["status", "--bogus"]):
        done = cli(*words)
        assert done.returncode == 2, (words, done.returncode, done.stderr)
        assert fingerprint(settings) == before, ("changed by", words)

    # No mail settings yet: the test mail is refused before anything is sent.
    unset = Cli(app_dir, os.path.join(root, "bad", "unset"))
    unset.ok("config", "show")
    before = fingerprint(unset.settings)
    done = unset("config", "mail", "test")
    assert done.returncode == 2, done
    assert fingerprint(unset.settings) == before


def check_help(app_dir, root):
    """--help, --version and the subcommands' --help answer with 0 on the
    server's command alone and beside the desktop program."""
    alone = os.path.join(root, "server-alone")
    os.makedirs(alone)
    for name in (CLI, "tessaline-mailer", "vorn.qzt"):
        shutil.copy2(os.path.join(app_dir, name), alone)
    cases = [
        # words, what stdout holds on both, only beside the desktop, only alone
        (["--help"], ["--autostart on", "run", "config ...", "status [--json]", "--settings DIR"],
         [], ["インストールされていない"]),
        (["--version"], ["Tessaline バージョン "], [], []),
        (["config", "--help"], ["folder add PATH", "filter ext EXT", "mail test"], [], []),
        (["run", "--help"], ["run", "status"], [], []),
        (["status", "--help"], ["status"], [], []),
    ]
    for folder, where in ((app_dir, "both"), (alone, "alone")):
        for words, always, beside, only_alone in cases:
            done = subprocess.run([os.path.join(folder, CLI), *words], env=headless_env(),
                                  capture_output=True, text=True, timeout=60)
            what = (where, words, done.returncode, done.stdout, done.stderr)
            assert done.returncode == 0 and not done.stderr, what
            for text in always + (beside if where == "both" else only_alone):
                assert text in done.stdout, (text,) + what
            for text in (only_alone if where == "both" else beside):
                assert text not in done.stdout, (text,) + what
    assert not os.path.exists(os.path.join(alone, "Tessaline.qzt")), "--help made a settings file"


def check_password(app_dir, root):
    """The password comes from standard input only and lands in a 0600 file."""
    settings = os.path.join(root, "password", "settings")
    cli = Cli(app_dir, settings)
    done = cli("config", "mail", "--server", "127.0.0.1", "--from", "a@example.jp",
               "--to", "b@example.jp", "--security", "starttls", "--user", "watcher",
               "--password-stdin", stdin="pa ss語\n")
    assert done.returncode == 0, done
    assert "pa ss" not in done.stdout + done.stderr
    path = os.path.join(settings, "smtp-password")
    assert os.stat(path).st_mode & 0o777 == 0o600
    with open(path, "rb") as f:
        assert f.read() == "pa ss語".encode()
    with open(database(settings), "rb") as f:
        assert "pa ss語".encode() not in f.read()
    shown = cli.ok("config", "show")
    assert "watcher" in shown and "pa ss" not in shown, shown


def check_mail_options(app_dir, root):
    """Each `config mail` sets the whole sending configuration: an option left
    out returns to its default (a login in the clear is turned off again),
    the subject and body left out stay."""
    settings = os.path.join(root, "settings")
    cli = Cli(app_dir, settings)
    good = ["--server", "127.0.0.1", "--from", "a@example.jp", "--to", "b@example.jp"]
    zeros = ":".join(["00"] * 32)
    steps = [
        (["--port", "587", "--user", "watcher", "--plain-login", "--subject", "件名"],
         (587, "none", "watcher", "", 1), "件名"),
        (["--user", "watcher", "--plain-login"], (25, "none", "watcher", "", 1), "件名"),
        (["--security", "starttls", "--user", "watcher"], (25, "starttls", "watcher", "", 0),
         "件名"),
        (["--security", "tls", "--fingerprint", "00" * 32, "--subject", "次"],
         (25, "tls", "", zeros, 0), "次"),
        ([], (25, "none", "", "", 0), "次"),
    ]

    def stored():
        con = sqlite3.connect(database(settings))
        try:
            options = con.execute("SELECT port, security, user, fingerprint, plainLogin "
                                  "FROM t_mail_option").fetchall()
            subject = con.execute("SELECT subject FROM t_mail").fetchone()[0]
        finally:
            con.close()
        return options, subject

    for words, options, subject in steps:
        cli.ok("config", "mail", *good, *words)
        assert stored() == ([options], subject), (words, stored())

    # A login allowed in the clear, then the same login without that
    # allowance: refused, not kept from the stored settings.
    cli.ok("config", "mail", *good, "--user", "watcher", "--plain-login")
    before = fingerprint(settings)
    done = cli("config", "mail", *good, "--user", "watcher")
    assert done.returncode == 2 and done.stderr.strip(), done
    assert fingerprint(settings) == before


SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support")
LOGIN = "watcher@example.jp"
SECRET = "svc-Pass-ヰ-7"


def check_secure_mail(app_dir, root):
    """STARTTLS and a login: the password from standard input (the user-only
    file) for the test mail, and from a systemd credential for a run."""
    certificates = os.path.join(root, "certificates")
    subprocess.run(["/usr/bin/python3", os.path.join(SUPPORT, "make_certificates.py"),
                    certificates], check=True, timeout=60, capture_output=True)
    with open(os.path.join(certificates, "self.sha256")) as f:
        fingerprint = f.read().strip()
    mails = os.path.join(root, "mails")
    server = subprocess.Popen(
        ["/usr/bin/python3", os.path.join(SUPPORT, "tls_smtp_server.py"), "127.0.0.1", "587",
         mails, "starttls", "cert=" + os.path.join(certificates, "self.pem"),
         "key=" + os.path.join(certificates, "self.key"), "user=" + LOGIN,
         "password=" + SECRET], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    run = None
    try:
        assert server.stdout.readline().startswith("READY"), "the TLS server did not start"
        secure = ["--server", "127.0.0.1", "--port", "587", "--security", "starttls",
                  "--fingerprint", fingerprint, "--from", "tessaline@example.jp",
                  "--to", "admin@example.jp", "--user", LOGIN, "--body", BODY]

        def sessions():
            found = []
            for name in sorted(os.listdir(mails)):
                if name[0].isdigit() and name.endswith(".json"):
                    with open(os.path.join(mails, name), encoding="utf-8") as f:
                        found.append(json.load(f))
            return found

        with_file = Cli(app_dir, os.path.join(root, "file"))
        with_file.ok("config", "mail", *secure, "--password-stdin", stdin=SECRET + "\n")
        with_file.ok("config", "mail", "test")
        record = sessions()[-1]
        assert record["parsed"]["session"] == {"tls": True, "login": LOGIN}, record

        # The service's credential, no password file at all.
        credentials = os.path.join(root, "credentials")
        os.makedirs(credentials)
        with open(os.path.join(credentials, "smtp-password"), "w", encoding="utf-8") as f:
            f.write(SECRET + "\n")
        os.environ["CREDENTIALS_DIRECTORY"] = credentials
        with_credential = Cli(app_dir, os.path.join(root, "credential"))
        watched = os.path.join(root, "watched")
        configure(with_credential, [watched])
        with_credential.ok("config", "mail", *secure)
        assert not os.path.exists(os.path.join(with_credential.settings, "smtp-password"))
        write(os.path.join(watched, "secret.txt"))
        count = len(sessions())
        run = with_credential.start_run(os.path.join(root, "run.log"))
        wait_until(lambda: len(sessions()) > count, 40, "the report over STARTTLS")
        record = sessions()[-1]
        assert record["parsed"]["session"] == {"tls": True, "login": LOGIN}, record
        assert "追加：" + os.path.join(watched, "secret.txt") in record["parsed"]["text"]["body"]
        assert run.stop() == 0, run.output()
        assert SECRET not in run.output()
    finally:
        os.environ.pop("CREDENTIALS_DIRECTORY", None)
        if run:
            run.kill()
        server.terminate()
        server.wait(10)


def children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(word) for word in f.read().split()]
    except OSError:
        return []


def alive(pid):
    """Running, not merely a zombie waiting for its parent."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def transport_libraries(pid):
    with open("/proc/%d/maps" % pid) as f:
        paths = {line.split()[-1] for line in f if "/" in line}
    return sorted(p for p in paths
                  if any(n in os.path.basename(p) for n in ("libcurl", "libssl", "libcrypto")))


def mailer(run):
    """The helper sending the run's mail; fails when there is none or another child."""
    def helper():
        found = children(run.proc.pid)
        # Between fork and exec it is still the service. Its name, not its
        # exe link: the helper is not dumpable, so /proc hides that link.
        try:
            with open("/proc/%d/comm" % found[0]) as f:
                if f.read().strip() == "tessaline-maile":  # cut to 15 bytes
                    return found
        except (OSError, IndexError):
            pass
        return None
    helpers = wait_until(helper, 40, "the mail helper")
    assert len(helpers) == 1, helpers
    return helpers[0]


def check_mail_helper(app_dir, fault_server, root):
    """Mail goes through a helper: the idle service maps no TLS or libcurl;
    SIGTERM or a killed helper while a silent server holds a mail leaves no
    helper behind and the report goes later, once."""
    settings = os.path.join(root, "settings")
    watched = os.path.join(root, "watched")
    cli = Cli(app_dir, settings)
    configure(cli, [watched])
    server = FaultServer(fault_server, os.path.join(root, "server"), "accept")
    run = None
    try:
        # Idle after a mail: nothing of the transport stays mapped.
        run = cli.start_run(os.path.join(root, "run1.log"))
        write(os.path.join(watched, "first.txt"))
        wait_until(lambda: any("first.txt" in b for b in server.bodies()), 40, "the first mail")
        wait_until(lambda: cli.status()["pending"] == 0 and not children(run.proc.pid), 30,
                   "the helper gone")
        assert transport_libraries(run.proc.pid) == [], transport_libraries(run.proc.pid)

        # SIGTERM while the helper waits on a silent server.
        server.switch("silent")
        write(os.path.join(watched, "term.txt"))
        helper = mailer(run)
        assert transport_libraries(run.proc.pid) == []
        assert run.stop() == 0, run.output()
        wait_until(lambda: not alive(helper), 10, "the helper ended with the service")
        assert cli.status()["pending"] == 1
        assert_whole(settings)

        # The helper killed mid-send: a line, then the same mail again later.
        run = cli.start_run(os.path.join(root, "run2.log"))
        helper = mailer(run)
        os.kill(helper, signal.SIGKILL)
        wait_until(lambda: "tessaline-mailer" in run.output(), 20, "the helper's failure told")
        assert run.proc.poll() is None, run.output()
        server.switch("accept")
        wait_until(lambda: cli.status()["pending"] == 0, 60, "the report sent again")
        assert run.stop() == 0, run.output()
        assert_whole(settings)
        assert sum("term.txt" in b for b in server.bodies()) == 1, server.bodies()
        assert not children(run.proc.pid)
    finally:
        if run:
            run.kill()
        server.close()


def check_helper_stopped(app_dir, fault_server, root):
    """The mail helper stopped (SIGSTOP) for 3 minutes: the passes go on,
    status shows the mail in flight, a change made meanwhile is in the outbox
    within a pass, and every report arrives once after the helper goes on.
    `status --json` under another TZ gives the same instants."""
    settings = os.path.join(root, "settings")
    watched = os.path.join(root, "watched")
    cli = Cli(app_dir, settings)
    configure(cli, [watched])
    server = FaultServer(fault_server, os.path.join(root, "server"), "silent")
    run = cli.start_run(os.path.join(root, "run.log"))
    try:
        write(os.path.join(watched, "first.txt"))
        helper = mailer(run)
        os.kill(helper, signal.SIGSTOP)
        stopped = time.monotonic()
        status = wait_until(lambda: (lambda s: s if s.get("mailInFlightSince") else None)(
            cli.status()), 30, "the mail in flight in status")
        write(os.path.join(watched, "meanwhile.txt"))
        written = time.monotonic()
        wait_until(lambda: cli.status()["pending"] == 2, 15, "the later report in the outbox")
        assert time.monotonic() - written < 12, "no pass while the helper was stopped"
        passes = set()
        while time.monotonic() - stopped < 180:
            assert run.proc.poll() is None, run.output()
            passes.add(os.stat(os.path.join(settings, "tessaline-status.json")).st_mtime_ns)
            time.sleep(2)
        assert len(passes) >= 12, ("passes while the helper was stopped", len(passes))
        # The same instants under another zone than the run's.
        here = status["mailInFlightSince"]
        env = dict(headless_env(), TZ="America/New_York")
        there = json.loads(subprocess.run([cli.exe, "status", "--json", "--settings", settings],
                                          env=env, capture_output=True, text=True,
                                          timeout=60).stdout)["mailInFlightSince"]
        parse = datetime.datetime.fromisoformat
        assert parse(here) == parse(there) and parse(here).utcoffset() != parse(there).utcoffset(), \
            (here, there)
        server.switch("accept")
        os.kill(helper, signal.SIGCONT)
        wait_until(lambda: cli.status()["pending"] == 0, 120, "the reports after the helper went on")
        bodies = server.bodies()
        assert sum("first.txt" in b for b in bodies) == 1, bodies
        assert sum("meanwhile.txt" in b for b in bodies) == 1, bodies
        assert run.stop() == 0, run.output()
    finally:
        run.kill()
        server.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app-dir", required=True)
    parser.add_argument("--sink", required=True)
    parser.add_argument("--fault-server", required=True)
    parser.add_argument("--only")
    args = parser.parse_args()
    checks = {
        "help": lambda root: check_help(args.app_dir, root),
        "bad_input": lambda root: check_bad_input(args.app_dir, root),
        "told_once": lambda root: check_told_once(args.app_dir, root),
        "password": lambda root: check_password(args.app_dir, root),
        "mail_options": lambda root: check_mail_options(args.app_dir, root),
        "secure_mail": lambda root: check_secure_mail(args.app_dir, root),
        "test_mail": lambda root: check_test_mail(args.app_dir, args.sink, root),
        "config_and_run": lambda root: check_config_and_run(args.app_dir, args.sink, root),
        "status_at_start": lambda root: check_status_at_start(args.app_dir, root),
        "outage": lambda root: check_outage(args.app_dir, args.sink, root),
        "sigterm": lambda root: check_sigterm(args.app_dir, args.sink, root),
        "mail_helper": lambda root: check_mail_helper(args.app_dir, args.fault_server, root),
        "helper_stopped": lambda root: check_helper_stopped(args.app_dir, args.fault_server, root),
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
