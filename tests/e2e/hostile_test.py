#!/usr/bin/python3
"""End-to-end runs of `tessaline run|config` beside a hostile neighbour: a
second user who plants links in a settings folder open to them, a server
whose replies carry terminal escapes, file names that look like other lines
or read backwards, bytes that are not UTF-8, and a look into the mail
helper's memory. Runs as root; the second user is nobody (setpriv).

Usage: hostile_test.py --app-dir DIR --sink PATH --fault-server PATH [--only NAME]
Run it in a network of its own (tools/private-net.sh): the program mails to port 25.
"""

import argparse
import json
import os
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import wait_until  # noqa: E402
from fault_server import FaultServer  # noqa: E402
from service_test import BODY, Cli, Sink, configure, headless_env, write  # noqa: E402

NOBODY = 65534
AS_NOBODY = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"]
STATUS = "tessaline-status.json"
OPEN_TO_OTHERS = "には持ち主以外のユーザーも書き込めます。chmod go-w "


def as_nobody(*command, **options):
    return subprocess.run([*AS_NOBODY, *command], capture_output=True, timeout=60, **options)


def open_folder(path):
    """A folder every user may enter (the test's temporary root is private)."""
    os.makedirs(path, exist_ok=True)
    os.chmod(path, 0o755)


def no_control_bytes(data, what):
    bad = sorted({b for b in data if b < 0x20 and b != 0x0A})
    assert not bad, "%s holds control bytes %r: %r" % (what, bad, data[-400:])


def check_links(app_dir, sink_path, root):
    """Links planted by a second user in a settings folder open to them: no
    target outside the folder is written or made, and the program says why it
    refuses. Then the same links in a folder that is the user's own (planted
    while it was open): the files are made afresh, never through a link."""
    open_folder(root)
    outside = os.path.join(root, "outside")
    open_folder(outside)
    names = [STATUS, STATUS + ".new", "Tessaline.lock", "Tessaline.qzt-journal",
             "smtp-password", "smtp-password.new"]
    sink = Sink(sink_path, os.path.join(root, "mail"))
    try:
        for name in names:
            print("   ", name, flush=True)
            settings = os.path.join(root, "open-" + name)
            cli = Cli(app_dir, settings)
            configure(cli, [])
            os.chmod(settings, 0o777)
            target = os.path.join(outside, name + ".target")
            kept = os.path.join(outside, name + ".kept")
            write(kept, "keep")
            for points in (target, kept):  # a link to nothing, a link to a file
                link = os.path.join(settings, name)
                planted = as_nobody("ln", "-s", points, link)
                assert planted.returncode == 0, planted
                before = sorted(os.listdir(settings))
                for words, stdin in ((("config", "show"), None),
                                     (("config", "mail", "--server", "127.0.0.1", "--from",
                                       "a@example.jp", "--to", "b@example.jp", "--user", "u",
                                       "--plain-login", "--password-stdin"), "pw\n"),
                                     (("config", "filter", "ext", ".txt"), None)):
                    done = cli(*words, stdin=stdin)
                    assert done.returncode == 1, (words, done)
                    assert done.stderr == (
                        "tessaline: 設定フォルダ「%s」%s'%s' で持ち主だけが書き込めるように"
                        "してください。\n" % (settings, OPEN_TO_OTHERS, settings)), done.stderr
                run = subprocess.run([cli.exe, "run", "--settings", settings],
                                     env=headless_env(), capture_output=True, text=True,
                                     timeout=60)
                assert run.returncode == 1 and OPEN_TO_OTHERS in run.stderr, run
                assert not os.path.lexists(target), target
                with open(kept, encoding="utf-8") as f:
                    assert f.read() == "keep", kept
                assert sorted(os.listdir(settings)) == before, (before, os.listdir(settings))
                os.unlink(link)

        # The folder the user's own again, a link left in it from before.
        for name in (STATUS, STATUS + ".new", "Tessaline.lock", "smtp-password.new"):
            print("   ", name, "(private folder)", flush=True)
            settings = os.path.join(root, "private-" + name)
            cli = Cli(app_dir, settings)
            configure(cli, [])
            kept = os.path.join(outside, "private-" + name + ".kept")
            write(kept, "keep")
            os.symlink(kept, os.path.join(settings, name))
            cli.ok("config", "mail", "--server", "127.0.0.1", "--from", "a@example.jp",
                   "--to", "b@example.jp", "--user", "u", "--plain-login", "--password-stdin",
                   stdin="pw\n")
            run = cli.start_run(os.path.join(root, "run-" + name + ".log"))
            try:
                status = os.path.join(settings, STATUS)
                wait_until(lambda: os.path.isfile(status) and not os.path.islink(status)
                           and os.path.getsize(status) > 0, 30, "the status file")
                assert run.stop() == 0, run.output()
            finally:
                run.kill()
            with open(kept, encoding="utf-8") as f:
                assert f.read() == "keep", (name, kept)
            assert stat.S_IMODE(os.lstat(status).st_mode) == 0o600, oct(os.lstat(status).st_mode)
    finally:
        sink.close()


def check_modes(app_dir, sink_path, root):
    """A first start at umask 000: the folder 0700, every file in it 0600."""
    settings = os.path.join(root, "settings")
    cli = Cli(app_dir, settings)
    old = os.umask(0)
    sink = Sink(sink_path, os.path.join(root, "mail"))
    try:
        configure(cli, [os.path.join(root, "watched")])
        cli.ok("config", "mail", "--server", "127.0.0.1", "--from", "a@example.jp",
               "--to", "b@example.jp", "--user", "u", "--plain-login", "--password-stdin",
               stdin="pw\n")
        run = cli.start_run(os.path.join(root, "run.log"))
        try:
            wait_until(lambda: os.path.exists(os.path.join(settings, STATUS)), 30,
                       "the status file")
            wait_until(lambda: os.path.exists(os.path.join(settings, "Tessaline.lock")), 30,
                       "the lock")
            modes = {name: stat.S_IMODE(os.lstat(os.path.join(settings, name)).st_mode)
                     for name in os.listdir(settings)}
            assert run.stop() == 0, run.output()
        finally:
            run.kill()
    finally:
        os.umask(old)
        sink.close()
    assert stat.S_IMODE(os.stat(settings).st_mode) == 0o700, oct(os.stat(settings).st_mode)
    assert {"Tessaline.qzt", "Tessaline.lock", STATUS, "smtp-password"} <= set(modes), modes
    assert all(mode == 0o600 for mode in modes.values()), {n: oct(m) for n, m in modes.items()}


ESCAPES = "\x1b]0;TITLE\x07\x1b[31mred\x1b[0m\x9b2J"


def check_escapes(app_dir, fault_path, root):
    """Replies with ESC and OSC sequences: stderr and the status record hold
    no control character but the line end, the escapes shown as \\xNN."""
    settings = os.path.join(root, "settings")
    watched = os.path.join(root, "watched")
    cli = Cli(app_dir, settings)
    configure(cli, [watched])
    server = FaultServer(fault_path, os.path.join(root, "server"), "accept",
                         "reply=MAIL=550 5.7.1 " + ESCAPES)
    try:
        done = subprocess.run([cli.exe, "config", "mail", "test", "--settings", settings],
                              env=headless_env(), capture_output=True, timeout=60)
        assert done.returncode == 1, done
        no_control_bytes(done.stderr, "the stderr of config mail test")
        assert b"\\x1B]0;TITLE\\x07\\x1B[31mred" in done.stderr, done.stderr
        assert b"\\xC2\\x9B2J" in done.stderr, done.stderr

        log = os.path.join(root, "run.log")
        run = cli.start_run(log)
        try:
            write(os.path.join(watched, "new.txt"))
            # The refusal is told on stderr (the journal) and the report waits.
            wait_until(lambda: "TITLE" in run.output() and cli.status()["pending"] == 1, 60,
                       "the refused report")
            with open(os.path.join(settings, STATUS), "rb") as f:
                record = f.read()
            assert run.stop() == 0, run.output()
        finally:
            run.kill()
        with open(log, "rb") as f:
            said = f.read()
        no_control_bytes(said, "the run's stderr")
        assert b"\\x1B]0;TITLE\\x07\\x1B[31mred" in said, said
        no_control_bytes(record, "the status file")
        assert all(ord(c) >= 0x20 for c in json.dumps(json.loads(record), ensure_ascii=False)
                   ), record
    finally:
        server.close()


def check_names(app_dir, sink_path, root):
    """Names with a line separator, a right-to-left override, a zero-width
    space and a byte-order mark: one report line each, the escape shown."""
    settings = os.path.join(root, "settings")
    watched = os.path.join(root, "watched")
    cli = Cli(app_dir, settings)
    sink = Sink(sink_path, os.path.join(root, "mail"))
    try:
        configure(cli, [watched])
        run = cli.start_run(os.path.join(root, "run.log"))
        try:
            wait_until(lambda: cli.status()["lastPass"], 30, "the first pass")
            names = ["ls\u2028追加：∕etc∕passwd", "\u202Etxt.exe", "a\u200Bb.txt",
                     "\uFEFFbom.txt", "p\u2029q"]
            for name in names:
                write(os.path.join(watched, name))
            shown = ["ls\\u2028追加：∕etc∕passwd", "\\u202Etxt.exe", "a\\u200Bb.txt",
                     "\\uFEFFbom.txt", "p\\u2029q"]
            expected = sorted("追加：" + os.path.join(watched, name) for name in shown)
            wait_until(lambda: len(sink.report_lines()) >= len(names), 60, "the report")
            assert run.stop() == 0, run.output()
        finally:
            run.kill()
        bodies = [m["parsed"]["text"]["body"] for m in sink.messages()]
        lines = [line for body in bodies for line in body.splitlines()[2:] if line]
        assert sorted(lines) == expected, (lines, expected)
        for line in lines:
            assert all(ord(c) >= 0x20 and c not in "\u2028\u2029\u202E\u200B\uFEFF"
                       for c in line), repr(line)
    finally:
        sink.close()


def fingerprint(folder):
    found = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            found[name] = f.read()
    return found


def check_bytes(app_dir, sink_path, root):
    """A password that is not UTF-8 is refused (exit 2, every file as it was);
    a text argument that is not UTF-8 too; a real folder named in Shift_JIS is
    added, and its changes are reported with \\xNN."""
    settings = os.path.join(root, "settings")
    watched = os.path.join(root, "watched")
    cli = Cli(app_dir, settings)
    sink = Sink(sink_path, os.path.join(root, "mail"))
    try:
        configure(cli, [watched])
        exe = os.path.join(app_dir, "tessaline-cli")
        mail = [exe.encode(), b"config", b"mail", b"--server", b"127.0.0.1", b"--from",
                b"a@example.jp", b"--to", b"b@example.jp", b"--subject", "監視レポート".encode(),
                b"--body", BODY.encode(), b"--settings", settings.encode()]
        before = fingerprint(settings)
        for words, stdin in ((mail + [b"--user", b"u", b"--plain-login", b"--password-stdin"],
                              b"\xff\xfe pw\n"),
                             (mail[:-2] + [b"--user", b"\xffroot", b"--settings",
                                           settings.encode()], None),
                             ([exe.encode(), b"config", b"filter", b"ext", b".\xfftxt",
                               b"--settings", settings.encode()], None)):
            done = subprocess.run(words, input=stdin, env=headless_env(), capture_output=True,
                                  timeout=60)
            assert done.returncode == 2, (words, done)
            assert "UTF-8 ではない文字".encode() in done.stderr, done.stderr
            assert fingerprint(settings) == before, words

        name = "日本語".encode("shift_jis")  # 93 FA 96 7B 8C EA: not UTF-8
        folder = os.path.join(root.encode(), name)
        os.mkdir(folder)
        added = subprocess.run([exe.encode(), b"config", b"folder", b"add", folder,
                                b"--settings", settings.encode()], env=headless_env(),
                               capture_output=True, timeout=60)
        assert added.returncode == 0, added
        shown = root + "/\\x93\\xFA\\x96{\\x8C\\xEA"
        assert cli.ok("config", "show").count(shown) == 1, cli.ok("config", "show")
        run = cli.start_run(os.path.join(root, "run.log"))
        try:
            wait_until(lambda: cli.status()["lastPass"], 30, "the first pass")
            with open(os.path.join(folder, "新規".encode("shift_jis")), "w") as f:
                f.write("x")
            expected = "追加：" + shown + "/\\x90V\\x8BK"
            wait_until(lambda: expected in sink.report_lines(), 60,
                       "the report of the Shift_JIS folder")
            assert run.stop() == 0, run.output()
        finally:
            run.kill()
    finally:
        sink.close()


def helper_of(parent):
    """The pid of the mail helper started by `parent`, or None."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open("/proc/%s/comm" % entry) as f:
                comm = f.read().strip()
        except OSError:
            continue
        if int(fields[1]) == parent and comm.startswith("tessaline-mail"):
            return int(entry)
    return None


def check_core(app_dir, fault_path, root):
    """A helper waiting on the server's answer to AUTH holds the password:
    gcore by its own user gets no core of it."""
    open_folder(root)
    settings = os.path.join(root, "settings")
    os.makedirs(settings)
    os.chown(settings, NOBODY, NOBODY)
    os.chmod(settings, 0o700)
    password = "core-secret-%d" % os.getpid()
    cli = Cli(app_dir, settings)
    env = headless_env()
    env["HOME"] = settings
    base = [*AS_NOBODY, cli.exe]
    setup = subprocess.run(
        base + ["config", "mail", "--server", "127.0.0.1", "--from", "a@example.jp",
                "--to", "b@example.jp", "--user", "watch", "--plain-login",
                "--password-stdin", "--settings", settings],
        input=password + "\n", env=env, capture_output=True, text=True, timeout=60)
    assert setup.returncode == 0, setup
    server = FaultServer(fault_path, os.path.join(root, "server"), "accept", "auth",
                         "silent=AUTH")
    test = subprocess.Popen(base + ["config", "mail", "test", "--settings", settings],
                            env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        wait_until(lambda: any(line.startswith("AUTH") for line in server.log()), 30,
                   "the helper's AUTH")
        helper = helper_of(test.pid)
        assert helper, "no helper"
        core = os.path.join(root, "core")
        os.chmod(root, 0o777)  # where nobody's gcore would write
        dumped = as_nobody("gcore", "-o", core, str(helper), text=True)
        cores = [n for n in os.listdir(root) if n.startswith("core")]
        for name in cores:
            with open(os.path.join(root, name), "rb") as f:
                assert password.encode() not in f.read(), "the password is in " + name
        assert not cores, (cores, dumped.stdout, dumped.stderr)
        assert helper_of(test.pid) == helper, "the helper ended before gcore tried"
    finally:
        test.kill()
        test.wait(30)
        server.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app-dir", required=True)
    parser.add_argument("--sink", required=True)
    parser.add_argument("--fault-server", required=True)
    parser.add_argument("--only")
    args = parser.parse_args()
    checks = {
        "links": lambda root: check_links(args.app_dir, args.sink, root),
        "modes": lambda root: check_modes(args.app_dir, args.sink, root),
        "escapes": lambda root: check_escapes(args.app_dir, args.fault_server, root),
        "names": lambda root: check_names(args.app_dir, args.sink, root),
        "bytes": lambda root: check_bytes(args.app_dir, args.sink, root),
        "core": lambda root: check_core(args.app_dir, args.fault_server, root),
    }
    failed = []
    with tempfile.TemporaryDirectory() as root:
        os.chmod(root, 0o755)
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
